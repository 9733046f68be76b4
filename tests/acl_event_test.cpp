/*
 * Tests the event registry and the event plugin. Listeners are kept by webview, event name, target
 * and handler number, and each delivery is a script for that webview that calls runCallback with
 * the handler and an {event, id, payload} object. Plain emit reaches every listener of the name,
 * emit_to only those whose target matches the emitted one, and unlisten needs both the event name
 * and the id. Names, targets, payload text and nesting depth are checked before anything is
 * delivered, and the plugin refuses over-deep arguments from a native dispatch.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/json_depth.hpp"
#include "shell/plugins/event.hpp"

namespace {

using shell::EventRegistry;
using shell::EventTarget;

// Unwraps the parse result outright, so it serves only targets the test knows to be valid.
EventTarget target(const char* json) {
  return EventTarget::from_json(nlohmann::json::parse(json)).value();
}

// Prefixes each script with its webview label so one string comparison covers where and what is
// delivered.
std::vector<std::string> scripts(const std::vector<shell::EventDelivery>& deliveries) {
  std::vector<std::string> out;
  for (const auto& d : deliveries) out.push_back(d.webview + ": " + d.script);
  return out;
}

TEST(EventRegistry, DeliversToListenersUntilUnlistened) {
  EventRegistry registry;
  auto drop = registry.listen("main", "file-drop", target(R"({"kind":"Any"})"), 7);
  auto other = registry.listen("main", "other", target(R"({"kind":"Any"})"), 8);
  ASSERT_TRUE(drop.ok() && other.ok());
  EXPECT_NE(drop.value(), other.value());

  nlohmann::json payload = {{"paths", {"/a/b.flac"}}, {"position", {{"x", 1}, {"y", 2}}}};
  // The script guards on window.__SHELL__ so it does nothing on a page without the bridge; handler
  // 7 and the listener id returned by listen are both carried.
  EXPECT_EQ(scripts(registry.emit("file-drop", payload)),
            std::vector<std::string>{
                "main: window.__SHELL__ && window.__SHELL__.runCallback(7, "
                "{\"event\":\"file-drop\",\"id\":" +
                std::to_string(drop.value()) +
                ",\"payload\":{\"paths\":[\"/a/b.flac\"],\"position\":{\"x\":1,\"y\":2}}});"});

  registry.unlisten("other", drop.value());  // wrong event name: kept
  EXPECT_EQ(registry.emit("file-drop", payload).size(), 1u);
  registry.unlisten("file-drop", drop.value());
  EXPECT_TRUE(registry.emit("file-drop", payload).empty());
  // The other listener still gets a null payload.
  EXPECT_EQ(registry.emit("other", nullptr).size(), 1u);
}

TEST(EventRegistry, EmitToReachesMatchingTargets) {
  EventRegistry registry;
  registry.listen("main", "e", target(R"({"kind":"Any"})"), 1);
  registry.listen("main", "e", target(R"({"kind":"Window","label":"main"})"), 2);
  registry.listen("main", "e", target(R"({"kind":"Window","label":"other"})"), 3);
  registry.listen("main", "e", target(R"({"kind":"AnyLabel","label":"main"})"), 4);
  registry.listen("main", "e", target(R"({"kind":"App"})"), 5);
  auto handlers = [&](const char* emitted) {
    std::vector<int> out;
    for (const auto& d : registry.emit_to(target(emitted), "e", nullptr)) {
      // Reads the single digit after "runCallback(", which is 12 characters long, to recover the
      // handler number; this works only because the handlers here are 1 to 5.
      out.push_back(d.script[d.script.find("runCallback(") + 12] - '0');
    }
    return out;
  };
  // An Any target reaches every listener whatever its own target.
  EXPECT_EQ(handlers(R"({"kind":"Any"})"), (std::vector<int>{1, 2, 3, 4, 5}));
  // Window "main" reaches the Any, Window "main" and AnyLabel "main" listeners, not Window "other"
  // or App.
  EXPECT_EQ(handlers(R"({"kind":"Window","label":"main"})"), (std::vector<int>{1, 2, 4}));
  // Webview "main" is not a window, so Window "main" is skipped; AnyLabel "main" still matches by
  // label.
  EXPECT_EQ(handlers(R"({"kind":"Webview","label":"main"})"), (std::vector<int>{1, 4}));
  EXPECT_EQ(handlers(R"({"kind":"AnyLabel","label":"other"})"), (std::vector<int>{1, 3}));
  EXPECT_EQ(handlers(R"({"kind":"App"})"), (std::vector<int>{1, 5}));
  // Plain emit ignores targets and reaches all five.
  EXPECT_EQ(registry.emit("e", nullptr).size(), 5u);
}

TEST(EventRegistry, RefusesBadNamesAndTargets) {
  EventRegistry registry;
  // A space makes the name invalid, and the error text quotes the name as given.
  auto bad = registry.listen("main", "file drop", target(R"({"kind":"Any"})"), 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid event name: file drop");
  // A Window target without a label, an unknown kind and a bare string all fail with the same
  // text.
  for (const char* json : {R"({"kind":"Window"})", R"({"kind":"Everywhere"})", R"("Any")"}) {
    auto parsed = EventTarget::from_json(nlohmann::json::parse(json));
    ASSERT_FALSE(parsed.ok()) << json;
    EXPECT_EQ(parsed.error(), "invalid event target");
  }
}

TEST(EventRegistry, PayloadWithInvalidUtf8IsStillDelivered) {
  EventRegistry registry;
  registry.listen("main", "file-drop", target(R"({"kind":"Any"})"), 3);
  auto deliveries = registry.emit("file-drop", {{"paths", {"/a/\xFF.flac"}}});
  ASSERT_EQ(deliveries.size(), 1u);
  // The invalid byte 0xFF becomes U+FFFD (EF BF BD) in the script; the event is delivered rather
  // than dropped.
  EXPECT_NE(deliveries[0].script.find("\"/a/\xEF\xBF\xBD.flac\""), std::string::npos);
}

// An array nested depth levels deep: nested(2) is "[[]]".
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The writer of the delivery script recurses once per level: an event is delivered only while
// its value, {event, id, payload}, nests at most kMaxJsonDepth levels.
TEST(EventRegistry, DeliversNothingTooDeepToWrite) {
  EventRegistry registry;
  registry.listen("main", "deep", target(R"({"kind":"Any"})"), 1);
  const auto deliveries = [&](std::size_t depth) {
    nlohmann::json payload = nlohmann::json::parse(nested(depth));
    return registry.emit("deep", payload).size() +
           registry.emit_to(target(R"({"kind":"Any"})"), "deep", payload).size();
  };
  // At kMaxJsonDepth - 1 the payload plus the wrapping {event, id, payload} object makes exactly
  // kMaxJsonDepth levels, so emit and emit_to each deliver once, giving 2.
  EXPECT_EQ(deliveries(shell::kMaxJsonDepth - 1), 2u);
  EXPECT_EQ(deliveries(shell::kMaxJsonDepth), 0u);
  EXPECT_EQ(deliveries(100000), 0u);
  // callback_script alone also yields no script for a value too deep to write.
  EXPECT_FALSE(EventRegistry::callback_script(1, "deep", 1, nlohmann::json::parse(nested(100000))));
}

// A native caller's event command is held to the bridge's limit too, before any argument is
// copied (a copy recurses once per level): emit, emit_to and listen refuse it.
TEST(EventPlugin, RefusesArgumentsTooDeepFromANativeCaller) {
  // A headless app with the program's runtime authority, so event commands pass the same gate as
  // in the real program.
  shell::AppContext context;
  context.authority = config::make_runtime_authority();
  auto built = shell::AppBuilder().build(std::move(context), /*headless=*/true);
  ASSERT_TRUE(built.ok()) << built.error();
  const auto call = [&](const std::string& command, const std::string& payload) {
    std::optional<shell::InvokeResponse> answer;
    // Calls come from window and webview "main" at the app origin; the resolver stores the answer,
    // and the check below expects it before dispatch returns.
    built.value()->dispatch({"main", "main", shell::CallOrigin::from_url("app://localhost/")},
                            command, nlohmann::json::parse(payload),
                            shell::InvokeResolver([&](shell::InvokeResponse r) { answer = r; }));
    EXPECT_TRUE(answer) << command;
    return answer.value_or(shell::InvokeResponse{});
  };
  const std::string deep = nested(100000);
  // The last case shows the limit counts the argument object itself: a kMaxJsonDepth payload
  // inside it is one level over.
  const std::pair<std::string, std::string> calls[] = {
      {"plugin:event|emit", R"({"event":"deep","payload":)" + deep + "}"},
      {"plugin:event|emit_to",
       R"({"event":"deep","target":{"kind":"Any"},"payload":)" + deep + "}"},
      {"plugin:event|listen", R"({"event":"deep","handler":1,"target":)" + deep + "}"},
      {"plugin:event|emit", R"({"event":"deep","payload":)" + nested(shell::kMaxJsonDepth) + "}"},
  };
  for (const auto& [command, payload] : calls) {
    const shell::InvokeResponse answer = call(command, payload);
    EXPECT_FALSE(answer.ok) << command;
    // The refusal is the JSON-encoded kTooDeepText string.
    EXPECT_EQ(answer.json, nlohmann::json(shell::kTooDeepText).dump()) << command;
  }
  // One level shallower, the whole argument object is exactly kMaxJsonDepth deep and emit
  // succeeds.
  EXPECT_TRUE(call("plugin:event|emit",
                   R"({"event":"deep","payload":)" + nested(shell::kMaxJsonDepth - 1) + "}")
                  .ok);
}

}  // namespace
