// Malformed script-bridge requests, sent to the application's request handler as the web view
// would send them (command, content type, body, calling page, window label), with the
// program's command handler and plugins. None may crash or go unanswered: each gets one answer,
// a JSON text, and an error is a non-empty JSON string with a non-200 status. The handler
// keeps answering well-formed calls afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "lib/commands.hpp"
#include "shell/app.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/opener.hpp"

shell::AssetDescriptor robust_page_assets();

namespace {

using nlohmann::json;

// Dialogs that answer at once (cancelled, accepted) instead of showing a window.
class AnsweringDialogs : public shell::DialogBackend {
 public:
  void choose_files(const shell::FileDialogOptions&,
                    std::function<void(std::vector<std::string>)> done) override {
    done({});
  }
  void show_message(const shell::MessageDialogOptions&, std::function<void(bool)> done) override {
    done(true);
  }
};

struct Request {
  std::string method = "POST";
  std::string path;  // after app://localhost, still percent-encoded
  std::string content_type = "application/json";
  std::string body;
  std::string page = "app://localhost/index.html";
  std::string window = "main";
};

struct Case {
  const char* what;
  Request request;
  int status;
};

class RobustIpc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shell::AppBuilder builder;
    builder.plugin(shell::make_opener_plugin(
        true, [](const std::string&) { return std::optional<std::string>(); }));
    builder.plugin(shell::make_dialog_plugin(std::make_shared<AnsweringDialogs>()));
    builder.plugin(shell::make_fs_plugin());
    builder.invoke_handler(&marvoquelin::command_handler);
    auto built = std::move(builder).build(
        config::build_application_context(shell::EmbeddedAssets(robust_page_assets())),
        /*headless=*/true);
    ASSERT_TRUE(built.ok()) << built.error();
    app_ = std::move(built).value().release();
  }

  // Sends the request and waits for its answer (analysis commands answer from a worker).
  static shell::SchemeResponse send(const Request& r) {
    shell::SchemeRequest request;
    request.method = r.method;
    request.path = r.path;
    request.uri = "app://localhost" + r.path;
    if (!r.content_type.empty()) request.headers.emplace_back("Content-Type", r.content_type);
    request.body.assign(r.body.begin(), r.body.end());
    request.page_url = r.page;
    request.window_label = r.window;
    request.webview_label = r.window;
    auto answers = std::make_shared<std::promise<shell::SchemeResponse>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    app_->handle_app_request(request, [answers, count](shell::SchemeResponse response) {
      if (count->fetch_add(1) == 0) {
        answers->set_value(std::move(response));
      } else {
        ADD_FAILURE() << "a request was answered twice";
      }
    });
    auto future = answers->get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return future.get();
  }

  static void expect_sensible(const Case& c) {
    shell::SchemeResponse response = send(c.request);
    EXPECT_EQ(response.status, c.status) << c.what;
    EXPECT_EQ(response.content_type, "application/json") << c.what;
    json value = json::parse(response.body.begin(), response.body.end(), nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << c.what << ": the answer is no JSON";
    if (c.status != 200) {
      ASSERT_TRUE(value.is_string()) << c.what << ": " << value.dump();
      EXPECT_FALSE(value.get<std::string>().empty()) << c.what;
    }
  }

  static void expect_still_answering() {
    shell::SchemeResponse response = send({.path = "/__ipc/greet", .body = R"({"name":"Ann"})"});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()),
              json(marvoquelin::greet("Ann")).dump());
  }

  static shell::App* app_;  // lives as long as the process: runtime tasks may refer to it
};

shell::App* RobustIpc::app_ = nullptr;

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(RobustIpc, BadJsonPayloads) {
  const Case cases[] = {
      {"unclosed object", {.path = "/__ipc/greet", .body = "{nope"}, 400},
      {"missing value", {.path = "/__ipc/get_waveform", .body = R"({"path":})"}, 400},
      {"trailing garbage", {.path = "/__ipc/greet", .body = R"({"name":"a"}x)"}, 400},
      {"invalid UTF-8 in a string",
       {.path = "/__ipc/greet", .body = "{\"name\":\"\xff\xfe\"}"},
       400},
      {"lone surrogate escape", {.path = "/__ipc/greet", .body = R"({"name":"\ud800"})"}, 400},
      {"NUL in the body", {.path = "/__ipc/greet", .body = std::string("{\0}", 3)}, 400},
      {"number out of range", {.path = "/__ipc/get_waveform", .body = R"({"bins":1e400})"}, 400},
      {"nesting 100000 deep", {.path = "/__ipc/greet", .body = nested(100000)}, 400},
      {"an array instead of an object", {.path = "/__ipc/get_waveform", .body = "[1,2]"}, 400},
      {"a bare string", {.path = "/__ipc/analyze_track", .body = R"("x")"}, 400},
      {"null", {.path = "/__ipc/greet", .body = "null"}, 400},
      {"wrong argument types",
       {.path = "/__ipc/get_waveform", .body = R"({"path":7,"bins":"many"})"},
       400},
      {"negative bin count",
       {.path = "/__ipc/get_waveform", .body = R"({"path":"/x.mp3","bins":-1})"},
       400},
      {"bins beyond 64 bits",
       {.path = "/__ipc/get_waveform", .body = R"({"path":"/x.mp3","bins":18446744073709551616})"},
       400},
      {"JSON for a bytes type",
       {.path = "/__ipc/greet", .content_type = "application/octet-stream", .body = "{}"},
       400},
      {"plugin arguments of the wrong shape",
       {.path = "/__ipc/plugin%3Afs%7Cread_dir", .body = R"({"path":{"a":[null]}})"},
       400},
      {"event handler not a number",
       {.path = "/__ipc/plugin%3Aevent%7Clisten",
        .body = R"({"event":"x","target":{"kind":"Any"},"handler":"h"})"},
       400},
  };
  for (const Case& c : cases) expect_sensible(c);
  expect_still_answering();
}

