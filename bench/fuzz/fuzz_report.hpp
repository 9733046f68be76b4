#pragma once

// Shared by the fuzz targets: an exception that escapes an analysis is answered "Thread
// panicked" by the program and is no crash, but each distinct one is worth a look, so it is
// printed once.

#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <string>

namespace fuzz {

inline void report_exception(const char* where, const std::exception& e) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard lock(mutex);
  std::string key = std::string(where) + ": " + e.what();
  if (seen.insert(key).second) std::fprintf(stderr, "fuzz: exception in %s\n", key.c_str());
}

}  // namespace fuzz
