// Used while the shell has no core plugins of its own (shell/plugins/core.cpp absent).
#include "shell/plugin.hpp"

namespace shell {

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
  return {};
}

}  // namespace shell
