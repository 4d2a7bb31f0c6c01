#pragma once
// Texts as code points, for tests that compare what a keyboard typed with what was asked.
#include <cstddef>
#include <cstdio>
#include <string>

namespace velmora::testing {

// Readable form of a text for failure messages: its code points in hexadecimal.
inline std::string hex(const std::u32string& text) {
  std::string out;
  char buf[16];
  for (char32_t c : text) {
    std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

inline std::u32string to_u32(const std::string& utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

}  // namespace velmora::testing
