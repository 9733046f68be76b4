/*
 * Keeps each application's pair of path scopes in one process-wide map keyed by the App's address
 * and guarded by one mutex, so every caller for the same app shares the same PathScope objects.
 */
#include "shell/plugins/scopes.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace shell {

namespace {

std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}

std::map<const App*, AppScopes>& registry() {
  static std::map<const App*, AppScopes> scopes;
  return scopes;
}

}  // namespace

AppScopes reset_app_scopes(const App& app, const std::vector<std::string>& local_file_patterns) {
  AppScopes scopes{std::make_shared<PathScope>(local_file_patterns), std::make_shared<PathScope>()};
  std::lock_guard<std::mutex> guard(registry_lock());
  registry()[&app] = scopes;
  return scopes;
}

AppScopes app_scopes(const App& app) {
  std::lock_guard<std::mutex> guard(registry_lock());
  // operator[] inserts an empty entry for an unknown app; the null checks then fill it, so no
  // caller gets a null scope.
  AppScopes& scopes = registry()[&app];
  if (!scopes.local_file) scopes.local_file = std::make_shared<PathScope>();
  if (!scopes.fs) scopes.fs = std::make_shared<PathScope>();
  return scopes;
}

void allow_dropped_paths(PathScope& scope, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    struct stat info;
    // stat follows links, and a path that stat cannot read goes to allow_directory.
    bool is_file = stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    // A path that cannot be added is skipped; the others still go in.
    if (is_file) {
      (void)scope.allow_file(path);
    } else {
      (void)scope.allow_directory(path, true);
    }
  }
}

}  // namespace shell
