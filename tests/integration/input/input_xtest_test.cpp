// Types through the real XTest keyboard into a window of its own and checks what arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/action_executor.h"
#include "temp_dir.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;

struct Received {
  bool press = false;
  KeySym keysym = NoSymbol;          // translated with the event's modifiers
  KeySym unshifted = NoSymbol;       // level one of the key
  unsigned state = 0;
};

// Latin-1 keysyms are code points; Unicode keysyms carry theirs in the low 24 bits.
char32_t code_point(KeySym k) {
  if ((k >= 0x20 && k <= 0x7e) || (k >= 0xa0 && k <= 0xff)) return static_cast<char32_t>(k);
  if ((k & 0xff000000) == 0x01000000) return static_cast<char32_t>(k & 0xffffff);
  return 0;
}

// A plain X window with the focus that records its key events on a thread of its own, as a
// prompt application would, keeping its copy of the keyboard mapping current.
class Receiver {
 public:
  Receiver() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    for (;;) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MapNotify) break;
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~Receiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  std::vector<Received> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // The characters of the key presses so far.
  std::u32string typed() {
    std::u32string out;
    for (const Received& r : events()) {
      if (r.press && code_point(r.keysym) != 0) out.push_back(code_point(r.keysym));
    }
    return out;
  }
  template <typename F>
  bool wait_for(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }

 private:
  void loop() {
    while (!stop_) {
      std::unique_lock x_lock(x_mutex_);
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == MappingNotify) {
          XRefreshKeyboardMapping(&e.xmapping);
        } else if (e.type == KeyPress || e.type == KeyRelease) {
          Received r;
          r.press = e.type == KeyPress;
          char buf[16];
          XLookupString(&e.xkey, buf, sizeof buf, &r.keysym, nullptr);
          r.unshifted = XLookupKeysym(&e.xkey, 0);
          r.state = e.xkey.state;
          std::lock_guard lock(mutex_);
          events_.push_back(r);
        }
      }
      x_lock.unlock();
      std::this_thread::sleep_for(2ms);
    }
  }

 public:
  // Presses and releases a key by keysym from this client, as the user would.
  void tap(KeySym keysym) {
    std::lock_guard x_lock(x_mutex_);
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }

  bool caps_lock_on() {
    std::lock_guard x_lock(x_mutex_);
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &x, &y, &mask);
    return (mask & LockMask) != 0;
  }

  // Whether the server still has any key down.
  bool any_key_down() {
    std::lock_guard x_lock(x_mutex_);
    char keys[32];
    XQueryKeymap(display_, keys);
    for (char k : keys) {
      if (k != 0) return true;
    }
    return false;
  }

 private:
  Display* display_ = nullptr;
  ::Window window_ = 0;
  std::mutex x_mutex_;
  std::mutex mutex_;
  std::vector<Received> events_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class InputXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver.ok()) << "needs an X display";
  }
  std::u32string type(const std::string& text) {
    receiver.clear();
    EXPECT_TRUE(executor.execute(TypeText{text}, true).ok());
    const std::u32string expected = to_u32(text);
    receiver.wait_for([&] { return receiver.typed().size() >= expected.size(); });
    return receiver.typed();
  }
  static std::u32string to_u32(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
      unsigned char c = static_cast<unsigned char>(utf8[i]);
      int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
      for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      out.push_back(cp);
      i += static_cast<size_t>(len);
    }
    return out;
  }

  testing::TempDir tmp;
  testing::ScopedEnv appdata{"APPDATA", tmp.path().string()};
  Receiver receiver;
  std::vector<std::string> warnings;
  std::unique_ptr<Keyboard> keyboard =
      make_system_keyboard([this](std::string_view line) { warnings.emplace_back(line); });
  std::unique_ptr<ProcessStarter> starter = make_system_process_starter();
  AppHandleSlot slot;
  ActionExecutor executor{slot, *keyboard, system_clock(), *starter};
};

TEST_F(InputXTest, TextArrivesAsItsCharacters) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"ASCII with capitals", "Hi"},
      {"letter missing from the layout", "\xC5\xB5"},          // ŵ
      {"Latin-1 missing from the layout", "caf\xC3\xA9"},      // café
      {"emoji beyond the BMP", "\xF0\x9F\x98\x80"},            // U+1F600
      {"mixed", "a\xC5\xB5\xF0\x9F\x98\x80" "B!"},
      // More distinct missing characters than the spare keycodes hold at once.
      {"many missing characters",
       "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5\xCE\xB6\xCE\xB7\xCE\xB8\xCE\xB9\xCE\xBA"
       "\xCE\xBB\xCE\xBC\xCE\xBD\xCE\xBE\xCE\xBF\xCF\x80\xCF\x81\xCF\x83\xCF\x84\xCF\x85"
       "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5\xD0\xB6\xD0\xB7\xD0\xB8\xD0\xB9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(type(c.text) == to_u32(c.text));
    EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
  }
  EXPECT_TRUE(warnings.empty());
}

TEST_F(InputXTest, TextArrivesUnchangedWhileCapsLockIsOn) {
  receiver.tap(0xffe5);  // Caps_Lock
  ASSERT_TRUE(receiver.caps_lock_on());
  const std::string text = "Hi there \xC5\xB5";
  const std::u32string typed = type(text);
  EXPECT_TRUE(typed == to_u32(text));
  EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
  EXPECT_TRUE(receiver.caps_lock_on()) << "the user's Caps Lock is restored";
  receiver.tap(0xffe5);
}

TEST_F(InputXTest, ControlAndCArriveAsControlHeldWithC) {
  const PressKeys keys{{"LEFT_CONTROL", "C"}};
  EXPECT_TRUE(executor.execute(keys, true).ok());
  ASSERT_TRUE(receiver.wait_for([&] { return receiver.events().size() >= 2; }));
  EXPECT_TRUE(receiver.any_key_down());
  EXPECT_TRUE(executor.execute(keys, false).ok());
  ASSERT_TRUE(receiver.wait_for([&] { return receiver.events().size() >= 4; }));
  const std::vector<Received> events = receiver.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[0].press);
  EXPECT_EQ(events[0].unshifted, 0xffe3u);  // Control_L
  EXPECT_TRUE(events[1].press);
  EXPECT_EQ(events[1].unshifted, static_cast<KeySym>('c'));
  EXPECT_TRUE(events[1].state & ControlMask);
  EXPECT_FALSE(events[1].state & ShiftMask);
  EXPECT_FALSE(events[2].press);
  EXPECT_EQ(events[2].unshifted, 0xffe3u);
  EXPECT_FALSE(events[3].press);
  EXPECT_EQ(events[3].unshifted, static_cast<KeySym>('c'));
  EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
}

TEST_F(InputXTest, EveryNamedKeyIsPressedAndReleased) {
  for (const ComboKeyRow& row : combo_key_table()) {
    SCOPED_TRACE(std::string(row.names[0]));
    receiver.clear();
    const PressKeys keys{{std::string(row.names[0])}};
    EXPECT_TRUE(executor.execute(keys, true).ok());
    EXPECT_TRUE(executor.execute(keys, false).ok());
    ASSERT_TRUE(receiver.wait_for([&] { return receiver.events().size() >= 2; }));
    const std::vector<Received> events = receiver.events();
    EXPECT_EQ(events[0].unshifted, row.code.x_keysym);
    EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
  }
}

}  // namespace
}  // namespace velmora
