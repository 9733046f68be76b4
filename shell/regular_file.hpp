#pragma once

// Opening files for reading without ever blocking: a FIFO, device or socket at the path is
// refused before anything waits on it, so no caller hangs on a path it was given.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace shell {

// The failure of open_regular_file: the errno of the system call, or this value when the path
// names something other than a regular file or a directory (a FIFO, device or socket).
inline constexpr int kNotRegularFile = -1;

// A read-only, close-on-exec descriptor of the regular file at `path` (opened without
// blocking). A directory fails with EISDIR.
marvoquelin::Result<int, int> open_regular_file(const std::string& path);

// Whether `path` holds a NUL byte: the system would take it for the path's end, so such a path
// is refused before anything is opened.
inline bool holds_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

}  // namespace shell
