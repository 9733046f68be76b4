/*
 * Drives the opener, dialog and file-system plugins, plus the app's built-in plugins, through a
 * headless app built fresh for each test. `call` dispatches a command with a JSON payload from the
 * "main" window and blocks on a promise until the resolver answers. `fetch` sends a GET to the
 * registered asset scheme handler and blocks the same way. `FakeDialogs` records each dialog
 * request and answers at once from `next_choice` or `next_answer`, and the opener's launcher
 * records into `launched` and returns `launch_error`. The tests check that dialog choices and
 * dropped paths widen both the asset scope and the file-system scope, never further than asked,
 * and that refused or odd paths fail without blocking.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acl_test_support.hpp"
#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/scope.hpp"

namespace {

using nlohmann::json;

// Dialogs that answer what the test put in, and remember what they were asked.
class FakeDialogs final : public shell::DialogBackend {
 public:
  // Paths handed to every file dialog's callback; an empty vector stands for a cancelled dialog.
  std::vector<std::string> next_choice;
  bool next_answer = true;
  std::vector<shell::FileDialogOptions> file_requests;
  std::vector<shell::MessageDialogOptions> message_requests;

  // The callback runs synchronously, before choose_files returns, so the plugin sees the choice
  // within the same dispatch.
  void choose_files(const shell::FileDialogOptions& options,
                    std::function<void(std::vector<std::string>)> done) override {
    file_requests.push_back(options);
    done(next_choice);
  }
  void show_message(const shell::MessageDialogOptions& options,
                    std::function<void(bool)> done) override {
    message_requests.push_back(options);
    done(next_answer);
  }
};

// One resolved command: the success flag and the response body parsed from JSON. The defaulted ==
// lets EXPECT_EQ compare whole answers.
struct Answer {
  bool ok;
  json value;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// gtest finds this overload for Answer and prints failing values as "ok <json>" or "error <json>".
void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.ok ? "ok " : "error ") << answer.value.dump();
}

class PluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::AppContext context;
    context.config.identifier = "com.tovak.marvoquelin";
    // The asset scheme's scope is "**", which under the path-scope rules still refuses any path
    // with a dot-leading component. That is why the tests put their files in folders such as
    // ".music".
    context.config.security.asset_protocol.scope = {"**"};
    context.package_info.name = "Marvoquelin";
    context.package_info.version = shell::Version::parse("0.1.0").value();
    context.authority = config::make_runtime_authority();
    dialogs = std::make_shared<FakeDialogs>();
    shell::AppBuilder builder;
    // The launcher records every URI that reaches it and returns launch_error. An empty optional
    // lets the launch succeed, and a set one becomes the call's error text.
    builder.plugin(shell::make_opener_plugin(true, [this](const std::string& uri) {
      launched.push_back(uri);
      return launch_error;
    }));
    builder.plugin(shell::make_dialog_plugin(dialogs));
    builder.plugin(shell::make_fs_plugin());
    auto built = std::move(builder).build(std::move(context), /*headless=*/true);
    // A failed build stops SetUp here, and gtest skips the test body.
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(built).value();
  }

  // Blocks the test thread until the resolver fires, so a command that never answers hangs the
  // test. The lambda captures `answer` by reference, which holds only because get() waits for it
  // before returning.
  Answer call(const std::string& command, json payload) {
    std::promise<Answer> answer;
    shell::InvokeResolver resolver([&](shell::InvokeResponse response) {
      answered_on = std::this_thread::get_id();
      answer.set_value({response.ok, json::parse(response.json)});
    });
    shell::CallSource source{"main", "main", shell::CallOrigin::from_url("app://localhost/")};
    app->dispatch(source, command, std::move(payload), resolver);
    return answer.get_future().get();
  }

  // The thread that answered the last call.
  std::thread::id answered_on;

  // The local-file scheme's answer for a path: status and body.
  std::pair<int, std::string> fetch(const std::string& path) {
    // request.path is "/" followed by the fully percent-encoded absolute path. For example, "/a.b"
    // becomes "/%2Fa%2Eb".
    shell::SchemeRequest request;
    request.method = "GET";
    request.path = "/" + percent_encode(path);
    request.uri = "asset://localhost" + request.path;
    request.headers = {{"Origin", "app://localhost"}};
    std::promise<shell::SchemeResponse> answer;
    // Only the "asset" handler is called. If none is registered, or it never answers, the get()
    // below blocks forever.
    for (const auto& [scheme, handler] : app->uri_schemes()) {
      if (scheme == "asset")
        handler(request, [&](shell::SchemeResponse r) { answer.set_value(r); });
    }
    auto response = answer.get_future().get();
    return {response.status, acl_test::body_of(response)};
  }

  // Encodes every byte except ASCII letters and digits, including '/' and '.'. The four-byte
  // buffer fits "%XX" plus the terminating NUL.
  static std::string percent_encode(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      // Passing an unsigned char to isalnum keeps bytes at or above 0x80 valid arguments.
      out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buffer);
    }
    return out;
  }

  acl_test::TempDir dir;
  // The canonical form of the temporary directory, so expected paths and messages match what the
  // scopes report even if the directory's path runs through a link.
  std::string root = shell::PathScope::canonical_form(dir.path()).value();
  std::shared_ptr<FakeDialogs> dialogs;
  std::vector<std::string> launched;
  std::optional<std::string> launch_error;
  std::unique_ptr<shell::App> app;
};

