#pragma once

// The local-file URL scheme ("asset://localhost/" + the percent-encoded path): which request
// gets which answer. The GTK backend only carries requests and answers.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/scheme.hpp"
#include "shell/scope.hpp"

namespace shell {

struct LocalFileRequest {
  // The URL's host: only "localhost" names this machine's files.
  std::string_view host;
  // The URL's path as the web view gives it: still percent-encoded, with its leading "/".
  std::string_view path;
  // The request's Range header; empty when it has none.
  std::string_view range;
};

// The host of a URI, between "//" and the path ("asset://localhost/a" gives "localhost");
// empty when the URI names none.
std::string_view uri_host(std::string_view uri);

using LocalFileResponse = SchemeResponse;

// `text` with every invalid UTF-8 sequence replaced with U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Decodes %XX escapes; invalid UTF-8 in the result is replaced with U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The longest answer served: the largest array buffer that the web view can make (4 GiB). A
// longer one could never reach the page whole, and sending it would only fill the web process
// until it failed or ended, so it is refused at once with 413 and an empty body.
inline constexpr std::uint64_t kLongestAnswer = std::uint64_t{1} << 32;

// The body of the 400 answer to a path that holds a NUL byte.
inline constexpr std::string_view kNulPathText = "the path holds a NUL byte";

// Refuses a host other than "localhost" (403), a path holding a NUL (400), one with a ".."
// component or outside `scope` (403, empty body); a path that is no regular file is 404; an
// answer longer than kLongestAnswer is 413.
// Otherwise answers with the opened file as the body (SchemeResponse::file: the whole file, or a
// single byte range when asked), after judging the real path of the file that was opened, so
// that a path swapped meanwhile for a link to a refused file is refused. Nothing of the file
// is read here. Every answer names our page's origin in Access-Control-Allow-Origin.
LocalFileResponse serve_local_file(const PathScope& scope, const LocalFileRequest& request);

}  // namespace shell
