#pragma once
// The compositor's own keyboard layout, as it hands it to every Wayland client: what the
// RemoteDesktop portal can type (the compositor types only keysyms of its active layout) and
// which key carries a keysym.
#include <cstdint>
#include <memory>
#include <optional>

namespace velmora {

class CompositorLayout {
 public:
  // Connects to the compositor of WAYLAND_DISPLAY; none when there is no compositor.
  static std::unique_ptr<CompositorLayout> connect();
  virtual ~CompositorLayout() = default;

  // Reads what the compositor sent meanwhile (a new layout). When no layout has come yet (a
  // seat gains its keyboard only with the first keyboard device), waits for one briefly.
  virtual void refresh() = 0;
  // Whether a layout is known; without one nothing can be said about what types.
  virtual bool known() const = 0;
  // Whether the active group has the keysym on some key, at some level.
  virtual bool types(std::uint32_t keysym) const = 0;
  // The evdev code of the key applications take for this keysym in shortcuts: the key that
  // has it in the first group (lowest level first), else in any other group.
  virtual std::optional<std::uint32_t> evdev_code(std::uint32_t keysym) const = 0;
};

}  // namespace velmora
