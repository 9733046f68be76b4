#pragma once

// The permission set of window "main", resolved when the program is built and compiled in.

#include <string_view>

#include "shell/acl.hpp"

namespace config {

// The app group's query of the shell's own version.
inline constexpr std::string_view kShellVersionCommand = "shell_version";

// 104 granted plugin command keys in twelve groups, each granted to window "main" for the
// local page only; nothing denied, no command scope; global scopes for fs (empty) and
// opener (mailto, tel, http and https URLs). The application's own commands are exempt.
shell::ResolvedPermissionSet resolved_permission_set();

}  // namespace config
