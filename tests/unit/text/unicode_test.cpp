/*
 * Runs the Unicode helpers on literal inputs and compares whole results: trimming, UTF-8
 * validation and repair, case mapping and the UTF-16 round trip.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "text/unicode.h"

namespace velmora::text {
namespace {

TEST(Unicode, TrimsEveryWhiteSpaceCharacterAndKeepsInnerOnes) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {" \t\r\n\v\fPONG\r\n", "PONG"},
      {"\u0085LAYER:3\u00a0", "LAYER:3"},                 // NEL and no-break space
      {"\u3000\u2028a b\u2029\u202f\u205f\u1680", "a b"},  // ideographic, separators
      {"\u200bx\u200b", "\u200bx\u200b"},                 // zero width space is not White_Space
      {"   ", ""},
      {"", ""},
      {"EXECUTE:1:2:", "EXECUTE:1:2:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim_white_space(c.input), c.expected);
  }
}

TEST(Unicode, ValidatesUtf8AndAcceptsNul) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  // The explicit length keeps the bytes after the NUL; a plain literal would end at "a" and the
  // check would prove nothing.
  EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a lone surrogate
}

TEST(Unicode, FullCaseMappingsAndRepair) {
  EXPECT_EQ(to_upper("stra\u00dfe"), "STRASSE");
  EXPECT_EQ(to_upper("left_control"), "LEFT_CONTROL");
  EXPECT_EQ(to_lower("\u00c9COLE"), "\u00e9cole");
  // The literal is split because a hex escape swallows every hex digit after it, and b is one.
  EXPECT_EQ(make_valid_utf8("a\xFF" "b"), "a\uFFFDb");
  EXPECT_EQ(from_utf16(to_utf16("H\u00e9\U0001F600")), "H\u00e9\U0001F600");
  EXPECT_EQ(to_utf16("\U0001F600").size(), 2u);
}

TEST(Unicode, AsciiCaseMappingDoesNotFollowATurkishLocale) {
  // The pointer from setlocale may be overwritten by the next call, so the name is copied before
  // the locale changes. Turkish rules pair i with a dotted capital, which would break key names
  // such as LEFT_SHIFT.
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = old ? old : "C";
  if (std::setlocale(LC_CTYPE, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "no Turkish locale here";
  const std::string upper = to_upper("left_shift"), lower = to_lower("Inkscape");
  std::setlocale(LC_CTYPE, saved.c_str());
  EXPECT_EQ(upper, "LEFT_SHIFT");
  EXPECT_EQ(lower, "inkscape");
}

}  // namespace
}  // namespace velmora::text
