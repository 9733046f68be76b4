// Build-time asset packer: turns the page's build output folder into a C++ source file that
// holds every file as a Brotli stream (identical files share one stream), the CSP hash sources
// of the script files and of inline scripts in HTML pages, and the descriptor tables of
// shell/assets.hpp.
//
// Usage: asset_packer <page folder> <output .cpp> <function name>

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

bool read_file(const fs::path& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string sha256_source(const std::uint8_t* data, std::size_t size) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, data, static_cast<gssize>(size));
  std::uint8_t digest[32];
  gsize digest_len = sizeof digest;
  g_checksum_get_digest(sum, digest, &digest_len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, digest_len);
  std::string source = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return source;
}

bool compress(const Bytes& in, Bytes& out) {
  out.resize(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             in.size(), in.data(), &size, out.data())) {
    return false;
  }
  out.resize(size);
  return true;
}

// The contents of <script> elements without a src attribute, as the browser hashes them.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = lower.substr(pos, tag_end - pos);
    std::size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = tag.find(" src=") != std::string::npos ||
                   tag.find("\tsrc=") != std::string::npos ||
                   tag.find("\nsrc=") != std::string::npos;
    if (!has_src) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return scripts;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Writes bytes as a sequence of string literals of about 100 source characters each.
void write_bytes(std::ostream& out, const Bytes& bytes) {
  std::string line;
  for (std::uint8_t c : bytes) {
    if (c == '"' || c == '\\') {
      line += '\\';
      line += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      line += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      line += buf;
    }
    if (line.size() >= 100) {
      out << "    \"" << line << "\"\n";
      line.clear();
    }
  }
  out << "    \"" << line << "\"";
}

bool is_script(const std::string& key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: asset_packer <page folder> <output .cpp> <function name>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::string function_name = argv[3];
  std::error_code ec;
  if (!fs::is_regular_file(root / "index.html", ec)) {
    std::fprintf(stderr,
                 "asset_packer: %s has no index.html: build the page first "
                 "(cd web && npm ci && npm run build, or scripts/build.sh)\n",
                 root.c_str());
    return 1;
  }

  // Every regular file below the folder, keyed by "/"-prefixed path, sorted bytewise.
  std::map<std::string, Bytes> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string key = "/" + fs::relative(it->path(), root).generic_string();
    Bytes bytes;
    if (!read_file(it->path(), bytes)) {
      std::fprintf(stderr, "asset_packer: cannot read %s\n", it->path().c_str());
      return 1;
    }
    files.emplace(std::move(key), std::move(bytes));
  }
  if (ec) {
    std::fprintf(stderr, "asset_packer: cannot list %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }

  // One stream per distinct content.
  std::map<Bytes, std::size_t> stream_of_content;
  std::vector<Bytes> streams;
  std::map<std::string, std::size_t> stream_of_key;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  for (const auto& [key, bytes] : files) {
    auto found = stream_of_content.find(bytes);
    if (found == stream_of_content.end()) {
      Bytes stream;
      if (!compress(bytes, stream)) {
        std::fprintf(stderr, "asset_packer: cannot compress %s\n", key.c_str());
        return 1;
      }
      found = stream_of_content.emplace(bytes, streams.size()).first;
      streams.push_back(std::move(stream));
    }
    stream_of_key[key] = found->second;
    if (is_script(key)) script_hashes.push_back(sha256_source(bytes.data(), bytes.size()));
    if (key.ends_with(".html")) {
      auto& list = page_hashes[key];
      for (const std::string& script : inline_scripts(std::string(bytes.begin(), bytes.end()))) {
        list.push_back(
            sha256_source(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
      }
    }
  }

  std::ostringstream out;
  out << "// Generated by tools/asset_packer from the page's build output. Do not edit.\n"
         "#include <cstdint>\n\n#include \"shell/assets.hpp\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < streams.size(); ++i) {
    out << "constexpr std::size_t kStream" << i << "Size = " << streams[i].size() << ";\n";
    out << "const char kStream" << i << "[] =\n";
    write_bytes(out, streams[i]);
    out << ";\n\n";
  }
  out << "const shell::AssetEntry kAssets[] = {\n";
  for (const auto& [key, stream] : stream_of_key) {
    out << "    {" << cpp_string(key) << ", {reinterpret_cast<const std::uint8_t*>(kStream"
        << stream << "), kStream" << stream << "Size}},\n";
  }
  out << "};\n\n";
  out << "const shell::CspHash kScriptHashes[] = {\n";
  for (const auto& hash : script_hashes) {
    out << "    {shell::CspHashKind::kScript, " << cpp_string(hash) << "},\n";
  }
  if (script_hashes.empty()) out << "    {shell::CspHashKind::kScript, {}},\n";
  out << "};\n";
  out << "constexpr std::size_t kScriptHashCount = " << script_hashes.size() << ";\n\n";
  std::size_t page = 0;
  for (const auto& [key, hashes] : page_hashes) {
    out << "const shell::CspHash kPage" << page++ << "Hashes[] = {\n";
    for (const auto& hash : hashes) {
      out << "    {shell::CspHashKind::kScript, " << cpp_string(hash) << "},\n";
    }
    if (hashes.empty()) out << "    {shell::CspHashKind::kScript, {}},\n";
    out << "};\n";
  }
  out << "const shell::PageHashes kPageHashes[] = {\n";
  page = 0;
  for (const auto& [key, hashes] : page_hashes) {
    out << "    {" << cpp_string(key) << ", {kPage" << page++ << "Hashes, " << hashes.size()
        << "}},\n";
  }
  if (page_hashes.empty()) out << "    {{}, {}},\n";
  out << "};\n";
  out << "constexpr std::size_t kPageCount = " << page_hashes.size() << ";\n\n";
  out << "}  // namespace\n\n";
  out << "shell::AssetDescriptor " << function_name << "() {\n"
      << "  return {kAssets, {kScriptHashes, kScriptHashCount}, {kPageHashes, kPageCount}};\n"
      << "}\n";

  const fs::path out_path = argv[2];
  std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) {
    std::fprintf(stderr, "asset_packer: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}
