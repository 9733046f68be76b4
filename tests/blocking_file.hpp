#pragma once

// A regular file whose reads wait, as those of a procfs file with nothing to read do
// (/proc/kmsg while the kernel logs nothing; only root may read it, and reading takes the
// messages away). While a BlockingFile lives, the test program's read and pread of the empty
// regular file at path() behave as the kernel's for such a file: on a descriptor in
// non-blocking mode they fail at once with EAGAIN, on any other they wait until the
// BlockingFile is destroyed and then fail with EIO. Other files are read as usual.

#include <string>

namespace blocking_file {

class BlockingFile {
 public:
  BlockingFile();   // creates the file in the test's temporary folder
  ~BlockingFile();  // lets every waiting read go and removes the file
  BlockingFile(const BlockingFile&) = delete;
  BlockingFile& operator=(const BlockingFile&) = delete;

  const std::string& path() const { return path_; }
  // How many reads have waited so far.
  int waits() const;

 private:
  std::string path_;
};

}  // namespace blocking_file
