#include "shell/deferred_keyboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "recording_keyboard.h"

namespace velmora {
namespace {

// Counts the keyboards made: on GNOME and KDE each one is a RemoteDesktop session.
struct Factory {
  testing::FakeClock clock;
  std::atomic<int> made{0};
  testing::RecordingKeyboard* last = nullptr;
  std::function<std::unique_ptr<Keyboard>()> make() {
    return [this] {
      ++made;
      auto keyboard = std::make_unique<testing::RecordingKeyboard>(clock);
      last = keyboard.get();
      return keyboard;
    };
  }
};

TEST(DeferredKeyboard, AStartThatEndsWithoutNeedingItBuildsNone) {
  Factory factory;
  DeferredKeyboard keyboard(factory.make());
  // The end of every start lets go of held keys: with no keyboard there are none.
  keyboard.release_all();
  EXPECT_EQ(factory.made, 0);
}

TEST(DeferredKeyboard, ItIsBuiltOnceWhicheverThreadNeedsItFirst) {
  Factory factory;
  DeferredKeyboard keyboard(factory.make());
  std::vector<std::thread> needers;
  for (int i = 0; i < 8; ++i) needers.emplace_back([&] { (void)keyboard.get(); });
  for (auto& t : needers) t.join();
  EXPECT_EQ(factory.made, 1);
}

TEST(DeferredKeyboard, KeysGoToTheBuiltKeyboardAndAreLetGoOfAtTheEnd) {
  Factory factory;
  DeferredKeyboard keyboard(factory.make());
  keyboard.press_key(ComboKey{ComboKey::Kind::kCharacter, {}, 'C'});
  ASSERT_EQ(factory.made, 1);
  EXPECT_FALSE(factory.last->held().empty());
  keyboard.release_all();
  EXPECT_TRUE(factory.last->held().empty());
  EXPECT_EQ(factory.made, 1);
}

}  // namespace
}  // namespace velmora
