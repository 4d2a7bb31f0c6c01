// Synthetic keyboard input on Wayland desktops whose compositor offers no virtual keyboard
// (GNOME, KDE), through the RemoteDesktop portal.
//
// Until the session runs, and for good when it is refused, closed or fails, keys go through
// XTest, which reaches X11 windows (Xwayland) only, and the user is told.
//
// Text goes as keysyms, which the compositor types only where its active layout has them;
// combinations go as the evdev codes of the layout's keys. A client repeats a held key by
// itself, so a non-modifier key of a combination goes down and up at once while its
// modifiers stay down until the pad key is released.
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
#include "platform/linux/keyboard_keymap_text.h"
#include "platform/linux/keyboard_portal_layout.h"
#include "platform/linux/keyboard_portal_session.h"

namespace velmora {
namespace {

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
        layout_(CompositorLayout::connect()),
        session_(log_, {[this] { started(); }, [this](std::string_view notice) { return lost(notice); }}) {}

  ~PortalKeyboard() override {
    session_.stop();
    release_all();
  }

  std::uint16_t character_key_code(char character) override {
    std::unique_lock lock(mutex_);
    if (!active_) {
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
    if (!active_) {
      lock.unlock();
      return through_xtest(xtest_->press_character(c));
    }
    if (layout_) layout_->refresh();
    const std::optional<std::uint32_t> keysym = typed_keysym(c);
    if (!keysym) {
      if (std::find(skipped_.begin(), skipped_.end(), c) == skipped_.end()) skipped_.push_back(c);
      return {};
    }
    return through_portal({false, *keysym});
  }

  // A modifier stays down until the pad key is released; any other key goes down and up at
  // once, since the focused client would otherwise repeat it for as long as the pad key is held.
  Press key_down(const ComboKey& combo) override {
    std::unique_lock lock(mutex_);
    if (!active_) {
      lock.unlock();
      return through_xtest(xtest_->press_key(combo));
    }
    if (layout_) layout_->refresh();
    std::optional<PortalKey> key;
    bool modifier = false;
    if (combo.kind == ComboKey::Kind::kNamed) {
      const std::uint32_t keysym = combo.named.x_keysym;
      const std::optional<std::uint32_t> evdev = layout_ ? layout_->evdev_code(keysym) : std::nullopt;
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
  }

  // Whatever the route gives a key that is not down; the portal gives nothing.
  void unpressed_key_up(const ComboKey& key) override {
    std::unique_lock lock(mutex_);
    if (active_) return;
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
    const std::uint32_t keysym = keysym_for_code_point(static_cast<unsigned char>(character));
    std::optional<std::uint32_t> code = layout_->evdev_code(xkb_keysym_to_lower(keysym));
    if (!code) code = layout_->evdev_code(keysym);
    return code;
  }

  void started() {
    std::lock_guard lock(mutex_);
    active_ = true;
  }

  bool lost(std::string_view notice) {
    std::lock_guard lock(mutex_);
    // The compositor let go of the session's keys with it.
    down_.clear();
    active_ = false;
    if (!notice_.empty()) return false;
    notice_ = notice;
    return true;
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

  // The keysym the compositor will type for the character: the one its layout carries (the
  // older named keysym, or the Unicode one), none when the layout has neither.
  std::optional<std::uint32_t> typed_keysym(std::uint32_t c) {
    const std::uint32_t named = keysym_for_code_point(c);
    if (named == XKB_KEY_NoSymbol) return std::nullopt;
    if (!layout_ || !layout_->known()) return named;
    if (layout_->types(named)) return named;
    const std::uint32_t unicode = 0x01000000u | c;
    if (c >= 0x100 && unicode != named && layout_->types(unicode)) return unicode;
    return std::nullopt;
  }

  KeyboardLog log_;
  std::unique_ptr<Keyboard> xtest_;
  std::unique_ptr<CompositorLayout> layout_;
  std::mutex mutex_;
  bool active_ = false;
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
