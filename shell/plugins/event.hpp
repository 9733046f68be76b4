#pragma once

// The core event plugin's listener registry: which page callbacks an emitted event reaches,
// and the script that delivers it (window.__SHELL__.runCallback(handler, {event, id, payload})).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/plugin.hpp"

namespace shell {

// The target of a listener or of an emitted event: {"kind": "Any"}, {"kind": "App"}, or one
// of "AnyLabel", "Window", "Webview", "WebviewWindow" with a "label".
struct EventTarget {
  enum class Kind { kAny, kAnyLabel, kApp, kWindow, kWebview, kWebviewWindow };
  Kind kind = Kind::kAny;
  std::string label;

  static marvoquelin::Result<EventTarget, std::string> from_json(const nlohmann::json& value);
};

// A script to run in the web view with the given label.
struct EventDelivery {
  std::string webview;
  std::string script;
};

class EventRegistry {
 public:
  // Event names hold only letters, digits, "-", "/", ":" and "_".
  static bool is_valid_name(std::string_view event);

  // Registers `handler` (a callback id of the page in `webview`); answers the event id.
  marvoquelin::Result<std::uint32_t, std::string> listen(const std::string& webview,
                                                         const std::string& event,
                                                         const EventTarget& target,
                                                         std::uint64_t handler);
  void unlisten(const std::string& event, std::uint32_t event_id);

  // The deliveries of `event` to every listener of it; none when the payload is too deep to
  // deliver (deliverable).
  std::vector<EventDelivery> emit(const std::string& event, const nlohmann::json& payload);
  // The deliveries of `event` to the listeners that `target` reaches.
  std::vector<EventDelivery> emit_to(const EventTarget& target, const std::string& event,
                                     const nlohmann::json& payload);

  // Whether an event with this payload can reach a handler: it arrives one level down, in
  // {event, id, payload}, which may nest at most kMaxJsonDepth levels.
  static bool deliverable(const nlohmann::json& payload);

  // The script that hands the event to the handler; nothing when the payload is not deliverable.
  static std::optional<std::string> callback_script(std::uint64_t handler, const std::string& event,
                                                    std::uint32_t event_id,
                                                    const nlohmann::json& payload);

 private:
  struct Listener {
    std::string event;
    EventTarget target;
    std::string webview;
    std::uint64_t handler;
  };

  std::vector<EventDelivery> deliver(const std::optional<EventTarget>& target,
                                     const std::string& event, const nlohmann::json& payload);

  std::mutex lock_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, Listener> listeners_;
};

// The core event plugin (listen, unlisten, emit, emit_to); it also becomes the application's
// event sink, so that native events (the file drop) reach the page's listeners.
std::unique_ptr<Plugin> make_event_plugin();

}  // namespace shell
