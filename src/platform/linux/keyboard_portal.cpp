// Synthetic keyboard input on Wayland desktops whose compositor offers no virtual keyboard
// (GNOME, KDE), through the RemoteDesktop portal.
//
// Until the session runs, and for good when it is refused, closed or fails, keys go through
// XTest, which reaches X11 windows (Xwayland) only, and the user is told.
//
// Everything goes as the evdev codes of the keys of the layout the desktop has active, text
// with the level keys its character needs held: the desktop's own keysym call types only the
// first two levels and only characters of the active layout. A client repeats a held key by
// itself, so a non-modifier key of a combination goes down and up at once while its
// modifiers stay down until the pad key is released. Once the session runs, a stroke into an
// X11 window still goes through XTest: the desktop binds what its layout lacks above key
// code 255, where X clients cannot see it.
#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/keyboard_backends.h"
#include "platform/linux/keyboard_desktop_layout.h"
#include "platform/linux/keyboard_keymap_text.h"
#include "platform/linux/keyboard_portal_layout.h"
#include "platform/linux/keyboard_portal_session.h"
#include "platform/linux/keyboard_wayland_x11_split.h"

namespace velmora {
namespace {

constexpr std::string_view kPendingNotice =
    "Typed text and key combinations from the macropad reach only older X11 windows while Velmora Sync "
    "is waiting for the desktop's permission to control the keyboard: answer the desktop's dialog.";

std::string describe_characters(const std::vector<std::uint32_t>& characters) {
  std::string text;
  for (std::uint32_t c : characters) {
    if (!text.empty()) text += ", ";
    char utf8[8] = {};
    const bool visible = c > 0x20 && c != 0x7f;
    if (visible) {
      g_unichar_to_utf8(c, utf8);
      text += std::string("\"") + utf8 + "\" ";
    }
    char code[16];
    g_snprintf(code, sizeof code, "(U+%04X)", c);
    text += code;
  }
  return text;
}

class PortalKeyboard final : public Keyboard {
  // A key as the portal takes it: by evdev code, or by keysym where the layout has no key.
  struct PortalKey {
    bool by_code = true;
    std::uint32_t value = 0;
    auto operator<=>(const PortalKey&) const = default;
  };

 public:
  explicit PortalKeyboard(KeyboardLog log)
      : log_(std::move(log)),
        xtest_(make_xtest_keyboard(log_)),
        x11_focused_(x11_focus_probe()),
        layout_(CompositorLayout::connect()),
        session_(log_, {[this](GDBusConnection* bus) { connected(bus); }, [this] { awaiting_consent(); },
                        [this] { started(); }, [this](std::string_view notice) { return lost(notice); }}) {}

  ~PortalKeyboard() override {
    session_.stop();
    release_all();
    // It asks the session's bus, which goes with the session.
    std::lock_guard lock(mutex_);
    desktop_layout_.reset();
  }

  std::uint16_t character_key_code(char character) override {
    std::unique_lock lock(mutex_);
    if (!portal_route()) {
      lock.unlock();
      return xtest_->character_key_code(character);
    }
    if (layout_) layout_->refresh();
    // The X key code of the layout's key: its evdev code plus 8.
    const std::optional<std::uint32_t> code = shortcut_evdev_code(character);
    return code && *code + 8 <= 0xffff ? static_cast<std::uint16_t>(*code + 8) : 0;
  }

  void end_text() override {
    std::vector<std::uint32_t> skipped;
    {
      std::lock_guard lock(mutex_);
      skipped.swap(skipped_);
    }
    if (!skipped.empty() && log_) {
      log_("WARNING: the desktop's keyboard layout has no key for " + describe_characters(skipped) +
           "; these characters of the text were not typed.");
    }
    xtest_->end_text();
  }

  std::string input_notice() override {
    std::lock_guard lock(mutex_);
    return notice_;
  }

