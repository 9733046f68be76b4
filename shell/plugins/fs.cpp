#include "shell/plugins/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "shell/app.hpp"
#include "shell/json_writer.hpp"
#include "shell/local_file.hpp"
#include "shell/plugins/args.hpp"
#include "shell/plugins/scopes.hpp"
#include "shell/regular_file.hpp"
#include "shell/runtime.hpp"

namespace shell {

namespace {

using plugin_args::Args;

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Closes a descriptor on every way out, unless it was handed on.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Patterns of scope entries: a string, or a map with a string "path".
std::vector<std::string> entry_patterns(const std::vector<nlohmann::json>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (entry.is_string()) out.push_back(entry.get<std::string>());
    if (entry.is_object() && entry.contains("path") && entry["path"].is_string()) {
      out.push_back(entry["path"].get<std::string>());
    }
  }
  return out;
}

int make_directories(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return 0;
  if (errno == EEXIST) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : EEXIST;
  }
  if (errno != ENOENT) return errno;
  size_t slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash == std::string::npos || slash == 0) return ENOENT;
  if (int error = make_directories(path.substr(0, slash), mode)) return error;
  if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return 0;
  return errno;
}

// The plugin's two scopes as one judgement: allowed by its own scope or by its global scope,
// and forbidden by neither.
class FsScope {
 public:
  explicit FsScope(const App* app) {
    ScopeEntries entries;
    if (app && app->context().authority) entries = app->context().authority->global_scope("fs");
    deny_ = entry_patterns(entries.deny);
    global_ = std::make_unique<PathScope>(entry_patterns(entries.allow), deny_);
    own_ = app ? app_scopes(*app).fs : nullptr;
  }

  // A path as it was asked for, judged by its canonical form (PathScope::judge).
  bool allows_path(const std::string& path) const {
    auto judged = PathScope::judge(path);
    if (!judged || denied(*judged)) return false;
    return (own_ && own_->is_allowed(path)) || global_->is_allowed(path);
  }

  // The real path of an opened file, judged as it stands.
  bool allows_real_path(const std::string& real_path) const {
    if (denied(real_path)) return false;
    return (own_ && own_->allows_real_path(real_path)) || global_->allows_real_path(real_path);
  }

 private:
  bool denied(const std::string& path) const {
    for (const auto& pattern : deny_) {
      if (GlobPattern(pattern).matches(path, kPathScopeOptions)) return true;
    }
    return false;
  }

  std::vector<std::string> deny_;
  std::unique_ptr<PathScope> global_;
  std::shared_ptr<PathScope> own_;
};

std::string forbidden(const std::string& path) {
  return "forbidden path: " + path;
}

// Opens `path` and judges the file that was opened (its real path), so that a path swapped for
// a link to a refused file meanwhile is refused: the descriptor, or the command's error.
marvoquelin::Result<ResolvedFile, std::string> open_judged(const FsScope& scope,
                                                           const std::string& path, OpenAs as) {
  auto opened = open_resolved(path, as);
  if (!opened) {
    if (opened.error() == kNotRegularFile) return marvoquelin::Err{"not a regular file: " + path};
    return marvoquelin::Err{os_error(opened.error())};
  }
  Descriptor descriptor{opened.value().fd};
  if (!scope.allows_real_path(opened.value().real_path)) return marvoquelin::Err{forbidden(path)};
  descriptor.release();
  return std::move(opened).value();
}

// The whole file behind `fd` (which it closes), read in one pass into room reserved for its
// size, so that a file too large to hold fails before it is read.
marvoquelin::Result<std::string, std::string> read_all(int fd, std::uint64_t size) {
  Descriptor descriptor{fd};
  std::string content;
  content.reserve(static_cast<size_t>(size));
  char buffer[65536];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return marvoquelin::Err{os_error(errno)};
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

// The bytes as a JSON array of numbers, written as text in one pass: [82,73,70,70].
std::string json_byte_array(std::string_view bytes) {
  static const auto kDigits = [] {
    std::array<std::string, 256> digits;
    for (int i = 0; i < 256; ++i) digits[static_cast<size_t>(i)] = std::to_string(i);
    return digits;
  }();
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += kDigits[static_cast<unsigned char>(bytes[i])];
  }
  out += ']';
  return out;
}

