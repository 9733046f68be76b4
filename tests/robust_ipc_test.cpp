// Malformed script-bridge calls, sent to the application's message handler as the web view
// would hand them over (command, content type, body, calling page, window label, written into
// the bridge's message; or a message as a hostile script could post it), with the program's
// command handler and plugins. None may crash or go unanswered: each gets one answer, a pair
// [ok, value] in JSON, and an error's value is a non-empty JSON string. The handler keeps
// answering well-formed calls afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "lib/commands.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/opener.hpp"

// Drives the application's message handler with malformed and hostile calls and checks that each
// one gets exactly one well-formed answer. SetUpTestSuite builds a single headless App for the
// whole suite, with the opener, dialog and fs plugins and the program's command handler. send
// turns a Request into a bridge message, hands it to handle_ipc_message with the window label and
// calling page, and waits on a promise that the first answer fulfils. expect_sensible checks that
// answer's [bool, value] shape and flag, and each test ends with a well-formed greet to show the
// handler still answers.
shell::AssetDescriptor robust_page_assets();

namespace {

using nlohmann::json;

// Dialogs that answer at once (cancelled, accepted) instead of showing a window.
class AnsweringDialogs : public shell::DialogBackend {
 public:
  // Reports a cancelled choice by calling done with no paths before returning, so dialog commands
  // answer without any user.
  void choose_files(const shell::FileDialogOptions&,
                    std::function<void(std::vector<std::string>)> done) override {
    done({});
  }
  void show_message(const shell::MessageDialogOptions&, std::function<void(bool)> done) override {
    // Reports acceptance at once, in the same call.
    done(true);
  }
};

// The defaults make a well-formed JSON call from the main window of the app page, so each case
// overrides only the field it breaks.
struct Request {
  std::string command = {};
  std::string content_type = "application/json";
  std::string body = {};
  std::string page = "app://localhost/index.html";
  std::string window = "main";
  std::optional<std::string> message = {};  // posted as it is, in place of the call above
};

// what labels failure output; ok is the expected first element of the answer.
struct Case {
  const char* what;
  Request request;
  bool ok;
};

class RobustIpc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shell::AppBuilder builder;
    // The opener gets a callback that returns an empty optional for any string.
    builder.plugin(shell::make_opener_plugin(
        true, [](const std::string&) { return std::optional<std::string>(); }));
    builder.plugin(shell::make_dialog_plugin(std::make_shared<AnsweringDialogs>()));
    builder.plugin(shell::make_fs_plugin());
    builder.invoke_handler(&marvoquelin::command_handler);
    auto built = std::move(builder).build(
        config::build_application_context(shell::EmbeddedAssets(robust_page_assets())),
        /*headless=*/true);
    // A failed ASSERT here returns only from this setup, leaving app_ null.
    ASSERT_TRUE(built.ok()) << built.error();
    // release takes the App out of its owning pointer, so nothing ever destroys it.
    app_ = std::move(built).value().release();
  }

  // Sends the call and waits for its answer (analysis commands answer from a worker).
  static std::string send(const Request& r) {
    // When message is set, command, content type and body are ignored; otherwise
    // shell::ipc_message writes the envelope.
    const std::string message =
        r.message.value_or(shell::ipc_message(r.command, r.content_type, r.body));
    // Both are shared so the callback stays valid if an answer arrives after send has timed out
    // and returned.
    auto answers = std::make_shared<std::promise<std::string>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    app_->handle_ipc_message({r.window, r.window, shell::CallOrigin::from_url(r.page)}, message,
                             [answers, count](std::string answer) {
                               // Only the first answer fulfils the promise; a second set_value
                               // would throw, so any later answer is recorded as a failure
                               // instead.
                               if (count->fetch_add(1) == 0) {
                                 answers->set_value(std::move(answer));
                               } else {
                                 ADD_FAILURE() << "a call was answered twice";
                               }
                             });
    auto future = answers->get_future();
    // A missing answer fails the case and returns an empty string, which expect_sensible then also
    // rejects as not JSON.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return future.get();
  }

  static void expect_sensible(const Case& c) {
    const std::string answer = send(c.request);
    // With exceptions off, unparsable input yields a discarded value instead of throwing.
    json value = json::parse(answer, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << c.what << ": the answer is no JSON";
    // An ASSERT failure returns only from this helper, so the calling loop goes on with the next
    // case.
    ASSERT_TRUE(value.is_array() && value.size() == 2 && value[0].is_boolean()) << c.what;
    EXPECT_EQ(value[0], c.ok) << c.what << ": " << answer.substr(0, 200);
    // Success values are not inspected; errors must carry a non-empty string.
    if (!c.ok) {
      ASSERT_TRUE(value[1].is_string()) << c.what << ": " << value.dump();
      EXPECT_FALSE(value[1].get<std::string>().empty()) << c.what;
    }
  }

  static void expect_still_answering() {
    // Compared byte for byte with nlohmann's dump of [true, greet("Ann")], so the handler's answer
    // must serialize exactly that way.
    EXPECT_EQ(send({.command = "greet", .body = R"({"name":"Ann"})"}),
              json::array({true, marvoquelin::greet("Ann")}).dump());
  }

  static shell::App* app_;  // lives as long as the process: runtime tasks may refer to it
};

