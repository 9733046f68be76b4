#include "shell/scheme.hpp"

#include <unistd.h>

#include <cerrno>

namespace shell {

FileBody::~FileBody() {
  close(fd_);
}

ssize_t FileBody::read_at(std::uint64_t position, void* into, std::size_t size) const {
  if (position >= length_ || size == 0) return 0;
  std::uint64_t wanted = length_ - position < size ? length_ - position : size;
  while (true) {
    ssize_t got = pread(fd_, into, wanted, static_cast<off_t>(offset_ + position));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) {
      // The file is shorter than when it was opened: the answer cannot be whole.
      errno = EIO;
      return -1;
    }
    return got;
  }
}

}  // namespace shell
