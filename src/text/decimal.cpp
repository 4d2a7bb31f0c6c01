/*
 * Parses decimal text by accumulating its digits in a wider integer.
 */
#include "text/decimal.h"

namespace velmora::text {

std::optional<std::uint32_t> parse_decimal_u32(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the next multiplication well inside 64 bits.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace velmora::text
