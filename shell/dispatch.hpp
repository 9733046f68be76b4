#pragma once

// Delivery of a call that is not a plugin command to the application's command handler.

#include <string>
#include <string_view>

#include "shell/invoke.hpp"

namespace shell {

// "Command <name> not found", the name byte for byte as sent.
std::string command_not_found(std::string_view name);

// Hands `call` to `handler`. When the handler does not recognise the command (returns false,
// or there is no handler), the call is answered with command_not_found.
void dispatch_command(const CommandHandler& handler, Invoke&& call);

}  // namespace shell
