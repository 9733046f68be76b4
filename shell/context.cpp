/*
 * Parses and prints the two structured strings of the application context: semantic versions and
 * absolute URLs. Each parse walks the text once and fills a fresh value. On any deviation it
 * returns an error naming the whole input. to_string writes the parsed parts back in the same
 * layout. Both parses read their decimal fields through parse_number.
 */
#include "shell/context.hpp"

#include <cctype>
#include <charconv>

namespace shell {

namespace {

// Rejects empty text and leading zeros ("0" passes, "01" fails), and from_chars must consume every
// character without overflowing 64 bits.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // The last part runs to the end of text; "a..b" or a trailing dot gives an empty part and
    // fails.
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

marvoquelin::Result<Version, std::string> Version::parse(std::string_view text) {
  const std::string error = "invalid version: " + std::string(text);
  Version v;
  // Build metadata is cut at the first '+' before the pre-release is cut at the first '-' of what
  // remains, so "1.2.3-rc.1+b-5" gives pre "rc.1" and build "b-5".
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return marvoquelin::Err{error};
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return marvoquelin::Err{error};
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return marvoquelin::Err{error};
    if (!parse_number(text.substr(0, dot), *fields[i])) return marvoquelin::Err{error};
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

std::string Version::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

marvoquelin::Result<Url, std::string> Url::parse(std::string_view text) {
  const std::string error = "invalid URL: " + std::string(text);
  Url url;
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return marvoquelin::Err{error};
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return marvoquelin::Err{error};
    }
    url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = text.substr(colon + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    std::uint64_t port = 0;
    if (!parse_number(authority.substr(port_colon + 1), port) || port > 65535) {
      return marvoquelin::Err{error};
    }
    url.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, port_colon);
  }
  if (authority.empty()) return marvoquelin::Err{error};
  for (char c : authority) {
    url.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return url;
}

std::string Url::to_string() const {
  std::string text = scheme + "://" + host;
  if (port) text += ":" + std::to_string(*port);
  return text + path;
}

}  // namespace shell