// The chosen file sits in a dot folder, so neither the "**" asset scope nor the empty file-system
// scope allows it until the dialog returns it.
TEST_F(PluginsTest, ChosenFileWidensBothScopesBeforeTheAnswer) {
  std::string chosen = dir.write(".music/Take One.MP3", "ID3");
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", chosen}}),
            (Answer{false, "forbidden path: " + chosen}));
  EXPECT_EQ(fetch(chosen).first, 403);

  dialogs->next_choice = {chosen};
  json options = json::parse(R"({"multiple": false, "filters": [{"name": "Audio",
      "extensions": ["mp3","wav","flac","ogg","aac","m4a","aiff","wma","alac"]}]})");
  // With "multiple" false, the answer is the single path as a string, not an array.
  EXPECT_EQ(call("plugin:dialog|open", {{"options", options}}), (Answer{true, chosen}));
  ASSERT_EQ(dialogs->file_requests.size(), 1u);
  const auto& asked = dialogs->file_requests[0];
  EXPECT_EQ(asked.mode, shell::FileDialogOptions::Mode::kOpen);
  EXPECT_FALSE(asked.multiple);
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].name, "Audio");
  EXPECT_EQ(asked.filters[0].extensions.size(), 9u);

  // The same call that answered the dialog has already widened the asset scope and the file-system
  // scope.
  EXPECT_EQ(fetch(chosen), (std::pair<int, std::string>{200, "ID3"}));
  // read_file answers with an array of byte values, while read_text_file answers with the text.
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", chosen}}), (Answer{true, json{73, 68, 51}}));
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", chosen}}), (Answer{true, "ID3"}));
  // Its neighbours stay outside.
  std::string neighbour = dir.write(".music/other.mp3", "x");
  // Only the chosen file was added, as an exact pattern, so a sibling in the same folder stays
  // refused.
  EXPECT_EQ(fetch(neighbour).first, 403);
}

TEST_F(PluginsTest, OpenAndSaveAnswers) {
  std::string a = dir.write("a.flac", "a");
  std::string b = dir.write("b.flac", "b");
  // A cancelled open, shown by an empty choice, answers null rather than an empty array.
  dialogs->next_choice = {};
  EXPECT_EQ(call("plugin:dialog|open", json::object()), (Answer{true, nullptr}));
  dialogs->next_choice = {a, b};
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"multiple", true}}}}),
            (Answer{true, json{a, b}}));
  std::string target = root + "/.exports/new.wav";
  dialogs->next_choice = {target};
  EXPECT_EQ(call("plugin:dialog|save", {{"options", {{"defaultPath", target}}}}),
            (Answer{true, target}));
  EXPECT_EQ(dialogs->file_requests.back().mode, shell::FileDialogOptions::Mode::kSave);
  // save only reports the chosen path: it creates nothing, so the target does not exist
  // afterwards.
  EXPECT_EQ(call("plugin:fs|exists", {{"path", target}}), (Answer{true, false}));

  // A chosen file that cannot be added fails the call.
  dir.link("loop", "loop");
  // "loop" is a link to itself, so resolving any path below it fails with ELOOP. The failure
  // reaches the caller in place of the path.
  std::string unreachable = root + "/loop/x.flac";
  dialogs->next_choice = {unreachable};
  EXPECT_EQ(
      call("plugin:dialog|open", json::object()),
      (Answer{false, "Failed to resolve " + unreachable + ": Too many levels of symbolic links"}));
}

