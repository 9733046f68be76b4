#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>

namespace marvoquelin {

// Placeholder until the desktop shell exists.
void run() {
  std::fputs("marvoquelin: the window is not built yet\n", stderr);
  std::exit(1);
}

}  // namespace marvoquelin
