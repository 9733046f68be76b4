#pragma once

#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace marvoquelin {

// Starts the application: assembles the shell, builds the application context and runs the
// event loop on the calling (main) thread. Never returns; the process ends inside the shell.
[[noreturn]] void run();

// The start-up sequence of run() with the context builder and the asset set given: run()
// passes build_application_context and the page compiled into the program. Test programs
// pass others (a failing builder, a fixture page).
using ContextBuilder = shell::AppContext (*)(shell::EmbeddedAssets);
[[noreturn]] void start(ContextBuilder build_context, shell::AssetDescriptor assets);

}  // namespace marvoquelin
