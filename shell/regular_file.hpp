#pragma once

// Opening files for reading without ever blocking, and knowing which file was opened: a FIFO,
// device or socket at the path is refused before anything waits on it, and the path that the
// system resolved is read from the open descriptor, so that a scope judges the very file that is
// then read, whatever the path turns into meanwhile.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace shell {

// The failure of open_resolved: the errno of a system call, or this value when the path names
// something other than what was asked for (a FIFO, device or socket in place of a file).
inline constexpr int kNotRegularFile = -1;

enum class OpenAs {
  kRegularFile,  // read-only; a directory fails with EISDIR
  kDirectory,    // read-only, for listing; anything else fails with ENOTDIR
  kAnyPath,      // an O_PATH descriptor of whatever is there: for fstat and *at calls only
};

// An open descriptor with the file's real path as the system resolved it when it was opened
// (every symbolic link resolved; " (deleted)" added by the system should it have been removed
// since) and its size at that moment.
struct ResolvedFile {
  int fd = -1;
  std::string real_path;
  std::uint64_t size = 0;
};

// Opens `path`, following symbolic links, close-on-exec. The file is first opened as a bare
// path (O_PATH: nothing of a device's or FIFO's own runs), its kind checked and its real path
// read from /proc/self/fd; it is then reopened for reading through that descriptor, so that the
// descriptor returned is of the same file whose real path is returned.
marvoquelin::Result<ResolvedFile, int> open_resolved(const std::string& path, OpenAs as);

// The path that the system resolved the open descriptor `fd` to.
marvoquelin::Result<std::string, int> resolved_path(int fd);

// Whether `path` holds a NUL byte: the system would take it for the path's end, so such a path
// is refused before anything is opened.
inline bool holds_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

}  // namespace shell