TEST_F(PluginsTest, MessageBoxes) {
  using Buttons = shell::MessageDialogOptions::Buttons;
  // message answers null whatever the dialog returns, while confirm and ask pass the dialog's
  // boolean through.
  dialogs->next_answer = false;
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Hello"}}), (Answer{true, nullptr}));
  EXPECT_EQ(call("plugin:dialog|confirm", {{"message", "Sure?"}}), (Answer{true, false}));
  dialogs->next_answer = true;
  EXPECT_EQ(call("plugin:dialog|ask", {{"message", "Go?"}, {"title", "T"}, {"kind", "warning"}}),
            (Answer{true, true}));
  ASSERT_EQ(dialogs->message_requests.size(), 3u);
  // message uses Ok buttons, confirm uses OkCancel and ask uses YesNo. Title and kind come from
  // the payload.
  EXPECT_EQ(dialogs->message_requests[0].buttons, Buttons::kOk);
  EXPECT_EQ(dialogs->message_requests[1].buttons, Buttons::kOkCancel);
  EXPECT_EQ(dialogs->message_requests[2].buttons, Buttons::kYesNo);
  EXPECT_EQ(dialogs->message_requests[2].title, "T");
  EXPECT_EQ(dialogs->message_requests[2].kind, shell::MessageDialogOptions::Kind::kWarning);
  // A missing required key fails argument parsing before any dialog is shown, so message_requests
  // stays at three.
  EXPECT_EQ(call("plugin:dialog|message", json::object()),
            (Answer{false,
                    "invalid args `message` for command `message`: command message "
                    "missing required key message"}));
}

TEST_F(PluginsTest, OpenUrlWithinItsScope) {
  for (const char* url :
       {"https://example.com/a?b=c", "http://localhost:8000/", "mailto:me@x.org", "tel:+4912345"}) {
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", url}}), (Answer{true, nullptr})) << url;
  }
  // Uppercase "HTTPS" is refused because URL patterns are matched case-sensitively (see the glob
  // default-options test in acl_scope_test.cpp).
  for (const char* url : {"file:///etc/passwd", "ftp://example.com/", "HTTPS://example.com/",
                          "javascript:alert(1)"}) {
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", url}}),
              (Answer{false, std::string("Not allowed to open url ") + url}));
  }
  // Refused URLs never reach the launcher: only the four allowed ones were recorded, in call
  // order.
  EXPECT_EQ(launched,
            (std::vector<std::string>{"https://example.com/a?b=c", "http://localhost:8000/",
                                      "mailto:me@x.org", "tel:+4912345"}));
  // The launcher's error text is returned unchanged as the failed answer.
  launch_error = "Operation not supported";
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.com/"}}),
            (Answer{false, "Operation not supported"}));
}

