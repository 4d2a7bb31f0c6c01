#pragma once
// The vocabulary of combination key names: what each stored name presses.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// A combination key's name as stored in keymaps.json, e.g. "LEFT_CONTROL" or "C".
using ComboKeyName = std::string;

// One named key with each platform's code for it.
struct NamedKeyCode {
  std::uint16_t virtual_key = 0;  // Windows virtual-key code, below 0x100
  std::uint32_t x_keysym = 0;     // X keysym
  bool operator==(const NamedKeyCode&) const = default;
};

// One row of the name table: every accepted (upper-case) name of the key, then its codes.
struct ComboKeyRow {
  std::array<std::string_view, 4> names;  // unused slots are empty
  NamedKeyCode code;
};

// The single table of named keys.
std::span<const ComboKeyRow> combo_key_table();

// What a name resolves to: a named key, or a key that types one ASCII character.
struct ComboKey {
  enum class Kind { kNamed, kCharacter };
  Kind kind = Kind::kNamed;
  NamedKeyCode named;   // kNamed
  char character = 0;   // kCharacter: the upper-cased character
  bool operator==(const ComboKey&) const = default;
};

// Upper-cases the whole name with the full Unicode mapping, then looks it up in the table,
// then accepts a single ASCII character. Nothing is trimmed. Pure.
std::optional<ComboKey> resolve_combo_key(std::string_view name);

}  // namespace velmora
