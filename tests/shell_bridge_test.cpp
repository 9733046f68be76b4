// The script bridge's protocol, the builder and the routing of calls, without a display.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/menu.hpp"

shell::AssetDescriptor fixture_page_assets();

namespace {

using nlohmann::json;

shell::SchemeRequest post(std::string path, std::string type, std::string body) {
  shell::SchemeRequest r;
  r.method = "POST";
  r.path = std::move(path);
  r.uri = "app://localhost" + r.path;
  if (!type.empty()) r.headers.emplace_back("content-type", std::move(type));
  r.body.assign(body.begin(), body.end());
  r.window_label = "main";
  r.webview_label = "main";
  r.page_url = "app://localhost/index.html";
  return r;
}

std::string body_text(const shell::SchemeResponse& r) {
  return std::string(r.body.begin(), r.body.end());
}

TEST(IpcRequest, ReadsTheCommandAndAJsonOrRawPayload) {
  auto call = shell::parse_ipc_request(
      post("/__ipc/plugin%3Adialog%7Copen", "application/json; charset=UTF-8", R"({"a":[1]})"));
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call.value().command, "plugin:dialog|open");
  EXPECT_EQ(std::get<json>(call.value().payload), json({{"a", {1}}}));

  auto empty = shell::parse_ipc_request(post("/__ipc/greet", "application/json", ""));
  EXPECT_EQ(std::get<json>(empty.value().payload), json::object());

  std::string bytes("\x00\xff\x10", 3);
  auto raw =
      shell::parse_ipc_request(post("/__ipc/get_waveform", "application/octet-stream", bytes));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(raw.value().payload),
            (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
  auto untyped = shell::parse_ipc_request(post("/__ipc/x", "", "abc"));
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(untyped.value().payload).size(), 3u);
}

TEST(IpcRequest, MalformedCallsGetAnErrorAnswer) {
  struct Case {
    shell::SchemeRequest request;
    int status;
    const char* error;
  };
  auto get = post("/__ipc/greet", "application/json", "{}");
  get.method = "GET";
  auto unread = post("/__ipc/greet", "application/json", "");
  unread.body_unread = true;
  const Case cases[] = {
      {unread, 400,
       "the request body cannot be read: send text, an ArrayBuffer or a typed array through the "
       "page's fetch, not a Blob, a FormData with files or a stream"},
      {post("/__ipc/greet", "application/json", "{nope"), 400, "invalid JSON payload"},
      {post("/__ipc/", "application/json", "{}"), 400, "missing command name"},
      {get, 405, "script-bridge calls must use POST"},
      {post("/index.html", "application/json", "{}"), 404, "not a script-bridge call"},
  };
  for (const Case& c : cases) {
    auto result = shell::parse_ipc_request(c.request);
    ASSERT_FALSE(result.ok()) << c.error;
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_EQ(result.error().content_type, "application/json");
    EXPECT_EQ(body_text(result.error()), json(c.error).dump());
  }
}

// The backend asks WebKit for a call's body only when the page marked it as plain bytes.
TEST(IpcRequest, PlainBodiesAreThoseThePageMarked) {
  auto marked = post("/__ipc/greet", "application/json", "{}");
  EXPECT_FALSE(shell::has_plain_body(marked));
  marked.headers.emplace_back("x-shell-body", "plain");
  EXPECT_TRUE(shell::has_plain_body(marked));
  auto other = post("/__ipc/greet", "application/json", "{}");
  other.headers.emplace_back("X-Shell-Body", "blob");
  EXPECT_FALSE(shell::has_plain_body(other));
}

TEST(IpcResponse, SuccessIs200WithJsonAndErrorsAreNon200JsonStrings) {
  auto ok = shell::ipc_response({true, R"({"x":1})"});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(body_text(ok), R"({"x":1})");
  auto err = shell::ipc_response({false, R"("boom")"});
  EXPECT_EQ(err.status, 400);
  EXPECT_EQ(body_text(err), R"("boom")");
  EXPECT_EQ(shell::run_callback_script(7, json{{"a", "é\""}}),
            "window.__SHELL__ && window.__SHELL__.runCallback(7, {\"a\":\"é\\\"\"});");
}

