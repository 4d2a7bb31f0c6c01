// Per-character cost of the XTest keyboard beyond the executor's fixed waits: the work of one
// character's down and up records, keymap changes included, for characters of the layout
// and for characters bound to spare keys; and how many keymap changes a text costs. Each
// typed key is also written to the crash journal in $XDG_RUNTIME_DIR: point that at a folder
// that does not exist to measure without it.
// Needs an X server: run bench/typing_xtest.sh, which starts a private Xvfb.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "actions/keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::Keyboard;

// Counts changes of the core keyboard's symbols from a client of its own.
class KeymapWatch {
 public:
  KeymapWatch() : display_(XOpenDisplay(nullptr)) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    XkbQueryExtension(display_, &opcode, &event_base_, &error, &major, &minor);
    XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSync(display_, False);
  }
  ~KeymapWatch() { XCloseDisplay(display_); }
  int changes() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      const auto& map = reinterpret_cast<const XkbMapNotifyEvent&>(e);
      // Device 3 is the virtual core keyboard; the server reports each copy per device.
      if (e.type == event_base_ && map.xkb_type == XkbMapNotify && map.device == 3 &&
          (map.changed & XkbKeySymsMask) != 0) {
        ++changes_;
      }
    }
    return changes_;
  }

 private:
  Display* display_;
  int event_base_ = 0;
  int changes_ = 0;
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double p50 = 0, p99 = 0;
};

Figures percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// One character as the executor sends it, without the 20 ms hold between down and up.
double type_one(Keyboard& k, char16_t unit) {
  const auto start = Clock::now();
  k.release(k.press_character(unit));
  return micros(Clock::now() - start);
}

void report(const char* name, const std::vector<double>& samples, double floor_p50) {
  const Figures f = percentiles(samples);
  std::printf("%-44s n=%5zu  p50 %8.1f us  p99 %8.1f us  (p50 %.1fx the floor)\n", name, samples.size(),
              f.p50, f.p99, f.p50 / floor_p50);
}

}  // namespace

int main() {
  Display* raw = XOpenDisplay(nullptr);
  if (raw == nullptr) {
    std::fprintf(stderr, "needs an X display (run bench/typing_xtest.sh)\n");
    return 1;
  }
  constexpr int kRounds = 2000;

  // Floor: a bare XTest press and release of one key from a client of its own.
  std::vector<double> floor;
  const KeyCode a = XKeysymToKeycode(raw, 'a');
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    XTestFakeKeyEvent(raw, a, True, CurrentTime);
    XTestFakeKeyEvent(raw, a, False, CurrentTime);
    XFlush(raw);
    floor.push_back(micros(Clock::now() - start));
  }
  XSync(raw, False);
  const double floor_p50 = percentiles(floor).p50;
  report("floor: bare XTest press+release", floor, floor_p50);

  KeymapWatch watch;
  auto keyboard = velmora::make_system_keyboard([](std::string_view) {});
  type_one(*keyboard, u'a');  // opens the display and reads the keymap

  const std::u16string layout_text = u"Hello, World! 0123456789 {}[]()<>@#$%^&*_+=~`|\\;:'\",./?";
  std::vector<double> layout;
  int changes_before = watch.changes();
  for (int i = 0; i < kRounds; ++i) layout.push_back(type_one(*keyboard, layout_text[i % layout_text.size()]));
  report("characters of the layout", layout, floor_p50);
  std::printf("  keymap changes: %d\n", watch.changes() - changes_before);

  // The same few missing characters over and over: bound once each.
  const std::u16string bound_text = u"\u0175\u00e9\u20ac\u65e5\u672c";
  std::vector<double> bound;
  changes_before = watch.changes();
  for (int i = 0; i < kRounds; ++i) bound.push_back(type_one(*keyboard, bound_text[i % bound_text.size()]));
  report("missing characters, 5 distinct, repeated", bound, floor_p50);
  std::printf("  keymap changes: %d (distinct missing characters: %zu)\n", watch.changes() - changes_before,
              bound_text.size());

  // A new missing character every time: each one binds a spare key (the worst case).
  std::vector<double> fresh;
  changes_before = watch.changes();
  for (int i = 0; i < kRounds; ++i) fresh.push_back(type_one(*keyboard, static_cast<char16_t>(0x4E00 + i)));
  report("missing characters, each new (binds a key)", fresh, floor_p50);
  std::printf("  keymap changes: %d (distinct missing characters: %d)\n", watch.changes() - changes_before,
              kRounds);

  // In a Wayland session each stroke first asks where the X input focus is (an X window
  // gets XTest, a native one the virtual keyboard): one round trip to the server.
  std::vector<double> focus;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    Window w = 0;
    int revert = 0;
    XGetInputFocus(raw, &w, &revert);
    focus.push_back(micros(Clock::now() - start));
  }
  report("focus probe per stroke (Wayland sessions)", focus, floor_p50);

  keyboard.reset();
  XCloseDisplay(raw);
  return 0;
}