class FsPlugin final : public Plugin {
 public:
  std::string name() const override { return "fs"; }

  std::optional<std::string> setup(App& app) override {
    app_ = &app;
    app.add_drop_hook([&app](const std::vector<std::string>& paths) {
      allow_dropped_paths(*app_scopes(app).fs, paths);
    });
    return std::nullopt;
  }

  // Every command touches the file system, which may be slow and files large: each runs on the
  // runtime's workers, never on the main loop.
  bool handle(std::string_view cmd, Invoke&& invoke, const CallSource&) override {
    static const std::map<std::string_view,
                          void (FsPlugin::*)(const Args&, const std::string&, InvokeResolver&)>
        kPathCommands{{"exists", &FsPlugin::exists},
                      {"mkdir", &FsPlugin::make_dir},
                      {"read_dir", &FsPlugin::read_dir},
                      {"read_file", &FsPlugin::read_file},
                      {"read_text_file", &FsPlugin::read_text_file},
                      {"read_text_file_lines", &FsPlugin::read_text_file_lines}};
    auto command = kPathCommands.find(cmd);
    if (cmd != "read_text_file_lines_next" && command == kPathCommands.end()) return false;
    auto run = command == kPathCommands.end() ? nullptr : command->second;
    runtime().spawn([this, cmd = std::string(cmd), run, payload = std::move(invoke.payload),
                     resolver = std::move(invoke.resolver)]() mutable {
      Args args(cmd, payload);
      if (!run) return read_text_file_lines_next(args, resolver);
      auto path = args.string("path");
      if (!path) return resolver.reject(path.error());
      // The system would end the path at a NUL: refuse it before it is judged or opened.
      if (holds_nul(path.value())) {
        return resolver.reject("file name contained an unexpected NUL byte");
      }
      if (!FsScope(app_).allows_path(path.value())) return resolver.reject(forbidden(path.value()));
      (this->*run)(args, path.value(), resolver);
    });
    return true;
  }

 private:
  void exists(const Args&, const std::string& path, InvokeResolver& resolver) {
    auto opened = open_resolved(path, OpenAs::kAnyPath);
    if (!opened) return resolver.resolve(false);
    Descriptor descriptor{opened.value().fd};
    if (!FsScope(app_).allows_real_path(opened.value().real_path)) {
      return resolver.reject(forbidden(path));
    }
    resolver.resolve(true);
  }

