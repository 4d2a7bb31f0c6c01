#include "layout/key_lookup.h"

#include <memory>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "appdata/app_data.h"
#include "appdata/file_read.h"
#include "common/json_depth.h"
#include "common/json_member.h"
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

// Decides, event by event, what of the text the parser keeps: the top-level member named as
// the layer, in it the member named as the key, and all of that entry. The library's own
// rules still apply to what is kept: a repeated name replaces the earlier member, and a layer
// that is not an object has no members to keep.
struct EntryFilter {
  std::string_view layer;
  std::string_view key;
  bool in_layer = false;  // the member being read at the top level is the layer
  bool in_entry = false;  // the member being read in that layer is the key
  // The parser reads nesting of any depth without recursing, but a tree past the limit would
  // be the danger once built; the text is refused and nothing that deep is kept.
  bool too_deep = false;

  // `depth` is the number of containers open around the event's value (for a key, around the
  // key itself).
  bool keep(int depth, nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::key:
        if (depth == 1) {
          in_layer = parsed.get_ref<const std::string&>() == layer;
          in_entry = false;
          return in_layer;
        }
        if (depth == 2) {
          in_entry = in_layer && parsed.get_ref<const std::string&>() == key;
          return in_entry;
        }
        return true;
      case Event::object_start:
      case Event::array_start:
        if (static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
          too_deep = true;
          return false;
        }
        return on_path(depth);
      case Event::value:
        return on_path(depth);
      case Event::object_end:
      case Event::array_end:
        return true;
    }
    return true;
  }

  // Whether a value at `depth` lies on the way to the entry or inside it; an element of an
  // array at the top or in the layer never does.
  bool on_path(int depth) const {
    if (depth == 0) return true;
    if (depth == 1) return in_layer;
    if (depth == 2) return in_entry;
    return true;
  }
};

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
  // The JSON reader would skip a second mark by itself; one mark is all an editor writes, and
  // a second one is a stray character in the text.
  if (text.starts_with(kByteOrderMark)) {
    result.outcome = KeyLookup::Outcome::kInvalid;
    result.message = "syntax error: the text begins with two byte-order marks";
    return result;
  }
  // Only the one entry is built: the parser drops every other layer and key as it meets them,
  // so the tree holds the path to the entry and nothing more.
  EntryFilter filter{layer, key};
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(
        text,
        [&filter](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          return filter.keep(depth, event, parsed);
        },
        true, false);
  } catch (const nlohmann::json::exception& e) {
    result.outcome = KeyLookup::Outcome::kInvalid;
    // Nesting too deep is named as such even when the text also breaks the syntax elsewhere.
    result.message = json_nesting_exceeds(text) ? json_too_deep_message() : e.what();
    return result;
  }
  if (filter.too_deep) {
    result.outcome = KeyLookup::Outcome::kInvalid;
    result.message = json_too_deep_message();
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
