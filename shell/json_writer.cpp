/*
 * Writes JSON text. json_string goes through nlohmann's dump with the replace handler.
 * append_json_float takes the shortest float digits from to_chars in scientific form and rebuilds
 * them in fixed or exponent notation. json_float_array joins the values with commas inside
 * brackets.
 */
#include "shell/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace shell {

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json_float(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits, as d.ddde±XX.
  char buffer[32];
  // The digits are the shortest that read back as the same float. For example, 0.1f gives "1e-01".
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e_at = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e_at);
  const int exponent = std::atoi(std::string(scientific.substr(e_at + 1)).c_str());

  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  if (exponent >= -6 && exponent <= 12) {
    // For example, 1.5e-03 gives digits "15" and exponent -3, which becomes "0." + "00" + "15" =
    // 0.0015.
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
      // For example, 1.5e+02 gives whole 3 and "150.0", and 1.25e+00 gives whole 1 and "1.25".
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
      }
    }
    return;
  }
  // The exponent is written without padding, so 1.5e-07 becomes "1.5e-7" and 2e+15 stays "2e+15".
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exponent));
}

std::string json_float_array(std::span<const float> values) {
  std::string out;
  // Reserves about 12 characters per value, plus the brackets.
  out.reserve(values.size() * 12 + 2);
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    append_json_float(out, values[i]);
  }
  out += ']';
  return out;
}

}  // namespace shell