  void make_dir(const Args& args, const std::string& path, InvokeResolver& resolver) {
    auto options = args.optional_object("options");
    if (!options) return resolver.reject(options.error());
    bool recursive = plugin_args::optional_bool(options.value(), "recursive", false);
    mode_t mode = 0777;
    if (options.value().contains("mode") && options.value()["mode"].is_number_unsigned()) {
      mode = static_cast<mode_t>(options.value()["mode"].get<unsigned>() & 07777);
    }
    // The new folder is made inside its parent as opened and judged, so that a parent swapped
    // for a link meanwhile cannot place it in a refused folder.
    size_t end = path.find_last_not_of('/');
    size_t slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
    std::string name = end == std::string::npos ? "" : path.substr(slash + 1, end - slash);
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (name.empty()) {
      int error = recursive ? make_directories(path, mode) : (mkdir(path.c_str(), mode) == 0 ? 0 : errno);
      if (error != 0) return resolver.reject(os_error(error));
      return resolver.resolve(nullptr);
    }
    if (recursive) {
      struct stat info;
      if (stat(parent.c_str(), &info) != 0) {
        if (int error = make_directories(parent, mode)) return resolver.reject(os_error(error));
      }
    }
    auto opened = open_resolved(parent, OpenAs::kAnyPath);
    if (!opened) return resolver.reject(os_error(opened.error()));
    Descriptor folder{opened.value().fd};
    const std::string& real = opened.value().real_path;
    if (!FsScope(app_).allows_real_path((real == "/" ? "/" : real + "/") + name)) {
      return resolver.reject(forbidden(path));
    }
    if (mkdirat(folder.fd, name.c_str(), mode) != 0) {
      int error = errno;
      struct stat info;
      bool is_folder = fstatat(folder.fd, name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
      if (!(recursive && error == EEXIST && is_folder)) return resolver.reject(os_error(error));
    }
    resolver.resolve(nullptr);
  }

  void read_dir(const Args&, const std::string& path, InvokeResolver& resolver) {
    auto opened = open_judged(FsScope(app_), path, OpenAs::kDirectory);
    if (!opened) return resolver.reject(opened.error());
    DIR* dir = fdopendir(opened.value().fd);
    if (dir == nullptr) {
      int error = errno;
      close(opened.value().fd);
      return resolver.reject(os_error(error));
    }
    nlohmann::json entries = nlohmann::json::array();
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat link_info, info;
      bool is_link = fstatat(dirfd(dir), name.c_str(), &link_info, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISLNK(link_info.st_mode);
      bool followed = fstatat(dirfd(dir), name.c_str(), &info, 0) == 0;
      entries.push_back({{"name", to_valid_utf8(name)},
                         {"isDirectory", followed && S_ISDIR(info.st_mode)},
                         {"isFile", followed && S_ISREG(info.st_mode)},
                         {"isSymlink", is_link}});
    }
    closedir(dir);
    resolver.resolve(entries);
  }

  // The file's bytes, or an error given to the resolver.
  std::optional<std::string> contents(const std::string& path, InvokeResolver& resolver) {
    auto opened = open_judged(FsScope(app_), path, OpenAs::kRegularFile);
    if (!opened) {
      resolver.reject(opened.error());
      return std::nullopt;
    }
    auto content = read_all(opened.value().fd, opened.value().size);
    if (!content) {
      resolver.reject(content.error());
      return std::nullopt;
    }
    return std::move(content).value();
  }

  void read_file(const Args&, const std::string& path, InvokeResolver& resolver) {
    if (auto content = contents(path, resolver)) {
      resolver.resolve_json_text(json_byte_array(*content));
    }
  }

  void read_text_file(const Args&, const std::string& path, InvokeResolver& resolver) {
    // Bytes that are not UTF-8 become U+FFFD.
    if (auto content = contents(path, resolver)) resolver.resolve_json_text(json_string(*content));
  }

  void read_text_file_lines(const Args&, const std::string& path, InvokeResolver& resolver) {
    auto opened = open_judged(FsScope(app_), path, OpenAs::kRegularFile);
    if (!opened) return resolver.reject(opened.error());
    int fd = opened.value().fd;
    File file(fdopen(fd, "rb"));
    if (!file) {
      int error = errno;
      close(fd);
      return resolver.reject(os_error(error));
    }
    std::lock_guard<std::mutex> guard(readers_lock_);
    std::uint64_t rid = next_reader_++;
    readers_[rid] = std::move(file);
    resolver.resolve(rid);
  }

  // The next line (without its line end), or null at the end, when the reader is dropped.
  void read_text_file_lines_next(const Args& args, InvokeResolver& resolver) {
    auto rid = args.unsigned_integer("rid");
    if (!rid) return resolver.reject(rid.error());
    std::lock_guard<std::mutex> guard(readers_lock_);
    auto reader = readers_.find(rid.value());
    if (reader == readers_.end())
      return resolver.reject("unknown resource id " + std::to_string(rid.value()));
    char* text = nullptr;
    size_t capacity = 0;
    ssize_t length = getline(&text, &capacity, reader->second.get());
    std::string line = length < 0 ? std::string() : std::string(text, static_cast<size_t>(length));
    std::free(text);
    if (length < 0) {
      readers_.erase(reader);
      return resolver.resolve(nullptr);
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    resolver.resolve_json_text(json_string(line));
  }

  App* app_ = nullptr;
  std::mutex readers_lock_;
  std::uint64_t next_reader_ = 1;
  std::map<std::uint64_t, File> readers_;
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() {
  return std::make_unique<FsPlugin>();
}

}  // namespace shell
