#include "shell/plugins/fs.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "shell/app.hpp"
#include "shell/local_file.hpp"
#include "shell/plugins/args.hpp"
#include "shell/plugins/scopes.hpp"
#include "shell/regular_file.hpp"

namespace shell {

namespace {

using plugin_args::Args;

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Opens a file to read; a FIFO, device or socket is refused rather than waited on.
marvoquelin::Result<int, std::string> open_for_reading(const std::string& path) {
  auto fd = open_regular_file(path);
  if (fd) return fd.value();
  if (fd.error() == kNotRegularFile) return marvoquelin::Err{"not a regular file: " + path};
  return marvoquelin::Err{os_error(fd.error())};
}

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

  bool handle(std::string_view cmd, Invoke&& invoke, const CallSource&) override {
    static const std::map<std::string_view,
                          void (FsPlugin::*)(const Args&, const std::string&, InvokeResolver&)>
        kPathCommands{{"exists", &FsPlugin::exists},
                      {"mkdir", &FsPlugin::make_dir},
                      {"read_dir", &FsPlugin::read_dir},
                      {"read_file", &FsPlugin::read_file},
                      {"read_text_file", &FsPlugin::read_text_file},
                      {"read_text_file_lines", &FsPlugin::read_text_file_lines}};
    Args args(cmd, invoke.payload);
    if (cmd == "read_text_file_lines_next") {
      read_text_file_lines_next(args, invoke.resolver);
      return true;
    }
    auto command = kPathCommands.find(cmd);
    if (command == kPathCommands.end()) return false;
    auto path = args.string("path");
    if (!path) {
      invoke.resolver.reject(path.error());
      return true;
    }
    // The system would end the path at a NUL: refuse it before it is judged or opened.
    if (holds_nul(path.value())) {
      invoke.resolver.reject("file name contained an unexpected NUL byte");
      return true;
    }
    if (!allowed(path.value())) {
      invoke.resolver.reject("forbidden path: " + path.value());
      return true;
    }
    (this->*command->second)(args, path.value(), invoke.resolver);
    return true;
  }

 private:
  // Allowed by the plugin's own scope or by its global scope, and forbidden by neither.
  bool allowed(const std::string& path) const {
    ScopeEntries entries;
    if (app_ && app_->context().authority) entries = app_->context().authority->global_scope("fs");
    PathScope global(entry_patterns(entries.allow), entry_patterns(entries.deny));
    auto judged = PathScope::judge(path);
    if (!judged) return false;
    for (const auto& pattern : entry_patterns(entries.deny)) {
      if (GlobPattern(pattern).matches(*judged, kPathScopeOptions)) return false;
    }
    AppScopes scopes = app_ ? app_scopes(*app_) : AppScopes{};
    return (scopes.fs && scopes.fs->is_allowed(path)) || global.is_allowed(path);
  }

  void exists(const Args&, const std::string& path, InvokeResolver& resolver) {
    struct stat info;
    resolver.resolve(stat(path.c_str(), &info) == 0);
  }

  void make_dir(const Args& args, const std::string& path, InvokeResolver& resolver) {
    auto options = args.optional_object("options");
    if (!options) return resolver.reject(options.error());
    bool recursive = plugin_args::optional_bool(options.value(), "recursive", false);
    mode_t mode = 0777;
    if (options.value().contains("mode") && options.value()["mode"].is_number_unsigned()) {
      mode = static_cast<mode_t>(options.value()["mode"].get<unsigned>() & 07777);
    }
    int error =
        recursive ? make_directories(path, mode) : (mkdir(path.c_str(), mode) == 0 ? 0 : errno);
    if (error != 0) return resolver.reject(os_error(error));
    resolver.resolve(nullptr);
  }

  void read_dir(const Args&, const std::string& path, InvokeResolver& resolver) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return resolver.reject(os_error(errno));
    nlohmann::json entries = nlohmann::json::array();
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string full = path + (path.empty() || path.back() == '/' ? "" : "/") + name;
      struct stat link_info, info;
      bool is_link = lstat(full.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode);
      bool followed = stat(full.c_str(), &info) == 0;
      entries.push_back({{"name", to_valid_utf8(name)},
                         {"isDirectory", followed && S_ISDIR(info.st_mode)},
                         {"isFile", followed && S_ISREG(info.st_mode)},
                         {"isSymlink", is_link}});
    }
    closedir(dir);
    resolver.resolve(entries);
  }

  static bool slurp(const std::string& path, std::string& out, InvokeResolver& resolver) {
    auto fd = open_for_reading(path);
    if (!fd) {
      resolver.reject(fd.error());
      return false;
    }
    char buffer[65536];
    while (true) {
      ssize_t got = read(fd.value(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        int error = errno;
        close(fd.value());
        resolver.reject(os_error(error));
        return false;
      }
      if (got == 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    close(fd.value());
    return true;
  }

  void read_file(const Args&, const std::string& path, InvokeResolver& resolver) {
    std::string content;
    if (!slurp(path, content, resolver)) return;
    nlohmann::json bytes = nlohmann::json::array();
    for (unsigned char c : content) bytes.push_back(c);
    resolver.resolve(bytes);
  }

  void read_text_file(const Args&, const std::string& path, InvokeResolver& resolver) {
    std::string content;
    if (!slurp(path, content, resolver)) return;
    resolver.resolve(to_valid_utf8(content));
  }

  void read_text_file_lines(const Args&, const std::string& path, InvokeResolver& resolver) {
    auto fd = open_for_reading(path);
    if (!fd) return resolver.reject(fd.error());
    File file(fdopen(fd.value(), "rb"));
    if (!file) {
      int error = errno;
      close(fd.value());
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
    resolver.resolve(to_valid_utf8(line));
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
