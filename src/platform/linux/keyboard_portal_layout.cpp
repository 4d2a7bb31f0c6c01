/*
 * Opens a Wayland connection of its own, binds the first seat the compositor lists and compiles
 * the keymap that the seat's keyboard sends, then answers from it which keys type a keysym.
 * connect() builds the object and start() makes the first roundtrips; after that, events are read
 * only inside refresh(), whose listeners replace the keymap and the told group. The lookups work
 * on what the last refresh left. There is no lock here: PortalKeyboard makes its calls with its
 * own mutex held.
 */
#include "platform/linux/keyboard_portal_layout.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace velmora {
namespace {

constexpr std::uint32_t kSeatVersion = 4;  // wl_keyboard.repeat_info: the last event we take
constexpr std::uint32_t kKeymapFormatXkbV1 = 1;
// A key press runs refresh() with the keyboard's mutex held, so this wait delays the press while
// no keymap has come.
constexpr auto kLayoutWait = std::chrono::milliseconds(300);

class WaylandLayout final : public CompositorLayout {
 public:
  explicit WaylandLayout(wl_display* display) : display_(display), context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

  // Also the clean-up after a failed start(), hence the null checks. The proxies go before the
  // connection they belong to.
  ~WaylandLayout() override {
    if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    if (context_ != nullptr) xkb_context_unref(context_);
    wl_display_disconnect(display_);
  }
  WaylandLayout(const WaylandLayout&) = delete;
  WaylandLayout& operator=(const WaylandLayout&) = delete;

  // The first roundtrip lists the globals and binds the seat, the second brings its capabilities,
  // upon which on_capabilities() asks for the keyboard, and the third brings the keymap. A seat
  // without a keyboard still counts as started; refresh() looks for the keymap later.
  bool start() {
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &kRegistryListener, this);
    const bool listed = wl_display_roundtrip(display_) >= 0;
    wl_registry_destroy(registry);
    if (!listed || seat_ == nullptr || context_ == nullptr) return false;
    // The seat's capabilities, then the keyboard's keymap.
    wl_display_roundtrip(display_);
    wl_display_roundtrip(display_);
    return wl_display_get_error(display_) == 0;
  }

  // On a broken connection the last keymap stays in use. With a keymap present this only takes
  // what has already arrived. Without one it alternates roundtrips and 20 ms waits, so about 15
  // rounds fit into the 300 ms when nothing comes.
  void refresh() override {
    if (wl_display_get_error(display_) != 0) return;
    read_pending(0);
    const auto until = std::chrono::steady_clock::now() + kLayoutWait;
    while (keymap_ == nullptr && std::chrono::steady_clock::now() < until &&
           wl_display_get_error(display_) == 0) {
      wl_display_roundtrip(display_);
      if (keymap_ == nullptr) read_pending(20);
    }
  }

  bool known() const override { return keymap_ != nullptr; }

  std::uint32_t groups() const override { return keymap_ != nullptr ? xkb_keymap_num_layouts(keymap_) : 0; }

  std::optional<std::uint32_t> told_group() const override { return told_group_; }

  std::optional<LayoutStroke> stroke(std::uint32_t keysym, std::uint32_t group) const override {
    return stroke_for_keysym(keymap_, group, keysym);
  }

  std::optional<std::uint32_t> shortcut_code(std::uint32_t keysym, std::uint32_t group) const override {
    const std::optional<xkb_keycode_t> key = shortcut_key(keymap_, group, keysym);
    // XKB key codes are evdev codes plus 8: key 38 gives 30. A code below 8 would wrap around in
    // the unsigned subtraction.
    if (!key || *key < 8) return std::nullopt;
    return *key - 8;
  }

 private:
  // Without reading, the compositor's events would pile up in the socket until it drops us.
  void read_pending(int timeout_ms) {
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    // Requests made by the listeners must leave the buffer before the wait, or the compositor has
    // nothing to answer.
    wl_display_flush(display_);
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&fd, 1, timeout_ms) > 0) {
      wl_display_read_events(display_);
    } else {
      // A prepared read has to end in a read or a cancel.
      wl_display_cancel_read(display_);
    }
    // Reading only queues the events; the listeners run here.
    wl_display_dispatch_pending(display_);
  }

  // Owns `fd` and closes it on every path. A text that does not compile leaves the previous keymap
  // in place.
  void take_keymap(std::uint32_t format, int fd, std::uint32_t size) {
    if (format == kKeymapFormatXkbV1 && size > 0) {
      void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (text != MAP_FAILED) {
        // The compositor's text ends with a NUL within `size`.
        xkb_keymap* keymap = xkb_keymap_new_from_buffer(context_, static_cast<const char*>(text),
                                                        strnlen(static_cast<const char*>(text), size),
                                                        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        munmap(text, size);
        if (keymap != nullptr) {
          if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
          keymap_ = keymap;
          // The told group was an index into the old keymap and may mean another layout in the new
          // one.
          told_group_.reset();
        }
      }
    }
    ::close(fd);
  }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
    auto* self = static_cast<WaylandLayout*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat_ == nullptr) {
      // Binding above the announced version is a protocol error, and above 4 events would come
      // that the listeners have no entry for: 9 binds as 4, 3 as 3.
      self->seat_ = static_cast<wl_seat*>(
          wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, kSeatVersion)));
      wl_seat_add_listener(self->seat_, &kSeatListener, self);
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

  static void on_capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    auto* self = static_cast<WaylandLayout*>(data);
    // A seat without a keyboard gives an inert one: it is asked for again when one comes.
    const bool has = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (has && self->keyboard_ == nullptr) {
      self->keyboard_ = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(self->keyboard_, &kKeyboardListener, self);
    } else if (!has && self->keyboard_ != nullptr) {
      // Only the keyboard object goes; keymap_ stays, so lookups still work until a new keyboard
      // sends another.
      wl_keyboard_destroy(self->keyboard_);
      self->keyboard_ = nullptr;
    }
  }
  static void on_seat_name(void*, wl_seat*, const char*) {}

  static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    static_cast<WaylandLayout*>(data)->take_keymap(format, fd, size);
  }
  static void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
  // Only a client with the focus hears of the active group; ours rarely has it (the program's
  // windows are X11 ones).
  static void on_modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t group) {
    static_cast<WaylandLayout*>(data)->told_group_ = group;
  }
  static void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

  // libwayland calls these by position and aborts on a null entry, so events of no interest need
  // their empty functions.
  static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};
  static constexpr wl_seat_listener kSeatListener = {on_capabilities, on_seat_name};
  static constexpr wl_keyboard_listener kKeyboardListener = {on_keymap, on_enter,     on_leave,
                                                             on_key,    on_modifiers, on_repeat_info};

  wl_display* display_;
  xkb_context* context_;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  std::optional<std::uint32_t> told_group_;
};

}  // namespace

std::unique_ptr<CompositorLayout> CompositorLayout::connect() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return nullptr;
  auto layout = std::make_unique<WaylandLayout>(display);
  // The layout already owns the display, so a failed start disconnects it through the destructor.
  if (!layout->start()) return nullptr;
  return layout;
}

}  // namespace velmora
