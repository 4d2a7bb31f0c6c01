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

#include "platform/linux/keyboard_backends.h"

namespace velmora {
namespace {

class SplitKeyboard final : public Keyboard {
 public:
  SplitKeyboard(std::unique_ptr<Keyboard> native, std::unique_ptr<Keyboard> x11, std::function<bool()> x11_focused)
      : x11_focused_(std::move(x11_focused)) {
    keyboards_[kNative] = std::move(native);
    keyboards_[kX11] = std::move(x11);
  }
  ~SplitKeyboard() override { release_all(); }

  std::uint16_t character_key_code(char character) override {
    return keyboards_[focused()]->character_key_code(character);
  }

 protected:
  Press character_down(char32_t character) override {
    const std::uint8_t by = focused();
    return on(by, keyboards_[by]->press_character(character));
  }
  Press key_down(const ComboKey& key) override {
    const std::uint8_t by = focused();
    return on(by, keyboards_[by]->press_key(key));
  }
  void up(const Press& press) override { keyboards_[press.by]->release(press.key); }
  void unpressed_key_up(const ComboKey& key) override { keyboards_[focused()]->release_key(key); }
  void put_back() override {
    for (auto& keyboard : keyboards_) keyboard->release_all();
  }

 private:
  static constexpr std::uint8_t kNative = 0;
  static constexpr std::uint8_t kX11 = 1;

  static Press on(std::uint8_t by, Keyboard::Stroke stroke) {
    Press press;
    press.held = true;
    press.key = stroke;
    press.by = by;
    return press;
  }

  std::uint8_t focused() { return x11_focused_() ? kX11 : kNative; }

  std::unique_ptr<Keyboard> keyboards_[2];
  std::function<bool()> x11_focused_;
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
  const Atom wm_state = XInternAtom(display.get(), "WM_STATE", False);
  return [display, wm_state] {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display.get(), &focus, &revert);
    if (focus == None || focus == PointerRoot) return false;
    // KWin parks the focus on a window of its own while a native window is active: only a
    // window the window manager manages (it carries WM_STATE), or one inside it, is an X11
    // application's.
    const Window root = DefaultRootWindow(display.get());
    for (Window w = focus; w != None && w != root;) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, left = 0;
      unsigned char* data = nullptr;
      const bool has_state = XGetWindowProperty(display.get(), w, wm_state, 0, 0, False, AnyPropertyType, &type,
                                                &format, &count, &left, &data) == Success &&
                             type != None;
      if (data != nullptr) XFree(data);
      if (has_state) return true;
      Window parent_root = None, parent = None;
      Window* children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(display.get(), w, &parent_root, &parent, &children, &n) == 0) return false;
      if (children != nullptr) XFree(children);
      w = parent;
    }
    return false;
  };
}

std::unique_ptr<Keyboard> with_xtest_for_x11_windows(std::unique_ptr<Keyboard> native, KeyboardLog log) {
  std::function<bool()> x11_focused = x11_focus_probe();
  if (!x11_focused) return native;
  if (log) log("Wayland session: X11 windows get key input through XTest, native ones the virtual keyboard.");
  return split_by_focus(std::move(native), make_xtest_keyboard(log), std::move(x11_focused));
}

}  // namespace velmora