class EchoPlugin : public shell::Plugin {
 public:
  explicit EchoPlugin(std::string name, std::string script = {})
      : name_(std::move(name)), script_(std::move(script)) {}
  std::string name() const override { return name_; }
  std::string page_script() const override { return script_; }
  std::optional<std::string> setup(shell::App& app) override {
    set_up = true;
    app.register_uri_scheme("echo", [](const shell::SchemeRequest&, shell::SchemeResponder) {});
    return std::nullopt;
  }
  bool handle(std::string_view cmd, shell::Invoke&& call, const shell::CallSource& src) override {
    if (cmd != "open") return false;
    call.resolver.resolve(json{{"cmd", call.command},
                               {"plugin", name_},
                               {"window", src.window},
                               {"entries", call.acl.size()}});
    return true;
  }
  bool set_up = false;

 private:
  std::string name_, script_;
};

struct Answer {
  std::optional<shell::SchemeResponse> response;
  shell::SchemeResponder responder() {
    return [this](shell::SchemeResponse r) { response = std::move(r); };
  }
};

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::AppBuilder builder;
    builder.plugin(std::make_unique<EchoPlugin>("dialog", "/*first*/"))
        .plugin(std::make_unique<EchoPlugin>("fs"))
        .plugin(std::make_unique<EchoPlugin>("dialog", "/*second*/"));
    EXPECT_EQ(builder.plugins().size(), 2u);
    EXPECT_EQ(builder.plugins()[0]->name(), "fs");
    builder.invoke_handler([this](shell::Invoke&& call) {
      if (call.command == "throws") throw std::runtime_error("handler broke");
      if (call.command == "throws_other") throw 42;
      if (call.command != "greet") return false;
      seen_payload = call.payload;
      call.resolver.resolve("hello");
      return true;
    });
    auto built = std::move(builder).build(
        config::build_application_context(shell::EmbeddedAssets(fixture_page_assets())),
        /*headless=*/true);
    ASSERT_TRUE(built.ok());
    app = std::move(built).value();
  }

  shell::SchemeResponse call(const std::string& encoded, const std::string& body,
                             std::string page = "app://localhost/index.html") {
    auto request = post("/__ipc/" + encoded, "application/json", body);
    request.page_url = std::move(page);
    Answer answer;
    app->handle_app_request(request, answer.responder());
    EXPECT_TRUE(answer.response) << encoded;
    return answer.response.value_or(shell::SchemeResponse{});
  }

  std::unique_ptr<shell::App> app;
  std::optional<shell::InvokePayload> seen_payload;
};

TEST_F(RoutingTest, CallsReachTheCommandHandlerOrTheGrantedPlugin) {
  auto greet = call("greet", R"({"name":"Ann"})");
  EXPECT_EQ(greet.status, 200);
  EXPECT_EQ(body_text(greet), R"("hello")");
  EXPECT_EQ(std::get<json>(*seen_payload), json({{"name", "Ann"}}));

  auto open = call("plugin%3Adialog%7Copen", "{}");
  EXPECT_EQ(open.status, 200);
  EXPECT_EQ(json::parse(body_text(open)),
            json({{"cmd", "open"}, {"plugin", "dialog"}, {"window", "main"}, {"entries", 1}}));
}

