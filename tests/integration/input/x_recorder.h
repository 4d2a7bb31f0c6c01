#pragma once
// A plain X window with the focus that records the key events it receives, as a prompt
// application would, keeping its copy of the keyboard mapping current; and the X facts the
// keyboard tests look at (keys down, auto-repeat, the whole keymap).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "actions/action_executor.h"
#include "actions/keyboard.h"
#include "code_points.h"
#include "temp_dir.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace velmora::testing {

using namespace std::chrono_literals;

struct Received {
  bool press = false;
  unsigned keycode = 0;
  KeySym keysym = NoSymbol;          // translated with the event's modifiers and group
  KeySym unshifted = NoSymbol;       // level one of the key in the first group
  unsigned state = 0;
};

// The character of a keysym as a toolkit reads it: Latin-1 and Unicode keysyms, and the
// older ones layouts use (EuroSign, Cyrillic_a, ...).
inline char32_t code_point(KeySym k) {
  if (k < 0x20) return 0;
  return static_cast<char32_t>(xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(k)));
}

inline bool is_dead_keysym(KeySym k) { return k >= 0xfe50 && k <= 0xfe8f; }

// Runs a command, answering its standard output.
inline std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The server's whole keymap as xkbcomp writes it.
inline std::string keymap_dump() { return run_output("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null"); }

// A client of its own that counts keymap changes of the core keyboard.
class KeymapWatch {
 public:
  KeymapWatch() {
    display_ = XOpenDisplay(nullptr);
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (display_ == nullptr || !XkbQueryExtension(display_, &opcode, &event_base_, &error, &major, &minor)) return;
    XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSync(display_, False);
  }
  ~KeymapWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  KeymapWatch(const KeymapWatch&) = delete;
  KeymapWatch& operator=(const KeymapWatch&) = delete;

  int changes() {
    if (display_ == nullptr) return -1;
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type != event_base_) continue;
      const auto& map = reinterpret_cast<const XkbMapNotifyEvent&>(e);
      if (map.xkb_type == XkbMapNotify && map.device == core_device_ && (map.changed & XkbKeySymsMask) != 0) {
        ++changes_;
      }
    }
    return changes_;
  }

 private:
  Display* display_ = nullptr;
  int event_base_ = 0;
  // The server copies every change to each keyboard device and reports each: the virtual
  // core keyboard, device 3 in every X.Org server, stands for all of them.
  static constexpr int core_device_ = 3;
  int changes_ = 0;
};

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
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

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
  // Changes of the keyboard's symbols so far, one per change whatever the number of devices
  // the server updates with it.
  int mapping_changes() { return keymap_watch_.changes(); }
  int presses_of(unsigned keycode) {
    int n = 0;
    for (const Received& r : events()) n += r.press && r.keycode == keycode ? 1 : 0;
    return n;
  }
  int dead_key_presses() {
    int n = 0;
    for (const Received& r : events()) n += r.press && is_dead_keysym(r.keysym) ? 1 : 0;
    return n;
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
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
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

  // The per-key auto-repeat bits and the global switch.
  std::string auto_repeat() {
    std::lock_guard x_lock(x_mutex_);
    XKeyboardState state;
    XGetKeyboardControl(display_, &state);
    return std::string(state.auto_repeats, state.auto_repeats + 32) +
           (state.global_auto_repeat == AutoRepeatModeOn ? "on" : "off");
  }

  // Loads a layout as the user's desktop would and makes the group active; waits until this
  // client sees the new mapping.
  bool set_layout(const std::string& layouts, const std::string& variant, int group) {
    const std::string command = "setxkbmap -layout '" + layouts + "'" +
                                (variant.empty() ? "" : " -variant '" + variant + "'");
    if (std::system(command.c_str()) != 0) return false;
    std::lock_guard x_lock(x_mutex_);
    XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(display_, False);
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    std::this_thread::sleep_for(100ms);
    return state.group == group;
  }

  KeyCode keycode_of(KeySym keysym) {
    std::lock_guard x_lock(x_mutex_);
    return XKeysymToKeycode(display_, keysym);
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
          r.keycode = e.xkey.keycode;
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

  Display* display_ = nullptr;
  ::Window window_ = 0;
  KeymapWatch keymap_watch_;
  std::mutex x_mutex_;
  std::mutex mutex_;
  std::vector<Received> events_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};


// The real keyboard and executor typing into a recording window, with the log in a folder of
// the test's own: what every typing test starts from.
struct TypingRig {
  TempDir tmp;
  ScopedEnv appdata{"APPDATA", tmp.path().string()};
  Receiver receiver;
  std::vector<std::string> warnings;
  std::unique_ptr<Keyboard> keyboard =
      make_system_keyboard([this](std::string_view line) { warnings.emplace_back(line); });
  std::unique_ptr<ProcessStarter> starter = make_system_process_starter();
  AppHandleSlot slot;
  ActionExecutor executor{slot, *keyboard, system_clock(), *starter};
};

}  // namespace velmora::testing
