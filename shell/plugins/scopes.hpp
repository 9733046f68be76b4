#pragma once

// The two path scopes of one application, shared by everything that reads or widens them:
// the local-file scope (asset scheme; dialogs and drops widen it) and the file-system
// plugin's scope (empty at start; widened at the same moments).

#include <memory>
#include <string>
#include <vector>

#include "shell/scope.hpp"

namespace shell {

class App;

struct AppScopes {
  std::shared_ptr<PathScope> local_file;
  std::shared_ptr<PathScope> fs;
};

// Makes the scopes of `app` afresh: the local-file scope from the configured patterns, the
// file-system scope empty. Called once while the application is built.
AppScopes reset_app_scopes(const App& app, const std::vector<std::string>& local_file_patterns);
// The scopes of `app` (empty ones if reset_app_scopes was never called for it).
AppScopes app_scopes(const App& app);

// Adds each dropped path to `scope`: a file with allow file, anything else with allow
// directory, recursive. A path that cannot be added is skipped.
void allow_dropped_paths(PathScope& scope, const std::vector<std::string>& paths);

}  // namespace shell
