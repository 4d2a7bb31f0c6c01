// The base backends under Wine: Unicode rules, system error texts, the application-data
// base and the atomic save.
#include <gtest/gtest.h>

#include "appdata/app_data.h"
#include "appdata/atomic_write.h"
#include "appdata/file_read.h"
#include "result_text.h"
#include "text/unicode.h"
#include "win_test_support.h"

namespace velmora {
namespace {

using wintest::ScopedEnv;
using wintest::TempFolder;

struct TrimCase {
  std::string in;
  std::string out;
};

class UnicodeTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(UnicodeTrim, RemovesWhiteSpaceAtBothEnds) {
  EXPECT_EQ(text::trim_white_space(GetParam().in), GetParam().out);
}

// Literals are split wherever a hex escape is followed by a, which would otherwise be read as one
// more hex digit. The lone U+2028 shows that text made only of white space trims to nothing.
INSTANTIATE_TEST_SUITE_P(Cases, UnicodeTrim, ::testing::Values(
    TrimCase{"  a b  ", "a b"},
    TrimCase{"\v\x0c" "a\t", "a"},
    TrimCase{"\xC2\x85" "a\xC2\xA0", "a"},             // NEL, NO-BREAK SPACE
    TrimCase{"\xE3\x80\x80" "\xE2\x80\xAF" "x", "x"},  // IDEOGRAPHIC SPACE, NARROW NBSP
    TrimCase{"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // ZERO WIDTH SPACE is not White_Space
    TrimCase{" \xFF ", "\xFF"},                        // invalid: ASCII whitespace only
    TrimCase{"\xE2\x80\xA8", ""}));

TEST(UnicodeValidity, RejectsWhatUtf8Forbids) {
  EXPECT_TRUE(text::is_valid_utf8(std::string("a\0b", 3)));
  EXPECT_TRUE(text::is_valid_utf8("\xF0\x9F\x98\x80"));
  // In order: an overlong form of the slash, the surrogate U+D800, U+110000 just past the last
  // code point, a three-byte sequence cut after two bytes, and a continuation byte with no lead.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(text::is_valid_utf8(bad)) << bad;
  }
  // The cut sequence E2 82 is replaced as a unit by one U+FFFD, not one per byte; the stray FF
  // gets its own.
  EXPECT_EQ(text::make_valid_utf8("a\xE2\x82" "b\xFF"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(UnicodeCase, MapsWithoutTheUsersLocale) {
  EXPECT_EQ(text::to_upper("left_control"), "LEFT_CONTROL");
  EXPECT_EQ(text::to_upper("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");  // été
  EXPECT_EQ(text::to_lower("I"), "i");
  EXPECT_EQ(text::to_lower("\xC3\x89"), "\xC3\xA9");
}

TEST(UnicodeUtf16, RoundTripsAndRefusesBrokenInput) {
  const std::string text = "H\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(text::to_utf16(text), u"H\u00e9\u20ac\U0001F600");
  EXPECT_EQ(text::from_utf16(text::to_utf16(text)), text);
  // Broken input is refused whole in both directions: the result is empty, with no partial text
  // and no U+FFFD, unlike make_valid_utf8.
  EXPECT_TRUE(text::to_utf16("\xFF").empty());
  EXPECT_TRUE(text::from_utf16(std::u16string(1, u'\xD800')).empty());
}

TEST(OsError, DescribesWindowsCodesWithTheirNumber) {
  const std::string text = os_error_description(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(text, os_error_message(ERROR_FILE_NOT_FOUND) + " (os error 2)");
  EXPECT_FALSE(os_error_message(ERROR_FILE_NOT_FOUND).empty());
  // The description puts its suffix on the same line as the message, so the message must come
  // without the line break that system texts usually end in.
  EXPECT_NE(os_error_message(ERROR_FILE_NOT_FOUND).back(), '\n');
}

TEST(AppDataBase, IsAppdataOrTheCurrentFolder) {
  {
    ScopedEnv env(L"APPDATA", L"C:\\Users\\J\u00f6rg\\AppData\\Roaming");
    EXPECT_EQ(app_data_base().wstring(), L"C:\\Users\\J\u00f6rg\\AppData\\Roaming");
  }
  // A missing value and an empty one both fall back to ".", so paths built on the base never start
  // from an empty path.
  for (std::optional<std::wstring> unusable : {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
    ScopedEnv env(L"APPDATA", unusable);
    EXPECT_EQ(app_data_base(), std::filesystem::path("."));
  }
}

TEST(AppDataAtomicWrite, ReplacesTheFileAndLeavesNoTemporary) {
  TempFolder folder;
  const auto target = folder.path() / L"keymaps.json";
  wintest::write_file(target, "old");
  ASSERT_EQ(testing::error_of(write_file_atomically(target, "new contents")), std::nullopt);
  EXPECT_EQ(wintest::read_file(target), "new contents");
  // A temporary left beside the target would raise the count to 2.
  size_t files = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(folder.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(AppDataAtomicWrite, ReportsAMissingFolderWithTheOsError) {
  TempFolder folder;
  // The write does not create the parent folder. Only the code is compared, since the message text
  // depends on the system's language.
  const auto error = testing::error_of(write_file_atomically(folder.path() / L"missing" / L"keymaps.json", "x"));
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("(os error 3)"), std::string::npos) << *error;
}

TEST(AppDataRead, ReadsARegularFileWholeAndRefusesAnythingElse) {
  TempFolder folder;
  const auto file = folder.path() / L"keymaps.json";
  // Nine bytes with a NUL in sixth place: the explicit length keeps the tail, and the read must
  // not stop at the NUL. The limit of 8 below is one byte short of this file.
  wintest::write_file(file, std::string("{\"a\":\0 1}", 9));
  EXPECT_EQ(read_regular_file(file).value(), std::string("{\"a\":\0 1}", 9));
  EXPECT_EQ(testing::error_of(read_regular_file(file, 8)), "larger than 8 bytes");
  EXPECT_EQ(testing::error_of(read_regular_file(folder.path() / L"missing.json")),
            os_error_message(ERROR_FILE_NOT_FOUND) + " (os error 2)");
  // A folder is reported with the system's own error 5, not with the "not a regular file" text
  // that devices get.
  EXPECT_EQ(testing::error_of(read_regular_file(folder.path())),
            os_error_message(ERROR_ACCESS_DENIED) + " (os error 5)");
  for (const wchar_t* device : {L"NUL", L"\\\\.\\COM5", L"\\\\.\\pipe\\velmora-none"}) {
    EXPECT_EQ(testing::error_of(read_regular_file(device)), "not a regular file");
  }
  // The reserved name must be refused as a device even when a real folder stands in front of it.
  EXPECT_EQ(testing::error_of(read_regular_file(folder.path() / L"NUL")), "not a regular file");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The log may be open elsewhere (an editor, a tail) with full sharing: appending still
// works, and the user can delete it between two lines.
TEST(AppDataLog, AppendsBesideOtherOpenersAndCanBeDeleted) {
  wintest::TempFolder folder;
  wintest::ScopedEnv env(L"APPDATA", (folder.path() / L"J\u00f6rg").wstring());
  debug_log("first");
  const std::filesystem::path log = app_data_dir() / "macropad_debug.txt";
  // OPEN_EXISTING succeeds only if the first line has already produced the file. This handle also
  // holds write access, so the log's next open must share writing or it fails with a sharing
  // violation.
  HANDLE reader = CreateFileW(log.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  debug_log("second");
  CloseHandle(reader);
  EXPECT_EQ(wintest::read_file(log), "first\nsecond\n");
  ASSERT_TRUE(DeleteFileW(log.c_str()));
  // The log has to be opened afresh for this line: through a handle kept from before, the text
  // would go to the deleted file and no new one would appear.
  debug_log("third");
  EXPECT_EQ(wintest::read_file(log), "third\n");
}

}  // namespace
}  // namespace velmora
