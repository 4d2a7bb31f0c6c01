// Which keyboard the program gets where no compositor offers a virtual keyboard.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "actions/keyboard.h"
#include "temp_dir.h"

namespace velmora {
namespace {

TEST(KeyboardSelect, WithoutAVirtualKeyboardFallsBackToXTestAndSaysSoOnce) {
  // A Wayland display named but not there, as in a session whose compositor is gone; no X
  // display either, so nothing is typed anywhere.
  testing::TempDir runtime;
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::string("wayland-absent"));
  testing::ScopedEnv x("DISPLAY", std::nullopt);
  std::vector<std::string> lines;
  std::unique_ptr<Keyboard> keyboard =
      make_system_keyboard([&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("native Wayland windows may not receive"), std::string::npos) << lines[0];
  keyboard->send({KeyboardRecord::Kind::kTextUnitDown, u'H', {}, 0});
  keyboard->send({KeyboardRecord::Kind::kTextUnitUp, u'H', {}, 0});
  // The XTest keyboard's own warning: it has no display to send to.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("no X display"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace velmora
