#include "shell/local_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "shell/regular_file.hpp"

namespace shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Scans the UTF-8 sequence at text[i]: `valid` when it is complete and well formed, and the
// number of bytes it takes (for an invalid one, its maximal leading part, at least one byte,
// which becomes one U+FFFD).
size_t scan_utf8(std::string_view text, size_t i, bool& valid) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  valid = false;
  if (lead < 0x80) {
    valid = true;
    return 1;
  }
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  size_t k = 1;
  for (; k < length && i + k < text.size(); ++k) {
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (byte(i + k) < lo || byte(i + k) > hi) break;
  }
  valid = k == length;
  return k;
}

bool has_parent_component(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string content_type_of(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},      {"flac", "audio/flac"},
      {"ogg", "audio/ogg"},   {"oga", "audio/ogg"},      {"aac", "audio/aac"},
      {"m4a", "audio/mp4"},   {"mp4", "audio/mp4"},      {"aif", "audio/aiff"},
      {"aiff", "audio/aiff"}, {"wma", "audio/x-ms-wma"}, {"webm", "audio/webm"},
  };
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string extension(path.substr(dot + 1));
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [name, type] : kTypes) {
      if (extension == name) return std::string(type);
    }
  }
  return "application/octet-stream";
}

struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;  // inclusive
};

// Closes a descriptor on every way out, unless it was handed on.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  return value;
}

// A single range "bytes=a-b", "bytes=a-" or "bytes=-n". Nothing for anything else (the whole
// file is answered then); `unsatisfiable` when it lies outside the file.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size,
                                     bool& unsatisfiable) {
  unsatisfiable = false;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return {};
  std::string_view spec = header.substr(kPrefix.size());
  if (spec.find(',') != std::string_view::npos) return {};
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view first_text = spec.substr(0, dash);
  std::string_view last_text = spec.substr(dash + 1);
  if (first_text.empty()) {
    auto suffix = parse_number(last_text);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) {
      unsatisfiable = true;
      return {};
    }
    std::uint64_t length = *suffix < size ? *suffix : size;
    return ByteRange{size - length, size - 1};
  }
  auto first = parse_number(first_text);
  if (!first) return {};
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto parsed = parse_number(last_text);
    if (!parsed || *parsed < *first) return {};
    if (*parsed < last) last = *parsed;
  }
  if (*first >= size) {
    unsatisfiable = true;
    return {};
  }
  return ByteRange{*first, last};
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return to_valid_utf8(bytes);
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    bool valid = false;
    size_t length = scan_utf8(bytes, i, valid);
    if (valid) {
      out.append(bytes, i, length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += length;
  }
  return out;
}

std::string_view uri_host(std::string_view uri) {
  size_t start = uri.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = uri.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

LocalFileResponse serve_local_file(const PathScope& scope, const LocalFileRequest& request) {
  LocalFileResponse response;
  // Only our page may read the answers, whatever Origin the request names; it reads a long file
  // in byte ranges, and so needs the answer's Content-Range.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  response.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range");
  auto empty_answer = [&](int status) {
    response.status = status;
    response.content_type = "text/plain";
    response.body.clear();
    response.file.reset();
    return response;
  };

  // Another host would be another machine's file system: none of ours to serve.
  if (!ascii_iequals(request.host, "localhost")) return empty_answer(403);
  std::string_view encoded = request.path;
  if (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
  std::string path = percent_decode_lossy(encoded);
  if (holds_nul(path)) {
    empty_answer(400);
    response.body.assign(kNulPathText.begin(), kNulPathText.end());
    return response;
  }
  if (has_parent_component(path)) return empty_answer(403);

  // Regular files only, never opened to wait: a FIFO, device, socket or folder is 404, unless
  // the scope refuses the path as asked (also one that does not exist), which is 403.
  auto opened = open_resolved(path, OpenAs::kRegularFile);
  if (!opened) {
    if (!scope.is_allowed(path)) return empty_answer(403);
    return empty_answer(opened.error() == EACCES ? 403 : 404);
  }
  ResolvedFile file = std::move(opened).value();
  Descriptor descriptor{file.fd};
  // The file judged is the file served: its real path as it was opened.
  if (!scope.allows_real_path(file.real_path)) return empty_answer(403);

  bool unsatisfiable = false;
  std::optional<ByteRange> range;
  if (!request.range.empty()) range = parse_range(request.range, file.size, unsatisfiable);
  if (unsatisfiable) {
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file.size));
    return empty_answer(416);
  }
  std::uint64_t first = range ? range->first : 0;
  std::uint64_t length = range ? range->last - range->first + 1 : file.size;
  if (length > kLongestAnswer) return empty_answer(413);
  response.file = std::make_shared<FileBody>(descriptor.release(), first, length);

  response.status = range ? 206 : 200;
  response.content_type = content_type_of(file.real_path);
  response.headers.emplace_back("Accept-Ranges", "bytes");
  if (range) {
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                       std::to_string(range->last) + "/" +
                                                       std::to_string(file.size));
  }
  return response;
}

}  // namespace shell
