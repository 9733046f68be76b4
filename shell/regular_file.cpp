/*
 * Opens a path without blocking on FIFOs or devices, and reports which file was actually opened.
 * open_resolved first takes an O_PATH descriptor, checks its kind with kind_error and reads its
 * resolved path through resolved_path. It then reopens the same inode through its /proc/self/fd
 * link and confirms the match by device and inode number.
 */
#include "shell/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace shell {

namespace {

std::string descriptor_link(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

int kind_error(mode_t mode, OpenAs as) {
  switch (as) {
    case OpenAs::kRegularFile:
      if (S_ISREG(mode)) return 0;
      return S_ISDIR(mode) ? EISDIR : kNotRegularFile;
    case OpenAs::kDirectory:
      return S_ISDIR(mode) ? 0 : ENOTDIR;
    case OpenAs::kAnyPath:
      return 0;
  }
  return kNotRegularFile;
}

}  // namespace

marvoquelin::Result<std::string, int> resolved_path(int fd) {
  std::string link = descriptor_link(fd);
  std::string target(256, '\0');
  while (true) {
    // readlink neither adds a terminator nor reports truncation, so a result that fills the buffer
    // may be cut. The buffer then doubles (256, 512, ...) until the link fits with room to spare.
    ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return marvoquelin::Err{errno};
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

marvoquelin::Result<ResolvedFile, int> open_resolved(const std::string& path, OpenAs as) {
  int handle = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (handle < 0) return marvoquelin::Err{errno};
  auto fail = [&handle](int error) -> marvoquelin::Result<ResolvedFile, int> {
    if (handle >= 0) close(handle);
    return marvoquelin::Err{error};
  };
  struct stat info;
  if (fstat(handle, &info) != 0) return fail(errno);
  if (int error = kind_error(info.st_mode, as)) return fail(error);
  auto real = resolved_path(handle);
  if (!real) return fail(real.error());

  // The size comes from the first fstat, taken through the O_PATH descriptor.
  ResolvedFile file{handle, std::move(real).value(), static_cast<std::uint64_t>(info.st_size)};
  if (as == OpenAs::kAnyPath) return file;
  // The magic link names the inode itself: reopening it reaches the file judged, not whatever
  // the path names by now. O_NONBLOCK and O_NOCTTY change nothing for a file or a folder.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (as == OpenAs::kDirectory) flags |= O_DIRECTORY;
  int fd = open(descriptor_link(handle).c_str(), flags);
  if (fd < 0) return fail(errno);
  struct stat reopened;
  // A different device or inode means the link reached another file; the O_PATH handle is then
  // closed by fail.
  if (fstat(fd, &reopened) != 0 || reopened.st_dev != info.st_dev ||
      reopened.st_ino != info.st_ino) {
    close(fd);
    return fail(EIO);
  }
  close(handle);
  file.fd = fd;
  return file;
}

}  // namespace shell
