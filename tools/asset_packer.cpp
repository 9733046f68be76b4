// Build-time asset packer: turns the page's build output folder into a C++ source file that
// holds every file as a Brotli stream (identical files share one stream), the CSP hash sources
// of the script files (those that the pages load first, then the others in path order) and of
// inline scripts in HTML pages, and the descriptor tables of shell/assets.hpp.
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

// The <script> elements of an HTML page: the src attribute of those that load a file (in the
// order of the page), and the contents of the others, as the browser hashes them.
struct PageScripts {
  std::vector<std::string> sources;
  std::vector<std::string> inline_texts;
};

PageScripts page_scripts(const std::string& html) {
  PageScripts scripts;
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
    std::size_t src = std::string::npos;
    for (const char* name : {" src=", "\tsrc=", "\nsrc="}) src = std::min(src, tag.find(name));
    if (src == std::string::npos) {
      scripts.inline_texts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    } else {
      // The value as written (quoted or not), from the original text.
      std::size_t begin = pos + src + 5;
      std::size_t end = tag_end;
      if (html[begin] == '"' || html[begin] == '\'') {
        end = html.find(html[begin], begin + 1);
        ++begin;
        if (end == std::string::npos || end > tag_end) end = tag_end;
      } else {
        end = std::min(end, html.find_first_of(" \t\n\r", begin));
      }
      scripts.sources.push_back(html.substr(begin, end - begin));
    }
    pos = close;
  }
  return scripts;
}

// The asset key of a script source on the page with key `page`: a path from the root, or one
// relative to the page's folder.
std::string script_key(const std::string& page, const std::string& source) {
  fs::path path =
      source.starts_with("/") ? fs::path(source) : fs::path(page).parent_path() / source;
  return path.lexically_normal().generic_string();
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
  std::map<std::string, std::vector<std::string>> page_hashes;
  std::vector<std::string> loaded_scripts;  // by the pages, in page order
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
    if (key.ends_with(".html")) {
      const PageScripts scripts = page_scripts(std::string(bytes.begin(), bytes.end()));
      for (const std::string& source : scripts.sources) {
        loaded_scripts.push_back(script_key(key, source));
      }
      auto& list = page_hashes[key];
      for (const std::string& script : scripts.inline_texts) {
        list.push_back(
            sha256_source(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
      }
    }
  }

  // The script files' hashes: first the scripts that the pages load (the page's bundle), then
  // the others (chunks that the bundle loads on demand) in path order.
  std::vector<std::string> script_order;
  for (const std::string& key : loaded_scripts) {
    if (is_script(key) && files.count(key) &&
        std::find(script_order.begin(), script_order.end(), key) == script_order.end()) {
      script_order.push_back(key);
    }
  }
  for (const auto& [key, bytes] : files) {
    if (is_script(key) &&
        std::find(script_order.begin(), script_order.end(), key) == script_order.end()) {
      script_order.push_back(key);
    }
  }
  std::vector<std::string> script_hashes;
  for (const std::string& key : script_order) {
    const Bytes& bytes = files.at(key);
    script_hashes.push_back(sha256_source(bytes.data(), bytes.size()));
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
