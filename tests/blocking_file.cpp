/*
 * Makes reads of one temporary regular file behave like reads of a file with nothing to read, by
 * replacing the C library's read, pread and pread64 for the whole test program. The constructor
 * records the file's device and inode in a shared State under its mutex and then sets an atomic
 * flag. Each replaced read checks the flag first, then compares the descriptor's fstat identity
 * with the recorded one. A matching read in non-blocking mode fails at once with EAGAIN. Any other
 * matching read adds one to waits and sleeps on the condition variable until the destructor clears
 * active and notifies, then fails with EIO.
 */
#include "blocking_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace {

struct State {
  std::mutex mutex;
  std::condition_variable released;
  bool active = false;
  dev_t device = 0;
  ino_t inode = 0;
  int waits = 0;
};

// Built on first use, so a replaced read made during static initialisation still finds a
// constructed State.
State& state() {
  static State s;
  return s;
}

// Spares every other read the look at the descriptor while no BlockingFile lives.
std::atomic<bool> active{false};

bool is_blocking_file(int fd) {
  if (!active.load(std::memory_order_acquire)) return false;
  struct stat st;
  // Only regular files are compared; a failed fstat or another file type means an ordinary read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::lock_guard lock(state().mutex);
  return state().active && st.st_dev == state().device && st.st_ino == state().inode;
}

ssize_t read_blocking_file(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) {
    errno = EAGAIN;
    return -1;
  }
  std::unique_lock lock(state().mutex);
  ++state().waits;
  // The predicate rechecks active, so a spurious wakeup does not end the wait early.
  state().released.wait(lock, [] { return !state().active; });
  errno = EIO;
  return -1;
}

}  // namespace

namespace blocking_file {

BlockingFile::BlockingFile() {
  std::string pattern = testing::TempDir() + "blocking_file_XXXXXX";
  const int fd = mkstemp(pattern.data());
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) throw std::runtime_error("cannot create " + pattern);
  close(fd);
  path_ = pattern;
  std::lock_guard lock(state().mutex);
  state().active = true;
  state().device = st.st_dev;
  state().inode = st.st_ino;
  state().waits = 0;
  active.store(true, std::memory_order_release);
}

BlockingFile::~BlockingFile() {
  {
    std::lock_guard lock(state().mutex);
    state().active = false;
  }
  // active is cleared under the mutex before notify_all, so a waiter cannot check the predicate
  // between the change and the wakeup and then sleep past it.
  active.store(false, std::memory_order_release);
  state().released.notify_all();
  std::remove(path_.c_str());
}

int BlockingFile::waits() const {
  std::lock_guard lock(state().mutex);
  return state().waits;
}

}  // namespace blocking_file

// The C library's reads, replaced for the whole test program; every other descriptor goes
// straight to the system call.
extern "C" ssize_t read(int fd, void* buf, size_t count) {
  if (is_blocking_file(fd)) return read_blocking_file(fd);
  return syscall(SYS_read, fd, buf, count);
}

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  if (is_blocking_file(fd)) return read_blocking_file(fd);
  return syscall(SYS_pread64, fd, buf, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  if (is_blocking_file(fd)) return read_blocking_file(fd);
  return syscall(SYS_pread64, fd, buf, count, offset);
}