TEST_F(RoutingTest, UnknownRefusedAndUnhandledCallsGetTheirErrorTexts) {
  struct Case {
    std::string encoded;
    std::string page;
    std::string error;
  };
  const Case cases[] = {
      {"nope", "app://localhost/", "Command nope not found"},
      {"throws", "app://localhost/", "handler broke"},
      {"throws_other", "app://localhost/", "Command throws_other failed"},
      {"plugin%3Adialog%7Csave", "app://localhost/", "Command save not found"},
      {"plugin%3Awebview%7Cprint", "app://localhost/",
       "Command plugin:webview|print not allowed by ACL"},
      {"plugin%3Adialog%7Copen", "https://example.com/",
       "Command plugin:dialog|open not allowed by ACL"},
      // Granted, but no plugin of that name is registered.
      {"plugin%3Apath%7Cjoin", "app://localhost/", "Command join not found"},
  };
  for (const Case& c : cases) {
    auto r = call(c.encoded, "{}", c.page);
    EXPECT_EQ(r.status, 400) << c.encoded;
    EXPECT_EQ(body_text(r), json(c.error).dump()) << c.encoded;
  }
}

// The gate judges the caller by the page its web view shows; headers that claim another
// origin or page change nothing.
TEST_F(RoutingTest, TheCallerIsJudgedByItsPageNotByHeaders) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string page;
    Headers claims;
    int status;
  };
  const Case cases[] = {
      {"https://example.com/",
       {{"Origin", "app://localhost"}, {"Referer", "app://localhost/index.html"}},
       400},
      {"app://localhost/index.html",
       {{"Origin", "https://example.com"}, {"Referer", "https://example.com/"}},
       200},
  };
  for (const Case& c : cases) {
    auto request = post("/__ipc/plugin%3Adialog%7Copen", "application/json", "{}");
    request.page_url = c.page;
    request.headers.insert(request.headers.end(), c.claims.begin(), c.claims.end());
    Answer answer;
    app->handle_app_request(request, answer.responder());
    ASSERT_TRUE(answer.response) << c.page;
    EXPECT_EQ(answer.response->status, c.status) << c.page;
  }
}

TEST_F(RoutingTest, PageFilesAreServedWithTheirPolicy) {
  shell::SchemeRequest get;
  get.method = "GET";
  get.path = "/";
  Answer answer;
  app->handle_app_request(get, answer.responder());
  ASSERT_TRUE(answer.response);
  EXPECT_EQ(answer.response->status, 200);
  EXPECT_EQ(answer.response->content_type, "text/html");
  ASSERT_EQ(answer.response->headers.size(), 1u);
  EXPECT_EQ(answer.response->headers[0].first, "Content-Security-Policy");
  EXPECT_TRUE(answer.response->headers[0].second.starts_with(
      std::string(config::kContentSecurityPolicy) + " script-src 'self' 'sha256-"));
}

TEST_F(RoutingTest, PluginsAreSetUpAndTheirScriptsFollowTheBridge) {
  std::vector<std::string> schemes;
  for (const auto& scheme : app->uri_schemes()) schemes.push_back(scheme.first);
  EXPECT_NE(std::find(schemes.begin(), schemes.end(), "echo"), schemes.end());
  std::string script = app->init_script();
  EXPECT_TRUE(script.starts_with(shell::shell_init_script()));
  EXPECT_NE(script.find("/*second*/"), std::string::npos);
  EXPECT_EQ(script.find("/*first*/"), std::string::npos);
}

TEST(DefaultMenu, HasTheSubmenusAndItemsInOrder) {
  auto menu = shell::default_menu("Marvoquelin");
  std::vector<std::string> outline;
  for (const auto& sub : menu) {
    std::string line = sub.label + ":";
    for (const auto& item : sub.items) {
      line += item.kind == shell::MenuItem::Kind::kSeparator ? " |" : " " + item.label;
    }
    outline.push_back(line);
  }
  EXPECT_EQ(outline, (std::vector<std::string>{
                         "Marvoquelin: About Marvoquelin | Services | Hide Marvoquelin Hide "
                         "Others | Quit Marvoquelin",
                         "File: Close Window",
                         "Edit: Undo Redo | Cut Copy Paste Select All",
                         "View: Full Screen",
                         "Window: Minimize Maximize | Close Window",
                         "Help:",
                     }));
  EXPECT_EQ(menu[0].items.back().accelerator, "<Control>q");
}

}  // namespace
