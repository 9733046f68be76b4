#include "shell/invoke.hpp"

#include <atomic>

#include "shell/json_writer.hpp"

namespace shell {

struct InvokeResolver::State {
  Sender sender;
  std::atomic<bool> answered{false};

  // The last copy is gone: a call not answered by now never would be.
  ~State() {
    if (answered.exchange(true) || !sender) return;
    try {
      sender({false, json_string(kUnansweredCallError)});
    } catch (...) {
      // A destructor must not throw; a sender that fails here cannot answer at all.
    }
  }
};

InvokeResolver::InvokeResolver(Sender sender) : state_(std::make_shared<State>()) {
  state_->sender = std::move(sender);
}

void InvokeResolver::respond(InvokeResponse response) {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sender) state_->sender(std::move(response));
}

// Text that is not UTF-8 is written with U+FFFD rather than failing the answer.
void InvokeResolver::resolve(const nlohmann::json& value) {
  respond({true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

void InvokeResolver::resolve_json_text(std::string json_text) {
  respond({true, std::move(json_text)});
}

void InvokeResolver::reject(const std::string& error) {
  respond({false, json_string(error)});
}

}  // namespace shell
