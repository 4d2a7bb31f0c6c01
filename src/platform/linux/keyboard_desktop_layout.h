#pragma once
// Which of the user's layouts the desktop has made active, read from where the desktop keeps
// it: the compositor tells the active group only to the client with the keyboard focus, which
// a program typing for the user never has.
#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class DesktopLayout {
 public:
  // The desktop of XDG_CURRENT_DESKTOP, asked through `bus` (kept by the caller, which
  // outlives this); none for a desktop whose active layout cannot be read.
  static std::unique_ptr<DesktopLayout> for_session(GDBusConnection* bus);
  virtual ~DesktopLayout() = default;

  // The index of the active layout among the `groups` of the compositor's keymap; none when
  // the desktop does not say. Asked at every stroke, so that a switch is followed at once.
  virtual std::optional<std::uint32_t> active_group(std::uint32_t groups) = 0;
};

// GNOME Shell's rule: the input sources in their order, the most recently used first, and
// the keymap made of the keyboard layouts among them, four at most per keymap. Answers the
// active layout's group in that keymap; none when there is no keyboard layout among them.
struct InputSource {
  std::string type;  // "xkb" or an input method ("ibus")
  std::string id;    // "de", "us+intl", ...
};
std::optional<std::uint32_t> gnome_active_group(const std::vector<InputSource>& sources,
                                                const std::vector<InputSource>& most_recent, std::uint32_t groups);

}  // namespace velmora
