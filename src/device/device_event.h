#pragma once
// One classified line from the macropad.
#include <cstdint>
#include <string>
#include <variant>

namespace velmora {

struct Pong {
  bool operator==(const Pong&) const = default;
};

struct LayerChange {
  std::uint32_t index = 0;  // 0..8
  bool operator==(const LayerChange&) const = default;
};

struct KeyEvent {
  std::string layer;      // as received, looked up verbatim in keymaps.json
  std::string key;        // as received
  std::string direction;  // as received
  bool is_down = false;   // direction == "DOWN"
  bool operator==(const KeyEvent&) const = default;
};

using DeviceEvent = std::variant<Pong, LayerChange, KeyEvent>;

}  // namespace velmora
