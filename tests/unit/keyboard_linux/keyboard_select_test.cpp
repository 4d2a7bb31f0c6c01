// Which keyboard the program gets where no compositor offers a virtual keyboard.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actions/keyboard.h"
#include "temp_dir.h"

namespace velmora {
namespace {

// Lines from the keyboard, which may come from its own thread.
class Lines {
 public:
  KeyboardLog log() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> wait_for(size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= count) return lines_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(KeyboardSelect, WithoutAVirtualKeyboardOrPortalFallsBackToXTestAndSaysSoOnce) {
  // A Wayland display named but not there, as in a session whose compositor is gone; no session
  // bus and no X display either, so nothing is typed anywhere.
  testing::TempDir runtime;
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::string("wayland-absent"));
  testing::ScopedEnv x("DISPLAY", std::nullopt);
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  Lines lines;
  std::unique_ptr<Keyboard> keyboard = make_system_keyboard(lines.log());
  std::vector<std::string> said = lines.wait_for(1);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("native Wayland windows may not receive"), std::string::npos) << said[0];
  // The user is told too, in the window.
  EXPECT_NE(keyboard->input_notice().find("only some windows"), std::string::npos) << keyboard->input_notice();
  keyboard->release(keyboard->press_character(U'H'));
  // The XTest keyboard's own warning: it has no display to send to.
  said = lines.wait_for(2);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[1].find("no X display"), std::string::npos) << said[1];
}

}  // namespace
}  // namespace velmora
