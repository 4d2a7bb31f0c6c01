// Synthetic keyboard input on Windows: one SendInput record per call.
#include <windows.h>

#include "actions/input_records.h"
#include "actions/keyboard.h"

namespace velmora {
namespace {

static_assert(InputRecord::kKeyUp == KEYEVENTF_KEYUP && InputRecord::kUnicode == KEYEVENTF_UNICODE &&
              InputRecord::kScanCode == KEYEVENTF_SCANCODE);

class SendInputKeyboard final : public InputRecordKeyboard {
 public:
  explicit SendInputKeyboard(KeyboardLog log) : log_(std::move(log)) {}

  // A key still down when the keyboard goes (the pad vanished mid-press, or the program
  // ends) would stay down for the whole desktop: release everything outstanding.
  ~SendInputKeyboard() override { release_all(); }

  std::uint16_t character_key_code(char character) override {
    const SHORT key = VkKeyScanW(static_cast<wchar_t>(static_cast<unsigned char>(character)));
    if (key == -1) return 0;
    // The low byte alone: Windows ignores the shift byte here, Wine answers 0 when it is set.
    return static_cast<std::uint16_t>(MapVirtualKeyW(static_cast<UINT>(key) & 0xFF, MAPVK_VK_TO_VSC));
  }

 protected:
  // The call's result is ignored: refused input (a secure desktop, a higher-integrity
  // window) is not the program's to report.
  void emit(const InputRecord& record) override {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = record.virtual_key;
    input.ki.wScan = record.scan;
    input.ki.dwFlags = record.flags;
    input.ki.time = 0;
    input.ki.dwExtraInfo = 0;
    SendInput(1, &input, sizeof(INPUT));
  }

 private:
  KeyboardLog log_;
};

}  // namespace

std::unique_ptr<Keyboard> make_system_keyboard(KeyboardLog log) {
  return std::make_unique<SendInputKeyboard>(std::move(log));
}

}  // namespace velmora
