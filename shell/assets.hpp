#pragma once

// The embedded asset set: the page's files, Brotli-compressed in the program image, with the
// content-security-policy hash sources of its scripts. The tables are generated at build time
// by tools/asset_packer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class CspHashKind { kScript, kStyle };

struct CspHash {
  CspHashKind kind;
  std::string_view source;  // exactly as it goes into a policy: "'sha256-...'"
};

struct AssetEntry {
  std::string_view path;               // begins with "/"
  std::span<const std::uint8_t> data;  // the stored Brotli stream
};

struct PageHashes {
  std::string_view path;
  std::span<const CspHash> hashes;
};

// A sorted constant table of entries: looked up by binary search over the paths, so it needs
// no set-up at start. Generated tables are sorted by path (byte order) and free of duplicates.
struct AssetDescriptor {
  std::span<const AssetEntry> assets;  // sorted by path
  std::span<const CspHash> script_hashes;
  std::span<const PageHashes> page_hashes;  // sorted by path
};

// The asset-set interface of the application context.
class AssetSet {
 public:
  virtual ~AssetSet() = default;
  virtual void setup() {}
  // The decompressed file, or nullopt when the path is absent or its stream is broken.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every entry in table order (by path), with its stored (compressed) bytes.
  virtual void iterate(const std::function<void(const AssetEntry&)>& visit) const = 0;
  // The set's script hashes followed by the page's own hash items.
  virtual std::vector<CspHash> csp_hashes(std::string_view html_path) const = 0;
};

class EmbeddedAssets final : public AssetSet {
 public:
  explicit EmbeddedAssets(AssetDescriptor descriptor) : d_(descriptor) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  void iterate(const std::function<void(const AssetEntry&)>& visit) const override;
  std::vector<CspHash> csp_hashes(std::string_view html_path) const override;

  // The stored entry of a path (exact match), or nullptr.
  const AssetEntry* find(std::string_view key) const;
  // The page hash entry of a path (exact match), or nullptr.
  const PageHashes* find_page(std::string_view key) const;

 private:
  AssetDescriptor d_;
};

// Decompresses a whole Brotli stream through 4096-byte buffers; nullopt when it is broken.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

// How the app scheme answers one path: the asset found, its key, its media type and, for an
// HTML page, the response's policy text.
struct AppAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
  std::optional<std::string> csp;
};

// Policy inputs for serving HTML.
struct CspSettings {
  std::string policy;                          // the configured policy; empty: none
  std::vector<std::string> frozen_directives;  // directives the shell must not modify
};

// Resolves a request path of the app scheme through the fallbacks, gets the file and, for
// HTML, extends the policy. nullopt only when even "/index.html" is missing.
std::optional<AppAsset> resolve_app_asset(const AssetSet& assets, std::string_view request_path,
                                          const CspSettings& csp);

// The media type of a file from its path's extension and, where that says nothing, its bytes.
std::string mime_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

// Extends `policy` for an HTML page: replaces nonce placeholders in `html` with fresh nonces and
// adds "'self'", the nonces and the hashes to script-src and style-src.
std::string extend_csp(std::string_view policy, std::string& html,
                       const std::vector<CspHash>& hashes,
                       const std::vector<std::string>& frozen_directives);

}  // namespace shell
