#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acl_test_support.hpp"
#include "shell/app.hpp"
#include "shell/local_file.hpp"

namespace {

using shell::LocalFileRequest;
using shell::LocalFileResponse;
using shell::PathScope;

// The URL path the page requests for a file: "/" and the path encoded as a whole.
std::string url_path(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : path) {
    if (std::isalnum(c) ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string header(const LocalFileResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<none>";
}

TEST(PercentDecode, ReplacesInvalidUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"%2FMusic%2Fa%20b.flac", "/Music/a b.flac"},
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"%FFx", "\xEF\xBF\xBDx"},
      {"%E2%82x", "\xEF\xBF\xBDx"},
      {"%C3%28", "\xEF\xBF\xBD("},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%zz%2", "%zz%2"},
      {"%F0%9F%8E%B5", "\xF0\x9F\x8E\xB5"},
  };
  for (const auto& [encoded, decoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(shell::percent_decode_lossy(encoded), decoded);
  }
}

class LocalFileTest : public ::testing::Test {
 protected:
  acl_test::TempDir dir;
  std::string root = PathScope::canonical_form(dir.path()).value();
  PathScope scope{{"**"}};

  LocalFileResponse get(const std::string& path, std::string_view range = {}) {
    std::string encoded = url_path(path);
    return shell::serve_local_file(scope, LocalFileRequest{encoded, range});
  }
};

TEST_F(LocalFileTest, ServesScopeAndRefusesTheRest) {
  std::string take = dir.write("Music/Live/take1.flac", "FLAC-bytes");
  std::string cached = dir.write("Music/.cache/take1.flac", "cached");
  std::string hidden_take = dir.write("Music/Live/.take1.flac", "hidden");
  std::string link = dir.link("Music/Live/link.flac", cached);
  std::string dropped_file = dir.write(".dropped/set/a.wav", "WAV");
  std::string dropped_dot = dir.write(".dropped/.cache/b.wav", "no");
  ASSERT_TRUE(scope.allow_directory(root + "/.dropped", true).ok());

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases{
      {take, 200, "FLAC-bytes"},
      {cached, 403, ""},
      {hidden_take, 403, ""},
      {link, 403, ""},
      {root + "/Music/Live/../Live/take1.flac", 403, ""},
      {root + "/Music/Live/..", 403, ""},
      {dropped_file, 200, "WAV"},
      {dropped_dot, 403, ""},
      {root + "/Music/Live/missing.flac", 404, ""},
      {root + "/Music/Live", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = get(c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), c.body);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://localhost");
  }
  EXPECT_EQ(get(take).content_type, "audio/flac");
  EXPECT_EQ(get(dropped_file).content_type, "audio/wav");
}

// The scheme as the web view reaches it: the answer names our page's origin whatever Origin
// the request carries, and none.
TEST(LocalFileScheme, AnswersNameThePageOriginWhateverTheRequestSends) {
  acl_test::TempDir dir;
  std::string file = dir.write("take.wav", "RIFF");
  shell::AppContext context;
  context.config.security.asset_protocol.scope = {"**"};
  auto app = shell::AppBuilder().build(std::move(context), /*headless=*/true);
  ASSERT_TRUE(app.ok()) << app.error();
  shell::SchemeHandler asset;
  for (const auto& [name, handler] : app.value()->uri_schemes()) {
    if (name == "asset") asset = handler;
  }
  ASSERT_TRUE(asset);
  for (const char* origin : {"https://evil.example", "null", "app://localhost", ""}) {
    for (const std::string& path : {file, dir.path() + "/.hidden.wav"}) {
      SCOPED_TRACE(std::string(origin) + " " + path);
      shell::SchemeRequest request;
      request.method = "GET";
      request.path = url_path(path);
      if (*origin) request.headers.emplace_back("Origin", origin);
      std::promise<shell::SchemeResponse> answer;
      asset(request, [&](shell::SchemeResponse response) { answer.set_value(response); });
      shell::SchemeResponse response = answer.get_future().get();
      EXPECT_EQ(response.status, path == file ? 200 : 403);
      EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://localhost");
    }
  }
}

// A FIFO, a device and a socket are answered at once, never opened to wait for a writer.
TEST_F(LocalFileTest, FifosDevicesAndSocketsAreNotServed) {
  std::string fifo = dir.path() + "/live.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string socket_path = dir.path() + "/sock.wav";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const std::string& path :
       {fifo, std::string("/dev/null"), std::string("/dev/zero"), socket_path, dir.path()}) {
    SCOPED_TRACE(path);
    auto answer = std::make_shared<std::promise<LocalFileResponse>>();
    std::future<LocalFileResponse> future = answer->get_future();
    std::thread([this, path, answer] { answer->set_value(get(path)); }).detach();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the request waits on the path";
      close(open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader blocked on the FIFO go
      future.wait();
    }
    auto response = future.get();
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(response.body.empty());
  }
  close(listener);
}

// A path holding a NUL is refused as a whole, never cut short at the NUL.
TEST_F(LocalFileTest, PathsHoldingNulAreRefused) {
  std::string take = dir.write("take.wav", "RIFF");
  for (const std::string& encoded :
       {url_path(take) + "%00.txt", url_path(take + '\0'), "/%00" + url_path(take).substr(1)}) {
    SCOPED_TRACE(encoded);
    auto response = shell::serve_local_file(scope, LocalFileRequest{encoded, ""});
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), shell::kNulPathText);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://localhost");
  }
}

TEST_F(LocalFileTest, ChosenFileUnderDotFolderIsServed) {
  std::string chosen = dir.write(".music/take.mp3", "ID3");
  EXPECT_EQ(get(chosen).status, 403);
  ASSERT_TRUE(scope.allow_file(chosen).ok());
  auto response = get(chosen);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "ID3");
  EXPECT_EQ(response.content_type, "audio/mpeg");
}

TEST_F(LocalFileTest, ByteRanges) {
  std::string file = dir.write("a.ogg", "0123456789");
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  };
  const std::vector<Case> cases{
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},       {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},           {"bytes=4-2", 200, "0123456789", "<none>"},
      {"bytes=1-2,4-5", 200, "0123456789", "<none>"}, {"pages=1", 200, "0123456789", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto response = get(file, c.range);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), c.body);
    EXPECT_EQ(header(response, "Content-Range"), c.content_range);
  }
}

}  // namespace
