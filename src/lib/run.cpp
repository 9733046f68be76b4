/*
 * Starts the program with the real context builder and compiled-in page.
 */
#include "lib/run.hpp"

#include "config/context.hpp"
#include "lib/page_assets.hpp"

namespace marvoquelin {

void run() {
  start(&config::build_application_context, marvoquelin_page_assets());
}

}  // namespace marvoquelin
