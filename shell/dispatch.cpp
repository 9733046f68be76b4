#include "shell/dispatch.hpp"

namespace shell {

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

void dispatch_command(const CommandHandler& handler, Invoke&& call) {
  // The handler takes the call; a copy of the resolver and the name answer it if declined.
  InvokeResolver resolver = call.resolver;
  std::string name = call.command;
  if (!handler || !handler(std::move(call))) resolver.reject(command_not_found(name));
}

}  // namespace shell