TEST_F(PluginsTest, DroppedPathsWidenBothScopes) {
  std::string file = dir.write(".inbox/take.wav", "RIFF");
  std::string folder = dir.mkdir(".set");
  dir.write(".set/one.flac", "1");
  dir.write(".set/live/two.flac", "2");
  dir.write(".set/.cache/three.flac", "3");
  dir.link("loop", "loop");
  // The unresolvable loop path comes first, yet the file and folder after it are still added.
  app->file_drop({root + "/loop/x", file, folder}, 10, 20);

  EXPECT_EQ(fetch(file), (std::pair<int, std::string>{200, "RIFF"}));
  EXPECT_EQ(fetch(folder + "/live/two.flac"), (std::pair<int, std::string>{200, "2"}));
  // A dropped folder is allowed recursively, but dot-leading entries inside it, such as ".cache",
  // stay refused.
  EXPECT_EQ(fetch(folder + "/.cache/three.flac").first, 403);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", folder + "/live/two.flac"}}),
            (Answer{true, "2"}));
  // The listing has three entries: one.flac, live and .cache. Listing the folder is allowed even
  // though the dot entry's contents are not.
  EXPECT_EQ(call("plugin:fs|read_dir", {{"path", folder}}).value.size(), 3u);
  // mkdir with "recursive" makes both missing levels, and the new paths fall under the dropped
  // folder's scope.
  EXPECT_EQ(
      call("plugin:fs|mkdir", {{"path", folder + "/new/deep"}, {"options", {{"recursive", true}}}}),
      (Answer{true, nullptr}));
  EXPECT_EQ(call("plugin:fs|exists", {{"path", folder + "/new/deep"}}), (Answer{true, true}));
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", folder + "/.cache/three.flac"}}),
            (Answer{false, "forbidden path: " + folder + "/.cache/three.flac"}));
}

TEST_F(PluginsTest, ReadTextFileLines) {
  std::string file = dir.write(".notes/list.txt", "first\r\nsecond\nthird");
  dialogs->next_choice = {file};
  // The dialog is the only thing that lets the file into the file-system scope before it is read.
  call("plugin:dialog|open", json::object());
  Answer rid = call("plugin:fs|read_text_file_lines", {{"path", file}});
  ASSERT_TRUE(rid.ok);
  std::vector<json> lines;
  for (int i = 0; i < 4; ++i) {
    // Four pulls for three lines: "\r\n" and "\n" both end a line and are stripped, the last line
    // needs no terminator, and the fourth pull answers null.
    lines.push_back(call("plugin:fs|read_text_file_lines_next", {{"rid", rid.value}}).value);
  }
  EXPECT_EQ(lines, (std::vector<json>{"first", "second", "third", nullptr}));
  // Reaching the end releases the resource, so a further pull fails with the id echoed back.
  EXPECT_EQ(call("plugin:fs|read_text_file_lines_next", {{"rid", rid.value}}),
            (Answer{false, "unknown resource id " + rid.value.dump()}));
}

// The system would take a NUL for the path's end: such a path is refused whole, before the
// scope judges it or anything is opened or made.
TEST_F(PluginsTest, FsPathsHoldingNulAreRefused) {
  // The folder is dropped so the scope would otherwise allow every path tried below.
  std::string folder = dir.mkdir("set");
  std::string take = dir.write("set/take.wav", "RIFF");
  app->file_drop({folder}, 0, 0);
  const std::string cut = std::string("\0", 1);
  for (const char* command :
       {"exists", "read_file", "read_text_file", "read_text_file_lines", "read_dir", "mkdir"}) {
    // The NUL sits within a file name, within a child that does not exist yet, and at the end of
    // the folder path itself.
    for (const std::string& path :
         {take + cut + ".txt", folder + "/new" + cut + "x", folder + cut}) {
      SCOPED_TRACE(std::string(command) + " " + json(path).dump());
      EXPECT_EQ(call(std::string("plugin:fs|") + command, {{"path", path}}),
                (Answer{false, "file name contained an unexpected NUL byte"}));
    }
  }
  // mkdir never ran on the truncated path, so "new" was not created.
  EXPECT_FALSE(std::filesystem::exists(folder + "/new"));
}

