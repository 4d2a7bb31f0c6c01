#include "layout/key_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appdata/file_read.h"
#include "common/json_depth.h"
#include "fifo.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using Outcome = KeyLookup::Outcome;

// Wraps a text as a read that succeeded; a failed read is built with fail instead.
Result<std::string> text(std::string s) { return Result<std::string>(std::move(s)); }

struct LookupCase {
  std::string name;
  Result<std::string> file;
  std::string layer;
  std::string key;
  Outcome outcome;
  // Left out of a row, this stays NoAction. A row that expects kAction and names no action
  // therefore describes an entry that exists but does nothing when pressed.
  KeyAction action = NoAction{};
};

// An entry that is present but unusable, such as an unknown type or a value of the wrong kind,
// still gives kAction, with NoAction inside. kNotFound is for a missing layer or key, or a
// container that is no object, and kNull for an entry that is literally null. Invalid JSON
// anywhere in the file outranks them: 1e400 in an unrelated member makes the lookup of a null
// entry kInvalid.
TEST(KeyLookup, ReadRules) {
  const std::string entry = R"({"0": {"4": {"type": "print", "value": "hi"}}})";
  // A byte-order mark is skipped once, and only as the very first bytes; a second one, or one
  // after a space, makes the file invalid. A text of whitespace alone is kEmpty rather than
  // kInvalid, and there the no-break space (C2 A0) counts as whitespace too. Rows with a NUL build
  // it through std::string, since a plain literal would end at it.
  const std::vector<LookupCase> cases = {
      {"unreadable", Result<std::string>(fail("No such file or directory (os error 2)")), "0", "4", Outcome::kUnreadable},
      {"empty", text(""), "0", "4", Outcome::kEmpty},
      {"whitespace only", text(" \r\n\t \xC2\xA0"), "0", "4", Outcome::kEmpty},
      {"not json", text("hello"), "0", "4", Outcome::kInvalid},
      {"trailing comma", text(R"({"0": {},})"), "0", "4", Outcome::kInvalid},
      {"comment", text("// layout\n" + entry), "0", "4", Outcome::kInvalid},
      {"trailing text", text(entry + " x"), "0", "4", Outcome::kInvalid},
      {"two values", text(entry + entry), "0", "4", Outcome::kInvalid},
      {"byte-order mark", text("\xEF\xBB\xBF" + entry), "0", "4", Outcome::kAction, TypeText{"hi"}},
      {"two byte-order marks", text("\xEF\xBB\xBF\xEF\xBB\xBF" + entry), "0", "4", Outcome::kInvalid},
      {"byte-order mark after whitespace", text(" \xEF\xBB\xBF" + entry), "0", "4", Outcome::kInvalid},
      {"NUL after the value", text(entry + std::string(1, '\0') + "garbage"), "0", "4", Outcome::kInvalid},
      {"NUL before the value", text(std::string(1, '\0') + entry), "0", "4", Outcome::kInvalid},
      {"surrounding whitespace", text("\n  " + entry + "\n\n"), "0", "4", Outcome::kAction, TypeText{"hi"}},
      {"missing layer", text(entry), "1", "4", Outcome::kNotFound},
      {"missing key", text(entry), "0", "5", Outcome::kNotFound},
      {"names are texts, not numbers", text(entry), "00", "4", Outcome::kNotFound},
      {"key with a space", text(entry), "0", " 4", Outcome::kNotFound},
      {"top level is an array", text(R"([{"4": {"type": "print", "value": "x"}}])"), "0", "4", Outcome::kNotFound},
      {"layer is not an object", text(R"({"0": "x"})"), "0", "4", Outcome::kNotFound},
      {"null entry", text(R"({"0": {"4": null}})"), "0", "4", Outcome::kNull},
      {"print", text(entry), "0", "4", Outcome::kAction, TypeText{"hi"}},
      {"capitalised type is no kind", text(R"({"0": {"4": {"type": "Print", "value": "hi"}}})"), "0", "4",
       Outcome::kAction},
      {"unknown type", text(R"({"0": {"4": {"type": "macro", "value": "hi"}}})"), "0", "4", Outcome::kAction},
      {"empty type", text(R"({"0": {"4": {"type": "empty", "value": ""}}})"), "0", "4", Outcome::kAction},
      {"print of a number", text(R"({"0": {"4": {"type": "print", "value": 5}}})"), "0", "4", Outcome::kAction},
      {"app", text(R"({"0": {"4": {"type": "app", "value": "/opt/tool"}}})"), "0", "4", Outcome::kAction,
       Launch{"/opt/tool"}},
      {"app with an array value", text(R"({"0": {"4": {"type": "app", "value": ["a"]}}})"), "0", "4",
       Outcome::kAction},
      {"combo keeps only the texts", text(R"({"0": {"4": {"value": ["LEFT_CONTROL", 3, null, ["A"], "C"], "type": "combo"}}})"),
       "0", "4", Outcome::kAction, PressKeys{{"LEFT_CONTROL", "C"}}},
      {"combo without texts still acts", text(R"({"0": {"4": {"type": "combo", "value": [5]}}})"), "0", "4",
       Outcome::kAction, PressKeys{}},
      {"combo of a string", text(R"({"0": {"4": {"type": "combo", "value": "C"}}})"), "0", "4", Outcome::kAction},
      {"combo of null", text(R"({"0": {"4": {"type": "combo", "value": null}}})"), "0", "4", Outcome::kAction},
      {"type not a string", text(R"({"0": {"4": {"type": 1, "value": "hi"}}})"), "0", "4", Outcome::kAction},
      {"no type", text(R"({"0": {"4": {"value": "hi"}}})"), "0", "4", Outcome::kAction},
      {"no value", text(R"({"0": {"4": {"type": "print"}}})"), "0", "4", Outcome::kAction},
      {"entry not an object", text(R"({"0": {"4": "print"}})"), "0", "4", Outcome::kAction},
      {"entry is an array", text(R"({"0": {"4": ["print", "x"]}})"), "0", "4", Outcome::kAction},
      {"extra members", text(R"({"0": {"4": {"appName": "A", "type": "app", "value": "/bin/a", "x": 1}}})"), "0",
       "4", Outcome::kAction, Launch{"/bin/a"}},
      {"last duplicate wins",
       text(R"({"0": {"4": {"type": "print", "value": "first"}, "4": {"type": "print", "value": "second"}}})"), "0",
       "4", Outcome::kAction, TypeText{"second"}},
      {"duplicate layer, last wins", text(R"({"0": {"4": null}, "0": {"5": null}})"), "0", "4", Outcome::kNotFound},
      {"non-ASCII names", text(R"({"é": {"☃": {"type": "print", "value": "ü"}}})"), "é", "☃", Outcome::kAction,
       TypeText{"ü"}},
      {"escaped member names", text(R"({"\u0030": {"\u0034": {"type": "pr\u0069nt", "value": "hi"}}})"), "0", "4",
       Outcome::kAction, TypeText{"hi"}},
      {"number too large for a double", text(R"({"0": {"4": null}, "x": 1e400})"), "0", "4", Outcome::kInvalid},
      {"lone surrogate", text(R"({"0": {"4": null}, "x": "\ud800"})"), "0", "4", Outcome::kInvalid},
      {"escaped NUL inside a string", text(R"({"0": {"4": {"type": "print", "value": "a\u0000b"}}})"), "0", "4",
       Outcome::kAction, TypeText{std::string("a\0b", 3)}},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyLookup result = lookup_key_action(c.file, c.layer, c.key);
    EXPECT_EQ(result.outcome, c.outcome);
    // The action is compared for kAction alone; the other rows leave it at its default and make no
    // promise about it.
    if (c.outcome == Outcome::kAction) {
      // Compares with == inside EXPECT_TRUE and prints the index of the alternative held, which
      // tells which kind of action came back.
      EXPECT_TRUE(result.action == c.action) << "action index " << result.action.index();
    }
    // The description from the failed read has to come through word for word.
    if (c.outcome == Outcome::kUnreadable) {
      EXPECT_EQ(result.message, c.file.error());
    }
    // Here some message is enough, as the wording differs with the syntax error; the nesting test
    // below pins one in full.
    if (c.outcome == Outcome::kInvalid) {
      EXPECT_FALSE(result.message.empty());
    }
  }
}

