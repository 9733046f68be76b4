#include "shell/json_depth.hpp"

#include <utility>
#include <vector>

namespace shell {

// Two depth checks without recursion. The first scans text and counts open brackets outside
// strings. The second walks a parsed value with an explicit stack of (node, depth of its parent).
// Both return as soon as the limit is passed.
bool json_text_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skipping the escaped character keeps \" from ending the string.
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool json_deeper_than(const nlohmann::json& value, std::size_t limit) {
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    // For example, [[1]] with limit 1 gives depth 1 for the outer array and 2 for the inner one,
    // so the result is true.
    if (++depth > limit) return true;
    for (const auto& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth);
    }
  }
  return false;
}

}  // namespace shell
