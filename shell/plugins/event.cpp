/*
 * Keeps a mutex-guarded map of page listeners keyed by rising ids and turns each emitted event
 * into one script per matching listener, paired with the label of the web view it must run in.
 * EventPlugin maps the listen, unlisten, emit and emit_to commands onto registry calls, and in
 * setup it also becomes the App's event sink, where a non-empty target string becomes a Window
 * target. The registry only builds deliveries under its lock; the plugin then evaluates them
 * through the App, so nothing reaches a page before setup has stored the App. Payloads that are
 * too deep are refused at the command and produce no deliveries in the registry.
 */
#include "shell/plugins/event.hpp"

#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/json_depth.hpp"
#include "shell/plugins/args.hpp"

namespace shell {

namespace {

using Kind = EventTarget::Kind;

// A target kind of emit_to reaches a listener whose own target is Any, the same kind and
// label, or a label-only target ("AnyLabel") with the same label.
bool reaches(const EventTarget& emitted, const EventTarget& listener) {
  // Any on either side matches whatever the other side is, label included.
  if (emitted.kind == Kind::kAny || listener.kind == Kind::kAny) return true;
  // App pairs only with App: emitted App against a listener {Window, "main"} fails, and so does
  // emitted {AnyLabel, "x"} against an App listener.
  if (emitted.kind == Kind::kApp || listener.kind == Kind::kApp) {
    return emitted.kind == listener.kind;
  }
  // Both sides now carry labels, which must be equal: {Window, "main"} reaches {Window, "main"}
  // and {AnyLabel, "main"}, but not {Webview, "main"}.
  if (emitted.label != listener.label) return false;
  return emitted.kind == listener.kind || emitted.kind == Kind::kAnyLabel ||
         listener.kind == Kind::kAnyLabel;
}

}  // namespace

// Compares "kind" exactly, case included, against the table. Any and App ignore any "label". The
// other kinds need a string label, and an empty string is accepted. A non-object, an unknown kind
// and a missing label all give the same error: {"kind": "Window"} fails, while {"kind": "App",
// "label": 5} succeeds.
marvoquelin::Result<EventTarget, std::string> EventTarget::from_json(const nlohmann::json& value) {
  static const std::pair<std::string_view, Kind> kKinds[] = {
      {"Any", Kind::kAny},         {"AnyLabel", Kind::kAnyLabel},
      {"App", Kind::kApp},         {"Window", Kind::kWindow},
      {"Webview", Kind::kWebview}, {"WebviewWindow", Kind::kWebviewWindow},
  };
  if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string()) {
    return marvoquelin::Err{std::string("invalid event target")};
  }
  const std::string kind = value["kind"].get<std::string>();
  for (const auto& [name, parsed] : kKinds) {
    if (kind != name) continue;
    EventTarget target{parsed, {}};
    if (parsed == Kind::kAny || parsed == Kind::kApp) return target;
    if (!value.contains("label") || !value["label"].is_string()) {
      return marvoquelin::Err{std::string("invalid event target")};
    }
    target.label = value["label"].get<std::string>();
    return target;
  }
  return marvoquelin::Err{std::string("invalid event target")};
}

// Only the listed ASCII characters pass, so bytes above 127 and spaces fail: "app:ready" is valid,
// while "app ready" and "" are not.
bool EventRegistry::is_valid_name(std::string_view event) {
  if (event.empty()) return false;
  for (char c : event) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

marvoquelin::Result<std::uint32_t, std::string> EventRegistry::listen(const std::string& webview,
                                                                      const std::string& event,
                                                                      const EventTarget& target,
                                                                      std::uint64_t handler) {
  // The name is checked before locking, so a refused name never uses up an id.
  if (!is_valid_name(event)) return marvoquelin::Err{"invalid event name: " + event};
  std::lock_guard<std::mutex> guard(lock_);
  // Ids start at 1 and rise by one per listen, and std::map iterates in id order, so deliveries
  // follow the order of registration.
  std::uint32_t id = next_id_++;
  listeners_[id] = Listener{event, target, webview, handler};
  return id;
}

void EventRegistry::unlisten(const std::string& event, std::uint32_t event_id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = listeners_.find(event_id);
  // The listener is removed only when both the id and the event name match; an unknown id or a
  // mismatched name is ignored without an error.
  if (found != listeners_.end() && found->second.event == event) listeners_.erase(found);
}

std::vector<EventDelivery> EventRegistry::emit(const std::string& event,
                                               const nlohmann::json& payload) {
  // With no target, every listener of the event is reached, whatever its own target.
  return deliver(std::nullopt, event, payload);
}

std::vector<EventDelivery> EventRegistry::emit_to(const EventTarget& target,
                                                  const std::string& event,
                                                  const nlohmann::json& payload) {
  return deliver(target, event, payload);
}

std::vector<EventDelivery> EventRegistry::deliver(const std::optional<EventTarget>& target,
                                                  const std::string& event,
                                                  const nlohmann::json& payload) {
  std::vector<EventDelivery> out;
  // The depth check runs before the lock, so a deep payload yields an empty list without touching
  // the listeners.
  if (!deliverable(payload)) return out;
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (target && !reaches(*target, listener.target)) continue;
    // callback_script checks depth again; for a payload that passed above, it always yields a
    // script.
    if (auto script = callback_script(listener.handler, event, id, payload)) {
      // Each delivery carries the listener's own web view, so one emit can fan out to several
      // pages.
      out.push_back({listener.webview, std::move(*script)});
    }
  }
  return out;
}

