// Fuzzes the local-file scheme's path handling: percent decoding and UTF-8 repair, glob
// patterns matched against texts under every option, and the scheme's answer for a request
// (path and Range header) against a scope over a folder holding one small file.
//
// Checked: decoded and repaired texts are valid UTF-8; the answer's status is one the scheme
// gives, with a body only for 200/206 and a 206 body no longer than the file.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/local_file.hpp"
#include "shell/scope.hpp"

namespace {

constexpr std::size_t kFileSize = 100;

struct Folder {
  std::string dir;
  std::unique_ptr<shell::PathScope> scope;
};

Folder& folder() {
  static Folder instance = [] {
    const char* tmp = std::getenv("TMPDIR");
    Folder f;
    f.dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/marvoquelin-fuzz-local-" +
            std::to_string(getpid());
    mkdir(f.dir.c_str(), 0700);
    std::FILE* file = std::fopen((f.dir + "/a b%.wav").c_str(), "wb");
    if (!file) std::abort();
    for (std::size_t i = 0; i < kFileSize; ++i) std::fputc(static_cast<int>(i), file);
    std::fclose(file);
    f.scope = std::make_unique<shell::PathScope>(std::vector<std::string>{f.dir + "/*"},
                                                 std::vector<std::string>{f.dir + "/*.txt"});
    return f;
  }();
  return instance;
}

void remove_folder() {
  std::remove((folder().dir + "/a b%.wav").c_str());
  rmdir(folder().dir.c_str());
}

// nlohmann's strict dump throws on invalid UTF-8.
void require_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
  } catch (const nlohmann::json::exception&) {
    std::fprintf(stderr, "fuzz_local_path: invalid UTF-8 out of the decoder\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder();
  std::atexit(remove_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int mode = in.ConsumeIntegralInRange(0, 2);
  if (mode == 0) {
    std::string text = in.ConsumeRemainingBytesAsString();
    require_utf8(shell::percent_decode_lossy(text));
    require_utf8(shell::to_valid_utf8(text));
  } else if (mode == 1) {
    shell::GlobOptions options{in.ConsumeBool(), in.ConsumeBool(), in.ConsumeBool()};
    std::string pattern = in.ConsumeRandomLengthString(128);
    std::string text = in.ConsumeRemainingBytesAsString();
    shell::GlobPattern glob(pattern);
    (void)glob.matches(text, options);
    // Every literal matches itself through its escaped pattern.
    if (!shell::GlobPattern(shell::GlobPattern::escape(text)).matches(text, options)) {
      std::fprintf(stderr, "fuzz_local_path: an escaped literal does not match itself\n");
      std::abort();
    }
  } else {
    std::string range = in.ConsumeRandomLengthString(64);
    std::string path = in.ConsumeBool() ? "/" + folder().dir + "/" : "/";
    path += in.ConsumeRemainingBytesAsString();
    shell::LocalFileRequest request{"localhost", path, range};
    shell::LocalFileResponse response = shell::serve_local_file(*folder().scope, request);
    switch (response.status) {
      case 200:
      case 206:
        if (!response.file || response.file->length() > kFileSize) std::abort();
        break;
      case 400:
        if (std::string_view(reinterpret_cast<const char*>(response.body.data()),
                             response.body.size()) != shell::kNulPathText) {
          std::abort();
        }
        break;
      case 403:
      case 404:
      case 416:
      case 500:
        if (!response.body.empty() || response.file) std::abort();
        break;
      default:
        std::fprintf(stderr, "fuzz_local_path: unexpected status %d\n", response.status);
        std::abort();
    }
  }
  return 0;
}
