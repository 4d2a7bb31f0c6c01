// Unicode rules on Windows: the system's UTF-8 codec and its invariant-locale case mapping.
#include <windows.h>

#include <cstdint>

#include "platform/windows/wide_text.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace velmora::text {
namespace {

// The complete White_Space property of the Unicode Character Database (PropList.txt). Windows
// has no query for the property itself: its C1_SPACE class leaves out NEL and the
// no-break spaces.
bool is_white_space(std::uint32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// One step of a UTF-8 decoder that follows the Unicode "maximal subpart" practice: the
// length of the well-formed character at `s`, or of the ill-formed prefix to replace.
struct Step {
  std::uint32_t code_point;
  size_t length;
  bool valid;
};

Step decode(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {lead, 1, true};
  size_t need = 0;
  std::uint32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) { need = 1; cp = lead & 0x1F; }
  else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2; cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3; cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return {0xFFFD, i, false};
    const unsigned char c = b(i);
    const unsigned char low = i == 1 ? lo : 0x80, high = i == 1 ? hi : 0xBF;
    if (c < low || c > high) return {0xFFFD, i, false};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, need + 1, true};
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string ascii_mapped(std::string_view s, char from_first, char from_last, int shift) {
  std::string out(s);
  for (char& c : out) {
    if (c >= from_first && c <= from_last) c = static_cast<char>(c + shift);
  }
  return out;
}

// The invariant locale, so that key names and sort keys never follow the user's language.
std::string case_mapped(std::string_view utf8, DWORD flag) {
  const std::wstring wide = win::widen(utf8);
  if (wide.empty()) return std::string(utf8);
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, flag, wide.data(), static_cast<int>(wide.size()),
                              nullptr, 0, nullptr, nullptr, 0);
  if (n <= 0) return std::string(utf8);
  std::wstring out(static_cast<size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, flag, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                nullptr, nullptr, 0);
  return win::narrow(out);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Step step = decode(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string_view trim_white_space(std::string_view s) {
  if (!is_valid_utf8(s)) {
    auto ascii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && ascii(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii(s.back())) s.remove_suffix(1);
    return s;
  }
  size_t begin = 0;
  size_t end = s.size();
  // Remember where the last non-space character ends while walking forwards once.
  bool leading = true;
  size_t last_end = 0;
  for (size_t i = 0; i < s.size();) {
    const Step step = decode(s.substr(i));
    const bool space = is_white_space(step.code_point);
    if (leading && space) begin = i + step.length;
    else leading = false;
    if (!space) last_end = i + step.length;
    i += step.length;
  }
  end = leading ? begin : last_end;
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view utf8) { return trim_white_space(utf8).empty(); }

std::string to_upper(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_mapped(utf8, 'a', 'z', 'A' - 'a');
  if (!is_valid_utf8(utf8)) return std::string(utf8);
  return case_mapped(utf8, LCMAP_UPPERCASE);
}

std::string to_lower(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_mapped(utf8, 'A', 'Z', 'a' - 'A');
  if (!is_valid_utf8(utf8)) return std::string(utf8);
  return case_mapped(utf8, LCMAP_LOWERCASE);
}

std::string make_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Step step = decode(bytes);
    if (step.valid) out.append(bytes.substr(0, step.length));
    else append_utf8(out, 0xFFFD);
    bytes.remove_prefix(step.length);
  }
  return out;
}

std::u16string to_utf16(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return {};
  const std::wstring wide = win::widen(utf8);
  return std::u16string(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
}

std::string from_utf16(std::u16string_view utf16) {
  return win::narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(utf16.data()), utf16.size()));
}

}  // namespace velmora::text
