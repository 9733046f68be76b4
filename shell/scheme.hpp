#pragma once

// A URL-scheme request of the web view and its answer, in plain C++. The GTK backend turns
// WebKit's scheme requests into these and back; handlers never see WebKit types.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// The origin of our page, served on the app scheme.
inline constexpr std::string_view kPageOrigin = "app://localhost";

struct SchemeRequest {
  std::string method;  // "GET", "POST", ...
  std::string uri;     // the whole URI, e.g. "app://localhost/index.html"
  std::string path;    // the URI's path exactly as requested, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // no body: none is ever read
  std::string window_label;  // the window whose web view sent the request
  std::string webview_label;
  std::string page_url;  // the URI of the page loaded in that web view

  // The first header of that name (compared without regard to ASCII case), or "".
  std::string header(std::string_view name) const;
};

// An answer's body that stays in an open file until WebKit reads it: `length` bytes from
// `offset`. It owns the descriptor, which is closed with it.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t offset, std::uint64_t length)
      : fd_(fd), offset_(offset), length_(length) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  std::uint64_t length() const { return length_; }

  // Reads up to `size` bytes from `position` bytes into the body (pread, so readers at
  // different positions do not disturb each other). The count read, 0 at the body's end, or
  // -1 with errno set; a file that ends before the body does fails with EIO.
  ssize_t read_at(std::uint64_t position, void* into, std::size_t size) const;

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;  // also sent as a Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  // When set, the body is read from this file as WebKit asks for it, and `body` is unused.
  std::shared_ptr<const FileBody> file;
};

// Called for every request on the scheme, on the main loop. `respond` may be called later and
// from any thread (the backend forwards the answer to the main loop); it must be called once.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder respond)>;

}  // namespace shell
