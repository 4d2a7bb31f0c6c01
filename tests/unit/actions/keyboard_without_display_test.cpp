/*
 * Checks that the system keyboard can still be created and called when no display can be reached,
 * giving one warning in place of input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/keyboard.h"
#include "temp_dir.h"

namespace velmora {
namespace {

TEST(SystemKeyboard, WithoutADisplayWarnsOnceAndSkipsInput) {
  // Covers DISPLAY being unset and DISPLAY naming a server that isn't expected to be running.
  for (const std::optional<std::string>& display : {std::optional<std::string>(), std::optional<std::string>(":4093")}) {
    SCOPED_TRACE(display.value_or("unset"));
    testing::ScopedEnv env("DISPLAY", display);
    // Run from a Wayland desktop, the test would otherwise type into the desktop.
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // Declared before the keyboard, whose warning callback refers to it, so it outlives the
    // keyboard.
    std::vector<std::string> lines;
    std::unique_ptr<Keyboard> keyboard =
        make_system_keyboard([&](std::string_view line) { lines.emplace_back(line); });
    keyboard->press_character(U'H');
    keyboard->press_key(ComboKey{ComboKey::Kind::kNamed, {0x11, 0xffe3}, 0});
    EXPECT_EQ(keyboard->character_key_code('C'), 0);
    // Two strokes and a key lookup share a single warning.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARNING: ")) << lines[0];
  }
}

}  // namespace
}  // namespace velmora
