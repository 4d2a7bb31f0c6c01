#include <gtest/gtest.h>

#include <thread>

#include "fake_app_handle.h"
#include "shell/deferred_keyboard.h"
#include "shell/device_link.h"

namespace velmora {
namespace {

// A keyboard whose notice the test changes, as a backend does when the desktop answers.
class ChangingNoticeKeyboard : public Keyboard {
 public:
  std::uint16_t character_key_code(char) override { return 0; }
  std::string input_notice() override {
    std::lock_guard lock(mutex_);
    return notice_;
  }
  void change(std::string notice) {
    {
      std::lock_guard lock(mutex_);
      notice_ = std::move(notice);
    }
    input_notice_changed();
  }

 protected:
  Press character_down(char32_t) override { return {}; }
  Press key_down(const ComboKey&) override { return {}; }
  void up(const Press&) override {}

 private:
  std::mutex mutex_;
  std::string notice_;
};

TEST(InputNotice, EveryChangeIsPushedOnceAndAClearedNoticeAsNull) {
  ChangingNoticeKeyboard keyboard;
  auto app = std::make_shared<testing::FakeAppHandle>();
  // A notice the backend knew before anyone watched is the page's to read.
  keyboard.change("known at start");
  push_input_notice(keyboard, app);
  const struct {
    const char* notice;
    const char* pushed;  // nullptr: nothing
  } steps[] = {
      {"", "emit input-notice-changed null"},
      {"Typing reaches only some windows.", R"(emit input-notice-changed "Typing reaches only some windows.")"},
      {"Typing reaches only some windows.", nullptr},
      {"", "emit input-notice-changed null"},
      {"", nullptr},
      {"<b>\"quoted\"</b>", R"(emit input-notice-changed "<b>\"quoted\"</b>")"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.notice);
    app->log->clear();
    keyboard.change(step.notice);
    EXPECT_EQ(app->log->entries(), step.pushed ? std::vector<std::string>{step.pushed} : std::vector<std::string>{});
  }
  EXPECT_EQ(nlohmann::json::parse(input_notice_answer(keyboard).value().dump()), "<b>\"quoted\"</b>");
}

TEST(InputNotice, AChangeOnTheBackendsOwnThreadIsPushed) {
  ChangingNoticeKeyboard keyboard;
  auto app = std::make_shared<testing::FakeAppHandle>();
  push_input_notice(keyboard, app);
  std::thread([&] { keyboard.change("refused"); }).join();
  EXPECT_EQ(app->log->entries(), std::vector<std::string>{R"(emit input-notice-changed "refused")"});
}

// The program watches the keyboard it was given, which builds the system's keyboard later and
// hands the watch on to it.
TEST(InputNotice, AChangeOfTheKeyboardBuiltLaterIsPushed) {
  ChangingNoticeKeyboard* built = nullptr;
  DeferredKeyboard keyboard([&built] {
    auto made = std::make_unique<ChangingNoticeKeyboard>();
    built = made.get();
    return made;
  });
  auto app = std::make_shared<testing::FakeAppHandle>();
  push_input_notice(keyboard, app);
  ASSERT_NE(built, nullptr);
  built->change("refused");
  EXPECT_EQ(app->log->entries(), std::vector<std::string>{R"(emit input-notice-changed "refused")"});
}

}  // namespace
}  // namespace velmora
