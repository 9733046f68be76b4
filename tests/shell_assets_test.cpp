// The embedded asset set, packed by tools/asset_packer from tests/fixtures/page (and the
// program's own page).

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "shell/assets.hpp"

// Checks the embedded asset set built from packed descriptors: each path decompresses to the bytes
// of its fixture file, identical files share one compressed stream, and each page gets its script
// hashes. It also covers resolve_app_asset's fallback to the page shell and the policy it attaches
// to HTML, extend_csp's handling of nonces and hashes, brotli_decompress on broken input and
// mime_type_for. fixture_file reads the unpacked originals from FIXTURE_PAGE_DIR, and
// sha256_source builds the quoted hash source that the expected policies are made of.
shell::AssetDescriptor fixture_page_assets();
shell::AssetDescriptor marvoquelin_page_assets();

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fixture_file(const std::string& relative) {
  // A missing file yields empty bytes rather than an error, so the comparison that uses it fails
  // instead.
  std::ifstream in(std::string(FIXTURE_PAGE_DIR) + "/" + relative, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sha256_source(const Bytes& bytes) {
  // GLib returns the digest as 64 hex characters; each pair is parsed back to a byte so that the
  // raw 32 bytes can be base64-encoded.
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
  std::uint8_t digest[32];
  for (int i = 0; i < 32; ++i) {
    digest[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  }
  g_free(hex);
  gchar* b64 = g_base64_encode(digest, sizeof digest);
  std::string source = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return source;
}

// The policy has no script-src, so the expected answers show script-src appended.
constexpr const char* kPolicy = "default-src 'self' 'unsafe-inline' data:;";

class AssetsTest : public ::testing::Test {
 protected:
  shell::EmbeddedAssets assets{fixture_page_assets()};
};

TEST_F(AssetsTest, EveryFileDecompressesToItsBytesAndIdenticalFilesShareAStream) {
  std::vector<std::string> paths;
  std::set<const std::uint8_t*> streams;
  // iterate is expected to visit paths in sorted order; data.data() points to an entry's
  // compressed stream, so distinct pointers count distinct streams.
  assets.iterate([&](const shell::AssetEntry& entry) {
    paths.emplace_back(entry.path);
    streams.insert(entry.data.data());
  });
  const std::vector<std::string> expected = {"/assets/chunk-IjKl9012.js",
                                             "/assets/img/logo.png",
                                             "/assets/logo-MnOp3456.png",
                                             "/assets/main-AbCd1234.js",
                                             "/assets/style-EfGh5678.css",
                                             "/guide/index.html",
                                             "/index.html",
                                             "/vite.svg"};
  EXPECT_EQ(paths, expected);
  // Eight paths, seven streams.
  EXPECT_EQ(streams.size(), expected.size() - 1);  // the two logo paths share one stream

  for (const std::string& path : expected) {
    auto bytes = assets.get(path);
    ASSERT_TRUE(bytes) << path;
    // substr(1) drops the leading slash to get the path inside the fixture directory.
    EXPECT_EQ(*bytes, fixture_file(path.substr(1))) << path;
  }
  EXPECT_EQ(assets.find("/assets/img/logo.png")->data.data(),
            assets.find("/assets/logo-MnOp3456.png")->data.data());
  EXPECT_FALSE(assets.get("/missing.js"));
  EXPECT_FALSE(assets.get("index.html"));   // keys begin with "/"
  EXPECT_FALSE(assets.get("/INDEX.HTML"));  // exact bytes
  EXPECT_FALSE(assets.get("/index.htm"));
}

TEST_F(AssetsTest, ScriptHashesCoverEveryScriptFileAndPagesAddTheirInlineScripts) {
  // The script that index.html loads comes first, though its path sorts after the chunk's.
  const std::vector<std::string> scripts = {
      sha256_source(fixture_file("assets/main-AbCd1234.js")),
      sha256_source(fixture_file("assets/chunk-IjKl9012.js"))};
  auto sources = [](const std::vector<shell::CspHash>& hashes) {
    std::vector<std::string> out;
    for (const auto& h : hashes) {
      EXPECT_EQ(h.kind, shell::CspHashKind::kScript);
      out.emplace_back(h.source);
    }
    return out;
  };
  EXPECT_EQ(sources(assets.csp_hashes("/index.html")), scripts);
  // An unknown path still gets the hashes of every script file.
  EXPECT_EQ(sources(assets.csp_hashes("/nowhere.html")), scripts);

  std::string inline_script = "document.title = \"guide\";";
  std::vector<std::string> guide = scripts;
  // The guide page's inline script hash comes after the file hashes.
  guide.push_back(sha256_source(Bytes(inline_script.begin(), inline_script.end())));
  EXPECT_EQ(sources(assets.csp_hashes("/guide/index.html")), guide);

  // The page hash table: an entry per HTML page, nothing for any other path.
  ASSERT_NE(assets.find_page("/index.html"), nullptr);
  // index.html has no inline script, so its page entry is empty while csp_hashes still lists the
  // script files.
  EXPECT_TRUE(assets.find_page("/index.html")->hashes.empty());
  EXPECT_EQ(assets.find_page("/assets/main-AbCd1234.js"), nullptr);
  // find_page takes the key exactly; a trailing slash is not stripped as it is in
  // resolve_app_asset.
  EXPECT_EQ(assets.find_page("/index.html/"), nullptr);
  // Each source is 53 characters: "'sha256-" (8), 44 base64 characters for 32 bytes, and the
  // closing quote.
  for (const auto& s : scripts) EXPECT_EQ(s.size(), 8u + 44u + 1u);
}

TEST_F(AssetsTest, AppSchemePathsFallBackToThePageShell) {
  struct Case {
    const char* request;
    const char* key;
  };
  // Percent escapes are decoded in either case, a trailing slash is dropped, a directory maps to
  // its index.html, and a name without extension gains ".html"; anything unresolved, including the
  // undecodable %FF, falls back to /index.html.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/index%2Ehtml", "/index.html"},
      {"/index%2ehtml", "/index.html"},
      {"/%69ndex.html", "/index.html"},
      {"/assets/main-AbCd1234.js", "/assets/main-AbCd1234.js"},
      {"/assets/main-AbCd1234.js/", "/assets/main-AbCd1234.js"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/guide/index", "/guide/index.html"},
      {"/missing", "/index.html"},
      {"/missing.png", "/index.html"},
      {"/assets/%FF.js", "/index.html"},
      {"//index.html", "/index.html"},
  };
  shell::CspSettings csp{kPolicy, {}};
  for (const Case& c : cases) {
    auto asset = shell::resolve_app_asset(assets, c.request, csp);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->key, c.key) << c.request;
    // Only HTML answers carry a policy.
    EXPECT_EQ(asset->csp.has_value(), std::string(c.key).ends_with(".html")) << c.request;
  }
}

TEST_F(AssetsTest, HtmlAnswersCarryThePolicyWithTheScriptHashesAndOtherFilesNone) {
  shell::CspSettings csp{kPolicy, {}};
  auto page = shell::resolve_app_asset(assets, "/", csp);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_EQ(page->bytes, fixture_file("index.html"));
  // The base policy is followed by a script-src holding 'self' and the hashes in csp_hashes order.
  EXPECT_EQ(*page->csp, "default-src 'self' 'unsafe-inline' data:; script-src 'self' " +
                            sha256_source(fixture_file("assets/main-AbCd1234.js")) + " " +
                            sha256_source(fixture_file("assets/chunk-IjKl9012.js")) + ";");

  auto style = shell::resolve_app_asset(assets, "/assets/style-EfGh5678.css", csp);
  ASSERT_TRUE(style);
  EXPECT_EQ(style->mime_type, "text/css");
  EXPECT_FALSE(style->csp);

  // Default settings hold no policy, so even the page shell gets none.
  auto no_policy = shell::resolve_app_asset(assets, "/", shell::CspSettings{});
  EXPECT_FALSE(no_policy->csp);
}

// The program's own page: the hashes of its script bundle (the script that index.html loads),
// then of the dialog chunk, then of the event chunk.
TEST(PageAssets, ScriptHashesComeAsBundleDialogChunkEventChunk) {
  shell::EmbeddedAssets page{marvoquelin_page_assets()};
  auto html_bytes = page.get("/index.html");
  ASSERT_TRUE(html_bytes);
  const std::string html(html_bytes->begin(), html_bytes->end());
  const std::size_t src = html.find("<script type=\"module\" crossorigin src=\"");
  ASSERT_NE(src, std::string::npos) << html;
  // from is just past the opening quote of the src value; the bundle path runs up to the closing
  // quote.
  const std::size_t from = html.find('"', html.find("src=", src)) + 1;
  const std::string bundle = html.substr(from, html.find('"', from) - from);
  std::string dialog, event;
  // If several files matched a prefix, the last one visited would win.
  page.iterate([&](const shell::AssetEntry& entry) {
    const std::string path(entry.path);
    if (path.starts_with("/assets/dialog-") && path.ends_with(".js")) dialog = path;
    if (path.starts_with("/assets/event-") && path.ends_with(".js")) event = path;
  });
  std::vector<std::string> expected;
  for (const std::string& path : {bundle, dialog, event}) {
    SCOPED_TRACE(path);
    auto bytes = page.get(path);
    ASSERT_TRUE(bytes);
    expected.push_back(sha256_source(*bytes));
  }
  std::vector<std::string> sources;
  for (const auto& hash : page.csp_hashes("/index.html")) sources.emplace_back(hash.source);
  EXPECT_EQ(sources, expected);
}

TEST(ExtendCsp, NoncesSelfAndHashesGoIntoTheirDirectives) {
  const std::vector<shell::CspHash> hashes = {{shell::CspHashKind::kScript, "'sha256-A='"},
                                              {shell::CspHashKind::kStyle, "'sha256-S='"}};
  std::string html =
      "<script nonce=\"__SHELL_SCRIPT_NONCE__\"></script><script "
      "nonce=\"__SHELL_SCRIPT_NONCE__\"></script><style nonce=\"__SHELL_STYLE_NONCE__\">";
  // extend_csp rewrites html in place, replacing each placeholder with a fresh nonce, and extends
  // the existing script-src rather than adding a second one.
  std::string policy = shell::extend_csp("default-src 'self'; script-src blob:", html, hashes, {});

  // Every placeholder got its own nonce, and the policy names each of them.
  std::vector<std::string> nonces;
  for (std::size_t pos = 0; (pos = html.find("nonce=\"", pos)) != std::string::npos;) {
    // 7 is the length of nonce=" so pos lands on the nonce's first character.
    pos += 7;
    nonces.push_back(html.substr(pos, html.find('"', pos) - pos));
  }
  ASSERT_EQ(nonces.size(), 3u);
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_EQ(html.find("__SHELL_"), std::string::npos);
  // Directives the page needs but the policy lacks, here style-src, are created with 'self'.
  EXPECT_EQ(policy, "default-src 'self'; script-src blob: 'self' 'nonce-" + nonces[0] +
                        "' 'nonce-" + nonces[1] + "' 'sha256-A='; style-src 'self' 'nonce-" +
                        nonces[2] + "' 'sha256-S=';");
}

TEST(ExtendCsp, LeavesFrozenAndUnneededDirectivesAlone) {
  std::string html = "<script nonce=\"__SHELL_SCRIPT_NONCE__\"></script>";
  const std::vector<shell::CspHash> script = {{shell::CspHashKind::kScript, "'sha256-A='"}};
  // A directive listed as frozen is left unchanged and its placeholders stay in the HTML.
  EXPECT_EQ(shell::extend_csp("default-src 'self';", html, script, {"script-src"}),
            "default-src 'self';");
  EXPECT_NE(html.find("__SHELL_SCRIPT_NONCE__"), std::string::npos);

  std::string plain = "<p>";
  // With no nonces or hashes only the closing semicolon is added.
  EXPECT_EQ(shell::extend_csp("default-src data:", plain, {}, {}), "default-src data:;");
  // 'self' is already present, so only the hash is appended.
  EXPECT_EQ(shell::extend_csp("script-src 'self' x:", plain, script, {}),
            "script-src 'self' x: 'sha256-A=';");
}

TEST(BrotliDecompress, BrokenAndTruncatedStreamsYieldNothing) {
  shell::EmbeddedAssets assets{fixture_page_assets()};
  // data is the compressed stream, not the decoded file.
  auto stream = assets.find("/assets/main-AbCd1234.js")->data;
  std::vector<std::uint8_t> bytes(stream.begin(), stream.end());
  EXPECT_TRUE(shell::brotli_decompress(bytes));
  // Dropping two bytes or adding one makes the stream fail, so it must end exactly where the input
  // ends.
  EXPECT_FALSE(shell::brotli_decompress(std::span(bytes).first(bytes.size() - 2)));
  auto trailing = bytes;
  trailing.push_back(0);
  EXPECT_FALSE(shell::brotli_decompress(trailing));
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(shell::brotli_decompress(garbage));
}

TEST(BrotliDecompress, ABrokenStreamCountsAsAbsentAndFallsBack) {
  shell::EmbeddedAssets real{fixture_page_assets()};
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  const shell::AssetEntry entries[] = {{"/broken.js", garbage},
                                       {"/index.html", real.find("/index.html")->data}};
  // A hand-made descriptor with one undecodable entry and a good page shell.
  shell::EmbeddedAssets assets{shell::AssetDescriptor{entries, {}, {}}};
  EXPECT_FALSE(assets.get("/broken.js"));
  // The broken entry counts as absent, so resolution falls back to /index.html.
  auto asset = shell::resolve_app_asset(assets, "/broken.js", {});
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->key, "/index.html");

  const shell::AssetEntry only_broken[] = {{"/index.html", garbage}};
  // When the fallback page itself cannot be decoded, resolution yields nothing.
  EXPECT_FALSE(shell::resolve_app_asset(shell::EmbeddedAssets{{only_broken, {}, {}}}, "/", {}));
}

TEST(MimeType, FromExtensionThenContent) {
  // The PNG signature, followed by one more byte.
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  const std::uint8_t none[] = {1, 2, 3};
  struct Case {
    const char* path;
    std::span<const std::uint8_t> bytes;
    const char* type;
  };
  // The extension decides first and case does not matter; .ico with PNG bytes reports image/png; a
  // name without extension is typed from its bytes, or octet-stream if they match nothing.
  const Case cases[] = {
      {"/a.html", none, "text/html"},
      {"/a.js", none, "text/javascript"},
      {"/a.CSS", none, "text/css"},
      {"/a.woff2", none, "font/woff2"},
      {"/a.woff", none, "font/woff"},
      {"/a.ttf", none, "font/ttf"},
      {"/a.svg", none, "image/svg+xml"},
      {"/img/favicon.ico", png, "image/png"},
      {"/a.ico", none, "image/vnd.microsoft.icon"},
      {"/blob", png, "image/png"},
      {"/blob", none, "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::mime_type_for(c.path, c.bytes), c.type) << c.path;
}

}  // namespace
