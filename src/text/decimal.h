#pragma once
// The decimal numbers the device lines and the port names carry.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::text {

// ASCII digits only, with an optional leading "+", as an unsigned 32-bit number; nothing for
// an empty text, any other character, or a value above 4294967295 (leading zeros are fine).
std::optional<std::uint32_t> parse_decimal_u32(std::string_view digits);

}  // namespace velmora::text
