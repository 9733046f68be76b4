/*
 * Tests glob matching and path scopes. Fixed cases pin down matching under kPathScopeOptions and
 * under default options, and a seeded differential test compares GlobPattern with the backtracking
 * Reference matcher. A memory test caps the address space while matching a 16 MiB text.
 * PathScopeTest builds files and links in a temporary directory and checks how is_allowed,
 * allowed_form, allow_file and allow_directory treat links, dot components, escaped patterns and
 * paths that cannot be resolved.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acl_test_support.hpp"
#include "shell/scope.hpp"

namespace {

using shell::GlobOptions;
using shell::GlobPattern;
using shell::kPathScopeOptions;
using shell::PathScope;

TEST(Glob, MatchesUnderThePathScopeOptions) {
  struct Case {
    std::string pattern;
    std::string text;
    bool expected;
  };
  // The cases show that kPathScopeOptions ignores ASCII case only, never lets a wildcard or class
  // take '/', and lets only a literal '.' start a component.
  const std::vector<Case> cases{
      // "**" under the leading-dot rule
      {"**", "/Music/Live/take1.flac", true},
      {"**", "/Music/.cache/take1.flac", false},
      {"**", "/Music/Live/.take1.flac", false},
      {"**", "/.Music/take1.flac", false},
      {"**", "/Music/Live/take.1.flac", true},
      {"/Music/**", "/Music/Live/take1.flac", true},
      {"/Music/**", "/Music/.Live/take1.flac", false},
      {"/Music/**/take1.flac", "/Music/take1.flac", true},
      {"/Music/**/take1.flac", "/Music/a/b/take1.flac", true},
      {"/Music/**/take1.flac", "/Music/a/.b/take1.flac", false},
      // a literal "." passes the leading-dot rule; wildcards and classes do not
      {"/Music/.cache/*", "/Music/.cache/take1.flac", true},
      {"/Music/.cache/*", "/Music/.cache/.take1.flac", false},
      {"/Music/*cache/*", "/Music/.cache/take1.flac", false},
      {"/Music/?cache/*", "/Music/.cache/take1.flac", false},
      {"/Music/[.]cache/*", "/Music/.cache/take1.flac", false},
      {"/Music/Live/take1*", "/Music/Live/take1.flac", true},
      // letters without regard to ASCII case, classes too
      {"/music/live/*.FLAC", "/MUSIC/Live/take1.flac", true},
      {"/[l-m]usic/x", "/Music/x", true},
      {"/M\xC3\xBCsic/x", "/M\xC3\x9Csic/x", false},
      // separators only literally
      {"/Music/*.flac", "/Music/Live/take1.flac", false},
      {"/Music/*", "/Music/Live/take1.flac", false},
      {"/Music?Live/take1.flac", "/Music/Live/take1.flac", false},
      {"/Music/?ive/take1.flac", "/Music/Live/take1.flac", true},
      {"/Music[/]Live/take1.flac", "/Music/Live/take1.flac", false},
      // "**" only as a whole component; elsewhere it is "*"
      {"/Music/L**/take1.flac", "/Music/Live/take1.flac", true},
      {"/Music/L**/take1.flac", "/Music/Live/x/take1.flac", false},
      {"/Music/**x", "/Music/a/bx", false},
      // classes
      {"/[!a-z]usic", "/Music", false},
      {"/[!a-l]usic", "/Music", true},
      {"/[]]x", "/]x", true},
      {"/[x", "/[x", true},
      {"/take?", "/take", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.text);
    // A new pattern is built for each case, so no compiled state carries over between cases.
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.text, kPathScopeOptions), c.expected);
  }
}

TEST(Glob, DefaultOptionsForLabelsAndUrls) {
  // Default options are case-sensitive and let "*" take '/' and a leading dot, as the last line
  // shows.
  const GlobOptions plain{};
  EXPECT_TRUE(GlobPattern("main").matches("main", plain));
  EXPECT_FALSE(GlobPattern("main").matches("Main", plain));
  EXPECT_FALSE(GlobPattern("main").matches("main2", plain));
  EXPECT_TRUE(GlobPattern("https://*").matches("https://example.com/a/b?c", plain));
  EXPECT_FALSE(GlobPattern("https://*").matches("HTTPS://example.com/", plain));
  EXPECT_TRUE(GlobPattern("*").matches(".hidden/x", plain));
}

