#pragma once

// How deep the JSON that the page sends may nest. nlohmann's reader keeps its own stack, but its
// writer (dump), copies and comparisons recurse once per level on the calling thread, so a value
// nested deeper than the limit is refused before any of that runs on it.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// Arrays and objects inside one another, the outermost counting 1: our page's payloads nest
// about 4 deep.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The answer to a payload nested deeper than kMaxJsonDepth.
inline constexpr std::string_view kTooDeepText = "the payload is nested deeper than 128 levels";

// Whether the JSON text opens more than `limit` arrays or objects inside one another. A linear
// scan without recursion; brackets inside strings do not count. Text that is no JSON may give
// either answer (the reader refuses it anyway).
bool json_text_deeper_than(std::string_view text, std::size_t limit);

// Whether the value nests more than `limit` arrays or objects; without recursion.
bool json_deeper_than(const nlohmann::json& value, std::size_t limit);

}  // namespace shell
