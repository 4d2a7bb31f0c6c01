// Arbitrary file texts through the read rules: no crash, no exception, and the outcome agrees
// with the JSON library's own verdict on the whole text, though the lookup keeps only one entry.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_depth.h"
#include "layout/key_lookup.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmora::KeyLookup;
  // The first two bytes choose the layer and key fields; the rest is the file.
  if (size < 2) return 0;
  const std::string layer(1, static_cast<char>('0' + data[0] % 10));
  const std::string key(1, static_cast<char>('0' + data[1] % 10));
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  const KeyLookup result = velmora::lookup_key_action(velmora::Result<std::string>(std::string(text)), layer, key);
  check(result.outcome != KeyLookup::Outcome::kUnreadable);
  if (result.outcome == KeyLookup::Outcome::kEmpty) return 0;

  const bool has_nul = text.find('\0') != std::string::npos;
  // One leading byte-order mark is read past; the JSON library would skip a second one too,
  // which the read rules refuse.
  const std::string body(velmora::without_byte_order_mark(text));
  const bool has_bom = body.rfind("\xEF\xBB\xBF", 0) == 0;
  // Nesting past the limit is refused even where the JSON library would take it.
  const bool accepted =
      !has_nul && !has_bom && !velmora::json_nesting_exceeds(body) && nlohmann::json::accept(body);
  check((result.outcome == KeyLookup::Outcome::kInvalid) == !accepted);
  if (!accepted) return 0;

  const nlohmann::json root = nlohmann::json::parse(body);
  const bool found = root.is_object() && root.contains(layer) && root[layer].is_object() &&
                     root[layer].contains(key);
  if (!found) {
    check(result.outcome == KeyLookup::Outcome::kNotFound);
    return 0;
  }
  const nlohmann::json& entry = root[layer][key];
  if (entry.is_null()) {
    check(result.outcome == KeyLookup::Outcome::kNull);
    return 0;
  }
  check(result.outcome == KeyLookup::Outcome::kAction);
  // The action must carry the entry's own value, whichever way the lookup found it.
  const bool typed = entry.is_object() && entry.contains("type") && entry["type"].is_string();
  const std::string kind = typed ? entry["type"].get<std::string>() : std::string("empty");
  const nlohmann::json value = entry.is_object() && entry.contains("value") ? entry["value"] : nlohmann::json();
  if (const auto* text = std::get_if<velmora::TypeText>(&result.action)) {
    check(kind == "print" && value == text->text);
  } else if (const auto* keys = std::get_if<velmora::PressKeys>(&result.action)) {
    check(kind == "combo" && value.is_array());
    std::vector<std::string> names;
    for (const auto& element : value) {
      if (element.is_string()) names.push_back(element.get<std::string>());
    }
    check(names == keys->names);
  } else if (const auto* launch = std::get_if<velmora::Launch>(&result.action)) {
    check(kind == "app" && value == launch->path);
  } else {
    check(!(kind == "print" && value.is_string()) && !(kind == "combo" && value.is_array()) &&
          !(kind == "app" && value.is_string()));
  }
  return 0;
}