TEST(Glob, EscapedPathMatchesOnlyItself) {
  const std::string literal = "/Music/.cache/[take]*1?.flac";
  // escape makes every metacharacter literal. Case is still ignored under the path options, which
  // the second check shows.
  const GlobPattern exact(GlobPattern::escape(literal));
  EXPECT_TRUE(exact.matches(literal, kPathScopeOptions));
  EXPECT_TRUE(exact.matches("/music/.CACHE/[TAKE]*1?.flac", kPathScopeOptions));
  EXPECT_FALSE(exact.matches("/Music/.cache/t*1?.flac", kPathScopeOptions));
  EXPECT_FALSE(exact.matches("/Music/.cache/[take]x1y.flac", kPathScopeOptions));
}

// An independent matcher for the differential test: plain backtracking over the pattern text,
// exponential in the worst case and so only for short inputs.
struct Reference {
  // p is the pattern text, t the text to match and o the options, with both views indexed
  // directly.
  std::string_view p, t;
  GlobOptions o;

  // Folds only ASCII capitals, matching the Ü/ü case above that must not match.
  static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
  // Whether a wildcard may consume t[i]. '/' is refused under literal_separator unless a whole
  // "**" crosses it, and a dot at the text start or right after '/' is refused under
  // literal_leading_dot.
  bool takes(size_t i, bool crosses) const {
    if (t[i] == '/' && o.literal_separator && !crosses) return false;
    return !(t[i] == '.' && o.literal_leading_dot && (i == 0 || t[i - 1] == '/'));
  }
  bool same(char a, char b) const { return o.case_insensitive ? lower(a) == lower(b) : a == b; }

  // Returns whether p[pi..] matches t[ti..]. A run of stars is handled as one unit, and every
  // other pattern character consumes exactly one text character.
  bool match(size_t pi, size_t ti) const {
    if (pi == p.size()) return ti == t.size();
    if (p[pi] == '*') {
      size_t end = pi;
      while (end < p.size() && p[end] == '*') ++end;
      // Only a run of exactly two stars that forms a whole component counts as "**". "L**", "**x"
      // and "***" fall back to a plain star.
      bool whole =
          end - pi == 2 && (pi == 0 || p[pi - 1] == '/') && (end == p.size() || p[end] == '/');
      // Tries each end point k, widening one character at a time until a character cannot be taken
      // or the text ends.
      for (size_t k = ti;; ++k) {
        // A trailing "**" matches only if every remaining character can be taken, which the check
        // at the bottom of the loop enforces.
        if (whole && end == p.size()) {
          if (k == t.size()) return true;
        } else if (whole) {
          if ((k == ti || t[k - 1] == '/') && match(end + 1, k)) return true;
        } else if (match(end, k)) {
          return true;
        }
        if (k == t.size() || !takes(k, whole)) return false;
      }
    }
    // Text is used up but pattern remains. A trailing star was already handled above, so this is
    // no match.
    if (ti == t.size()) return false;
    if (p[pi] == '?') return takes(ti, false) && match(pi + 1, ti + 1);
    if (p[pi] == '[') {
      size_t j = pi + 1;
      // '!' negates, and a ']' directly after "[" or "[!" is a member, not the closing bracket.
      bool negated = j < p.size() && p[j] == '!';
      if (negated) ++j;
      bool hit = false;
      for (bool first = true; j < p.size(); first = false) {
        if (p[j] == ']' && !first) {
          // A class obeys the same separator and leading-dot rules as '?'.
          if (!takes(ti, false) || hit == negated) return false;
          return match(j + 1, ti + 1);
        }
        char lo = p[j], hi = p[j];
        // "a-z" is a range, but a '-' followed by ']' is taken as a literal member.
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
          hi = p[j + 2];
          j += 3;
        } else {
          ++j;
        }
        // When case is ignored, the text character is tested as is, lowered and raised. Otherwise
        // only the character itself is tested.
        for (char c : {t[ti], lower(t[ti]), static_cast<char>(std::toupper(t[ti]))}) {
          if (c != t[ti] && !o.case_insensitive) continue;
          hit = hit || (c >= lo && c <= hi);
        }
      }
      // An unclosed class stands for its "[".
    }
    // Literal comparison. A '[' whose class never closes lands here too, which is how "/[x"
    // matches "/[x".
    return same(t[ti], p[pi]) && match(pi + 1, ti + 1);
  }
};

