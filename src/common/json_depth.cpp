#include "common/json_depth.h"

namespace velmora {

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // An unmatched close is the parser's error to report; it never lowers the count below
        // the true nesting of what the parser has read so far.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

std::string json_too_deep_message(std::size_t limit) {
  return "syntax error: arrays and objects nest deeper than " + std::to_string(limit) + " levels";
}

}  // namespace velmora
