/*
 * Serves the embedded page assets. Asset and page-hash tables are searched by path with binary
 * search, and asset bodies are stored Brotli-compressed and decompressed on each `get`.
 * resolve_app_asset maps a request path to a key, trying fallbacks ending in the index page, and
 * picks a MIME type from content magic and extension. For HTML it fills nonce placeholders and
 * builds the response policy from the configured one plus global and per-page hashes. Nonces are
 * drawn anew per request, so the same HTML asset yields different bytes and policy each time.
 */
#include "shell/assets.hpp"

#include "shell/local_file.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>

namespace shell {

namespace {

// `table` must be sorted ascending by `path` in byte order, or lower_bound can miss a present key.
template <class T>
const T* find_sorted(std::span<const T> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const T& entry, std::string_view k) { return entry.path < k; });
  if (it == table.end() || it->path != key) return nullptr;
  return &*it;
}

// Only `text` is lowered, ASCII only; `suffix` must already be lowercase. "LOGO.PNG" matches
// ".png".
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

// Runs of whitespace separate words and empty words are dropped: "a  b " gives {"a", "b"}.
std::vector<std::string> split_ws(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t b = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > b) parts.emplace_back(text.substr(b, i - b));
  }
  return parts;
}

std::string fresh_nonce() {
  // Each thread seeds its own engine once. Two 64-bit draws become 32 hex digits, which with the
  // terminator fill the 33-byte buffer.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uint64_t a = engine(), b = engine();
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return buf;
}

// Replaces every occurrence of `placeholder` with its own fresh nonce; returns the nonces.
std::vector<std::string> replace_nonces(std::string& html, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t pos = 0;
  while ((pos = html.find(placeholder, pos)) != std::string::npos) {
    std::string nonce = fresh_nonce();
    html.replace(pos, placeholder.size(), nonce);
    // The search resumes after the inserted nonce, so nonce text is never rescanned. Each
    // occurrence gets a different nonce.
    pos += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

}  // namespace

// The placeholders a page may carry where the shell should put a fresh nonce.
constexpr std::string_view kScriptNoncePlaceholder = "__SHELL_SCRIPT_NONCE__";
constexpr std::string_view kStyleNoncePlaceholder = "__SHELL_STYLE_NONCE__";

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  constexpr std::size_t kBuffer = 4096;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The compressed size is only an initial capacity; output grows as needed.
  out.reserve(stream.size());
  std::array<std::uint8_t, kBuffer> in_buf;
  std::array<std::uint8_t, kBuffer> out_buf;
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      // Input is used up while the decoder still wants more. The result stays NEEDS_MORE_INPUT, so
      // the stream counts as broken.
      if (consumed == stream.size()) break;  // truncated stream
      std::size_t n = std::min(kBuffer, stream.size() - consumed);
      std::memcpy(in_buf.data(), stream.data() + consumed, n);
      consumed += n;
      // Input is refilled only when the decoder asks for it. When it stops for lack of output
      // space, the leftover `avail_in`/`next_in` carry into the next round.
      avail_in = n;
      next_in = in_buf.data();
    }
    std::size_t avail_out = kBuffer;
    std::uint8_t* next_out = out_buf.data();
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Each round appends what the decoder wrote, at most 4096 bytes.
    out.insert(out.end(), out_buf.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream count as a broken stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || consumed != stream.size()) {
    return std::nullopt;
  }
  return out;
}

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  // The asset table must be sorted by path for find_sorted.
  return find_sorted(d_.assets, key);
}

const PageHashes* EmbeddedAssets::find_page(std::string_view key) const {
  return find_sorted(d_.page_hashes, key);
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  // A broken stream gives nothing, exactly like a missing key, so resolve_app_asset skips it as
  // absent.
  return brotli_decompress(entry->data);
}

void EmbeddedAssets::iterate(const std::function<void(const AssetEntry&)>& visit) const {
  for (const AssetEntry& entry : d_.assets) visit(entry);
}

