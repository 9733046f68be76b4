#pragma once

namespace marvoquelin {

// Starts the application: assembles the shell, builds the application context and runs the
// event loop on the calling (main) thread. Never returns; the process ends inside the shell.
[[noreturn]] void run();

}  // namespace marvoquelin