shell::App* RobustIpc::app_ = nullptr;

// nested(3) is "[[[]]]", a valid array three levels deep; the cases use 100000 levels to test deep
// nesting.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The message that carries `text` as the payload of `command`, written by hand so that it can
// hold what the page's own bridge never writes.
std::string raw_message(const std::string& command, const std::string& text) {
  // text goes into the JSON string unescaped, so callers write escaped quotes themselves and can
  // insert raw bytes such as 0xff.
  return "{\"cmd\":\"" + command + "\",\"type\":\"application/json\",\"text\":\"" + text + "\"}";
}

TEST_F(RobustIpc, BadJsonPayloads) {
  const Case cases[] = {
      {"unclosed object", {.command = "greet", .body = "{nope"}, false},
      {"missing value", {.command = "get_waveform", .body = R"({"path":})"}, false},
      {"trailing garbage", {.command = "greet", .body = R"({"name":"a"}x)"}, false},
      {"invalid UTF-8 in a string",
       {.message = raw_message("greet", "{\\\"name\\\":\\\"\xff\xfe\\\"}")},
       false},
      {"lone surrogate escape", {.command = "greet", .body = R"({"name":"\ud800"})"}, false},
      {"NUL in the body", {.command = "greet", .body = std::string("{\0}", 3)}, false},
      {"number out of range", {.command = "get_waveform", .body = R"({"bins":1e400})"}, false},
      {"nesting 100000 deep", {.command = "greet", .body = nested(100000)}, false},
      {"an array instead of an object", {.command = "get_waveform", .body = "[1,2]"}, false},
      {"a bare string", {.command = "analyze_track", .body = R"("x")"}, false},
      {"null", {.command = "greet", .body = "null"}, false},
      {"wrong argument types",
       {.command = "get_waveform", .body = R"({"path":7,"bins":"many"})"},
       false},
      {"negative bin count",
       {.command = "get_waveform", .body = R"({"path":"/x.mp3","bins":-1})"},
       false},
      {"bins beyond 64 bits",
       {.command = "get_waveform", .body = R"({"path":"/x.mp3","bins":18446744073709551616})"},
       false},
      {"JSON for a bytes type",
       {.command = "greet", .content_type = "application/octet-stream", .body = "{}"},
       false},
      {"plugin arguments of the wrong shape",
       {.command = "plugin:fs|read_dir", .body = R"({"path":{"a":[null]}})"},
       false},
      {"event handler not a number",
       {.command = "plugin:event|listen",
        .body = R"({"event":"x","target":{"kind":"Any"},"handler":"h"})"},
       false},
  };
  // Every case runs against the same App, so a crash or hang in one would also fail the ones after
  // it.
  for (const Case& c : cases) expect_sensible(c);
  expect_still_answering();
}

// What a script could post to the message handler itself, bypassing the page's bridge.
TEST_F(RobustIpc, HostileMessages) {
  // Registers a listener for "deep" first, so the emit cases below have a listener to reach.
  expect_sensible({"a listener for the deep events",
                   {.command = "plugin:event|listen",
                    .body = R"({"event":"deep","target":{"kind":"Any"},"handler":1})"},
                   true});
  const Case cases[] = {
      {"no JSON", {.message = "greet"}, false},
      {"an empty message", {.message = ""}, false},
      {"an array", {.message = R"(["greet",{}])"}, false},
      {"the envelope nested 100000 deep", {.message = nested(100000)}, false},
      {"a payload nested in the envelope",
       {.message = R"({"cmd":"greet","type":"application/json","text":{"name":"Ann"}})"},
       false},
      {"an emit 100000 deep",
       {.command = "plugin:event|emit",
        .body = R"({"event":"deep","payload":)" + nested(100000) + "}"},
       false},
      {"an emit_to 100000 deep",
       {.command = "plugin:event|emit_to",
        .body = R"({"event":"deep","target":{"kind":"Any"},"payload":)" + nested(100000) + "}"},
       false},
      {"a listen target 100000 deep",
       {.command = "plugin:event|listen",
        .body = R"({"event":"deep","handler":2,"target":)" + nested(100000) + "}"},
       false},
      {"an emit as deep as taken",
       {.command = "plugin:event|emit",
        .body = R"({"event":"deep","payload":)" + nested(127) + "}"},
       true},
      {"bad base64",
       {.message = R"({"cmd":"greet","type":"application/octet-stream","base64":"%%%%"})"},
       false},
      {"a JSON escape in the name",
       {.message = raw_message("gr\\u0065et", "{\\\"name\\\":\\\"B\\\"}")},
       true},
  };
  for (const Case& c : cases) expect_sensible(c);
  expect_still_answering();
}

