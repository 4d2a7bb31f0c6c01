// Arbitrary file texts through the read rules: no crash, no exception, and the outcome agrees
// with the JSON library's own verdict on the text, for the lookup and for its fast scan alone.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_depth.h"
#include "layout/entry_scanner.h"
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

  const KeyLookup result = velmora::lookup_key_action(velmora::FileText{true, text}, layer, key);
  check(result.outcome != KeyLookup::Outcome::kUnreadable);
  if (result.outcome == KeyLookup::Outcome::kEmpty) return 0;

  const bool has_nul = text.find('\0') != std::string::npos;
  const bool has_bom = text.rfind("\xEF\xBB\xBF", 0) == 0;
  // Nesting past the limit is refused even where the JSON library would take it.
  const bool accepted =
      !has_nul && !has_bom && !velmora::json_nesting_exceeds(text) && nlohmann::json::accept(text);
  check((result.outcome == KeyLookup::Outcome::kInvalid) == !accepted);
  // The fast scan on its own must agree too; the lookup would hide a text it wrongly rejects.
  if (!has_nul) {
    const velmora::EntryScan scan = velmora::scan_for_entry(text, layer, key);
    check((scan.kind == velmora::EntryScan::Kind::kInvalid) == !accepted);
  }
  if (!accepted) return 0;

  const nlohmann::json root = nlohmann::json::parse(text);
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
  const bool typed = entry.is_object() && entry.contains("type") && entry["type"].is_string();
  check(result.kind == (typed ? entry["type"].get<std::string>() : std::string("empty")));
  check(result.value == (entry.is_object() && entry.contains("value") ? entry["value"] : nlohmann::json()));
  return 0;
}