// Reading a FIFO, device or socket answers at once instead of waiting for a writer (or reading
// a device without end).
TEST_F(PluginsTest, FsReadsRefuseWhatIsNoRegularFile) {
  std::string folder = dir.mkdir("set");
  std::string fifo = folder + "/live.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string socket_path = folder + "/sock.wav";
  // A bound Unix socket leaves a socket file on disk. It is kept open until the end of the test.
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy writes at most sun_path's size minus one bytes, and the zero-initialised address supplies
  // the terminating NUL.
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Dropping "/dev/zero" lets the scope allow it, so the refusal under test comes from the
  // file-type check and not the scope.
  app->file_drop({folder, "/dev/zero"}, 0, 0);
  for (const char* command : {"read_file", "read_text_file", "read_text_file_lines"}) {
    for (const std::string& path : {fifo, socket_path, std::string("/dev/zero")}) {
      SCOPED_TRACE(std::string(command) + " " + path);
      auto answer = std::make_shared<std::promise<Answer>>();
      std::future<Answer> future = answer->get_future();
      // The call runs on a detached thread, so a call that blocks cannot freeze the test. The
      // shared promise keeps the answer alive even if this loop moves on.
      std::thread([this, command, path, answer] {
        answer->set_value(call(std::string("plugin:fs|") + command, {{"path", path}}));
      }).detach();
      if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the call waits on the path";
        close(open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader blocked on the FIFO go
        future.wait();
      }
      EXPECT_EQ(future.get(), (Answer{false, "not a regular file: " + path}));
    }
    // A directory is refused with the operating system's error text, not the "not a regular file"
    // message.
    EXPECT_EQ(call(std::string("plugin:fs|") + command, {{"path", folder}}),
              (Answer{false, "Is a directory (os error 21)"}));
  }
  close(listener);
}

TEST_F(PluginsTest, CorePlugins) {
  // Name, version and identifier are the values SetUp put into the app context.
  EXPECT_EQ(call("plugin:app|name", json::object()), (Answer{true, "Marvoquelin"}));
  EXPECT_EQ(call("plugin:app|version", json::object()), (Answer{true, "0.1.0"}));
  EXPECT_EQ(call("plugin:app|identifier", json::object()), (Answer{true, "com.tovak.marvoquelin"}));
  Answer first = call("plugin:event|listen",
                      {{"event", "file-drop"}, {"target", {{"kind", "Any"}}}, {"handler", 4}});
  Answer second = call("plugin:event|listen",
                       {{"event", "file-drop"}, {"target", {{"kind", "Any"}}}, {"handler", 5}});
  ASSERT_TRUE(first.ok && second.ok);
  // Each listen returns a new event id, even for the same event and target. unlisten takes that id
  // back.
  EXPECT_NE(first.value, second.value);
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "file-drop"}, {"eventId", first.value}}),
            (Answer{true, nullptr}));
  // Emitting an event that nobody listens to still succeeds.
  EXPECT_EQ(call("plugin:event|emit", {{"event", "x"}, {"payload", 1}}), (Answer{true, nullptr}));
  EXPECT_EQ(call("plugin:event|listen", {{"event", "file-drop"}, {"handler", 4}}),
            (Answer{false,
                    "invalid args `target` for command `listen`: command listen missing "
                    "required key target"}));
}

// Files are read whole and written as JSON in one pass, whatever their bytes, on the runtime's
// workers rather than on the thread that delivers the call (the main loop).
TEST_F(PluginsTest, FsReadsAnyBytesOffTheCallingThread) {
  std::string folder = dir.mkdir("set");
  // Nine bytes, including a NUL, a lone 0xFF and a quote, which the JSON answer must carry intact.
  std::string file = dir.write("set/mixed.bin", std::string("a\0\xff\x01\n\"\xe2\x82\xac", 9));
  app->file_drop({folder}, 0, 0);
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", file}}),
            (Answer{true, json{97, 0, 255, 1, 10, 34, 226, 130, 172}}));
  // The resolver fired on a thread other than the blocked test thread.
  EXPECT_NE(answered_on, std::this_thread::get_id());
  // The text answer is 11 bytes: the single invalid byte is replaced by a three-byte sequence, and
  // the other bytes, the NUL included, pass through.
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", file}}),
            (Answer{true, std::string("a\0\xef\xbf\xbd\x01\n\"\xe2\x82\xac", 11)}));
  EXPECT_NE(answered_on, std::this_thread::get_id());
  std::string empty = dir.write("set/empty.bin", "");
  // An empty file reads as an empty array, not as null.
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", empty}}), (Answer{true, json::array()}));
  for (const char* command : {"exists", "read_dir", "read_text_file_lines"}) {
    // The answers themselves are not checked here, only which thread answered.
    call(std::string("plugin:fs|") + command, {{"path", file}});
    EXPECT_NE(answered_on, std::this_thread::get_id()) << command;
  }
}

