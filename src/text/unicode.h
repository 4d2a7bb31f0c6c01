#pragma once
// Unicode rules the system needs, taken from a library rather than hand-made tables.
// All texts are UTF-8.
#include <string>
#include <string_view>

namespace velmora::text {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space property.
// Input that is not valid UTF-8 is trimmed of ASCII whitespace only.
std::string_view trim_white_space(std::string_view utf8);

// True when the text is empty or consists only of White_Space characters.
bool is_blank(std::string_view utf8);

// Full Unicode case mappings (one character may map to several, e.g. "ß" -> "SS").
std::string to_upper(std::string_view utf8);
std::string to_lower(std::string_view utf8);

// Replaces every ill-formed sequence with U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

// The two halves of a UTF-16 surrogate pair.
constexpr bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-8 <-> UTF-16 code units; invalid input yields an empty result.
std::u16string to_utf16(std::string_view utf8);
std::string from_utf16(std::u16string_view utf16);

}  // namespace velmora::text
