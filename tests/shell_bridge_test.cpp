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
#include "shell/json_depth.hpp"
#include "shell/menu.hpp"

shell::AssetDescriptor fixture_page_assets();

namespace {

using nlohmann::json;

// Copies the response body's bytes into a string so that it can be compared with a JSON dump.
std::string body_text(const shell::SchemeResponse& r) {
  return std::string(r.body.begin(), r.body.end());
}

// A message as the bridge script writes it, with the payload as text or base64.
std::string envelope(const char* cmd, const char* type, const char* key, const std::string& body) {
  // The payload goes under whichever key `key` names, so the same helper writes both text and
  // base64 messages.
  return json{{"cmd", cmd}, {"type", type}, {key, body}}.dump();
}

TEST(IpcMessage, ReadsTheCommandAndAJsonOrRawPayload) {
  auto call = shell::parse_ipc_message(
      envelope("plugin:dialog|open", "application/json; charset=UTF-8", "text", R"({"a":[1]})"));
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call.value().command, "plugin:dialog|open");
  // With a JSON type and the text key, the payload text is parsed, so the variant holds json
  // rather than bytes.
  EXPECT_EQ(std::get<json>(call.value().payload), json({{"a", {1}}}));

  // An empty JSON text gives an empty object rather than an error.
  auto empty = shell::parse_ipc_message(envelope("greet", "application/json", "text", ""));
  EXPECT_EQ(std::get<json>(empty.value().payload), json::object());

  // "AP8Q" is base64 for 00 ff 10, as btoa writes it.
  auto raw = shell::parse_ipc_message(
      envelope("get_waveform", "application/octet-stream", "base64", "AP8Q"));
  ASSERT_TRUE(raw.ok()) << raw.error();
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(raw.value().payload),
            (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
  // A JSON type read from base64 is JSON all the same; a type that is not JSON gets bytes.
  auto coded_json = shell::parse_ipc_message(envelope("x", "application/json", "base64", "e30="));
  EXPECT_EQ(std::get<json>(coded_json.value().payload), json::object());
  // With an empty type, the text "abc" stays raw, as its 3 bytes.
  auto untyped = shell::parse_ipc_message(envelope("x", "", "text", "abc"));
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(untyped.value().payload).size(), 3u);

  // The native writer of the envelope agrees with the reader, for every byte value.
  std::string all_bytes;
  // Every byte from 0 to 255, including NUL and bytes that are not valid UTF-8, so that the round
  // trip covers them all.
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  // Lengths 0 to 3 cover the empty payload and each remainder of the length divided by three, and
  // 256 carries each byte value once.
  for (std::size_t length : {0u, 1u, 2u, 3u, 256u}) {
    const std::string bytes = all_bytes.substr(0, length);
    auto back = shell::parse_ipc_message(shell::ipc_message("x", "image/png", bytes));
    ASSERT_TRUE(back.ok()) << length;
    const auto& got = std::get<std::vector<std::uint8_t>>(back.value().payload);
    EXPECT_EQ(std::string(got.begin(), got.end()), bytes) << length;
  }
  // A JSON-typed text with a non-ASCII character comes back as the same JSON, so the writer keeps
  // UTF-8 text intact.
  auto text = shell::parse_ipc_message(shell::ipc_message("greet", "application/json", "[\"é\"]"));
  EXPECT_EQ(std::get<json>(text.value().payload), json::array({"é"}));
}

TEST(IpcMessage, MalformedMessagesGetTheirErrors) {
  // Most structural faults share this one text; only an empty command and an unparsable payload
  // get texts of their own.
  const std::string malformed = "malformed script-bridge message";
  struct Case {
    std::string message;
    std::string error;
  };
  // In order: empty input, a bare word, an array, no payload key, both payload keys, a non-string
  // command, no type, an object as the text, base64 of three characters, too much padding, a
  // character outside the alphabet, padding in the middle, a byte 0xff that is not UTF-8, an empty
  // command, bad JSON as text, and base64 whose decoded bytes are bad JSON.
  const Case cases[] = {
      {"", malformed},
      {"greet", malformed},
      {"[\"greet\"]", malformed},
      {R"({"cmd":"greet","type":"application/json"})", malformed},
      {R"({"cmd":"greet","type":"application/json","text":"{}","base64":""})", malformed},
      {R"({"cmd":5,"type":"application/json","text":"{}"})", malformed},
      {R"({"cmd":"greet","text":"{}"})", malformed},
      // The payload nested in the envelope rather than written as text.
      {R"({"cmd":"greet","type":"application/json","text":{"name":"Ann"}})", malformed},
      {envelope("x", "application/octet-stream", "base64", "AP8"), malformed},
      {envelope("x", "application/octet-stream", "base64", "A==="), malformed},
      {envelope("x", "application/octet-stream", "base64", "AP$Q"), malformed},
      {envelope("x", "application/octet-stream", "base64", "A=8Q"), malformed},
      {std::string("{\"cmd\":\"gr\xff\",\"type\":\"\",\"text\":\"\"}"), malformed},
      {envelope("", "application/json", "text", "{}"), "missing command name"},
      {envelope("greet", "application/json", "text", "{nope"), "invalid JSON payload"},
      {envelope("greet", "application/json", "base64", "e25vcGU="), "invalid JSON payload"},
  };
  // Each case must fail, and with exactly its own text, not just any error.
  for (const Case& c : cases) {
    auto result = shell::parse_ipc_message(c.message);
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error(), c.error) << c.message;
  }
}

