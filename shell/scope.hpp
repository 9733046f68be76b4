#pragma once

// Glob patterns over paths and labels, and the path scopes built from them (the local-file
// scope of the asset scheme and the file-system plugin's scope).

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace shell {

// Success, or the reason a pattern could not be added.
using ScopeStatus = marvoquelin::Result<std::monostate, std::string>;

struct GlobOptions {
  // Letters compare without regard to ASCII case.
  bool case_insensitive = false;
  // "/" is matched only by a literal "/" in the pattern, never by a wildcard.
  bool literal_separator = false;
  // A "." at the start of a component is matched only by a literal "." in the pattern.
  bool literal_leading_dot = false;
};

// The options of both path scopes.
inline constexpr GlobOptions kPathScopeOptions{true, true, true};

// A compiled glob pattern. Syntax: "?" one character, "*" any run within a component (any
// run at all without literal_separator), "**" standing as a whole component any run of
// components, "[abc]" / "[a-z]" / "[!abc]" one character of a class ("]" first in a class is
// literal). Every other character stands for itself. An unclosed "[" stands for itself.
class GlobPattern {
 public:
  explicit GlobPattern(std::string_view pattern);

  bool matches(std::string_view text, const GlobOptions& options) const;
  const std::string& text() const { return text_; }

  // The pattern that matches exactly `literal` (every special character put in a class).
  static std::string escape(std::string_view literal);

  struct Token;

 private:
  std::string text_;
  std::vector<Token> tokens_;
};

struct GlobPattern::Token {
  enum class Kind { kChar, kAnyChar, kAnyRun, kAnyDirs, kAnyRest, kClass };
  Kind kind = Kind::kChar;
  char ch = 0;
  bool negated = false;
  std::vector<std::pair<char, char>> ranges;  // kClass: inclusive ranges
};

// A set of allowed and a set of forbidden patterns over file-system paths, each behind its own
// lock. Paths are judged by their canonical form (see judge()). Safe to use from any thread.
class PathScope {
 public:
  explicit PathScope(const std::vector<std::string>& allowed = {},
                     const std::vector<std::string>& forbidden = {},
                     GlobOptions options = kPathScopeOptions);

  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

  bool is_allowed(std::string_view path) const;
  // The form of `path` that was judged (canonical for an existing path), when allowed.
  std::optional<std::string> allowed_form(std::string_view path) const;
  // Whether the real path of an opened file (as open_resolved gives it) is allowed. The text is
  // judged as it stands, nothing on the file system is looked at again: the scope judges the
  // file that was opened, whatever its path names by now.
  bool allows_real_path(std::string_view real_path) const;

  // Adds the exact-path pattern of `path`, and that of its canonical form when it differs.
  ScopeStatus allow_file(std::string_view path);
  // Adds the folder's exact-path patterns and, below them, "/**" (recursive) or "/*".
  ScopeStatus allow_directory(std::string_view path, bool recursive);

  std::vector<std::string> allowed_patterns() const;

  // The form a path is judged by: a symbolic link by its target, an existing path by its
  // canonical absolute form, a path that does not exist unchanged; nothing when a link cannot
  // be read or an existing path's canonical form cannot be found.
  static std::optional<std::string> judge(std::string_view path);

  // The canonical form of `path`: of its longest existing leading part, followed by the rest.
  static marvoquelin::Result<std::string, std::string> canonical_form(std::string_view path);

 private:
  struct PatternSet {
    mutable std::mutex lock;
    std::vector<GlobPattern> patterns;
    std::set<std::string> texts;
    void add(const std::string& pattern);
    bool any_matches(std::string_view path, const GlobOptions& options) const;
  };

  marvoquelin::Result<std::vector<std::string>, std::string> exact_patterns(
      std::string_view path) const;

  GlobOptions options_;
  PatternSet allowed_;
  PatternSet forbidden_;
};

}  // namespace shell