TEST_F(RobustIpc, HugeBodies) {
  // 50u << 20 is 52,428,800 bytes and 8u << 20 is 8,388,608; fits is 1,048,476 bytes, and with
  // {"name":""} around it the body of 1,048,487 bytes is expected to be accepted.
  const std::string megabytes_50(50u << 20, 'a');
  const std::string megabytes_8(8u << 20, 'a');
  const std::string fits((1u << 20) - 100, 'a');
  const Case cases[] = {
      {"50 MB of bad JSON", {.command = "greet", .body = megabytes_50}, false},
      {"50 MB raw bytes",
       {.command = "get_waveform",
        .content_type = "application/octet-stream",
        .body = megabytes_50},
       false},
      {"an 8 MB path",
       {.command = "analyze_track", .body = R"({"path":")" + megabytes_8 + R"("})"},
       false},
      {"an 8 MB name", {.command = "greet", .body = R"({"name":")" + megabytes_8 + R"("})"}, false},
      {"a name that fills the message",
       {.command = "greet", .body = R"({"name":")" + fits + R"("})"},
       true},
      {"a 1 MB command name", {.command = std::string(1u << 20, 'x'), .body = "{}"}, false},
  };
  for (const Case& c : cases) expect_sensible(c);
  expect_still_answering();
}

// The expectations require exact command names: no case folding, percent decoding, trimming or
// path resolution.
TEST_F(RobustIpc, UnknownCommandsAndBrokenNames) {
  const Case cases[] = {
      {"unknown command", {.command = "nope", .body = "{}"}, false},
      {"case differs", {.command = "GREET", .body = "{}"}, false},
      {"empty name", {.command = "", .body = "{}"}, false},
      {"unknown plugin", {.command = "plugin:nope|x", .body = "{}"}, false},
      {"plugin without command", {.command = "plugin:fs|", .body = "{}"}, false},
      {"plugin prefix only", {.command = "plugin:", .body = "{}"}, false},
      {"bar only", {.command = "|", .body = "{}"}, false},
      {"percent escapes are not decoded", {.command = "%FF%FEgreet", .body = "{}"}, false},
      {"invalid UTF-8, raw",
       {.message = raw_message("gr\xc3"
                               "eet\xff",
                               "{}")},
       false},
      {"NUL", {.command = std::string("greet\0", 6), .body = "{}"}, false},
      {"lone percent", {.command = "%", .body = "{}"}, false},
      {"short escape", {.command = "greet%2", .body = "{}"}, false},
      {"non-hex escape", {.command = "%G1%zz", .body = "{}"}, false},
      {"slashes and dots", {.command = "../../greet", .body = "{}"}, false},
      {"query string", {.command = "greet?x=1", .body = "{}"}, false},
      {"trailing blank", {.command = "greet ", .body = "{}"}, false},
  };
  for (const Case& c : cases) expect_sensible(c);
  expect_still_answering();
}

// The old HTTP transport answers every method with its refusal and reads nothing.
TEST_F(RobustIpc, HttpRequestsToTheOldPath) {
  // The empty method is tried as well as POST and GET.
  for (const char* method : {"POST", "GET", ""}) {
    shell::SchemeRequest request;
    request.method = method;
    request.path = "/__ipc/greet";
    request.uri = "app://localhost/__ipc/greet";
    request.headers = {{"Content-Type", "application/json"}};
    request.page_url = "app://localhost/index.html";
    request.window_label = request.webview_label = "main";
    std::optional<shell::SchemeResponse> answer;
    // The callback captures by reference and is checked right after, so the answer must be given
    // before handle_app_request returns.
    app_->handle_app_request(request, [&](shell::SchemeResponse r) { answer = std::move(r); });
    ASSERT_TRUE(answer) << method;
    EXPECT_EQ(answer->status, 400) << method;
  }
  expect_still_answering();
}

TEST_F(RobustIpc, WrongOriginsAndWindows) {
  // These include foreign origins, other schemes, "null", an empty page and a host that only
  // begins like localhost; all must be refused for each plugin command.
  const char* const pages[] = {
      "https://evil.example/", "http://localhost/", "null", "", "file:///etc/passwd",
      "app://localhost.evil/", "asset://localhost/"};
  for (const char* page : pages) {
    for (const char* command :
         {"plugin:fs|read_dir", "plugin:dialog|open", "plugin:opener|open_url"}) {
      expect_sensible(
          {page,
           {.command = command, .body = R"({"path":"/","url":"https://a.b/"})", .page = page},
           false});
    }
  }
  // Labels other than main, including an empty one and one with invalid UTF-8, must be refused.
  for (const char* window : {"other", "", "main\xff"}) {
    expect_sensible({window,
                     {.command = "plugin:fs|read_dir", .body = R"({"path":"/"})", .window = window},
                     false});
  }
  expect_still_answering();
}

}  // namespace
