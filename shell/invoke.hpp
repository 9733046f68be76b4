#pragma once

// One command call of the page, as the shell hands it to a command handler or a plugin.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// The call's arguments: a JSON value (normally an object) or raw bytes.
using InvokePayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// What goes back to the page: a success with its JSON text, or an error with its JSON text
// (in this system always a JSON string).
struct InvokeResponse {
  bool ok = false;
  std::string json;
};

// The answer of a call whose every resolver copy was released unanswered: its handler or task
// ended on a failure before it could answer.
inline constexpr std::string_view kUnansweredCallError = "Thread panicked";

// Answers one call, once. Copies share the same call; the first answer wins and later ones
// are ignored. An answer may be given from any thread; the sender decides where it is
// delivered (the GTK bridge forwards it to the main loop). When the last copy goes without an
// answer (a task that threw, a queue that dropped it), the call is answered with the error
// kUnansweredCallError, so that no call waits for good.
class InvokeResolver {
 public:
  using Sender = std::function<void(InvokeResponse)>;

  InvokeResolver() = default;
  explicit InvokeResolver(Sender sender);

  void resolve(const nlohmann::json& value);
  // A success whose JSON text is already written (the waveform peaks).
  void resolve_json_text(std::string json_text);
  void reject(const std::string& error);
  void respond(InvokeResponse response);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A granted permission entry as the gate resolved it for the call.
struct ResolvedCommand {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::string remote_url_pattern;
  std::optional<std::uint64_t> scope_id;
};

struct Invoke {
  std::string command;
  InvokePayload payload;
  InvokeResolver resolver;
  std::vector<ResolvedCommand> acl;
};

// Takes ownership of the call. Returns true when it recognised the command (it answered, or
// started the task that will); false otherwise, and then the shell answers "not found".
using CommandHandler = std::function<bool(Invoke&&)>;

}  // namespace shell