TEST(Glob, AgreesWithBacktrackingOnRandomShortInputs) {
  // The fixed seed makes every run try the same 200000 cases, so a failure reproduces.
  std::mt19937 random(12);
  // Small alphabets rich in metacharacters make both matches and misses common.
  const std::string pattern_letters = "ab.A/*?[]!-";
  const std::string text_letters = "abB./-]";
  auto word = [&](const std::string& letters, size_t max) {
    std::string w(random() % (max + 1), ' ');
    for (char& c : w) c = letters[random() % letters.size()];
    return w;
  };
  int matched = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string pattern = word(pattern_letters, 8);
    std::string text = word(text_letters, 9);
    // The low three bits of round cycle through all eight option combinations.
    GlobOptions options{(round & 1) != 0, (round & 2) != 0, (round & 4) != 0};
    bool expected = Reference{pattern, text, options}.match(0, 0);
    matched += expected;
    ASSERT_EQ(GlobPattern(pattern).matches(text, options), expected)
        << "pattern " << pattern << " text " << text << " options " << options.case_insensitive
        << options.literal_separator << options.literal_leading_dot;
  }
  EXPECT_GT(matched, 2000);  // the inputs reach both answers
}

// Matching needs memory for the pattern, not for pattern length times text length: a 16 MiB
// text is matched with 16 MiB of address space to spare beyond what the process holds.
TEST(Glob, LongTextsInBoundedMemory) {
  // The text is about 16 MiB of 'a' (16 << 20 bytes) between a URL prefix and "/x.b".
  const std::string text = "https://example.com/" + std::string(16 << 20, 'a') + "/x.b";
  struct Case {
    std::string pattern;
    GlobOptions options;
    bool expected;
  };
  const std::vector<Case> cases{
      {"https://*", {}, true},
      {"mailto:*", {}, false},
      {"*a*a*/x.b", {}, true},
      {"*a*a*/x.c", {}, false},
      {"https://*/**/*.b", kPathScopeOptions, true},
      {"**", kPathScopeOptions, true},
      {"https://[e]xample.com/*a?b", kPathScopeOptions, false},
  };
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The pattern is compiled before the limit is set, so its memory is already part of the
    // measured size.
    const GlobPattern pattern(c.pattern);
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    // The first field of /proc/self/statm is the total virtual size in pages.
    ASSERT_EQ(std::fscanf(statm, "%ld", &pages), 1);
    std::fclose(statm);
    rlimit limit = saved;
    // The limit is the current address space plus 16 MiB. Any allocation proportional to pattern
    // times text length would exceed it and throw bad_alloc.
    limit.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (16 << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    bool result = false;
    bool out_of_memory = false;
    try {
      result = pattern.matches(text, c.options);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    // The saved limit is restored before the expectations run, so gtest's own allocations are not
    // capped.
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_FALSE(out_of_memory);
    EXPECT_EQ(result, c.expected);
  }
}

// root is canonical, so the paths built with at() compare equal to what allowed_form and the scope
// patterns produce.
class PathScopeTest : public ::testing::Test {
 protected:
  acl_test::TempDir dir;
  std::string root = PathScope::canonical_form(dir.path()).value();
  std::string at(const std::string& relative) const { return root + "/" + relative; }
};

TEST_F(PathScopeTest, JudgesLinksByTargetAndPathsByCanonicalForm) {
  dir.write("Music/Live/take1.flac", "a");
  dir.write(".hidden/take2.flac", "b");
  dir.write("Music/.cache/take3.flac", "c");
  dir.link("Music/to-hidden.flac", at(".hidden/take2.flac"));
  dir.link("Music/.cache/to-live.flac", "../Live/take1.flac");
  dir.link("Music/dangling-plain.flac", at("Music/gone.flac"));
  dir.link("Music/dangling-hidden.flac", "../.gone/x.flac");
  dir.link("Music/loop", "loop");
  // With only "**", a path is refused solely for a dot component in its canonical target or form.
  PathScope scope({"**"});
  // A link is judged by its target and a plain path by its canonical form, so a dangling link is
  // judged by the path it names. The self-linked "loop" cannot be resolved and is refused. Missing
  // files are judged by name.
  const std::vector<std::pair<std::string, bool>> cases{
      {at("Music/Live/take1.flac"), true},
      {at("Music/.cache/take3.flac"), false},
      {at("Music/to-hidden.flac"), false},
      {at("Music/.cache/to-live.flac"), true},
      {at("Music/Live/../Live/take1.flac"), true},
      {at("Music//Live/./take1.flac"), true},
      {at("Music/Live/../.cache/take3.flac"), false},
      {at("Music/dangling-plain.flac"), true},
      {at("Music/dangling-hidden.flac"), false},
      {at("Music/loop"), false},
      {at("Music/not-there.flac"), true},
      {at("Music/.not-there.flac"), false},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(scope.is_allowed(path), expected);
  }
  // allowed_form returns the canonical target that was judged, not the link's own path.
  EXPECT_EQ(scope.allowed_form(at("Music/.cache/to-live.flac")), at("Music/Live/take1.flac"));
}

TEST_F(PathScopeTest, ForbiddenPatternsWin) {
  dir.write("Music/secret.flac", "a");
  dir.write("Music/open.flac", "b");
  // The forbidden pattern refuses a path even though "**" allows it.
  PathScope scope({"**"}, {"**/secret*"});
  EXPECT_FALSE(scope.is_allowed(at("Music/secret.flac")));
  EXPECT_TRUE(scope.is_allowed(at("Music/open.flac")));
}

TEST_F(PathScopeTest, AllowFileAddsExactAndCanonicalPatterns) {
  // The name holds '[', ']', '*', '?' and a space, so only an escaped pattern can match this file
  // and nothing else.
  std::string chosen = dir.write(".music/[Live] *take?.flac", "a");
  dir.write(".music/other.flac", "b");
  dir.write(".music/Live take1.flac", "c");
  dir.mkdir(".real");
  dir.write(".real/.song.flac", "d");
  dir.link("via", ".real");
  PathScope scope;  // the file-system plugin's scope: empty at start
  EXPECT_FALSE(scope.is_allowed(chosen));

  ASSERT_TRUE(scope.allow_file(chosen).ok());
  EXPECT_TRUE(scope.is_allowed(chosen));
  EXPECT_FALSE(scope.is_allowed(at(".music/other.flac")));
  EXPECT_FALSE(scope.is_allowed(at(".music/Live take1.flac")));
  EXPECT_EQ(scope.allowed_patterns().size(), 1u);

  // A path through the link "via" adds two escaped patterns: one for the path as given and one for
  // its canonical form, in that order after the first file's.
  ASSERT_TRUE(scope.allow_file(at("via/.song.flac")).ok());
  EXPECT_EQ(scope.allowed_patterns(),
            (std::vector<std::string>{GlobPattern::escape(chosen),
                                      GlobPattern::escape(at("via/.song.flac")),
                                      GlobPattern::escape(at(".real/.song.flac"))}));
  EXPECT_TRUE(scope.is_allowed(at("via/.song.flac")));
  EXPECT_TRUE(scope.is_allowed(at(".real/.song.flac")));

  // A save target that does not exist yet: the canonical form of its existing leading part.
  EXPECT_EQ(PathScope::canonical_form(at("via/new/take.flac")).value(), at(".real/new/take.flac"));
  // Allowing a target that does not exist yet succeeds, and it also goes through the link.
  ASSERT_TRUE(scope.allow_file(at("via/new/take.flac")).ok());
  EXPECT_TRUE(scope.is_allowed(at("via/new/take.flac")));
}

TEST_F(PathScopeTest, AllowDirectoryRecursiveOrNot) {
  dir.write(".dropped/a.flac", "a");
  dir.write(".dropped/sub/b.flac", "b");
  dir.write(".dropped/.cache/c.flac", "c");
  dir.write(".dropped/sub/.d.flac", "d");
  dir.write(".flat/e.flac", "e");
  dir.write(".flat/sub/f.flac", "f");
  PathScope scope;
  // A recursive directory allows itself and every descendant, except dot-leading entries within
  // it.
  ASSERT_TRUE(scope.allow_directory(at(".dropped"), true).ok());
  // A non-recursive directory, even given with a trailing slash, allows its direct children, a
  // subfolder included, but nothing deeper.
  ASSERT_TRUE(scope.allow_directory(at(".flat") + "/", false).ok());
  const std::vector<std::pair<std::string, bool>> cases{
      {at(".dropped"), true},
      {at(".dropped/a.flac"), true},
      {at(".dropped/sub/b.flac"), true},
      {at(".dropped/.cache/c.flac"), false},
      {at(".dropped/sub/.d.flac"), false},
      {at(".flat/e.flac"), true},
      {at(".flat/sub"), true},
      {at(".flat/sub/f.flac"), false},
      {at(".dropped2/a.flac"), false},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(scope.is_allowed(path), expected);
  }
}

TEST_F(PathScopeTest, PathThatCannotBeResolvedIsNotAdded) {
  dir.link("loop", "loop");
  PathScope scope;
  // The resolution error is returned and the scope keeps no partial patterns.
  auto added = scope.allow_file(at("loop/take.flac"));
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(),
            "Failed to resolve " + at("loop/take.flac") + ": Too many levels of symbolic links");
  EXPECT_TRUE(scope.allowed_patterns().empty());
}

}  // namespace
