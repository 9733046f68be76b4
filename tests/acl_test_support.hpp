#pragma once

// A scratch folder for one test, removed with everything below it.

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <stdlib.h>

#include "shell/scheme.hpp"

namespace acl_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "acl-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes `content` to the file at `relative`, creating its folders.
  std::string write(const std::string& relative, const std::string& content) const {
    std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
  std::string mkdir(const std::string& relative) const {
    std::filesystem::path folder = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(folder);
    return folder.string();
  }
  std::string link(const std::string& relative, const std::string& target) const {
    std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_symlink(target, file);
    return file.string();
  }

 private:
  std::string path_;
};

// Swaps what `path` names, over and over until it goes, between what it names at the start
// and what `other` names (a symbolic link to a refused file, say), each swap one atomic
// exchange: the race of a path that changes between its check and its open.
class PathSwapper {
 public:
  PathSwapper(std::string path, std::string other)
      : path_(std::move(path)), other_(std::move(other)), thread_([this] {
          while (!stop_) {
            if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, other_.c_str(), RENAME_EXCHANGE) == 0) {
              ++swaps_;
            }
          }
        }) {}
  ~PathSwapper() {
    stop_ = true;
    thread_.join();
  }
  PathSwapper(const PathSwapper&) = delete;
  PathSwapper& operator=(const PathSwapper&) = delete;

  long swaps() const { return swaps_; }

 private:
  std::string path_, other_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

// The body of a scheme answer, read from its file when it has one, as WebKit reads it: in
// pieces of 8 KiB. "<read failed>" when a read fails.
inline std::string body_of(const shell::SchemeResponse& response) {
  if (!response.file) return std::string(response.body.begin(), response.body.end());
  std::string body;
  char piece[8192];
  while (true) {
    ssize_t got = response.file->read_at(body.size(), piece, sizeof piece);
    if (got < 0) return "<read failed>";
    if (got == 0) return body;
    body.append(piece, static_cast<size_t>(got));
  }
}

}  // namespace acl_test
