// Key input in a Wayland session with Xwayland: native windows get the compositor's virtual
// keyboard, X11 windows get XTest.
//
// The virtual keyboard types through a keymap of its own, and Xwayland (22.1 under sway 1.7)
// never applies that keymap to what its X clients see: they read our key codes with the
// server's layout and get garbage (a typed "H" arrives as "n", a held Control+C as "1" then
// an auto-repeating KP_Begin). XTest from an X client reaches exactly the X11 windows and
// types any character there. Which of the two gets a stroke is decided by where the X input
// focus is when the stroke starts: the X window manager of a wlroots compositor gives it to
// an X window when one is active and to PointerRoot otherwise. A stroke ends on the
// keyboard it started on, whatever happened to the focus in between.
#include "platform/linux/keyboard_wayland_x11_split.h"

#include <X11/Xlib.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/linux/keyboard_backends.h"
#include "text/unicode.h"

namespace velmora {
namespace {

// XTest's key codes travel tagged in character key records, so that a release goes to the
// keyboard whose key code it carries (X and Wayland key codes are below 0x100).
constexpr std::uint16_t kXTestTag = 0x8000;

class SplitKeyboard final : public Keyboard {
 public:
  SplitKeyboard(std::unique_ptr<Keyboard> native, std::unique_ptr<Keyboard> x11, std::function<bool()> x11_focused)
      : native_(std::move(native)), x11_(std::move(x11)), x11_focused_(std::move(x11_focused)) {}
  ~SplitKeyboard() override { release_all(); }
  SplitKeyboard(const SplitKeyboard&) = delete;
  SplitKeyboard& operator=(const SplitKeyboard&) = delete;

  void send(const KeyboardRecord& record) override {
    Keyboard* target = nullptr;
    KeyboardRecord out = record;
    {
      std::lock_guard lock(mutex_);
      using Kind = KeyboardRecord::Kind;
      switch (record.kind) {
        case Kind::kTextUnitDown:
          // The low half of a surrogate pair follows its high half.
          if (text::is_low_surrogate(record.unit) && pair_target_ != nullptr) {
            target = pair_target_;
            pair_target_ = nullptr;
            break;
          }
          target = focused();
          if (text::is_high_surrogate(record.unit)) pair_target_ = target;
          else text_[record.unit].push_back(target);
          break;
        case Kind::kTextUnitUp:
          target = take(text_, record.unit);
          break;
        case Kind::kNamedKeyDown:
          target = focused();
          named_[record.named.x_keysym].push_back(target);
          break;
        case Kind::kNamedKeyUp:
          target = take(named_, record.named.x_keysym);
          break;
        case Kind::kCharacterKeyDown:
        case Kind::kCharacterKeyUp: {
          const bool tagged = (record.platform_code & kXTestTag) != 0;
          target = tagged ? x11_.get() : native_.get();
          out.platform_code = static_cast<std::uint16_t>(record.platform_code & ~kXTestTag);
          int& count = codes_down_[record.platform_code];
          if (record.kind == Kind::kCharacterKeyDown) ++count;
          else if (count > 0) --count;
          break;
        }
      }
    }
    if (target != nullptr) target->send(out);
  }

  // The key of a character that is down stays with the keyboard that pressed it, so that its
  // release (which asks for the code again) goes there too.
  std::uint16_t character_key_code(char character) override {
    Keyboard* target = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (auto it = character_code_.find(character); it != character_code_.end()) {
        if (codes_down_[it->second] > 0) return it->second;
      }
      target = focused();
    }
    std::uint16_t code = target->character_key_code(character);
    if (code == 0) return 0;
    if (target == x11_.get()) code = static_cast<std::uint16_t>(code | kXTestTag);
    std::lock_guard lock(mutex_);
    character_code_[character] = code;
    return code;
  }

  void release_all() override {
    native_->release_all();
    x11_->release_all();
    std::lock_guard lock(mutex_);
    text_.clear();
    named_.clear();
    codes_down_.clear();
    pair_target_ = nullptr;
  }

 private:
  template <typename Key>
  Keyboard* take(std::map<Key, std::vector<Keyboard*>>& downs, Key key) {
    auto it = downs.find(key);
    if (it == downs.end() || it->second.empty()) return nullptr;
    Keyboard* target = it->second.back();
    it->second.pop_back();
    if (it->second.empty()) downs.erase(it);
    return target;
  }

  Keyboard* focused() { return x11_focused_() ? x11_.get() : native_.get(); }

  std::mutex mutex_;
  std::unique_ptr<Keyboard> native_;
  std::unique_ptr<Keyboard> x11_;
  std::function<bool()> x11_focused_;
  std::map<char16_t, std::vector<Keyboard*>> text_;
  std::map<std::uint32_t, std::vector<Keyboard*>> named_;
  std::map<std::uint16_t, int> codes_down_;
  std::map<char, std::uint16_t> character_code_;
  Keyboard* pair_target_ = nullptr;
};

}  // namespace

std::unique_ptr<Keyboard> split_by_focus(std::unique_ptr<Keyboard> native, std::unique_ptr<Keyboard> x11,
                                         std::function<bool()> x11_window_focused) {
  return std::make_unique<SplitKeyboard>(std::move(native), std::move(x11), std::move(x11_window_focused));
}

std::function<bool()> x11_focus_probe() {
  const char* name = XDisplayName(nullptr);
  if (name == nullptr || *name == '\0') return {};
  std::shared_ptr<Display> display(XOpenDisplay(nullptr), [](Display* d) {
    if (d != nullptr) XCloseDisplay(d);
  });
  if (!display) return {};
  return [display] {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display.get(), &focus, &revert);
    return focus != None && focus != PointerRoot;
  };
}

std::unique_ptr<Keyboard> with_xtest_for_x11_windows(std::unique_ptr<Keyboard> native, KeyboardLog log) {
  std::function<bool()> x11_focused = x11_focus_probe();
  if (!x11_focused) return native;
  if (log) log("Wayland session: X11 windows get key input through XTest, native ones the virtual keyboard.");
  return split_by_focus(std::move(native), make_xtest_keyboard(log), std::move(x11_focused));
}

}  // namespace velmora
