/*
 * Tests serve_local_file, which answers asset-scheme requests for local files through a path
 * scope. A request must name host "localhost"; its path is percent-decoded, judged by the scope on
 * the file actually opened, and refused for dot folders, symbolic links and "..". The file is
 * served with its type, an optional single byte range and a fixed Access-Control-Allow-Origin. The
 * answer holds the opened file rather than its bytes, so size costs nothing until read, and a read
 * fails if the file shrinks. Missing paths, directories and special files are 404, paths with NUL
 * 400, and answers over 4 GiB 413.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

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
  // Keeps letters, digits and -_.!~*'() and escapes every other byte as %XX in upper case, the
  // slash included: "/a b" becomes "/%2Fa%20b".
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
  // A lone %FF, a cut sequence (%E2%82) and a lead byte without a continuation (%C3%28) each give
  // one U+FFFD. An encoded surrogate (%ED%A0%80) gives three. Malformed escapes such as "%zz%2"
  // stay as they are.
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
  // The canonical form of the temp directory, so paths built from it match what the scope
  // compares.
  std::string root = PathScope::canonical_form(dir.path()).value();
  // A scope allowing everything, which still leaves dot folders and links refused unless allowed
  // one by one.
  PathScope scope{{"**"}};

  LocalFileResponse get(const std::string& path, std::string_view range = {}) {
    std::string encoded = url_path(path);
    return shell::serve_local_file(scope, LocalFileRequest{"localhost", encoded, range});
  }
};

TEST_F(LocalFileTest, ServesScopeAndRefusesTheRest) {
  std::string take = dir.write("Music/Live/take1.flac", "FLAC-bytes");
  std::string cached = dir.write("Music/.cache/take1.flac", "cached");
  std::string hidden_take = dir.write("Music/Live/.take1.flac", "hidden");
  std::string link = dir.link("Music/Live/link.flac", cached);
  std::string dropped_file = dir.write(".dropped/set/a.wav", "WAV");
  std::string dropped_dot = dir.write(".dropped/.cache/b.wav", "no");
  // Allowing .dropped recursively opens that dot folder, but a dot folder inside it, such as
  // .cache, stays refused.
  ASSERT_TRUE(scope.allow_directory(root + "/.dropped", true).ok());

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // A link is refused even though its target is a plain file, and a path through ".." is refused
  // even when it would resolve to an allowed file. A missing file and a directory both give 404.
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
    EXPECT_EQ(acl_test::body_of(response), c.body);
    // Every answer, refusals and 404s included, names the page origin.
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://localhost");
  }
  // The content type follows the extension.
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
  // Takes the handler the app registers for the "asset" scheme, which is the one the web view
  // calls.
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
      request.uri = "asset://localhost" + request.path;
      // An empty entry sends no Origin header at all.
      if (*origin) request.headers.emplace_back("Origin", origin);
      // The handler answers through a callback; the promise lets the test wait for it.
      std::promise<shell::SchemeResponse> answer;
      asset(request, [&](shell::SchemeResponse response) { answer.set_value(response); });
      shell::SchemeResponse response = answer.get_future().get();
      // A hidden file in the same folder is refused under every origin.
      EXPECT_EQ(response.status, path == file ? 200 : 403);
      EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://localhost");
    }
  }
}

// A FIFO, a device and a socket are answered at once, never opened to wait for a writer.
TEST_F(LocalFileTest, FifosDevicesAndSocketsAreNotServed) {
  std::string fifo = dir.path() + "/live.wav";
  // Opening a FIFO for reading would block until a writer appears.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string socket_path = dir.path() + "/sock.wav";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most sun_path minus one bytes so the zeroed address stays NUL-terminated.
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const std::string& path :
       {fifo, std::string("/dev/null"), std::string("/dev/zero"), socket_path, dir.path()}) {
    SCOPED_TRACE(path);
    auto answer = std::make_shared<std::promise<LocalFileResponse>>();
    std::future<LocalFileResponse> future = answer->get_future();
    // The request runs on a detached thread so a blocking open fails the test instead of hanging
    // it; the shared promise outlives the thread either way.
    std::thread([this, path, answer] { answer->set_value(get(path)); }).detach();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the request waits on the path";
      close(open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader blocked on the FIFO go
      future.wait();
    }
    auto response = future.get();
    // The FIFO, both devices, the socket and the directory are all answered as not found.
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(acl_test::body_of(response), "");
  }
  close(listener);
}

// A path holding a NUL is refused as a whole, never cut short at the NUL.
TEST_F(LocalFileTest, PathsHoldingNulAreRefused) {
  std::string take = dir.write("take.wav", "RIFF");
  for (const std::string& encoded :
       {url_path(take) + "%00.txt", url_path(take + '\0'), "/%00" + url_path(take).substr(1)}) {
    SCOPED_TRACE(encoded);
    auto response = shell::serve_local_file(scope, LocalFileRequest{"localhost", encoded, ""});
    // The body is kNulPathText and the page origin is still named.
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(acl_test::body_of(response), shell::kNulPathText);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://localhost");
  }
}

TEST_F(LocalFileTest, ChosenFileUnderDotFolderIsServed) {
  std::string chosen = dir.write(".music/take.mp3", "ID3");
  // Under "**" alone the dot folder refuses the file.
  EXPECT_EQ(get(chosen).status, 403);
  // allow_file opens that one file only, not its folder.
  ASSERT_TRUE(scope.allow_file(chosen).ok());
  auto response = get(chosen);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(acl_test::body_of(response), "ID3");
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
    EXPECT_EQ(acl_test::body_of(response), c.body);
    EXPECT_EQ(header(response, "Content-Range"), c.content_range);
    // The page may read Content-Range only because this header is always sent.
    EXPECT_EQ(header(response, "Access-Control-Expose-Headers"), "Content-Range");
  }
}

// Only "localhost" names this machine's files: any other host is refused before the path is
// looked at, also one that names the same files otherwise.
TEST_F(LocalFileTest, HostsOtherThanLocalhostAreRefused) {
  std::string take = dir.write("take.wav", "RIFF");
  // The host must be "localhost" in any case; a port, user info, trailing dot, loopback address or
  // subdomain is refused with 403.
  const std::vector<std::pair<std::string, int>> cases{
      {"localhost", 200},    {"LocalHost", 200},      {"evil.example", 403},
      {"", 403},             {"localhost:80", 403},   {"user@localhost", 403},
      {"localhost.", 403},   {"127.0.0.1", 403},      {"asset.localhost", 403},
  };
  for (const auto& [host, status] : cases) {
    SCOPED_TRACE(host);
    auto response = shell::serve_local_file(scope, LocalFileRequest{host, url_path(take), ""});
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(acl_test::body_of(response), status == 200 ? "RIFF" : "");
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://localhost");
  }
  // uri_host takes the authority up to the first "/", "?" or "#", and gives "" when there is none.
  const std::vector<std::pair<std::string, std::string>> hosts{
      {"asset://localhost/%2Fa", "localhost"},    {"asset://evil.example/%2Fa", "evil.example"},
      {"asset:///%2Fa", ""},                      {"asset://localhost", "localhost"},
      {"asset://h?x=/y", "h"},                    {"asset://h#/y", "h"},
      {"asset:/%2Fa", ""},                        {"", ""},
  };
  for (const auto& [uri, host] : hosts) {
    EXPECT_EQ(shell::uri_host(uri), host) << uri;
  }
}

// The answer carries the opened file, not its bytes: a file or range of any size costs the
// same, and ranges are read from where they start. Sparse files stand for big ones: an answer
// as long as the largest array buffer of the web view (4 GiB) is served, a longer one is 413
// at once, while its ranges are still served.
TEST_F(LocalFileTest, AnswersStreamFromTheOpenedFile) {
  // Writes "RIFF" and then extends the file with ftruncate, so the rest reads as zero bytes
  // without using disk space.
  auto sparse = [&](const std::string& name, std::uint64_t size) {
    std::string path = dir.write(name, "RIFF");
    int fd = open(path.c_str(), O_WRONLY);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    return path;
  };
  // 4 GiB: the longest answer served whole.
  constexpr std::uint64_t kLongest = 4ull << 30;
  auto longest = get(sparse("longest.wav", kLongest));
  EXPECT_EQ(longest.status, 200);
  ASSERT_TRUE(longest.file);
  // The bytes stay in the file; the body is empty and the file holds the length.
  EXPECT_TRUE(longest.body.empty());
  EXPECT_EQ(longest.file->length(), kLongest);
  char start[4];
  EXPECT_EQ(longest.file->read_at(0, start, sizeof start), 4);
  EXPECT_EQ(std::string(start, 4), "RIFF");

  // A 64 GiB file with "far bytes" written 40 GiB in.
  constexpr std::uint64_t kHuge = 64ull << 30, kFar = 40ull << 30;
  std::string huge = sparse("huge.wav", kHuge);
  {
    int fd = open(huge.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "far bytes", 9, static_cast<off_t>(kFar)), 9);
    close(fd);
  }
  // No range, an open range from 0, and 0 to kLongest (kLongest + 1 bytes) all ask for more than 4
  // GiB and are refused at once, without a file.
  for (const std::string& range : {std::string(), std::string("bytes=0-"),
                                   "bytes=0-" + std::to_string(kLongest)}) {
    SCOPED_TRACE(range);
    auto refused = get(huge, range);
    EXPECT_EQ(refused.status, 413);
    EXPECT_FALSE(refused.file);
    EXPECT_EQ(header(refused, "Access-Control-Allow-Origin"), "app://localhost");
  }
  EXPECT_EQ(get(sparse("over.wav", kLongest + 1)).status, 413);
  // Bytes 0 to kLongest - 1 are exactly 4 GiB and are served.
  EXPECT_EQ(get(huge, "bytes=0-" + std::to_string(kLongest - 1)).status, 206);

  const std::string far = std::to_string(kFar);
  // A 9-byte range 40 GiB into the file is read from where it starts and reports the full 64 GiB
  // size.
  auto range = get(huge, "bytes=" + far + "-" + std::to_string(kFar + 8));
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(header(range, "Content-Range"),
            "bytes " + far + "-" + std::to_string(kFar + 8) + "/" + std::to_string(kHuge));
  EXPECT_EQ(acl_test::body_of(range), "far bytes");
  // The suffix range reads the last 3 bytes of the sparse tail, which are zeros.
  EXPECT_EQ(acl_test::body_of(get(huge, "bytes=-3")), std::string(3, '\0'));
}

// A file that gets shorter while it is read fails the read: the page never takes a cut answer
// for a whole one. Reads ask for any piece and stop at the body's end.
TEST_F(LocalFileTest, FileBodiesReadInPiecesAndFailWhenTheFileShrinks) {
  std::string file = dir.write("a.wav", "0123456789");
  // The body is file bytes 2 to 7; read_at offsets count from the body's start.
  auto response = get(file, "bytes=2-7");
  ASSERT_TRUE(response.file);
  char piece[16];
  EXPECT_EQ(response.file->read_at(0, piece, 4), 4);
  EXPECT_EQ(std::string(piece, 4), "2345");
  // Asking for 16 bytes at body offset 4 gives only the 2 left before the body's end.
  EXPECT_EQ(response.file->read_at(4, piece, sizeof piece), 2);
  EXPECT_EQ(std::string(piece, 2), "67");
  EXPECT_EQ(response.file->read_at(6, piece, sizeof piece), 0);
  // At or past the end a read gives 0, not an error.
  EXPECT_EQ(response.file->read_at(60, piece, sizeof piece), 0);

  // The file now holds "0123", so only body offsets 0 and 1 still exist.
  ASSERT_EQ(truncate(file.c_str(), 4), 0);
  EXPECT_EQ(response.file->read_at(0, piece, 2), 2);
  errno = 0;
  // The body expects more bytes than the file has, so the read fails with EIO rather than
  // reporting a short end.
  EXPECT_EQ(response.file->read_at(2, piece, sizeof piece), -1);
  EXPECT_EQ(errno, EIO);
  // A new request sees the shortened file.
  EXPECT_EQ(acl_test::body_of(get(file)), "0123");
}

// The scope judges the file that is served: while the path keeps turning into a link to a
// file in a dot folder and back, no answer ever carries the refused file's bytes.
TEST_F(LocalFileTest, PathSwappedForALinkNeverServesTheRefusedFile) {
  std::string secret = dir.write(".private/secret.wav", "secret");
  std::string take = dir.write("music/take.wav", "public");
  // A link to a file in a dot folder, which the scope refuses.
  std::string other = dir.link("music/take.other", secret);
  int served = 0, refused = 0;
  {
    // While the swapper lives, the requested path alternates between the public file and the link.
    acl_test::PathSwapper swapper(take, other);
    for (int i = 0; i < 3000; ++i) {
      auto response = get(take);
      std::string body = acl_test::body_of(response);
      // Checked on every request, so even one answer read after the scope judged a different file
      // would fail the test.
      ASSERT_NE(body, "secret") << "request " << i;
      if (response.status == 200) {
        EXPECT_EQ(body, "public");
        ++served;
      } else {
        EXPECT_EQ(response.status, 403);
        ++refused;
      }
    }
    // At least 100 swaps make sure requests actually met the race.
    EXPECT_GT(swapper.swaps(), 100);
  }
  // Both sides of the swap were met.
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