 protected:
  // Until the session runs, and once it has gone, keys go through XTest; a stroke ends on
  // the keyboard it started on.
  Press character_down(char32_t c) override {
    std::unique_lock lock(mutex_);
    if (!portal_route()) {
      lock.unlock();
      return through_xtest(xtest_->press_character(c));
    }
    if (layout_) layout_->refresh();
    const std::optional<LayoutStroke> stroke = stroke_for(c);
    std::uint32_t held = 0;
    if (!stroke || stroke->key < 8 || !pack_level_keys(stroke->held, held)) {
      if (std::find(skipped_.begin(), skipped_.end(), c) == skipped_.end()) skipped_.push_back(c);
      return {};
    }
    for (xkb_keycode_t k : stroke->held) press(by_code(k));
    Press p = through_portal(by_code(stroke->key));
    p.modifiers = held;
    return p;
  }

  // A modifier stays down until the pad key is released; any other key goes down and up at
  // once, since the focused client would otherwise repeat it for as long as the pad key is held.
  Press key_down(const ComboKey& combo) override {
    std::unique_lock lock(mutex_);
    if (!portal_route()) {
      lock.unlock();
      return through_xtest(xtest_->press_key(combo));
    }
    if (layout_) layout_->refresh();
    std::optional<PortalKey> key;
    bool modifier = false;
    if (combo.kind == ComboKey::Kind::kNamed) {
      const std::uint32_t keysym = combo.named.x_keysym;
      const std::optional<std::uint32_t> evdev =
          layout_ ? layout_->shortcut_code(keysym, active_group()) : std::nullopt;
      key = evdev ? PortalKey{true, *evdev} : PortalKey{false, keysym};
      modifier = modifier_role(keysym).has_value();
    } else if (const std::optional<std::uint32_t> evdev = shortcut_evdev_code(combo.character)) {
      key = PortalKey{true, *evdev};
    }
    if (!key) return {};
    if (modifier) return through_portal(*key);
    if (down_.count(*key) == 0) {  // else already down for another hold
      press(*key);
      release(*key);
    }
    return {};
  }

  void up(const Press& pressed) override {
    if (pressed.by == kByXTest) {
      xtest_->release(pressed.key);
      return;
    }
    std::lock_guard lock(mutex_);
    release({(pressed.flags & kByCode) != 0, static_cast<std::uint32_t>(pressed.key)});
    // The level keys held around a character come up after it, the last pressed first.
    for (std::uint32_t held = pressed.modifiers; held != 0; held >>= 8) release(by_code(held & 0xFF));
  }

  // Whatever the route gives a key that is not down; the portal gives nothing.
  void unpressed_key_up(const ComboKey& key) override {
    std::unique_lock lock(mutex_);
    if (portal_route()) return;
    lock.unlock();
    xtest_->release_key(key);
  }

