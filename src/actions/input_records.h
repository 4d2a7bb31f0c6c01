#pragma once
// The keyboard input records of the system this program follows, one per event: a typed
// character as its UTF-16 units, a named key by its virtual-key code, a character key by its
// scan code. Written once here so that the Windows backend and the tests send the same.
#include <cstdint>
#include <string>

#include "actions/keyboard.h"

namespace velmora {

struct InputRecord {
  static constexpr std::uint32_t kKeyUp = 0x0002;
  static constexpr std::uint32_t kUnicode = 0x0004;
  static constexpr std::uint32_t kScanCode = 0x0008;

  std::uint16_t virtual_key = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  bool operator==(const InputRecord&) const = default;
};

// A keyboard that speaks in input records, one record per call to emit.
class InputRecordKeyboard : public Keyboard {
 protected:
  virtual void emit(const InputRecord& record) = 0;

  // A character beyond the BMP goes as the key-downs of its two surrogates and has no key-up;
  // neither half is a key left down.
  Press character_down(char32_t c) override {
    if (c > 0xFFFF) {
      const std::uint32_t v = c - 0x10000;
      emit({0, static_cast<std::uint16_t>(0xD800 + (v >> 10)), InputRecord::kUnicode});
      emit({0, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)), InputRecord::kUnicode});
      return {};
    }
    return down({0, static_cast<std::uint16_t>(c), InputRecord::kUnicode});
  }

  Press key_down(const ComboKey& key) override { return down(key_record(key)); }

  void up(const Press& press) override {
    emit({static_cast<std::uint16_t>(press.key >> 16), static_cast<std::uint16_t>(press.key & 0xFFFF),
          press.flags | InputRecord::kKeyUp});
  }

  // The layout no longer names the key that went down: the up goes out all the same.
  void unpressed_key_up(const ComboKey& key) override {
    InputRecord record = key_record(key);
    record.flags |= InputRecord::kKeyUp;
    emit(record);
  }

 private:
  // The shift state of a character key is not sent: its scan code alone goes out.
  InputRecord key_record(const ComboKey& key) {
    if (key.kind == ComboKey::Kind::kNamed) return {key.named.virtual_key, 0, 0};
    return {0, character_key_code(key.character), InputRecord::kScanCode};
  }

  Press down(const InputRecord& record) {
    emit(record);
    Press press;
    press.held = true;
    press.key = (std::uint64_t{record.virtual_key} << 16) | record.scan;
    press.flags = record.flags;
    return press;
  }
};

}  // namespace velmora
