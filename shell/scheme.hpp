#pragma once

// A URL-scheme request of the web view and its answer, in plain C++. The GTK backend turns
// WebKit's scheme requests into these and back; handlers never see WebKit types.

#include <cstdint>
#include <functional>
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

struct SchemeResponse {
  int status = 200;
  std::string content_type;  // also sent as a Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Called for every request on the scheme, on the main loop. `respond` may be called later and
// from any thread (the backend forwards the answer to the main loop); it must be called once.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder respond)>;

}  // namespace shell