// A payload may nest 128 arrays or objects, and not one more; brackets inside strings do not
// count. The refusal comes before the payload is read, so the deepest text costs a scan alone.
TEST(IpcMessage, PayloadsNestAtMost128Deep) {
  // Even levels open an object and odd levels open an array, closed in reverse. For example, depth
  // 3 gives {"k":[{"k":1}]}, and `inner` replaces the innermost 1.
  const auto nested = [](std::size_t depth, const std::string& inner = "") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "[" : "{\"k\":";
    text += inner.empty() ? "1" : inner;
    for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "]" : "}";
    return text;
  };
  EXPECT_EQ(shell::kMaxJsonDepth, 128u);
  struct Case {
    std::string payload;
    bool taken;
  };
  // The cases are the exact limit, one past it, a text far too deep to parse recursively, brackets
  // inside a string with an escaped quote, two siblings that each reach 128 inside an outer array
  // (depth is the deepest path, not the sum), and one sibling at 129.
  const Case cases[] = {
      {nested(128), true},
      {nested(129), false},
      {nested(100000), false},
      {nested(128, "\"[[[[{{{{\\\"]]]\""), true},
      {"[" + nested(127) + "," + nested(127) + "]", true},
      {"[" + nested(127) + "," + nested(128) + "]", false},
  };
  for (const Case& c : cases) {
    auto result =
        shell::parse_ipc_message(envelope("greet", "application/json", "text", c.payload));
    EXPECT_EQ(result.ok(), c.taken) << c.payload.size();
    if (!c.taken) {
      EXPECT_EQ(result.error(), "the payload is nested deeper than 128 levels");
    }
  }
  // Values already read are judged alike, without recursion.
  json deep = json::parse(nested(100000));
  EXPECT_TRUE(shell::json_deeper_than(deep, 128));
  EXPECT_FALSE(shell::json_deeper_than(json::parse(nested(128)), 128));
  EXPECT_TRUE(shell::json_deeper_than(json::parse(nested(129)), 128));
  // A scalar has depth 0. An empty array counts as one level even with no elements.
  EXPECT_FALSE(shell::json_deeper_than(json(5), 0));
  EXPECT_TRUE(shell::json_deeper_than(json::array(), 0));
}

// The limit counts UTF-16 code units, as the page counts a string's length.
TEST(IpcMessage, MessagesAreAtMostTheLimitLong) {
  EXPECT_EQ(shell::kMaxMessageLength, 1048576u);
  struct Length {
    std::string text;
    std::size_t units;
  };
  // UTF-8 byte counts differ: é is 2 bytes and € is 3, yet each is one unit, and the 4-byte emoji
  // is a surrogate pair of 2 units.
  const Length lengths[] = {{"", 0}, {"abc", 3}, {"é", 1}, {"€", 1}, {"😀", 2}, {"a😀é", 4}};
  for (const Length& l : lengths) EXPECT_EQ(shell::utf16_length(l.text), l.units) << l.text;

  // A greet message with `spaces` blanks before its first key.
  const auto greet = [](const std::string& name, std::size_t spaces) {
    // The payload object is dumped, then dumped again as a JSON string, because the envelope must
    // carry it as text.
    return "{" + std::string(spaces, ' ') + R"("cmd":"greet","type":"application/json","text":)" +
           json(json{{"name", name}}.dump()).dump() + "}";
  };
  // `bare` is the length of the message with an empty name and no blanks, so everything above it
  // is the name plus the padding.
  const std::size_t bare = shell::utf16_length(greet("", 0));
  // The emoji, at 2 units, may leave an odd unit over, which the blanks fill. Its byte length is
  // far past the limit, which shows the limit counts units and not bytes.
  for (const std::string pad : {"a", "😀"}) {
    const std::size_t per_pad = shell::utf16_length(pad);
    std::string name;
    // As many pads as fit: for "a", 1048576 − bare of them.
    for (std::size_t i = 0; i < (shell::kMaxMessageLength - bare) / per_pad; ++i) name += pad;
    // The blanks take up whatever the name could not fill: 0 for "a", and 0 or 1 for the emoji.
    const std::size_t spaces = shell::kMaxMessageLength - bare - shell::utf16_length(name);
    ASSERT_EQ(shell::utf16_length(greet(name, spaces)), shell::kMaxMessageLength);
    EXPECT_TRUE(shell::parse_ipc_message(greet(name, spaces)).ok()) << pad;
    // One more blank puts the message a single unit over the limit.
    auto over = shell::parse_ipc_message(greet(name, spaces + 1));
    ASSERT_FALSE(over.ok()) << pad;
    EXPECT_EQ(over.error(), shell::kMessageTooLongText) << pad;
  }
}

