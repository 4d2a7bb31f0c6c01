#pragma once
// A keyboard that records every input record it would send, with the clock's time, and
// simulates which keys are held down: a test asserts the end state, not only the calls.
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "actions/input_records.h"
#include "common/clock.h"

namespace velmora::testing {

class RecordingKeyboard : public InputRecordKeyboard {
 public:
  explicit RecordingKeyboard(Clock& clock) : clock_(clock) {}
  ~RecordingKeyboard() override = default;

  struct Entry {
    InputRecord record;
    Clock::time_point at;
  };

  int release_all_calls() {
    std::lock_guard lock(mutex_);
    return releases_;
  }

  // A stand-in layout: each character key has its own code, derived from the character.
  std::uint16_t character_key_code(char character) override { return code_of(character); }
  static std::uint16_t code_of(char character) {
    return static_cast<std::uint16_t>(0x100 + static_cast<unsigned char>(character));
  }

  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // The combination keys pressed, as the executor handed them over.
  std::vector<ComboKey> pressed_keys() {
    std::lock_guard lock(mutex_);
    return keys_;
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

  static std::string describe(const InputRecord& r) {
    char buf[64];
    const char* direction = (r.flags & InputRecord::kKeyUp) != 0 ? "up" : "down";
    if ((r.flags & InputRecord::kUnicode) != 0) {
      std::snprintf(buf, sizeof buf, "text %s U+%04X", direction, unsigned(r.scan));
    } else if ((r.flags & InputRecord::kScanCode) != 0) {
      std::snprintf(buf, sizeof buf, "char %s 0x%X", direction, unsigned(r.scan));
    } else {
      std::snprintf(buf, sizeof buf, "named %s 0x%02X", direction, unsigned(r.virtual_key));
    }
    return buf;
  }
  static std::string character_key_line(char character, bool down) {
    return describe({0, code_of(character), InputRecord::kScanCode | (down ? 0 : InputRecord::kKeyUp)});
  }

 protected:
  void emit(const InputRecord& record) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({record, clock_.now()});
    // Text units are not keys of the layout: nothing stays down for them.
    if ((record.flags & InputRecord::kUnicode) != 0) return;
    char key[16];
    if ((record.flags & InputRecord::kScanCode) != 0) {
      std::snprintf(key, sizeof key, "code 0x%X", unsigned(record.scan));
    } else {
      std::snprintf(key, sizeof key, "vk 0x%02X", unsigned(record.virtual_key));
    }
    if ((record.flags & InputRecord::kKeyUp) == 0) {
      ++held_[key];
    } else if (auto it = held_.find(key); it != held_.end() && --it->second == 0) {
      held_.erase(it);
    }
  }

  Press key_down(const ComboKey& key) override {
    {
      std::lock_guard lock(mutex_);
      keys_.push_back(key);
    }
    return InputRecordKeyboard::key_down(key);
  }

  void put_back() override {
    std::lock_guard lock(mutex_);
    ++releases_;
  }

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<ComboKey> keys_;
  std::map<std::string, int> held_;
  int releases_ = 0;
};

}  // namespace velmora::testing
