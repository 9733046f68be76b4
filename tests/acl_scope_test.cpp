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
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.text, kPathScopeOptions), c.expected);
  }
}

TEST(Glob, DefaultOptionsForLabelsAndUrls) {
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
  const GlobPattern exact(GlobPattern::escape(literal));
  EXPECT_TRUE(exact.matches(literal, kPathScopeOptions));
  EXPECT_TRUE(exact.matches("/music/.CACHE/[TAKE]*1?.flac", kPathScopeOptions));
  EXPECT_FALSE(exact.matches("/Music/.cache/t*1?.flac", kPathScopeOptions));
  EXPECT_FALSE(exact.matches("/Music/.cache/[take]x1y.flac", kPathScopeOptions));
}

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
  PathScope scope({"**"});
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
  EXPECT_EQ(scope.allowed_form(at("Music/.cache/to-live.flac")), at("Music/Live/take1.flac"));
}

TEST_F(PathScopeTest, ForbiddenPatternsWin) {
  dir.write("Music/secret.flac", "a");
  dir.write("Music/open.flac", "b");
  PathScope scope({"**"}, {"**/secret*"});
  EXPECT_FALSE(scope.is_allowed(at("Music/secret.flac")));
  EXPECT_TRUE(scope.is_allowed(at("Music/open.flac")));
}

TEST_F(PathScopeTest, AllowFileAddsExactAndCanonicalPatterns) {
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

  ASSERT_TRUE(scope.allow_file(at("via/.song.flac")).ok());
  EXPECT_EQ(scope.allowed_patterns(),
            (std::vector<std::string>{GlobPattern::escape(chosen),
                                      GlobPattern::escape(at("via/.song.flac")),
                                      GlobPattern::escape(at(".real/.song.flac"))}));
  EXPECT_TRUE(scope.is_allowed(at("via/.song.flac")));
  EXPECT_TRUE(scope.is_allowed(at(".real/.song.flac")));

  // A save target that does not exist yet: the canonical form of its existing leading part.
  EXPECT_EQ(PathScope::canonical_form(at("via/new/take.flac")).value(), at(".real/new/take.flac"));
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
  ASSERT_TRUE(scope.allow_directory(at(".dropped"), true).ok());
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
  auto added = scope.allow_file(at("loop/take.flac"));
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(),
            "Failed to resolve " + at("loop/take.flac") + ": Too many levels of symbolic links");
  EXPECT_TRUE(scope.allowed_patterns().empty());
}

}  // namespace