std::vector<CspHash> EmbeddedAssets::csp_hashes(std::string_view html_path) const {
  // Hashes for every page come first, then the page's own.
  std::vector<CspHash> hashes(d_.script_hashes.begin(), d_.script_hashes.end());
  if (const PageHashes* page = find_page(html_path)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

std::string mime_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  auto starts = [&](std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
  };
  // Content first where it contradicts a name (a PNG image called favicon.ico).
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"},  {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
      {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},
      {".flac", "audio/flac"},       {".ogg", "audio/ogg"},
  };
  // Extensions are tried in table order, ignoring case; the first match wins.
  for (const auto& [ext, type] : kByExtension) {
    if (ends_with_ci(path, ext)) return std::string(type);
  }
  // Content magic decides only for names with no known extension, such as "logo".
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  if (starts("wOF2")) return "font/woff2";
  if (starts("wOFF")) return "font/woff";
  // The prefixes compare case-sensitively, so only these spellings count as HTML.
  if (starts("<!DOCTYPE html") || starts("<!doctype html") || starts("<html")) return "text/html";
  if (starts("<svg") || starts("<?xml")) return "image/svg+xml";
  return "application/octet-stream";
}

std::string extend_csp(std::string_view policy, std::string& html,
                       const std::vector<CspHash>& hashes,
                       const std::vector<std::string>& frozen_directives) {
  // Directives as name + sources, in their order.
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  std::size_t start = 0;
  // `<=` also visits the empty segment after a trailing ';'; split_ws yields no words for it, so
  // nothing is added. "default-src 'self'; img-src *;" gives two directives.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::vector<std::string> words = split_ws(policy.substr(start, end - start));
    if (!words.empty()) {
      std::string name = words.front();
      words.erase(words.begin());
      directives.emplace_back(std::move(name), std::move(words));
    }
    start = end + 1;
  }

  auto extend = [&](std::string_view directive, std::string_view placeholder, CspHashKind kind) {
    // A frozen directive is left unchanged, and its placeholders stay in the HTML unreplaced.
    if (std::find(frozen_directives.begin(), frozen_directives.end(), directive) !=
        frozen_directives.end()) {
      return;
    }
    std::vector<std::string> nonces = replace_nonces(html, placeholder);
    std::vector<std::string> sources;
    for (const std::string& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
    for (const CspHash& hash : hashes) {
      if (hash.kind == kind) sources.emplace_back(hash.source);
    }
    // With no placeholder and no matching hash, the directive is neither added nor changed.
    if (sources.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const auto& d) { return d.first == directive; });
    if (it == directives.end()) {
      // A missing directive is appended after the configured ones.
      directives.emplace_back(std::string(directive), std::vector<std::string>{});
      it = std::prev(directives.end());
    }
    auto& list = it->second;
    // 'self' is added once, so listing nonces and hashes does not block same-origin files under
    // that directive.
    if (std::find(list.begin(), list.end(), "'self'") == list.end()) list.push_back("'self'");
    list.insert(list.end(), sources.begin(), sources.end());
  };
  // Example: policy "default-src 'self'" with one script placeholder and no hashes gives
  // "default-src 'self'; script-src 'self' 'nonce-<32 hex digits>';".
  extend("script-src", kScriptNoncePlaceholder, CspHashKind::kScript);
  extend("style-src", kStyleNoncePlaceholder, CspHashKind::kStyle);

  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const std::string& source : sources) out += " " + source;
  }
  // A policy with no directives stays empty, with no lone ';'.
  if (!out.empty()) out += ";";
  return out;
}

std::optional<AppAsset> resolve_app_asset(const AssetSet& assets, std::string_view request_path,
                                          const CspSettings& csp) {
  std::string_view raw = request_path;
  // One trailing slash is dropped: "/docs/" becomes "/docs".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.empty()) {
    // A request for "/" or "" serves index.html.
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  std::string key = "/" + path;

  // "/docs" tries "/docs", "/docs.html", "/docs/index.html" and finally "/index.html", so an
  // unknown path gets the index page.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    std::optional<std::vector<std::uint8_t>> bytes = assets.get(candidate);
    if (!bytes) continue;
    AppAsset asset;
    asset.key = candidate;
    // The type comes from the matched key, not the request path: "/docs" served as "/docs.html" is
    // text/html.
    asset.mime_type = mime_type_for(candidate, *bytes);
    if (candidate.ends_with(".html")) {
      std::string html(bytes->begin(), bytes->end());
      // With no configured policy, no header is made and placeholders stay in the page.
      if (!csp.policy.empty()) {
        asset.csp =
            extend_csp(csp.policy, html, assets.csp_hashes(candidate), csp.frozen_directives);
      }
      // The body carries the page with its placeholders replaced by the nonces named in the
      // policy.
      asset.bytes.assign(html.begin(), html.end());
    } else {
      asset.bytes = std::move(*bytes);
    }
    return asset;
  }
  return std::nullopt;
}

}  // namespace shell
