/*
 * Runs a table of JSON texts through scan_for_entry and through nlohmann::json, and fails where
 * the two differ. The reader serves as the reference, so the table holds inputs without expected
 * results, and a new text can be added without working out its answer. Each text is looked up
 * under layer "0" and key "4".
 */
#include "layout/entry_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_depth.h"

namespace velmora {
namespace {

// The scan must agree with the JSON reader on every text: on validity, on whether the entry
// exists, and on the entry's value. Nesting past the limit is invalid whatever the reader says.
void expect_agreement(const std::string& text, const std::string& layer, const std::string& key) {
  const EntryScan scan = scan_for_entry(text, layer, key);
  // The reader sets no depth limit of its own and accepts 50,000 balanced brackets, so the depth
  // check has to come in beside it.
  const bool valid = !json_nesting_exceeds(text) && nlohmann::json::accept(text);
  // A failed ASSERT leaves this helper only, so the loop in the test goes on to the next text.
  ASSERT_EQ(scan.kind != EntryScan::Kind::kInvalid, valid);
  if (!valid) return;
  const nlohmann::json root = nlohmann::json::parse(text);
  // The order matters: operator[] on a const object needs the key to exist, so each contains or
  // is_object check must precede the access that relies on it.
  const bool found = root.is_object() && root.contains(layer) && root[layer].is_object() && root[layer].contains(key);
  ASSERT_EQ(scan.kind == EntryScan::Kind::kFound, found);
  if (found) {
    // The entry is compared as a parsed value, so its spacing and escapes don't count.
    EXPECT_EQ(nlohmann::json::parse(scan.entry), root[layer][key]);
  }
}

TEST(EntryScanner, AgreesWithTheJsonReader) {
  // With repeated names the reader keeps the last one: a layer "0" holding "4", followed by a
  // layer "0" holding only "5", has no entry "4".
  const std::vector<std::string> texts = {
      R"({"0": {"4": {"type": "print", "value": "hi"}}})",
      R"({"0":{"4":1}})",
      R"( {"0" : { "4" : [ 1 , 2 , { "a" : [ ] } ] } } )",
      R"({"0": {"4": 1, "4": {"x": [true, false, null]}}})",
      R"({"0": {"4": 1}, "0": {"5": 2}})",
      R"({"0": {"4": 1}, "0": 7})",
      R"({"0": 7, "0": {"4": "late"}})",
      R"({"0": [{"4": 1}]})",
      R"([{"0": {"4": 1}}])",
      R"({"1": {"0": {"4": 1}}, "0": {"3": {"4": 2}}})",
      R"({"\u0030": {"\u0034": "escaped names"}})",
      R"({"0\u0000": {"4": 1}})",
      R"({"\ud83c\udfb9": {"4": 1}})",
      R"("just a string")",
      "42", "-0", "-0.0e-0", "1e400", "-1e400", "1e-400", "1E+2", "01", "1.", ".5", "-", "+1", "0x10",
      "123456789012345678901234567890", std::string(400, '9'), "1" + std::string(308, '0'),
      "1" + std::string(309, '0'), "0." + std::string(400, '0') + "1", "1.7976931348623157e308",
      "1.7976931348623159e308", "4.9e-324", "2e-324",
      R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800\udc00")", R"("\u12")", R"("\x")",
      "\"tab\there\"", "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\xC3\xA9\xE2\x98\x83\xF0\x9F\x8E\xB9\"",
      "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x98\"", "\"\xFF\"",
      "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1: 2}", "[1 2]", "{} {}", "[", "]", "{", "tru", "nul", "true false",
      "/* c */ {}", "{}\n", "\r\n\t {} \r\n\t", "[[[[[[[[[[]]]]]]]]]]", std::string(50000, '[') + std::string(50000, ']'),
      std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'),
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
      "\xC2\xA0{}",
  };
  for (const std::string& text : texts) {
    // Cuts the label, as some texts run to 100,000 characters.
    SCOPED_TRACE(text.substr(0, 60));
    expect_agreement(text, "0", "4");
  }
}

}  // namespace
}  // namespace velmora
