#include "layout/key_lookup.h"

#include <memory>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "appdata/app_data.h"
#include "appdata/file_read.h"
#include "common/json_depth.h"
#include "common/json_member.h"
#include "layout/entry_scanner.h"
#include "text/unicode.h"

namespace velmora {
namespace {

// The kind names are compared exactly: "Print" is no print.
KeyAction typed_action(std::string_view kind, nlohmann::json* value) {
  if (value == nullptr) return NoAction{};
  if (kind == "print") {
    if (value->is_string()) return TypeText{std::move(value->get_ref<std::string&>())};
  } else if (kind == "combo") {
    if (value->is_array()) {
      PressKeys keys;
      keys.names.reserve(value->size());
      for (nlohmann::json& element : *value) {
        // Elements that are not texts are skipped without a word.
        if (element.is_string()) keys.names.push_back(std::move(element.get_ref<std::string&>()));
      }
      return keys;
    }
  } else if (kind == "app") {
    if (value->is_string()) return Launch{std::move(value->get_ref<std::string&>())};
  }
  return NoAction{};
}

// Steps 4 to 6 of the read rules, for the entry found; the entry is used up.
KeyLookup entry_action(nlohmann::json& entry) {
  KeyLookup result;
  if (entry.is_null()) {
    result.outcome = KeyLookup::Outcome::kNull;
    return result;
  }
  result.outcome = KeyLookup::Outcome::kAction;
  const nlohmann::json* type = json_member(entry, "type");
  // An entry without a string "type" is an "empty" one, which does nothing.
  if (type == nullptr || !type->is_string()) return result;
  result.action = typed_action(type->get_ref<const std::string&>(), json_member(entry, "value"));
  return result;
}

// The Unicode rule walks the whole text; a layout file shows within its first bytes that it is
// not blank.
bool is_blank(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) return true;
  if (static_cast<unsigned char>(text[first]) < 0x80) return false;
  return text::is_blank(text);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

Result<std::string> read_utf8_file(const std::string& path) {
  Result<std::string> read = read_regular_file(path);
  if (!read) return read;
  if (!text::is_valid_utf8(*read)) return fail("stream did not contain valid UTF-8");
  return read;
}

KeyLookup lookup_key_action(const Result<std::string>& file, std::string_view layer, std::string_view key) {
  KeyLookup result;
  if (!file) {
    result.outcome = KeyLookup::Outcome::kUnreadable;
    result.message = file.error();
    return result;
  }
  const std::string_view text = without_byte_order_mark(*file);
  if (is_blank(text)) {
    result.outcome = KeyLookup::Outcome::kEmpty;
    return result;
  }
  // The JSON reader stops at a NUL byte as if the text ended there, which would accept
  // "{}\0garbage"; a NUL is never valid JSON outside a string, and inside one it must be escaped.
  if (text.find('\0') != std::string_view::npos) {
    result.outcome = KeyLookup::Outcome::kInvalid;
    result.message = "syntax error: the text contains a NUL byte";
    return result;
  }
  // The JSON reader would skip a second mark by itself, where the scan below sees a stray
  // character: the two must agree, and one mark is all an editor writes.
  if (text.starts_with(kByteOrderMark)) {
    result.outcome = KeyLookup::Outcome::kInvalid;
    result.message = "syntax error: the text begins with two byte-order marks";
    return result;
  }
  // The scan settles valid files without building the tree of the whole file. When it
  // rejects a text, the JSON reader parses it in full: it names the error, and it has the
  // last word should the two ever disagree.
  const EntryScan scan = scan_for_entry(text, layer, key);
  if (scan.kind == EntryScan::Kind::kNotFound) {
    result.outcome = KeyLookup::Outcome::kNotFound;
    return result;
  }
  if (scan.kind == EntryScan::Kind::kFound) {
    try {
      nlohmann::json entry = nlohmann::json::parse(scan.entry, nullptr, true, false);
      return entry_action(entry);
    } catch (const nlohmann::json::exception&) {
      // Falls through to the full parse.
    }
  }
  // Past the limit the tree itself would be the danger: copying or comparing it recurses.
  if (json_nesting_exceeds(text)) {
    result.outcome = KeyLookup::Outcome::kInvalid;
    result.message = json_too_deep_message();
    return result;
  }
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text, nullptr, true, false);
  } catch (const nlohmann::json::exception& e) {
    result.outcome = KeyLookup::Outcome::kInvalid;
    result.message = e.what();
    return result;
  }
  nlohmann::json* layer_object = json_member(root, layer);
  nlohmann::json* entry = layer_object ? json_member(*layer_object, key) : nullptr;
  if (entry == nullptr) {
    result.outcome = KeyLookup::Outcome::kNotFound;
    return result;
  }
  return entry_action(*entry);
}

}  // namespace velmora
