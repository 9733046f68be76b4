/*
 * Compiles glob patterns into tokens, matches them against paths, and builds PathScope on top of
 * them. matches runs a Matcher, which walks the text once while holding two candidate-token sets.
 * allowed_form turns a path into the form judge gives, rejects it if any forbidden pattern
 * matches, and accepts it only if an allowed one does. allow_file and allow_directory widen the
 * allowed set with escaped exact patterns of a path, both as given and as canonical_form gives it.
 */
#include "shell/scope.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace shell {

namespace {

using Token = GlobPattern::Token;
using Kind = Token::Kind;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Parses a class starting at pattern[i] == '['. Returns the index after its "]", or npos when
// the class is not closed.
size_t parse_class(std::string_view pattern, size_t i, Token& token) {
  // Example: "[!a-c]" sets negated, adds the range a..c and returns the index after "]"; in "[]x]"
  // the first "]" is a member, not the end.
  size_t j = i + 1;
  token.kind = Kind::kClass;
  if (j < pattern.size() && pattern[j] == '!') {
    token.negated = true;
    ++j;
  }
  bool first = true;
  while (j < pattern.size()) {
    char c = pattern[j];
    if (c == ']' && !first) return j + 1;
    first = false;
    // In "[a-]" the "-" is a member, because it is followed by the closing bracket.
    if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
      token.ranges.emplace_back(c, pattern[j + 2]);
      j += 3;
    } else {
      token.ranges.emplace_back(c, c);
      ++j;
    }
  }
  return std::string_view::npos;
}

bool in_class(const Token& token, char c, bool case_insensitive) {
  auto hit = [&](char x) {
    for (const auto& [lo, hi] : token.ranges) {
      if (x >= lo && x <= hi) return true;
    }
    return false;
  };
  // Under case_insensitive both case forms of c are tried, so "[A-Z]" takes "q"; a negated class
  // then flips the result.
  bool found = hit(c) || (case_insensitive && (hit(ascii_lower(c)) || hit(ascii_upper(c))));
  return found != token.negated;
}

// The tokens that may match from one text position on. `entered` marks those whose empty
// matches were followed as well (see Matcher::enter).
struct Candidates {
  // Candidates in the order they were added; present and entered are per-token flags with one
  // extra slot for the end of the pattern.
  std::vector<size_t> tokens;
  std::vector<char> present, entered;

  explicit Candidates(size_t size) : present(size, 0), entered(size, 0) {}
  void add(size_t ti) {
    if (present[ti]) return;
    present[ti] = 1;
    tokens.push_back(ti);
  }
  // Resets only the listed flags, so clearing costs the candidates held, not the pattern's length.
  void clear() {
    for (size_t ti : tokens) present[ti] = entered[ti] = 0;
    tokens.clear();
  }
};

// Matches by walking the text once while keeping the set of tokens that may come next (a
// simulation of the pattern's automaton): memory in the number of tokens, time in text length
// times the tokens active at once, and no recursion, so a text of any length is safe.
class Matcher {
 public:
  Matcher(const std::vector<Token>& tokens, std::string_view text, const GlobOptions& options)
      : tokens_(tokens),
        text_(text),
        options_(options),
        now_(tokens.size() + 1),
        next_(tokens.size() + 1),
        takes_rest_(tokens.size() + 1, 0) {
    // A tail of wildcards that take every character matches whatever is left.
    bool all = true;
    // Walking back from the last token, takes_rest_[ti] stays 1 only while every token from ti on
    // takes anything; the end slot keeps 0.
    for (size_t ti = tokens.size(); ti-- > 0;) {
      all = all && takes_anything(tokens[ti]);
      takes_rest_[ti] = all ? 1 : 0;
    }
  }

  bool run() {
    enter(now_, 0, 0);
    for (size_t i = 0; i < text_.size(); ++i) {
      if (now_.tokens.empty()) return false;
      // Example: "a*" against "abc" without options: "a" moves to token 1, whose entry sets
      // rest_taken_ and also adds the end slot, so run returns true before "b" is read.
      if (rest_taken_) return true;
      step(i);
    }
    // The slot one past the last token is the accepting state: the text matches only if that slot
    // is a candidate after the last character.
    return now_.present[tokens_.size()] != 0;
  }

 private:
  bool takes_anything(const Token& token) const {
    // Under literal_leading_dot a wildcard may meet a character it must refuse, so no tail counts
    // as matching everything; kPathScopeOptions set it.
    if (options_.literal_leading_dot) return false;
    return token.kind == Kind::kAnyRest ||
           (token.kind == Kind::kAnyRun && !options_.literal_separator);
  }

  bool component_start(size_t i) const { return i == 0 || text_[i - 1] == '/'; }

  // Whether a wildcard may consume the character at i.
  bool wildcard_takes(size_t i, bool crosses_separators) const {
    char c = text_[i];
    if (c == '/' && options_.literal_separator && !crosses_separators) return false;
    if (c == '.' && options_.literal_leading_dot && component_start(i)) return false;
    return true;
  }