// The scope judges the file that is used: while a path in a dropped folder keeps turning into a
// link into a dot folder and back, no command reads, lists or makes anything there.
TEST_F(PluginsTest, FsSwappedPathsNeverReachTheRefusedFolder) {
  // Only "music" is dropped, so ".private" stays refused throughout.
  std::string folder = dir.mkdir("music");
  std::string hidden = dir.mkdir(".private");
  std::string secret = dir.write(".private/secret.wav", "secret");
  app->file_drop({folder}, 0, 0);

  std::string take = dir.write("music/take.wav", "public");
  std::string take_link = dir.link("music/take.other", secret);
  std::string set = dir.mkdir("music/set");
  dir.write("music/set/public.wav", "p");
  std::string set_link = dir.link("music/set.other", hidden);
  const std::string refused_take = "forbidden path: " + take;
  const std::string refused_set = "forbidden path: " + set;

  struct Counts {
    int allowed = 0, refused = 0;
  };
  std::map<std::string, Counts> seen;
  {
    // The swappers act only within this block. Leaving it ends the swaps before the checks below
    // look at the refused folder.
    acl_test::PathSwapper take_swapper(take, take_link);
    acl_test::PathSwapper set_swapper(set, set_link);
    for (int i = 0; i < 400; ++i) {
      for (const char* command : {"read_file", "read_text_file", "exists"}) {
        Answer answer = call(std::string("plugin:fs|") + command, {{"path", take}});
        // Whichever side of the swap a call meets, the secret's content must never come back.
        ASSERT_NE(answer.value, json("secret")) << command;
        ASSERT_NE(answer.value, (json{115, 101, 99, 114, 101, 116})) << command;
        if (answer.ok) {
          ++seen[command].allowed;
        } else {
          // A refusal must name the requested path, not the link target it resolved to.
          ASSERT_EQ(answer.value, json(refused_take)) << command;
          ++seen[command].refused;
        }
      }
      Answer lines = call("plugin:fs|read_text_file_lines", {{"path", take}});
      if (lines.ok) {
        // "public" holds one line, so the second pull reaches the end and releases the resource
        // id.
        ASSERT_EQ(call("plugin:fs|read_text_file_lines_next", {{"rid", lines.value}}).value,
                  json("public"));
        call("plugin:fs|read_text_file_lines_next", {{"rid", lines.value}});
      }
      Answer listing = call("plugin:fs|read_dir", {{"path", set}});
      // Neither a listing nor an error text may mention the refused folder's file.
      ASSERT_EQ(listing.value.dump().find("secret"), std::string::npos);
      ++(listing.ok ? seen["read_dir"].allowed : seen["read_dir"].refused);
      // A fresh name each round, so an earlier success cannot make a later mkdir fail for another
      // reason.
      Answer made = call("plugin:fs|mkdir", {{"path", set + "/new-" + std::to_string(i)}});
      ++(made.ok ? seen["mkdir"].allowed : seen["mkdir"].refused);
      if (!made.ok) {
        ASSERT_EQ(made.value, json("forbidden path: " + set + "/new-" + std::to_string(i)));
      }
    }
  }
  // Any entry other than secret.wav would be a directory made through the link.
  for (const auto& entry : std::filesystem::directory_iterator(hidden)) {
    EXPECT_EQ(entry.path().filename(), "secret.wav") << "made in the refused folder";
  }
  // Both sides of the swaps were met.
  for (const auto& [command, counts] : seen) {
    EXPECT_GT(counts.allowed, 0) << command;
    EXPECT_GT(counts.refused, 0) << command;
  }
  // Five commands are counted: read_file, read_text_file, exists, read_dir and mkdir.
  // read_text_file_lines is checked but not counted.
  EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
