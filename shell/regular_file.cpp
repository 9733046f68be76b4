#include "shell/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace shell {

namespace {

int kind_error(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  return S_ISDIR(mode) ? EISDIR : kNotRegularFile;
}

}  // namespace

marvoquelin::Result<int, int> open_regular_file(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return marvoquelin::Err{errno};
  if (int error = kind_error(info.st_mode)) return marvoquelin::Err{error};
  // O_NONBLOCK: should the path have become a FIFO since, opening it does not wait for a
  // writer; for a regular file the flag changes nothing.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return marvoquelin::Err{errno};
  int error = fstat(fd, &info) != 0 ? errno : kind_error(info.st_mode);
  if (error != 0) {
    close(fd);
    return marvoquelin::Err{error};
  }
  return fd;
}

}  // namespace shell