  // Adds token ti as a candidate at text position pos, with the tokens that follow it when it
  // matches nothing there: a run or a folder wildcard may match nothing, the final "**" only
  // where the text ends.
  void enter(Candidates& set, size_t ti, size_t pos) {
    // The entered flag stops at a token already followed into this set, so each token is followed
    // at most once per step.
    while (!set.entered[ti]) {
      set.entered[ti] = 1;
      set.add(ti);
      if (takes_rest_[ti]) rest_taken_ = true;
      if (ti == tokens_.size()) return;
      Kind kind = tokens_[ti].kind;
      // A trailing "**" may match nothing only where the text ends; anywhere else it must take a
      // character.
      bool empty_match = kind == Kind::kAnyRun || kind == Kind::kAnyDirs ||
                         (kind == Kind::kAnyRest && pos == text_.size());
      if (!empty_match) return;
      ++ti;
    }
  }

  // Consumes the character at i.
  void step(size_t i) {
    const char c = text_[i];
    const size_t pos = i + 1;
    for (size_t ti : now_.tokens) {
      if (ti == tokens_.size()) continue;
      const Token& token = tokens_[ti];
      switch (token.kind) {
        case Kind::kChar: {
          bool same =
              options_.case_insensitive ? ascii_lower(c) == ascii_lower(token.ch) : c == token.ch;
          if (same) enter(next_, ti + 1, pos);
          break;
        }
        case Kind::kAnyChar:
          if (wildcard_takes(i, false)) enter(next_, ti + 1, pos);
          break;
        case Kind::kClass:
          if (wildcard_takes(i, false) && in_class(token, c, options_.case_insensitive)) {
            enter(next_, ti + 1, pos);
          }
          break;
        case Kind::kAnyRun:
          // Entering ti again keeps the run on its own token for more characters, and also follows
          // its empty match to the next token.
          if (wildcard_takes(i, false)) enter(next_, ti, pos);
          break;
        case Kind::kAnyDirs:
          // Whole components only: what follows may start right after a "/".
          if (wildcard_takes(i, true)) {
            next_.add(ti);
            if (c == '/') enter(next_, ti + 1, pos);
          }
          break;
        case Kind::kAnyRest:
          if (wildcard_takes(i, true)) {
            // The tokens after a trailing "**" are let in only once the last character has been
            // taken.
            next_.add(ti);
            if (pos == text_.size()) enter(next_, ti + 1, pos);
          }
          break;
      }
    }
    now_.clear();
    std::swap(now_, next_);
  }

  const std::vector<Token>& tokens_;
  std::string_view text_;
  const GlobOptions& options_;
  Candidates now_, next_;
  std::vector<char> takes_rest_;  // the tokens from here on match any rest of the text
  bool rest_taken_ = false;       // a token that takes any rest is a candidate
};

std::string errno_text(int error) {
  return std::strerror(error);
}

// realpath(3) into a std::string; sets errno on failure.
std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool missing(int error) {
  // ENOTDIR, like ENOENT, means the path cannot name an existing entry (a leading part is not a
  // folder), so both count as missing.
  return error == ENOENT || error == ENOTDIR;
}

}  // namespace

GlobPattern::GlobPattern(std::string_view pattern) : text_(pattern) {
  const size_t n = pattern.size();
  size_t i = 0;
  while (i < n) {
    char c = pattern[i];
    Token token;
    if (c == '*') {
      size_t end = i;
      while (end < n && pattern[end] == '*') ++end;
      // Exactly two stars form a whole-component "**" only with a "/" or the pattern's edge on
      // both sides; "***" or "a**" become one ordinary run.
      bool whole_component =
          end - i == 2 && (i == 0 || pattern[i - 1] == '/') && (end == n || pattern[end] == '/');
      if (whole_component && end == n) {
        token.kind = Kind::kAnyRest;
        i = end;
      } else if (whole_component) {
        token.kind = Kind::kAnyDirs;
        i = end + 1;  // the "/" belongs to the token
      } else {
        token.kind = Kind::kAnyRun;
        i = end;
      }
    } else if (c == '?') {
      token.kind = Kind::kAnyChar;
      ++i;
    } else if (c == '[') {
      size_t end = parse_class(pattern, i, token);
      if (end == std::string_view::npos) {
        // An unclosed "[" becomes a literal character and parsing resumes right after it, so "[ab"
        // is three literal characters.
        token = Token{};
        token.ch = c;
        ++i;
      } else {
        i = end;
      }
    } else {
      token.ch = c;
      ++i;
    }
    tokens_.push_back(std::move(token));
  }
}

bool GlobPattern::matches(std::string_view text, const GlobOptions& options) const {
  return Matcher(tokens_, text, options).run();
}

std::string GlobPattern::escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    // Each special character becomes a one-member class: "a*b" turns into "a[*]b", and "]" into
    // "[]]", since a leading "]" is a member.
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void PathScope::PatternSet::add(const std::string& pattern) {
  std::lock_guard<std::mutex> guard(lock);
  // The set of texts skips a pattern already present, so repeated widening does not lengthen the
  // list that every match walks.
  if (texts.insert(pattern).second) patterns.emplace_back(pattern);
}