TEST_F(RobustIpc, HugeBodies) {
  const std::string megabytes_50(50u << 20, 'a');
  const std::string megabytes_8(8u << 20, 'a');
  const Case cases[] = {
      {"50 MB of bad JSON", {.path = "/__ipc/greet", .body = megabytes_50}, 400},
      {"50 MB raw bytes",
       {.path = "/__ipc/get_waveform",
        .content_type = "application/octet-stream",
        .body = megabytes_50},
       400},
      {"an 8 MB path",
       {.path = "/__ipc/analyze_track", .body = R"({"path":")" + megabytes_8 + R"("})"},
       400},
      {"an 8 MB name",
       {.path = "/__ipc/greet", .body = R"({"name":")" + megabytes_8 + R"("})"},
       200},
      {"a 1 MB command name", {.path = "/__ipc/" + std::string(1u << 20, 'x'), .body = "{}"}, 400},
  };
  for (const Case& c : cases) expect_sensible(c);
  expect_still_answering();
}

TEST_F(RobustIpc, UnknownCommandsAndBrokenNames) {
  const Case cases[] = {
      {"unknown command", {.path = "/__ipc/nope", .body = "{}"}, 400},
      {"case differs", {.path = "/__ipc/GREET", .body = "{}"}, 400},
      {"empty name", {.path = "/__ipc/", .body = "{}"}, 400},
      {"unknown plugin", {.path = "/__ipc/plugin%3Anope%7Cx", .body = "{}"}, 400},
      {"plugin without command", {.path = "/__ipc/plugin%3Afs%7C", .body = "{}"}, 400},
      {"plugin prefix only", {.path = "/__ipc/plugin%3A", .body = "{}"}, 400},
      {"bar only", {.path = "/__ipc/%7C", .body = "{}"}, 400},
      {"invalid UTF-8, encoded", {.path = "/__ipc/%FF%FEgreet", .body = "{}"}, 400},
      {"invalid UTF-8, raw",
       {.path = "/__ipc/gr\xc3"
                "eet\xff",
        .body = "{}"},
       400},
      {"encoded NUL", {.path = "/__ipc/greet%00", .body = "{}"}, 400},
      {"lone percent", {.path = "/__ipc/%", .body = "{}"}, 400},
      {"short escape", {.path = "/__ipc/greet%2", .body = "{}"}, 400},
      {"non-hex escape", {.path = "/__ipc/%G1%zz", .body = "{}"}, 400},
      {"encoded slash and dots", {.path = "/__ipc/..%2F..%2Fgreet", .body = "{}"}, 400},
      {"query string", {.path = "/__ipc/greet?x=1", .body = "{}"}, 400},
      {"GET", {.method = "GET", .path = "/__ipc/greet", .body = "{}"}, 405},
      {"no method", {.method = "", .path = "/__ipc/greet", .body = "{}"}, 405},
      {"escaped but valid name", {.path = "/__ipc/gr%65et", .body = R"({"name":"B"})"}, 200},
  };
  for (const Case& c : cases) expect_sensible(c);
  expect_still_answering();
}

TEST_F(RobustIpc, WrongOriginsAndWindows) {
  const char* const pages[] = {
      "https://evil.example/", "http://localhost/", "null", "", "file:///etc/passwd",
      "app://localhost.evil/", "asset://localhost/"};
  for (const char* page : pages) {
    for (const char* path : {"/__ipc/plugin%3Afs%7Cread_dir", "/__ipc/plugin%3Adialog%7Copen",
                             "/__ipc/plugin%3Aopener%7Copen_url"}) {
      expect_sensible({page,
                       {.path = path, .body = R"({"path":"/","url":"https://a.b/"})", .page = page},
                       400});
    }
  }
  for (const char* window : {"other", "", "main\xff"}) {
    expect_sensible(
        {window,
         {.path = "/__ipc/plugin%3Afs%7Cread_dir", .body = R"({"path":"/"})", .window = window},
         400});
  }
  expect_still_answering();
}

}  // namespace