bool EventRegistry::deliverable(const nlohmann::json& payload) {
  return !json_deeper_than(payload, kMaxJsonDepth - 1);
}

std::optional<std::string> EventRegistry::callback_script(std::uint64_t handler,
                                                          const std::string& event,
                                                          std::uint32_t event_id,
                                                          const nlohmann::json& payload) {
  // Checked before the payload is copied into the event: the copy recurses as deep.
  if (!deliverable(payload)) return std::nullopt;
  // The handler receives the event name, the listener's id and the payload in one object.
  return run_callback_script(handler, {{"event", event}, {"id", event_id}, {"payload", payload}});
}

namespace {

// Owns its registry for its whole life; app_ stays null until setup, and deliver drops everything
// while it is null.
class EventPlugin final : public Plugin {
 public:
  std::string name() const override { return "event"; }

  std::optional<std::string> setup(App& app) override {
    app_ = &app;
    // Native events with an empty target reach every listener. Otherwise the target is a Window
    // label: "main" reaches {Window, "main"}, {AnyLabel, "main"} and {Any}, but not {Webview,
    // "main"} or {App}.
    app.set_event_sink(
        [this](const std::string& event, const nlohmann::json& payload, const std::string& target) {
          deliver(target.empty()
                      ? registry_.emit(event, payload)
                      : registry_.emit_to({EventTarget::Kind::kWindow, target}, event, payload));
        });
    return std::nullopt;
  }

  // Returns false for commands it does not own; for its own, it always answers through the
  // resolver and returns true.
  bool handle(std::string_view cmd, Invoke&& invoke, const CallSource& source) override {
    if (cmd != "listen" && cmd != "unlisten" && cmd != "emit" && cmd != "emit_to") return false;
    plugin_args::Args args(cmd, invoke.payload);
    InvokeResolver& resolver = invoke.resolver;
    // Arguments are copied below, and an emitted payload is written into the page: each
    // recurses once per level. The bridge refuses deeper payloads already; a native caller's
    // are refused here alike (which also keeps every emitted payload deliverable).
    const auto* arguments = std::get_if<nlohmann::json>(&invoke.payload);
    if (arguments && json_deeper_than(*arguments, kMaxJsonDepth)) {
      return resolver.reject(std::string(kTooDeepText)), true;
    }
    if (cmd == "listen") {
      auto event = args.string("event");
      auto target_value = args.any("target");
      auto handler = args.unsigned_integer("handler");
      // All arguments are read first, but errors are reported in a fixed order: event, target,
      // target parsing, handler.
      if (!event) return resolver.reject(event.error()), true;
      if (!target_value) return resolver.reject(target_value.error()), true;
      auto target = EventTarget::from_json(target_value.value());
      if (!target) return resolver.reject(args.error("target", target.error())), true;
      if (!handler) return resolver.reject(handler.error()), true;
      // The listener records the calling window as its web view, so deliveries go back to the page
      // that listened.
      auto id = registry_.listen(source.window, event.value(), target.value(), handler.value());
      if (!id) return resolver.reject(id.error()), true;
      resolver.resolve(id.value());
    } else if (cmd == "unlisten") {
      auto event = args.string("event");
      auto id = args.unsigned_integer("eventId");
      if (!event) return resolver.reject(event.error()), true;
      if (!id) return resolver.reject(id.error()), true;
      // Narrowed to the 32-bit width of registry ids.
      registry_.unlisten(event.value(), static_cast<std::uint32_t>(id.value()));
      resolver.resolve(nullptr);
    } else if (cmd == "emit" || cmd == "emit_to") {
      auto event = args.string("event");
      if (!event) return resolver.reject(event.error()), true;
      // Checked here because the registry's emit does not validate names, so a caller learns of
      // the bad name instead of reaching no one.
      if (!EventRegistry::is_valid_name(event.value())) {
        return resolver.reject("invalid event name: " + event.value()), true;
      }
      auto payload = args.any("payload");
      // A missing payload becomes JSON null rather than an error.
      nlohmann::json value = payload ? payload.value() : nlohmann::json();
      if (cmd == "emit") {
        deliver(registry_.emit(event.value(), value));
      } else {
        auto target_value = args.any("target");
        if (!target_value) return resolver.reject(target_value.error()), true;
        auto target = EventTarget::from_json(target_value.value());
        if (!target) return resolver.reject(args.error("target", target.error())), true;
        deliver(registry_.emit_to(target.value(), event.value(), value));
      }
      // Resolves with null even when no listener was reached.
      resolver.resolve(nullptr);
    }
    return true;
  }

 private:
  void deliver(const std::vector<EventDelivery>& deliveries) {
    if (app_ == nullptr) return;
    for (const auto& delivery : deliveries) app_->eval_script(delivery.webview, delivery.script);
  }

  App* app_ = nullptr;
  EventRegistry registry_;
};

}  // namespace

// Each call makes a plugin with its own empty registry, unrelated to any other plugin's.
std::unique_ptr<Plugin> make_event_plugin() {
  return std::make_unique<EventPlugin>();
}

}  // namespace shell