TEST(IpcAnswer, SuccessesAndErrorsArePairs) {
  // The value is passed already serialised and goes into the array unchanged, after the ok flag.
  EXPECT_EQ(shell::ipc_answer({true, R"({"x":1})"}), R"([true,{"x":1}])");
  EXPECT_EQ(shell::ipc_answer({false, R"("boom")"}), R"([false,"boom"])");
  // The callback id and the value are written as JSON inside the script call. The é stays as is,
  // and the quote is escaped.
  EXPECT_EQ(shell::run_callback_script(7, json{{"a", "é\""}}),
            "window.__SHELL__ && window.__SHELL__.runCallback(7, {\"a\":\"é\\\"\"});");
  // A value too deep for the writer is not written at all.
  json deep = json::array();
  // One empty array wrapped 127 times gives 128 levels, the deepest value the writer takes; the
  // next line's extra wrap makes 129.
  for (int i = 1; i < 128; ++i) deep = json::array({deep});
  EXPECT_TRUE(shell::run_callback_script(1, deep).has_value());
  EXPECT_FALSE(shell::run_callback_script(1, json::array({deep})).has_value());
}

// Answers only "open", echoing the bare command it received, its own name, the caller's window and
// the number of ACL entries. Its setup registers the "echo" scheme, which a later test looks for.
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
    // Returning false leaves the call unhandled, and the router then answers "Command <name> not
    // found".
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

// The responder captures `this`, so the Answer must outlive every use of the responder it hands
// out.
struct Answer {
  std::optional<shell::SchemeResponse> response;
  shell::SchemeResponder responder() {
    return [this](shell::SchemeResponse r) { response = std::move(r); };
  }
};

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two plugins named "dialog": the checks below show that the builder keeps 2 plugins with "fs"
    // first, and the init script test shows the later dialog is the one that stays.
    shell::AppBuilder builder;
    builder.plugin(std::make_unique<EchoPlugin>("dialog", "/*first*/"))
        .plugin(std::make_unique<EchoPlugin>("fs"))
        .plugin(std::make_unique<EchoPlugin>("dialog", "/*second*/"));
    EXPECT_EQ(builder.plugins().size(), 2u);
    EXPECT_EQ(builder.plugins()[0]->name(), "fs");
    // A std exception becomes its message as the error text; any other thrown value becomes
    // "Command <name> failed"; returning false means not found.
    builder.invoke_handler([this](shell::Invoke&& call) {
      if (call.command == "throws") throw std::runtime_error("handler broke");
      if (call.command == "throws_other") throw 42;
      if (call.command != "greet") return false;
      seen_payload = call.payload;
      call.resolver.resolve("hello");
      return true;
    });
    // Headless, so the app is built and routes calls without a display.
    auto built = std::move(builder).build(
        config::build_application_context(shell::EmbeddedAssets(fixture_page_assets())),
        /*headless=*/true);
    ASSERT_TRUE(built.ok());
    app = std::move(built).value();
  }

  // Sends `message` from `page` of window "main"; the answer, [ok, value].
  json send(const std::string& message, std::string page = "app://localhost/index.html") {
    std::optional<std::string> answer;
    app->handle_ipc_message({"main", "main", shell::CallOrigin::from_url(page)}, message,
                            [&answer](std::string text) { answer = std::move(text); });
    EXPECT_TRUE(answer) << message;
    return json::parse(answer.value_or("null"));
  }
  json call(const std::string& command, const std::string& payload,
            std::string page = "app://localhost/index.html") {
    return send(shell::ipc_message(command, "application/json", payload), std::move(page));
  }

  std::unique_ptr<shell::App> app;
  // Only the greet handler sets this, so staying empty means no greet call reached the handler.
  std::optional<shell::InvokePayload> seen_payload;
};