// The lookup keeps only the one entry it needs, yet it must agree with the JSON reader's
// verdict on the whole text: on validity, on whether the entry exists, and on the entry.
// Nesting past the limit is invalid whatever the reader says.
void expect_agreement(const std::string& file, const std::string& layer, const std::string& key) {
  const KeyLookup result = lookup_key_action(text(file), layer, key);
  const bool valid = !json_nesting_exceeds(file) && nlohmann::json::accept(file);
  ASSERT_EQ(result.outcome != Outcome::kInvalid, valid);
  if (!valid) return;
  const nlohmann::json root = nlohmann::json::parse(file);
  const bool found = root.is_object() && root.contains(layer) && root[layer].is_object() && root[layer].contains(key);
  ASSERT_EQ(result.outcome != Outcome::kNotFound, found);
  if (!found) return;
  const nlohmann::json& entry = root[layer][key];
  ASSERT_EQ(result.outcome == Outcome::kNull, entry.is_null());
  if (entry.is_object() && entry.value("type", "") == "print" && entry.contains("value") && entry["value"].is_string()) {
    EXPECT_TRUE(result.action == KeyAction(TypeText{entry["value"].get<std::string>()}));
  }
}

TEST(KeyLookup, AgreesWithTheJsonReader) {
  const std::vector<std::string> texts = {
      R"({"0": {"4": {"type": "print", "value": "hi"}}})",
      R"({"0":{"4":1}})",
      R"( {"0" : { "4" : [ 1 , 2 , { "a" : [ ] } ] } } )",
      R"({"0": {"4": 1, "4": {"x": [true, false, null]}}})",
      R"({"0": {"4": {"type": "print", "value": "early"}, "3": 1, "4": {"type": "print", "value": "late"}}})",
      R"({"0": {"4": {"type": "print", "value": "early"}}, "1": 2, "0": {"4": {"type": "print", "value": "late"}}})",
      R"({"0": {"4": 1}, "0": {"5": 2}})",
      R"({"0": {"4": 1}, "0": 7})",
      R"({"0": 7, "0": {"4": "late"}})",
      R"({"0": [{"4": 1}]})",
      R"({"0": [1, {"4": 1}, [{"4": 2}]]})",
      R"([{"0": {"4": 1}}])",
      R"({"1": {"0": {"4": 1}}, "0": {"3": {"4": 2}}})",
      R"({"1": {"4": {"0": {"4": 3}}}, "0": {"4": null}})",
      R"({"\u0030": {"\u0034": "escaped names"}})",
      R"({"0\u0000": {"4": 1}})",
      R"({"\ud83c\udfb9": {"4": 1}})",
      R"("just a string")",
      "42", "-0", "-0.0e-0", "1e400", "-1e400", "1e-400", "1E+2", "01", "1.", ".5", "-", "+1", "0x10",
      "123456789012345678901234567890", std::string(400, '9'), "1" + std::string(308, '0'),
      "1" + std::string(309, '0'), "0." + std::string(400, '0') + "1", "1.7976931348623157e308",
      "1.7976931348623159e308", "4.9e-324", "2e-324",
      R"({"1": 1e400, "0": {"4": null}})", R"({"0": {"4": null, "5": "\ud800"}})",
      R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800\udc00")", R"("\u12")", R"("\x")",
      "\"tab\there\"", "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\xC3\xA9\xE2\x98\x83\xF0\x9F\x8E\xB9\"",
      "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x98\"", "\"\xFF\"",
      "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1: 2}", "[1 2]", "{} {}", "[", "]", "{", "tru", "nul", "true false",
      "/* c */ {}", "{}\n", "\r\n\t {} \r\n\t", "[[[[[[[[[[]]]]]]]]]]", std::string(50000, '[') + std::string(50000, ']'),
      std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'),
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
      R"({"1": )" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + R"(, "0": {"4": 1}})",
      "\xC2\xA0{}",
  };
  for (const std::string& file : texts) {
    SCOPED_TRACE(file.substr(0, 60));
    expect_agreement(file, "0", "4");
  }
}