bool PathScope::PatternSet::any_matches(std::string_view path, const GlobOptions& options) const {
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& pattern : patterns) {
    if (pattern.matches(path, options)) return true;
  }
  return false;
}

PathScope::PathScope(const std::vector<std::string>& allowed,
                     const std::vector<std::string>& forbidden, GlobOptions options)
    : options_(options) {
  for (const auto& pattern : allowed) allowed_.add(pattern);
  for (const auto& pattern : forbidden) forbidden_.add(pattern);
}

std::optional<std::string> PathScope::judge(std::string_view path_view) {
  std::string path(path_view);
  struct stat info;
  // lstat rather than stat, so a link that points nowhere is still seen as a link.
  if (lstat(path.c_str(), &info) != 0) {
    // A path that does not exist is judged as written, without being made absolute.
    if (missing(errno)) return path;
    return std::nullopt;
  }
  if (auto resolved = real_path(path)) return resolved;
  // Only a dangling link goes on; any other failure to resolve an existing path yields no form.
  if (!S_ISLNK(info.st_mode) || !missing(errno)) return std::nullopt;

  // A dangling link: judged by its target, made absolute against the link's folder.
  std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
  ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(length));
  if (target.empty() || target[0] != '/') {
    size_t slash = path.rfind('/');
    // Example: a link "/data/l" pointing to "x/y" is judged by "/data/x/y".
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    target = folder + target;
  }
  if (auto resolved = real_path(target)) return resolved;
  if (missing(errno)) return target;
  return std::nullopt;
}

marvoquelin::Result<std::string, std::string> PathScope::canonical_form(
    std::string_view path_view) {
  std::string path(path_view);
  if (auto resolved = real_path(path)) return *resolved;
  if (!missing(errno))
    return marvoquelin::Err{"Failed to resolve " + path + ": " + errno_text(errno)};
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    auto cwd = real_path(".");
    if (!cwd) return marvoquelin::Err{"Failed to resolve " + path + ": " + errno_text(errno)};
    absolute = *cwd + "/" + absolute;
  }
  // Walk back to the longest leading part that exists, then append the rest unchanged.
  for (size_t cut = absolute.size(); cut > 0;) {
    // Example: for "/home/u/new/f.txt" where only "/home/u" exists, the head "/home/u/new" fails
    // as missing, the next head resolves, and the result is "/home/u/" followed by "new/f.txt".
    size_t slash = absolute.rfind('/', cut - 1);
    std::string head = slash == 0 ? "/" : absolute.substr(0, slash);
    std::string rest = absolute.substr(slash + 1);
    if (auto resolved = real_path(head)) return (*resolved == "/" ? "/" : *resolved + "/") + rest;
    if (!missing(errno)) {
      return marvoquelin::Err{"Failed to resolve " + path + ": " + errno_text(errno)};
    }
    cut = slash;
  }
  return absolute;
}

marvoquelin::Result<std::vector<std::string>, std::string> PathScope::exact_patterns(
    std::string_view path) const {
  auto canonical = canonical_form(path);
  if (!canonical) return marvoquelin::Err{canonical.error()};
  // The form as given is always kept; the canonical form is added only when it differs, so an
  // already canonical path yields one pattern.
  std::vector<std::string> forms{std::string(path)};
  if (canonical.value() != path) forms.push_back(canonical.value());
  return forms;
}

ScopeStatus PathScope::allow_file(std::string_view path) {
  auto forms = exact_patterns(path);
  if (!forms) return marvoquelin::Err{forms.error()};
  for (const auto& form : forms.value()) allowed_.add(GlobPattern::escape(form));
  return std::monostate{};
}

ScopeStatus PathScope::allow_directory(std::string_view path, bool recursive) {
  auto forms = exact_patterns(path);
  if (!forms) return marvoquelin::Err{forms.error()};
  for (const auto& form : forms.value()) {
    std::string folder = GlobPattern::escape(form);
    allowed_.add(folder);
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    allowed_.add(folder + (recursive ? "/**" : "/*"));
  }
  return std::monostate{};
}

std::optional<std::string> PathScope::allowed_form(std::string_view path) const {
  auto judged = judge(path);
  if (!judged) return std::nullopt;
  // Forbidden patterns are checked first and win over any allowed one.
  if (forbidden_.any_matches(*judged, options_)) return std::nullopt;
  if (!allowed_.any_matches(*judged, options_)) return std::nullopt;
  return judged;
}

bool PathScope::allows_real_path(std::string_view real_path) const {
  return !forbidden_.any_matches(real_path, options_) && allowed_.any_matches(real_path, options_);
}

bool PathScope::is_allowed(std::string_view path) const {
  return allowed_form(path).has_value();
}

std::vector<std::string> PathScope::allowed_patterns() const {
  std::lock_guard<std::mutex> guard(allowed_.lock);
  std::vector<std::string> out;
  for (const auto& pattern : allowed_.patterns) out.push_back(pattern.text());
  return out;
}

}  // namespace shell
