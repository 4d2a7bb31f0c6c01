// Synthetic keyboard input in a Wayland session through the compositor's virtual keyboard
// (zwp_virtual_keyboard_v1, offered by the wlroots family).
//
// The keyboard carries a keymap of its own in which each key types one keysym, so any
// Unicode character arrives as written whatever the user's layout is. Keysyms are bound to
// key codes as they are needed and the keymap is uploaded again when the binding changes;
// a key code is never rebound while it is down. The compositor does not derive modifier
// state from a virtual keyboard's keys, so the state is kept here and reported with every
// change.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/keyboard_backends.h"
#include "platform/linux/keyboard_keymap_text.h"
#include "platform/linux/keyboard_wayland_x11_split.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace velmora {
namespace {

constexpr std::uint32_t kFirstKeycode = 9;  // 8 is evdev code 0, which means "no key"
constexpr std::uint32_t kLastKeycode = 255;  // beyond it X clients under Xwayland see nothing
constexpr std::uint32_t kKeymapFormatXkbV1 = 1;  // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
constexpr std::uint32_t kReleased = 0;           // WL_KEYBOARD_KEY_STATE_RELEASED
constexpr std::uint32_t kPressed = 1;            // WL_KEYBOARD_KEY_STATE_PRESSED
constexpr auto kClientsBindTime = std::chrono::milliseconds(500);

std::uint32_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

struct Globals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
             globals->manager == nullptr) {
    globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

class WaylandKeyboard final : public Keyboard {
 public:
  WaylandKeyboard(KeyboardLog log, wl_display* display, Globals globals,
                  zwp_virtual_keyboard_v1* keyboard)
      : log_(std::move(log)),
        display_(display),
        globals_(globals),
        keyboard_(keyboard) {
    // Printable ASCII and the modifiers are bound from the start: most texts and
    // combinations then type without a new keymap.
    for (std::uint32_t keysym : {XKB_KEY_Shift_L, XKB_KEY_Control_L, XKB_KEY_Alt_L,
                                 XKB_KEY_Super_L, XKB_KEY_Return, XKB_KEY_Tab,
                                 XKB_KEY_BackSpace, XKB_KEY_Escape}) {
      bind(keysym);
    }
    for (std::uint32_t c = 0x20; c <= 0x7e; ++c) bind(c);
  }

  ~WaylandKeyboard() override {
    release_all();
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    zwp_virtual_keyboard_manager_v1_destroy(globals_.manager);
    wl_seat_destroy(globals_.seat);
    flush();
    wl_display_disconnect(display_);
  }

  // The compositor must have the keymap before the first key; the roundtrip makes sure of it
  // (and of a refusal, which ends the connection).
  bool settle() {
    if (!upload_keymap() || wl_display_roundtrip(display_) < 0 || !alive()) return false;
    clients_ready_at_ = std::chrono::steady_clock::now() + kClientsBindTime;
    return true;
  }

  std::uint16_t character_key_code(char character) override {
    std::lock_guard lock(mutex_);
    if (!alive()) return 0;
    return static_cast<std::uint16_t>(character_keycode(character));
  }

 protected:
  // Text types as written: the modifiers a combination holds do not apply to it.
  Press character_down(char32_t c) override {
    return sending([&]() -> Press {
      const std::uint32_t keycode = placed(keysym_for_code_point(c));
      if (keycode == 0) return {};
      key(keycode, true, true);
      return {true, keycode, 0, kTextKey};
    });
  }

  Press key_down(const ComboKey& combo) override {
    return sending([&]() -> Press {
      const std::uint32_t keycode = combo.kind == ComboKey::Kind::kNamed ? placed(combo.named.x_keysym)
                                                                           : character_keycode(combo.character);
      if (keycode == 0 || bound_.count(keycode) == 0) return {};
      key(keycode, true);
      return {true, keycode, 0, 0};
    });
  }

  // On the key code it was pressed on, even if the binding moved meanwhile.
  void up(const Press& press) override {
    sending([&] {
      key(static_cast<std::uint32_t>(press.key), false, (press.flags & kTextKey) != 0);
      return 0;
    });
  }

  // Every key this keyboard holds down goes up, whoever pressed it; the program's end calls
  // it from the main thread while the listener may be sending.
  void put_back() override {
    std::lock_guard lock(mutex_);
    if (wl_display_get_error(display_) != 0) return;
    for (auto& [keycode, count] : held_) {
      if (count > 0) {
        count = 0;
        zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), keycode - 8, kReleased);
      }
    }
    report_modifiers();
    flush();
  }

 private:
  static constexpr std::uint32_t kTextKey = 1;

  template <typename Send>
  auto sending(Send send) -> decltype(send()) {
    std::lock_guard lock(mutex_);
    if (!alive()) return decltype(send()){};
    wait_for_clients();
    read_events();
    auto result = send();
    flush();
    return result;
  }

  // The key of a character of a combination, bound now if need be, its keymap uploaded.
  std::uint32_t character_keycode(char character) {
    const std::uint32_t keysym = xkb_keysym_to_lower(keysym_for_code_point(static_cast<unsigned char>(character)));
    if (keysym == XKB_KEY_NoSymbol) return 0;
    const std::uint32_t keycode = bind(keysym);
    if (keycode != 0) upload_keymap();
    return keycode;
  }

  struct Binding {
    std::uint32_t keysym = XKB_KEY_NoSymbol;
    std::uint64_t last_use = 0;
  };

  // The seat gains a keyboard with ours, and only then do the clients ask for theirs; a key
  // sent before a client has one is lost to it. Programs make the keyboard at start, so this
  // wait costs nothing unless a key follows at once.
  void wait_for_clients() {
    if (clients_waited_) return;
    clients_waited_ = true;
    std::this_thread::sleep_until(clients_ready_at_);
  }

  bool alive() {
    if (wl_display_get_error(display_) == 0) return true;
    if (!warned_) {
      warned_ = true;
      if (log_) log_("WARNING: the Wayland connection is lost; synthetic keyboard input is skipped.");
    }
    return false;
  }

  // The compositor may send events at any time (a new output's global, say); left unread
  // they would fill the socket and the compositor would drop the connection.
  void read_events() {
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&fd, 1, 0) > 0) {
      wl_display_read_events(display_);
    } else {
      wl_display_cancel_read(display_);
    }
    wl_display_dispatch_pending(display_);
  }

  void flush() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (wl_display_flush(display_) >= 0 || errno != EAGAIN) return;
      pollfd fd{wl_display_get_fd(display_), POLLOUT, 0};
      ::poll(&fd, 1, 20);
    }
  }

  // The key code that types the keysym, bound now if need be (0 when every key code is
  // down). The keymap is uploaded separately, once per change.
  std::uint32_t bind(std::uint32_t keysym) {
    ++tick_;
    if (auto it = keycode_of_.find(keysym); it != keycode_of_.end()) {
      bound_[it->second].last_use = tick_;
      return it->second;
    }
    std::optional<std::uint32_t> chosen;
    std::uint64_t oldest = UINT64_MAX;
    for (std::uint32_t k = kFirstKeycode; k <= kLastKeycode; ++k) {
      auto it = bound_.find(k);
      if (it == bound_.end()) {
        chosen = k;
        break;
      }
      if (held(k) == 0 && it->second.last_use < oldest) {
        oldest = it->second.last_use;
        chosen = k;
      }
    }
    if (!chosen) return 0;
    if (auto it = bound_.find(*chosen); it != bound_.end()) keycode_of_.erase(it->second.keysym);
    bound_[*chosen] = Binding{keysym, tick_};
    keycode_of_[keysym] = *chosen;
    keymap_changed_ = true;
    return *chosen;
  }

  int held(std::uint32_t keycode) const {
    auto it = held_.find(keycode);
    return it == held_.end() ? 0 : it->second;
  }

  bool upload_keymap() {
    if (!keymap_changed_) return true;
    std::vector<KeymapKey> keys;
    keys.reserve(bound_.size());
    for (const auto& [keycode, binding] : bound_) keys.push_back({keycode, binding.keysym});
    const std::string text = xkb_keymap_text(keys);
    const int fd = memfd_create("velmora-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    // The size includes the terminating NUL, as the compositor reads a C string.
    const size_t size = text.size() + 1;
    bool written = true;
    for (size_t done = 0; written && done < size;) {
      const ssize_t n = ::write(fd, text.c_str() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) done += static_cast<size_t>(n);
    }
    if (written) {
      // The request duplicates the descriptor, so it can be closed right after.
      zwp_virtual_keyboard_v1_keymap(keyboard_, kKeymapFormatXkbV1, fd,
                                     static_cast<std::uint32_t>(size));
      keymap_changed_ = false;
      // The compositor works the modifiers out afresh for a new keymap; ours hold.
      sent_modifiers_.reset();
      report_modifiers();
    }
    ::close(fd);
    return written;
  }

  // As XKB has it: a modifier key's modifier is depressed while the key is held (a lock key's
  // too), and a lock key toggles its lock on press.
  void report_modifiers(bool for_text = false) {
    std::uint32_t depressed = 0;
    for (const auto& [keycode, count] : held_) {
      if (count == 0) continue;
      if (auto role = modifier_role(bound_[keycode].keysym)) depressed |= role->mask;
    }
    // Text types as written: a modifier still held by a combination, or a lock it switched
    // on, must not turn a typed "a" into a shortcut or an "A".
    const std::array<std::uint32_t, 2> state =
        for_text ? std::array<std::uint32_t, 2>{0, 0} : std::array<std::uint32_t, 2>{depressed, locked_};
    if (sent_modifiers_ == state) return;
    sent_modifiers_ = state;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, state[0], 0, state[1], 0);
  }

  void key(std::uint32_t keycode, bool down, bool for_text = false) {
    int& count = held_[keycode];
    // A key already down is not pressed again (a client would take that for a repeat); it
    // goes up with the last release.
    if (down && count++ > 0) return;
    if (!down && (count == 0 || --count > 0)) return;
    const std::optional<ModifierRole> role = modifier_role(bound_[keycode].keysym);
    if (down && role && role->locks) locked_ ^= role->mask;
    if (for_text) report_modifiers(true);
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), keycode - 8, down ? kPressed : kReleased);
    if (!for_text || !down) report_modifiers();
  }

  // Binds the keysym and makes the binding known to the compositor before the key.
  std::uint32_t placed(std::uint32_t keysym) {
    if (keysym == XKB_KEY_NoSymbol) return 0;
    const std::uint32_t keycode = bind(keysym);
    if (keycode == 0 || !upload_keymap()) return 0;
    return keycode;
  }

  std::mutex mutex_;
  KeyboardLog log_;
  wl_display* display_;
  Globals globals_;
  zwp_virtual_keyboard_v1* keyboard_;
  bool warned_ = false;
  bool keymap_changed_ = true;
  bool clients_waited_ = false;
  std::chrono::steady_clock::time_point clients_ready_at_;
  std::map<std::uint32_t, Binding> bound_;
  std::map<std::uint32_t, std::uint32_t> keycode_of_;
  std::map<std::uint32_t, int> held_;
  std::optional<std::array<std::uint32_t, 2>> sent_modifiers_;
  std::uint32_t locked_ = 0;
  std::uint64_t tick_ = 0;
};

}  // namespace

std::unique_ptr<Keyboard> make_wayland_keyboard(KeyboardLog log) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return nullptr;
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  const bool listed = wl_display_roundtrip(display) >= 0;
  // Later globals (a new output, say) are of no interest, and the listener's data lives only
  // for this call.
  wl_registry_destroy(registry);
  if (!listed || globals.seat == nullptr || globals.manager == nullptr) {
    if (globals.manager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(globals.manager);
    if (globals.seat != nullptr) wl_seat_destroy(globals.seat);
    wl_display_disconnect(display);
    return nullptr;
  }
  zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);
  auto result = std::make_unique<WaylandKeyboard>(log, display, globals, keyboard);
  // A compositor may refuse the keyboard (a protocol error ends the connection).
  if (!result->settle()) return nullptr;
  return with_xtest_for_x11_windows(std::move(result), std::move(log));
}

}  // namespace velmora
