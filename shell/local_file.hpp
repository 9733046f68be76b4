#pragma once

// The local-file URL scheme ("asset://localhost/" + the percent-encoded path): which request
// gets which answer. The GTK backend only carries requests and answers.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/scheme.hpp"
#include "shell/scope.hpp"

namespace shell {

struct LocalFileRequest {
  // The URL's path as the web view gives it: still percent-encoded, with its leading "/".
  std::string_view path;
  // The request's Range header; empty when it has none.
  std::string_view range;
};

using LocalFileResponse = SchemeResponse;

// `text` with every invalid UTF-8 sequence replaced with U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Decodes %XX escapes; invalid UTF-8 in the result is replaced with U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The body of the 400 answer to a path that holds a NUL byte.
inline constexpr std::string_view kNulPathText = "the path holds a NUL byte";

// Refuses a path holding a NUL (400) and one with a ".." component or outside `scope` (403,
// empty body); a path that is no regular file is 404. Otherwise answers the file's bytes (a
// single byte range when asked). Every answer names our page's origin in
// Access-Control-Allow-Origin.
LocalFileResponse serve_local_file(const PathScope& scope, const LocalFileRequest& request);

}  // namespace shell