  void put_back() override {
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, count] : down_) {
        if (count > 0) notify(key, false);
      }
      down_.clear();
    }
    xtest_->release_all();
  }

 private:
  static constexpr std::uint8_t kByXTest = 1;
  static constexpr std::uint32_t kByCode = 1;

  // The portal once the session runs, unless the X input focus is on an X11 window (the
  // desktop's X window manager gives it elsewhere while a native one has it).
  bool portal_route() const { return active_ && !(x11_focused_ && x11_focused_()); }

  // The group of the layout the desktop has active now; the first when nobody says.
  std::uint32_t active_group() const {
    const std::uint32_t groups = layout_ ? layout_->groups() : 0;
    if (desktop_layout_) {
      if (std::optional<std::uint32_t> group = desktop_layout_->active_group(groups)) return *group;
    }
    if (layout_) {
      if (std::optional<std::uint32_t> group = layout_->told_group(); group && *group < groups) return *group;
    }
    return 0;
  }

  static PortalKey by_code(xkb_keycode_t key) { return PortalKey{true, key - 8}; }

  // A character's level keys travel with its press, one XKB key code a byte, in the order
  // they were pressed; a stroke that needs more, or keys beyond a byte, is not typed.
  static bool pack_level_keys(const std::vector<xkb_keycode_t>& keys, std::uint32_t& packed) {
    if (keys.size() > 4) return false;
    packed = 0;
    for (xkb_keycode_t k : keys) {
      if (k < 8 || k > 0xFF) return false;
      packed = (packed << 8) | k;
    }
    return true;
  }

  static Press through_xtest(Keyboard::Stroke stroke) {
    Press p;
    p.held = true;
    p.key = stroke;
    p.by = kByXTest;
    return p;
  }
  Press through_portal(const PortalKey& key) {
    press(key);
    Press p;
    p.held = true;
    p.key = key.value;
    p.flags = key.by_code ? kByCode : 0;
    return p;
  }

  // The layout's key of a combination's character: the key of its lower-case keysym, else
  // of the keysym itself.
  std::optional<std::uint32_t> shortcut_evdev_code(char character) {
    if (!layout_) return std::nullopt;
    const std::uint32_t group = active_group();
    const std::uint32_t keysym = keysym_for_code_point(static_cast<unsigned char>(character));
    std::optional<std::uint32_t> code = layout_->shortcut_code(xkb_keysym_to_lower(keysym), group);
    if (!code) code = layout_->shortcut_code(keysym, group);
    return code;
  }

  void connected(GDBusConnection* bus) {
    std::lock_guard lock(mutex_);
    desktop_layout_ = DesktopLayout::for_session(bus);
  }

  // Until the desktop's dialog is answered the user is told why most windows get nothing.
  void awaiting_consent() {
    {
      std::lock_guard lock(mutex_);
      if (notice_.empty()) notice_ = kPendingNotice;
      pending_ = true;
    }
    input_notice_changed();
  }

  void started() {
    {
      std::lock_guard lock(mutex_);
      active_ = true;
      if (pending_) notice_.clear();
      pending_ = false;
    }
    input_notice_changed();
  }

  bool lost(std::string_view notice) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      // The compositor let go of the session's keys with it.
      down_.clear();
      active_ = false;
      pending_ = false;
      notice_ = notice;
      first = !told_;
      told_ = true;
    }
    input_notice_changed();
    return first;
  }

  // ---- input through the portal (mutex held) --------------------------------------------

  void notify(const PortalKey& key, bool pressed) { session_.notify_key(key.by_code, key.value, pressed); }

  // One press per hold: a key already down is not pressed again.
  void press(const PortalKey& key) {
    if (down_[key]++ == 0) notify(key, true);
  }
  void release(const PortalKey& key) {
    auto it = down_.find(key);
    if (it == down_.end()) return;
    if (--it->second == 0) {
      down_.erase(it);
      notify(key, false);
    }
  }

  // The keys that type the character in the active group: its older named keysym or its
  // Unicode one, whichever the layout carries; none when the layout has neither.
  std::optional<LayoutStroke> stroke_for(std::uint32_t c) const {
    const std::uint32_t named = keysym_for_code_point(c);
    if (named == XKB_KEY_NoSymbol || !layout_ || !layout_->known()) return std::nullopt;
    const std::uint32_t group = active_group();
    if (std::optional<LayoutStroke> stroke = layout_->stroke(named, group)) return stroke;
    const std::uint32_t unicode = 0x01000000u | c;
    if (c >= 0x100 && unicode != named) return layout_->stroke(unicode, group);
    return std::nullopt;
  }

  KeyboardLog log_;
  std::unique_ptr<Keyboard> xtest_;
  std::function<bool()> x11_focused_;
  std::unique_ptr<CompositorLayout> layout_;
  std::unique_ptr<DesktopLayout> desktop_layout_;
  std::mutex mutex_;
  bool active_ = false;
  bool pending_ = false;
  bool told_ = false;
  std::string notice_;
  std::map<PortalKey, int> down_;
  std::vector<std::uint32_t> skipped_;
  RemoteDesktopSession session_;
};

}  // namespace

std::unique_ptr<Keyboard> make_portal_keyboard(KeyboardLog log) {
  return std::make_unique<PortalKeyboard>(std::move(log));
}

}  // namespace velmora