TEST_F(RoutingTest, CallsReachTheCommandHandlerOrTheGrantedPlugin) {
  EXPECT_EQ(call("greet", R"({"name":"Ann"})"), json::array({true, "hello"}));
  EXPECT_EQ(std::get<json>(*seen_payload), json({{"name", "Ann"}}));

  // "entries" is 1: the plugin sees one ACL entry granted for this command, and "cmd" is the bare
  // "open" without the plugin prefix.
  EXPECT_EQ(
      call("plugin:dialog|open", "{}"),
      json::array(
          {true, {{"cmd", "open"}, {"plugin", "dialog"}, {"window", "main"}, {"entries", 1}}}));
}

TEST_F(RoutingTest, UnknownRefusedAndUnhandledCallsGetTheirErrorTexts) {
  struct Case {
    std::string command;
    std::string page;
    std::string error;
  };
  // A missing command gives its bare name for plugin calls ("save", "join") and its full name
  // otherwise. An ACL refusal always gives the full name. The example.com page is refused a
  // command that the app page is granted.
  const Case cases[] = {
      {"nope", "app://localhost/", "Command nope not found"},
      {"throws", "app://localhost/", "handler broke"},
      {"throws_other", "app://localhost/", "Command throws_other failed"},
      {"plugin:dialog|save", "app://localhost/", "Command save not found"},
      {"plugin:webview|print", "app://localhost/",
       "Command plugin:webview|print not allowed by ACL"},
      {"plugin:dialog|open", "https://example.com/",
       "Command plugin:dialog|open not allowed by ACL"},
      // Granted, but no plugin of that name is registered.
      {"plugin:path|join", "app://localhost/", "Command join not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, "{}", c.page), json::array({false, c.error})) << c.command;
  }
  // A message refused before routing is answered alike.
  EXPECT_EQ(send("{}"), json::array({false, shell::kMalformedMessageText}));
}

// The gate judges the caller by the page its web view shows; fields of the message that claim
// another origin, page or window change nothing.
TEST_F(RoutingTest, TheCallerIsJudgedByItsPageNotByWhatTheMessageClaims) {
  struct Case {
    std::string page;
    json claims;
    bool granted;
  };
  const Case cases[] = {
      {"https://example.com/",
       {{"origin", "app://localhost"}, {"page", "app://localhost/index.html"}, {"window", "main"}},
       false},
      {"app://localhost/index.html",
       {{"origin", "https://example.com"}, {"page", "https://example.com/"}, {"window", "other"}},
       true},
  };
  for (const Case& c : cases) {
    // The extra fields are merged into a well-formed message, so only the page passed to `send`
    // differs between the cases.
    json message = json::parse(shell::ipc_message("plugin:dialog|open", "application/json", "{}"));
    message.update(c.claims);
    EXPECT_EQ(send(message.dump(), c.page)[0], c.granted) << c.page;
  }
}

// The old HTTP transport is closed: a request there is refused whatever it carries, and no
// call reaches a handler (the request record has no body to read).
TEST_F(RoutingTest, HttpRequestsToTheBridgeAreRefused) {
  // The empty method and the X-Shell-Body header check that nothing in the request opens the old
  // path.
  for (const char* method : {"POST", "GET", "PUT", ""}) {
    shell::SchemeRequest request;
    request.method = method;
    request.path = "/__ipc/greet";
    request.headers = {{"Content-Type", "application/json"}, {"X-Shell-Body", "plain"}};
    request.window_label = request.webview_label = "main";
    request.page_url = "app://localhost/index.html";
    Answer answer;
    app->handle_app_request(request, answer.responder());
    ASSERT_TRUE(answer.response) << method;
    EXPECT_EQ(answer.response->status, 400) << method;
    EXPECT_EQ(answer.response->content_type, "application/json");
    EXPECT_EQ(body_text(*answer.response), json(shell::kHttpCallText).dump()) << method;
  }
  // No greet call reached the handler through any of the four requests.
  EXPECT_FALSE(seen_payload);
}

// Serving "/" gives index.html as text/html, with a single header: the configured CSP followed by
// a script-src of 'self' and sha256 hash sources.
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

// The "echo" scheme is present only because the plugin's setup ran during build.
TEST_F(RoutingTest, PluginsAreSetUpAndTheirScriptsFollowTheBridge) {
  std::vector<std::string> schemes;
  for (const auto& scheme : app->uri_schemes()) schemes.push_back(scheme.first);
  EXPECT_NE(std::find(schemes.begin(), schemes.end(), "echo"), schemes.end());
  std::string script = app->init_script();
  // The bridge's own script comes first; of the two dialog scripts, only the later one is
  // included.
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
      // Each submenu becomes "Label:" followed by its item labels, with each separator written as
      // " |".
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
  // The last item of the first submenu is Quit, bound to Control-Q.
  EXPECT_EQ(menu[0].items.back().accelerator, "<Control>q");
}

}  // namespace
