#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "actions/combo_keys.h"

// The configuration page records combinations under its own key-name table; every name it
// stores must press the key the user pressed. This reads the page's table as shipped and
// ties each row to the backend table.

namespace velmora {
namespace {

struct PageRow {
  int line = 0;
  std::string key_value;  // as the web content reports it
  std::string stored;     // the name written to the layout
};

std::vector<PageRow> read_page_table(std::string& error) {
  const std::string path = std::string(VELMORA_SOURCE_DIR) + "/src/ui/pages/combo_key_names.js";
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return {};
  }
  const std::regex row_shape(R"(^\s*(?:'([^'\\]*)'|([A-Za-z]+)):\s*'([A-Z_]+)',\s*$)");
  std::vector<PageRow> rows;
  std::string line;
  bool inside = false;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!inside) {
      inside = line.find("const COMBO_KEY_NAMES = {") != std::string::npos;
      continue;
    }
    if (line.rfind("};", 0) == 0) return rows;
    std::smatch match;
    if (!std::regex_match(line, match, row_shape)) {
      error = "line " + std::to_string(number) + " is not one row: " + line;
      return {};
    }
    rows.push_back({number, match[1].matched ? match[1].str() : match[2].str(), match[3].str()});
  }
  error = inside ? "the table never ends" : "no COMBO_KEY_NAMES table";
  return {};
}

// What each key value must press: Windows virtual key and X keysym of the left-hand key.
const std::map<std::string, NamedKeyCode> kPressed = {
    {"Control", {0x11, 0xffe3}}, {"Shift", {0x10, 0xffe1}},     {"Alt", {0x12, 0xffe9}},
    {"Meta", {0x5B, 0xffeb}},    {" ", {0x20, 0x0020}},         {"ArrowUp", {0x26, 0xff52}},
    {"ArrowDown", {0x28, 0xff54}}, {"ArrowLeft", {0x25, 0xff51}}, {"ArrowRight", {0x27, 0xff53}},
    {"Escape", {0x1B, 0xff1b}},  {"Enter", {0x0D, 0xff0d}},     {"Backspace", {0x08, 0xff08}},
    {"Tab", {0x09, 0xff09}},     {"Delete", {0x2E, 0xffff}},    {"Home", {0x24, 0xff50}},
    {"End", {0x23, 0xff57}},     {"PageUp", {0x21, 0xff55}},    {"PageDown", {0x22, 0xff56}},
};

TEST(PageKeyNames, EveryRowStoresANameThatPressesTheReportedKey) {
  std::string error;
  const std::vector<PageRow> rows = read_page_table(error);
  ASSERT_TRUE(error.empty()) << error;
  std::map<std::string, int> seen;
  for (const PageRow& row : rows) {
    SCOPED_TRACE("page row at line " + std::to_string(row.line) + ": '" + row.key_value + "' -> " + row.stored);
    EXPECT_TRUE(seen.emplace(row.key_value, row.line).second) << "key value listed twice";
    auto pressed = kPressed.find(row.key_value);
    ASSERT_NE(pressed, kPressed.end()) << "a page row this test does not know; add what it must press";
    std::optional<ComboKey> key = resolve_combo_key(row.stored);
    ASSERT_TRUE(key) << "the backend does not know the stored name";
    EXPECT_EQ(key->kind, ComboKey::Kind::kNamed);
    EXPECT_EQ(key->named, pressed->second);
  }
  for (const auto& [key_value, code] : kPressed) {
    SCOPED_TRACE("'" + key_value + "'");
    EXPECT_TRUE(seen.count(key_value)) << "missing from the page table";
  }
}

// Keys outside the page table are stored upper-cased; the named ones among them must still
// be names the backend knows.
TEST(PageKeyNames, UpperCasedKeyValuesOutsideThePageTableResolve) {
  const std::map<std::string, NamedKeyCode> cases = {
      {"Insert", {0x2D, 0xff63}}, {"F1", {0x70, 0xffbe}},  {"F5", {0x74, 0xffc2}},
      {"F9", {0x78, 0xffc6}},     {"F12", {0x7B, 0xffc9}},
  };
  for (const auto& [key_value, code] : cases) {
    SCOPED_TRACE(key_value);
    std::string upper = key_value;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::optional<ComboKey> key = resolve_combo_key(upper);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->named, code);
  }
}

}  // namespace
}  // namespace velmora