// Gives balanced arrays, one inside the other: nested(3) is "[[[]]]", which counts as three
// levels.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The whole file counts, not only the entry looked up: a file nested too deep anywhere is
// invalid, as the parser would have to build it to find the entry.
TEST(KeyLookup, NestingPastTheLimitMakesTheFileInvalid) {
  struct Case {
    std::string name;
    std::string text;
    Outcome outcome;
  };
  // The value sits inside three objects (file, layer and entry), so it starts with three levels
  // already used.
  const auto with_value = [](const std::string& value) {
    return R"({"0": {"4": {"type": "print", "value": )" + value + "}}}";
  };
  // With the limit at 512, the first row nests 509 arrays in 3 objects and just fits, while the
  // second has 510 and reaches 513. The accepted rows give kAction although an array is no text to
  // print, because only the outcome is checked here. Brackets inside a string open no level, so
  // 50,000 of them pass.
  const Case cases[] = {
      {"value at the limit", with_value(nested(kMaxJsonDepth - 3)), Outcome::kAction},
      {"value one past the limit", with_value(nested(kMaxJsonDepth - 2)), Outcome::kInvalid},
      {"value 50,000 deep", with_value(nested(50000)), Outcome::kInvalid},
      {"deep in another layer", R"({"0": {"4": null}, "1": )" + nested(50000) + "}", Outcome::kInvalid},
      {"deep and unclosed", with_value(std::string(50000, '[')), Outcome::kInvalid},
      {"brackets in a string", with_value("\"" + std::string(50000, '[') + "\""), Outcome::kAction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyLookup result = lookup_key_action(text(c.text), "0", "4");
    EXPECT_EQ(result.outcome, c.outcome);
  }
  // The limit is spelled out in this text, so a change of kMaxJsonDepth has to be made here as
  // well.
  EXPECT_EQ(lookup_key_action(text(with_value(nested(50000))), "0", "4").message,
            "syntax error: arrays and objects nest deeper than 512 levels");
}

// Invalid UTF-8, a missing file, a folder, special files and an oversized file each have their own
// description. The link to /dev/zero shows that the kind of file is judged by the link's target.
TEST(ReadUtf8File, ReadsWholeFileOrDescribesTheFailure) {
  testing::TempDir dir;
  const std::string big(100000, 'a');
  testing::write_file(dir / "big.json", big);
  // E9 opens a three-byte sequence in UTF-8, and here the file ends right after it.
  testing::write_file(dir / "latin1.json", "caf\xE9");
  testing::write_file(dir / "empty.json", "");
  std::filesystem::create_directory(dir / "folder");
  // A FIFO would block the reader and /dev/zero would never end.
  testing::make_fifo(dir / "fifo");
  std::filesystem::create_symlink("/dev/zero", dir / "zero-link");
  testing::write_file(dir / "too-big.json", "");
  // Growing the file by its length alone gives one byte more than the cap of 8388608 without
  // writing 8 MiB of data.
  std::filesystem::resize_file(dir / "too-big.json", kMaxReadBytes + 1);

  struct Case {
    std::string file;
    bool ok;
    // Holds the expected text when ok is true, and the expected error otherwise.
    std::string text_or_failure;
  };
  const std::vector<Case> cases = {
      {"big.json", true, big},
      {"empty.json", true, ""},
      {"latin1.json", false, "stream did not contain valid UTF-8"},
      {"missing.json", false, "No such file or directory (os error 2)"},
      {"folder", false, "Is a directory (os error 21)"},
      {"fifo", false, "not a regular file"},
      {"zero-link", false, "not a regular file"},
      {"too-big.json", false, "larger than 8388608 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Starts empty because the read happens inside the lambda below, which fills it in.
    std::optional<Result<std::string>> result;
    // Must be an ASSERT: if the read did not return, result might still be empty, and the lines
    // below dereference it.
    ASSERT_TRUE(testing::returns_without_blocking(dir / "fifo", [&] {
      result.emplace(read_utf8_file((dir / c.file).string()));
    }));
    EXPECT_EQ(result->ok(), c.ok);
    // The first star opens the optional, the second takes the text out of the Result.
    EXPECT_EQ(result->ok() ? **result : result->error(), c.text_or_failure);
  }
}

}  // namespace
}  // namespace velmora
