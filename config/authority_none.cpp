// Used while the program has no compiled permission set (config/permissions.cpp absent).
#include "config/context.hpp"

namespace config {

std::shared_ptr<const shell::PermissionAuthority> make_runtime_authority() { return nullptr; }

}  // namespace config
