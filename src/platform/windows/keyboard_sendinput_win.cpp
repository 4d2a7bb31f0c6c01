// Synthetic keyboard input on Windows: one SendInput record per call.
#include <windows.h>

#include <map>
#include <mutex>

#include "actions/keyboard.h"

namespace velmora {
namespace {

INPUT keyboard_input(WORD virtual_key, WORD scan, DWORD flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.wScan = scan;
  input.ki.dwFlags = flags;
  input.ki.time = 0;
  input.ki.dwExtraInfo = 0;
  return input;
}

class SendInputKeyboard final : public Keyboard {
 public:
  explicit SendInputKeyboard(KeyboardLog log) : log_(std::move(log)) {}

  // A key still down when the keyboard goes (the pad vanished mid-press, or the program
  // ends) would stay down for the whole desktop: release everything outstanding.
  ~SendInputKeyboard() override { release_all(); }
  SendInputKeyboard(const SendInputKeyboard&) = delete;
  SendInputKeyboard& operator=(const SendInputKeyboard&) = delete;

  // The program's end and the pad's going come from another thread than the typing.
  void release_all() override {
    std::lock_guard lock(mutex_);
    for (auto& [unit, count] : text_down_) {
      for (; count > 0; --count) emit(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
    }
    for (auto& [vk, count] : named_down_) {
      for (; count > 0; --count) emit(vk, 0, KEYEVENTF_KEYUP);
    }
    for (auto& [scan, count] : scan_down_) {
      for (; count > 0; --count) emit(0, scan, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP);
    }
  }

  void send(const KeyboardRecord& record) override {
    std::lock_guard lock(mutex_);
    using Kind = KeyboardRecord::Kind;
    const WORD unit = static_cast<WORD>(record.unit);
    const WORD vk = static_cast<WORD>(record.named.virtual_key);
    const WORD scan = record.platform_code;
    switch (record.kind) {
      case Kind::kTextUnitDown:
        emit(0, unit, KEYEVENTF_UNICODE);
        // A character outside the BMP is typed as its two surrogates' key-downs and never
        // gets key-ups; those halves are not keys left down, so release_all sends nothing
        // for them.
        if (!is_surrogate(unit)) ++text_down_[unit];
        break;
      case Kind::kTextUnitUp:
        emit(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
        release(text_down_, unit);
        break;
      case Kind::kNamedKeyDown:
        emit(vk, 0, 0);
        ++named_down_[vk];
        break;
      case Kind::kNamedKeyUp:
        emit(vk, 0, KEYEVENTF_KEYUP);
        release(named_down_, vk);
        break;
      case Kind::kCharacterKeyDown:
        emit(0, scan, KEYEVENTF_SCANCODE);
        ++scan_down_[scan];
        break;
      case Kind::kCharacterKeyUp:
        emit(0, scan, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP);
        release(scan_down_, scan);
        break;
    }
  }

  std::uint16_t character_key_code(char character) override {
    const SHORT key = VkKeyScanW(static_cast<wchar_t>(static_cast<unsigned char>(character)));
    if (key == -1) return 0;
    // The low byte alone: Windows ignores the shift byte here, Wine answers 0 when it is set.
    return static_cast<std::uint16_t>(MapVirtualKeyW(static_cast<UINT>(key) & 0xFF, MAPVK_VK_TO_VSC));
  }

 private:
  // The call's result is ignored: refused input (a secure desktop, a higher-integrity
  // window) is not the program's to report.
  void emit(WORD vk, WORD scan, DWORD flags) {
    INPUT input = keyboard_input(vk, scan, flags);
    SendInput(1, &input, sizeof(INPUT));
  }

  static bool is_surrogate(WORD unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

  static void release(std::map<WORD, int>& held, WORD key) {
    auto it = held.find(key);
    if (it != held.end() && --it->second <= 0) held.erase(it);
  }

  KeyboardLog log_;
  std::map<WORD, int> text_down_;
  std::map<WORD, int> named_down_;
  std::map<WORD, int> scan_down_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Keyboard> make_system_keyboard(KeyboardLog log) {
  return std::make_unique<SendInputKeyboard>(std::move(log));
}

}  // namespace velmora
