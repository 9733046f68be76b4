#pragma once

#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

#include <memory>
#include <vector>

namespace marvoquelin {

// Starts the application: assembles the shell, builds the application context and runs the
// event loop on the calling (main) thread. Never returns; the process ends inside the shell.
[[noreturn]] void run();

// The start-up sequence of run() with the context builder and the asset set given: run()
// passes build_application_context and the page compiled into the program and nothing else.
// Test and benchmark programs pass others (a failing builder, a fixture page), plugins of their
// own and a command handler that is asked before the program's.
using ContextBuilder = shell::AppContext (*)(shell::EmbeddedAssets);
[[noreturn]] void start(ContextBuilder build_context, shell::AssetDescriptor assets,
                        std::vector<std::unique_ptr<shell::Plugin>> extra_plugins = {},
                        shell::CommandHandler extra_commands = nullptr);

}  // namespace marvoquelin
