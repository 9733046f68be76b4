/*
 * Tests how file URIs, such as those of dropped files, are turned into local paths. A URI counts
 * as local only with an empty host or "localhost" in any case, and its path is percent-decoded.
 * The list form keeps the local paths in order and drops every other URI.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/file_uri.hpp"

namespace {

// A dropped URI is a local file only when its host names this machine.
TEST(FileUri, OnlyFilesOfThisMachineAreLocal) {
  // "file:/music/..." with no authority at all is accepted; a loopback address, a port, a
  // lookalike host, an encoded slash, another scheme and a relative name are not.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"file:///etc/hostname", "/etc/hostname"},
      {"file://localhost/etc/hostname", "/etc/hostname"},
      {"file://LocalHost/music/a%20b.wav", "/music/a b.wav"},
      {"file:/music/take.wav", "/music/take.wav"},
      {"file://otherhost/etc/hostname", std::nullopt},
      {"file://evil.example/music/take.wav", std::nullopt},
      {"file://127.0.0.1/etc/hostname", std::nullopt},
      {"file://localhost.evil.example/a", std::nullopt},
      {"file://otherhost:80/a", std::nullopt},
      {"file:///a%2Fb", std::nullopt},
      {"http://localhost/a", std::nullopt},
      {"music/take.wav", std::nullopt},
  };
  for (const auto& [uri, path] : cases) {
    EXPECT_EQ(shell::local_path_of_file_uri(uri), path) << uri;
  }
  EXPECT_EQ(shell::local_paths_of_uris({"file://otherhost/etc/hostname", "file:///a.wav",
                                        "https://example.com/", "file://localhost/b.wav"}),
            (std::vector<std::string>{"/a.wav", "/b.wav"}));
}

}  // namespace
