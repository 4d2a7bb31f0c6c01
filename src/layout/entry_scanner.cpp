/*
 * Checks a JSON text and locates one nested member in the same forward pass, keeping open
 * containers on an explicit stack instead of recursing. Each member name decides the role of the
 * value after it, and that role decides whether the value's byte range is remembered or an earlier
 * find is dropped. The answer is settled only at the end of the text, since a later duplicate can
 * replace a find and a later syntax error voids it. The entry handed back is a view into the
 * caller's text, which must outlive it.
 */
#include "layout/entry_scanner.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "common/json_depth.h"
#include "text/utf8.h"

namespace velmora {
namespace {

// What a value means to the search: kLayer is given only to members of the root object, kEntry
// only to members of the wanted layer's object.
enum class Role : std::uint8_t { kNone, kLayer, kEntry };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  // All three views are kept without copying, so their storage must last through run().
  Scanner(std::string_view text, std::string_view layer, std::string_view key)
      : p_(text.data()), end_(text.data() + text.size()), layer_(layer), key_(key) {}

  // Validity comes first: an entry found before a syntax error is not reported.
  EntryScan run() {
    if (!scan()) return {};
    if (!entry_found_) return {EntryScan::Kind::kNotFound, {}};
    return {EntryScan::Kind::kFound, entry_};
  }

 private:
  // Keeps what is needed once the container ends: the bracket it must end with, and its role and
  // first byte, from which close() cuts the entry.
  struct Open {
    char close;
    Role role;
    const char* begin;
  };

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Each outer round reads the start of one value; the inner loop then handles what follows it,
  // closing as many containers as end there. In {"1":{"a":[2]}} the inner loop after 2 closes
  // three containers and then meets the end of the text.
  bool scan() {
    std::vector<Open> stack;
    Role role = Role::kNone;  // what the value about to start is, from the member name before it
    for (;;) {
      // A value.
      skip_ws();
      if (p_ == end_) return false;
      const char* begin = p_;
      const char c = *p_;
      if (c == '{' || c == '[') {
        // Checked before the push, so the stack never holds more than kMaxJsonDepth containers.
        if (stack.size() >= kMaxJsonDepth) return false;
        ++p_;
        stack.push_back({c == '{' ? '}' : ']', role, begin});
        if (role == Role::kLayer) {
          entry_found_ = false;  // a repeated layer replaces the earlier one with all its keys
          layer_open_ = c == '{';
        }
        role = Role::kNone;
        skip_ws();
        // An empty container must be closed here, since the paths below require a member name or a
        // value. A trailing comma gets no such allowance: in [1,] the bracket is read as a value
        // and fails.
        if (p_ < end_ && *p_ == stack.back().close) {
          ++p_;
          close(stack);
        } else if (c == '{') {
          if (!member_name(stack.size(), role)) return false;
          continue;
        } else {
          continue;
        }
      } else {
        if (!scalar()) return false;
        // A scalar in place of the layer also replaces the earlier one: in {"1":{"a":2},"1":5} the
        // key a of layer 1 is not found.
        if (role == Role::kLayer) {
          entry_found_ = false;
          layer_open_ = false;
        } else if (role == Role::kEntry) {
          entry_ = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
          entry_found_ = true;
        }
        role = Role::kNone;
      }
      // After a value: a separator, the end of containers, or the end of the text.
      for (;;) {
        skip_ws();
        // With no container open the root value is complete, and only whitespace may have followed
        // it.
        if (stack.empty()) return p_ == end_;
        if (p_ == end_) return false;
        if (*p_ == ',') {
          ++p_;
          // Array elements have no name, so after a comma in an array the role stays kNone.
          if (stack.back().close == '}' && !member_name(stack.size(), role)) return false;
          break;
        }
        if (*p_ != stack.back().close) return false;
        ++p_;
        close(stack);
      }
    }
  }

  // The caller has already stepped past the closing bracket, so the range cut here includes it.
  void close(std::vector<Open>& stack) {
    const Open open = stack.back();
    stack.pop_back();
    if (open.role == Role::kEntry) {
      entry_ = std::string_view(open.begin, static_cast<std::size_t>(p_ - open.begin));
      entry_found_ = true;
    } else if (open.role == Role::kLayer) {
      layer_open_ = false;
    }
  }

  // A member name and its colon, in an object at `depth`; sets what the member's value is.
  bool member_name(std::size_t depth, Role& role) {
    skip_ws();
    if (p_ == end_ || *p_ != '"') return false;
    std::string_view raw;
    bool escaped = false;
    if (!string(raw, escaped)) return false;
    skip_ws();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    role = Role::kNone;
    // The depth test keeps equal names elsewhere from matching, and layer_open_ tells the wanted
    // layer's keys from those of its siblings, which lie at the same depth.
    if (depth == 1 && name_equals(raw, escaped, layer_)) role = Role::kLayer;
    else if (depth == 2 && layer_open_ && name_equals(raw, escaped, key_)) role = Role::kEntry;
    return true;
  }

  static bool name_equals(std::string_view raw, bool escaped, std::string_view wanted) {
    if (!escaped) return raw == wanted;
    return decode(raw) == wanted;
  }

