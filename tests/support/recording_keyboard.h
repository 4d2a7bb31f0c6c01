#pragma once
// A keyboard that records every record it is sent, with the clock's time, and simulates
// which keys are held down: a test asserts the end state, not only the calls.
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "actions/keyboard.h"
#include "common/clock.h"

namespace velmora::testing {

class RecordingKeyboard : public Keyboard {
 public:
  explicit RecordingKeyboard(Clock& clock) : clock_(clock) {}

  struct Entry {
    KeyboardRecord record;
    Clock::time_point at;
  };

  void send(const KeyboardRecord& record) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({record, clock_.now()});
    using Kind = KeyboardRecord::Kind;
    switch (record.kind) {
      case Kind::kNamedKeyDown: ++held_[named_key(record.named.virtual_key)]; break;
      case Kind::kNamedKeyUp: release(named_key(record.named.virtual_key)); break;
      case Kind::kCharacterKeyDown: ++held_[code_key(record.platform_code)]; break;
      case Kind::kCharacterKeyUp: release(code_key(record.platform_code)); break;
      // Text units are not keys of the layout: nothing stays down for them.
      case Kind::kTextUnitDown:
      case Kind::kTextUnitUp: break;
    }
  }

  // Every held key goes up at once, as the system's keyboard does; the calls are counted.
  void release_all() override {
    std::lock_guard lock(mutex_);
    ++releases_;
    held_.clear();
  }
  int release_all_calls() {
    std::lock_guard lock(mutex_);
    return releases_;
  }

  // A stand-in layout: each character key has its own code, derived from the character.
  std::uint16_t character_key_code(char character) override {
    return static_cast<std::uint16_t>(0x100 + static_cast<unsigned char>(character));
  }
  static std::uint16_t code_of(char character) {
    return static_cast<std::uint16_t>(0x100 + static_cast<unsigned char>(character));
  }

  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // Readable form of the records: "text down U+0048", "named down 0x11", "char up 0x143".
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const Entry& e : entries()) out.push_back(describe(e.record));
    return out;
  }

  // Keys still down, as "vk 0x11" or "code 0x143", each with its press count.
  std::map<std::string, int> held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  static std::string describe(const KeyboardRecord& r) {
    char buf[64];
    using Kind = KeyboardRecord::Kind;
    switch (r.kind) {
      case Kind::kTextUnitDown: std::snprintf(buf, sizeof buf, "text down U+%04X", unsigned(r.unit)); break;
      case Kind::kTextUnitUp: std::snprintf(buf, sizeof buf, "text up U+%04X", unsigned(r.unit)); break;
      case Kind::kNamedKeyDown: std::snprintf(buf, sizeof buf, "named down 0x%02X", unsigned(r.named.virtual_key)); break;
      case Kind::kNamedKeyUp: std::snprintf(buf, sizeof buf, "named up 0x%02X", unsigned(r.named.virtual_key)); break;
      case Kind::kCharacterKeyDown: std::snprintf(buf, sizeof buf, "char down 0x%X", unsigned(r.platform_code)); break;
      case Kind::kCharacterKeyUp: std::snprintf(buf, sizeof buf, "char up 0x%X", unsigned(r.platform_code)); break;
    }
    return buf;
  }

 private:
  static std::string named_key(std::uint16_t vk) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "vk 0x%02X", unsigned(vk));
    return buf;
  }
  static std::string code_key(std::uint16_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "code 0x%X", unsigned(code));
    return buf;
  }
  void release(const std::string& key) {
    auto it = held_.find(key);
    if (it == held_.end()) return;
    if (--it->second == 0) held_.erase(it);
  }

  Clock& clock_;
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::map<std::string, int> held_;
  int releases_ = 0;
};

}  // namespace velmora::testing
