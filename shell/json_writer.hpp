#pragma once

// Writing results as JSON text.

#include <span>
#include <string>
#include <string_view>

namespace shell {

// `text` as a JSON string with the usual escapes (\" \\ \b \f \n \r \t, other control
// characters as \u00XX). Bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

// One 32-bit float as the shortest decimal that reads back as the same float, not widened to
// 64 bits. Fixed notation with at least one digit after the point when the exponent of the
// first significant digit lies from -6 to 12 (1.0, 0.000001), otherwise exponent notation
// (1e-7, 1.5e-7, 2e+15). Not finite: null.
void append_json_float(std::string& out, float value);

// The values as a JSON array without white space: [0.5,0.25,null].
std::string json_float_array(std::span<const float> values);

}  // namespace shell