  // Decodes the escapes of a string already checked by string().
  static std::string decode(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        out.push_back(raw[i]);
        continue;
      }
      const char e = raw[++i];
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hex4 = [&](std::size_t at) {
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<std::uint32_t>(hex_value(raw[at + k]));
            return v;
          };
          std::uint32_t code = hex4(i + 1);
          i += 4;
          if (code >= 0xD800 && code <= 0xDBFF) {
            // Joins a surrogate pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. Here
            // i is on the last digit of the first half, so the second half's digits start 3
            // further on, after the backslash and the u. string() has made sure they are there.
            code = 0x10000 + ((code - 0xD800) << 10) + (hex4(i + 3) - 0xDC00);
            i += 6;
          }
          text::append_utf8(out, code);
          break;
        }
        default: out.push_back(e);  // '"', '\\', '/'
      }
    }
    return out;
  }

  // Moves p_ only when all four digits are good.
  bool hex4(std::uint32_t& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(p_[k]);
      if (h < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // One UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, at most U+10FFFF).
  bool utf8_sequence() {
    const auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    const unsigned char lead = b(0);
    int length = 0;
    // Only the second byte's range depends on the lead. ED A0 80 would encode the surrogate D800,
    // so after ED the second byte may be at most 9F.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else return false;
    // Must come before the reads of the following bytes, which could otherwise pass the end of the
    // text.
    if (end_ - p_ < length) return false;
    if (b(1) < low || b(1) > high) return false;
    for (int i = 2; i < length; ++i) {
      if (b(i) < 0x80 || b(i) > 0xBF) return false;
    }
    p_ += length;
    return true;
  }

  // A string starting at its opening quote; `raw` is its content between the quotes.
  bool string(std::string_view& raw, bool& escaped) {
    ++p_;
    const char* begin = p_;
    while (p_ < end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        raw = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
        ++p_;
        return true;
      }
      // JSON allows control characters in a string only as escapes.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8_sequence()) return false;
        continue;
      }
      ++p_;
      if (c != '\\') continue;
      escaped = true;
      if (p_ == end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) return false;
          // A low half may only follow a high one, and below a high half must be followed by an
          // escaped low one. decode() relies on this when it joins pairs unchecked.
          if (code >= 0xDC00 && code <= 0xDFFF) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          }
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // What follows the word is left to scan(): in truex the x is neither a separator nor a closing
  // bracket and fails there.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool number() {
    const char* begin = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    const char* int_begin = p_;
    // A leading zero stands alone: 01 ends after the 0, and scan() then rejects the 1.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    const char* int_end = p_;
    const char* frac_begin = p_;
    const char* frac_end = p_;
    bool plain_integer = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      frac_begin = p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      frac_end = p_;
      plain_integer = false;
    }
    long long exponent = 0;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool negative = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negative = *p_++ == '-';
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) {
        // Further digits are read but no longer counted once the exponent reaches 1000000000,
        // which keeps it below 10000000000 and clear of overflow.
        if (exponent < 1000000000) exponent = exponent * 10 + (*p_ - '0');
        ++p_;
      }
      if (negative) exponent = -exponent;
      plain_integer = false;
    }
    // Integers that fit 64 bits stay integers; anything else is a double, and the reader
    // rejects a double that overflows (while one that underflows becomes 0 or subnormal).
    if (plain_integer && int_end - int_begin <= 18) return true;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, p_, value);
    if (ec != std::errc::result_out_of_range) return ec == std::errc();
    // Out of range: decide overflow or underflow by the position of the first significant digit.
    long long position = 0;
    bool found = false;
    for (const char* d = int_begin; d < int_end && !found; ++d) {
      if (*d != '0') {
        position = (int_end - d) - 1;
        found = true;
      }
    }
    for (const char* d = frac_begin; d < frac_end && !found; ++d) {
      if (*d != '0') {
        position = -((d - frac_begin) + 1);
        found = true;
      }
    }
    // The sum is the decimal exponent of the first significant digit. 0.001e-400 gives -3 - 400,
    // an underflow, which is accepted; 1e400 gives 0 + 400, an overflow, which is rejected.
    return found && position + exponent < 0;
  }

  // Needs at least one byte left, which scan() has checked. Characters that start no value end up
  // in number(), which refuses them.
  bool scalar() {
    switch (*p_) {
      case '"': {
        std::string_view raw;
        bool escaped = false;
        return string(raw, escaped);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // The read position, which only moves forward; a failed step ends the scan, so nothing is ever
  // rewound.
  const char* p_;
  const char* end_;
  std::string_view layer_;
  std::string_view key_;
  bool layer_open_ = false;  // inside the object of the current occurrence of the layer
  bool entry_found_ = false;
  // Has a meaning only while entry_found_ is true: dropping a find clears the flag and leaves the
  // old range here.
  std::string_view entry_;
};

}  // namespace

// For {"1":{"a":null}} with layer 1 and key a, the result is kFound with the four bytes null. An
// empty text is kInvalid.
EntryScan scan_for_entry(std::string_view text, std::string_view layer, std::string_view key) {
  return Scanner(text, layer, key).run();
}

}  // namespace velmora
