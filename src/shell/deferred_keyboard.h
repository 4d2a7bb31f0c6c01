#pragma once
// The system keyboard, built only once this start turns out to be the running instance (or
// when a key first needs it): on GNOME and KDE building it opens a RemoteDesktop session,
// which a second start that only hands over and ends must never do.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "actions/keyboard.h"

namespace velmora {

class DeferredKeyboard final : public Keyboard {
 public:
  explicit DeferredKeyboard(std::function<std::unique_ptr<Keyboard>()> make) : make_(std::move(make)) {}

  // Builds the keyboard now unless it is built already; safe from any thread.
  Keyboard& get();

  std::uint16_t character_key_code(char character) override { return get().character_key_code(character); }
  void end_text() override { get().end_text(); }
  std::string input_notice() override { return get().input_notice(); }
  void watch_input_notice(std::function<void()> changed) override { get().watch_input_notice(std::move(changed)); }

 protected:
  Press character_down(char32_t character) override { return on_built(get().press_character(character)); }
  Press key_down(const ComboKey& key) override { return on_built(get().press_key(key)); }
  void up(const Press& press) override { get().release(press.key); }
  void unpressed_key_up(const ComboKey& key) override { get().release_key(key); }
  // A keyboard never built holds nothing, and the end of a start must not build one.
  void put_back() override;

 private:
  static Press on_built(Stroke stroke) {
    Press press;
    press.held = true;
    press.key = stroke;
    return press;
  }

  std::function<std::unique_ptr<Keyboard>()> make_;
  std::once_flag once_;
  std::unique_ptr<Keyboard> keyboard_;
  std::mutex built_mutex_;
  Keyboard* built_ = nullptr;
};

}  // namespace velmora
