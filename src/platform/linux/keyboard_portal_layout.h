#pragma once
// The compositor's own keyboard layout, as it hands it to every Wayland client: what the
// RemoteDesktop portal can type (the compositor types only what its active layout has) and
// on which keys.
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/linux/keyboard_layout_strokes.h"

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
  // How many groups (layouts) the keymap holds.
  virtual std::uint32_t groups() const = 0;
  // The active group as the compositor last told us; it tells only the client with the focus,
  // so this is none as long as no window of ours had it.
  virtual std::optional<std::uint32_t> told_group() const = 0;
  // The stroke that types the keysym while the group is active; none when no key has it.
  virtual std::optional<LayoutStroke> stroke(std::uint32_t keysym, std::uint32_t group) const = 0;
  // The evdev code of the key a shortcut presses for this keysym while the group is active.
  virtual std::optional<std::uint32_t> shortcut_code(std::uint32_t keysym, std::uint32_t group) const = 0;
};

}  // namespace velmora
