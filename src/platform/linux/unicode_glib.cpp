// Unicode rules through GLib, which the Linux build links anyway (GTK).
#include <glib.h>

#include "text/unicode.h"

namespace velmora::text {
namespace {

// GLib's g_unichar_isspace covers the separators (Zs, Zl, Zp) and TAB, LF, CR, FF; the
// White_Space property adds VT and NEL, which are control characters to GLib.
bool is_white_space(gunichar c) {
  return c == 0x0B || c == 0x85 || g_unichar_isspace(c);
}

struct GFreeString {
  gchar* p;
  ~GFreeString() { g_free(p); }
};

}  // namespace

// NUL is a valid character, but GLib's validator rejects it: validate the runs between NULs.
bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  for (;;) {
    size_t nul = bytes.find('\0', pos);
    std::string_view run = bytes.substr(pos, nul == std::string_view::npos ? std::string_view::npos : nul - pos);
    if (!g_utf8_validate_len(run.data(), static_cast<gsize>(run.size()), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    pos = nul + 1;
  }
}

std::string_view trim_white_space(std::string_view s) {
  if (!is_valid_utf8(s)) {
    auto ascii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && ascii(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii(s.back())) s.remove_suffix(1);
    return s;
  }
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  while (begin < end) {
    const char* next = g_utf8_next_char(begin);
    if (!is_white_space(g_utf8_get_char(begin))) break;
    begin = next;
  }
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (prev == nullptr || !is_white_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

bool is_blank(std::string_view utf8) { return trim_white_space(utf8).empty(); }

// GLib's case mapping follows the process locale for Turkish, Azeri and Lithuanian (GTK sets
// the locale from the environment), where "i" upper-cases to "İ" and "I" lower-cases to "ı".
// Key names and sort keys must not change with the user's language, so ASCII text (nearly
// every key name and application name) is mapped without the locale.
namespace {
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
}  // namespace

std::string to_upper(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_mapped(utf8, 'a', 'z', 'A' - 'a');
  if (!is_valid_utf8(utf8)) return std::string(utf8);
  GFreeString r{g_utf8_strup(utf8.data(), static_cast<gssize>(utf8.size()))};
  return r.p ? std::string(r.p) : std::string();
}

std::string to_lower(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_mapped(utf8, 'A', 'Z', 'a' - 'A');
  if (!is_valid_utf8(utf8)) return std::string(utf8);
  GFreeString r{g_utf8_strdown(utf8.data(), static_cast<gssize>(utf8.size()))};
  return r.p ? std::string(r.p) : std::string();
}

std::string make_valid_utf8(std::string_view bytes) {
  // g_utf8_make_valid stops at an embedded NUL; keep the rest of the text.
  std::string out;
  size_t pos = 0;
  while (pos <= bytes.size()) {
    size_t nul = bytes.find('\0', pos);
    std::string_view part = bytes.substr(pos, nul == std::string_view::npos ? std::string_view::npos : nul - pos);
    GFreeString piece{g_utf8_make_valid(part.data(), static_cast<gssize>(part.size()))};
    out += piece.p;
    if (nul == std::string_view::npos) break;
    out.push_back('\0');
    pos = nul + 1;
  }
  return out;
}

std::u16string to_utf16(std::string_view utf8) {
  glong written = 0;
  gunichar2* units = g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr,
                                     &written, nullptr);
  if (units == nullptr) return {};
  std::u16string out(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(written));
  g_free(units);
  return out;
}

std::string from_utf16(std::u16string_view utf16) {
  glong written = 0;
  gchar* bytes = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(utf16.data()),
                                 static_cast<glong>(utf16.size()), nullptr, &written, nullptr);
  if (bytes == nullptr) return {};
  std::string out(bytes, static_cast<size_t>(written));
  g_free(bytes);
  return out;
}

}  // namespace velmora::text
