// SendInput into an edit control of a test window: the control receives exactly the typed
// text, and Ctrl+A selects it all.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "actions/combo_keys.h"
#include "actions/keyboard.h"
#include "text/unicode.h"

namespace velmora {
namespace {

// Handles this thread's messages for the whole given time. Injected input reaches a window only
// when its thread takes messages, and nothing signals that the last one has arrived, so callers
// wait a fixed span before they look. TranslateMessage is what turns key-downs into the characters
// the edit control inserts.
void pump(DWORD ms) {
  const ULONGLONG until = GetTickCount64() + ms;
  MSG msg;
  while (GetTickCount64() < until) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

// A visible frame with an edit control as its child, both owned by the test's thread. SendInput
// goes to whatever has the keyboard focus, so a test asserts ok() before it sends anything.
class EditWindow {
 public:
  EditWindow() {
    frame_ = CreateWindowExW(0, L"STATIC", L"keyboard test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400, 120,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 5, 5, 380, 30, frame_, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    // The frame comes to the front before its child takes the focus; the pump then lets the
    // activation messages settle before ok() is asked.
    SetForegroundWindow(frame_);
    SetFocus(edit_);
    pump(300);
  }
  // Destroying the frame destroys the edit control with it.
  ~EditWindow() { DestroyWindow(frame_); }
  bool ok() const { return frame_ != nullptr && edit_ != nullptr && GetFocus() == edit_; }
  std::wstring text() const {
    // Holds at most 255 characters and the terminator; longer text would be cut.
    wchar_t buffer[256] = {};
    GetWindowTextW(edit_, buffer, 256);
    return buffer;
  }
  void set_text(const wchar_t* text) { SetWindowTextW(edit_, text); }
  std::pair<DWORD, DWORD> selection() const {
    DWORD start = 0, end = 0;
    // The positions come back through the pointers as full 32-bit values, while the message's
    // return value has only 16 bits for each. The end is the position after the last selected
    // character.
    SendMessageW(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
  }

 private:
  HWND frame_ = nullptr;
  HWND edit_ = nullptr;
};

// Wine 8 does not turn a record that carries only a scan code (KEYEVENTF_SCANCODE, no
// virtual key) into a key, as Windows does; such records reach no window there. (Its edit
// control has no Ctrl+A either.)
bool under_wine() {
  // Wine's ntdll exports this function and Windows' does not. The module handle is borrowed, so
  // there is nothing to free.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ComboKey combo_key(std::string_view name) {
  const std::optional<ComboKey> key = resolve_combo_key(name);
  return key.value_or(ComboKey{});
}

TEST(KeyboardSendInput, TypesUnicodeTextIntoAnEditControl) {
  EditWindow window;
  ASSERT_TRUE(window.ok()) << "the edit control did not get the keyboard focus";
  auto keyboard = make_system_keyboard(nullptr);
  // Every character pressed then released, as the executor types them.
  for (char32_t c : std::u32string_view(U"H\u00e9\u20ac\U0001F600")) keyboard->release(keyboard->press_character(c));
  pump(300);
  EXPECT_EQ(window.text(), L"H\u00e9\u20ac\U0001F600");
}

TEST(KeyboardSendInput, CtrlASelectsTheWholeText) {
  if (under_wine()) GTEST_SKIP() << "Wine ignores scan-code-only records";
  EditWindow window;
  ASSERT_TRUE(window.ok());
  window.set_text(L"select me");
  SendMessageW(GetFocus(), EM_SETSEL, 0, 0);
  auto keyboard = make_system_keyboard(nullptr);
  const std::optional<ComboKey> ctrl = resolve_combo_key("LEFT_CONTROL");
  ASSERT_TRUE(ctrl.has_value());
  keyboard->press_key(*ctrl);
  const std::uint16_t scan_a = keyboard->character_key_code('A');
  ASSERT_NE(scan_a, 0);
  keyboard->press_key(combo_key("A"));
  keyboard->release_key(combo_key("A"));
  keyboard->release_key(*ctrl);
  pump(300);
  EXPECT_EQ(window.selection(), (std::pair<DWORD, DWORD>{0, 9}));
  EXPECT_EQ(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
}

TEST(KeyboardSendInput, ReleasesWhatIsStillDownWhenItGoes) {
  EditWindow window;
  ASSERT_TRUE(window.ok());
  {
    auto keyboard = make_system_keyboard(nullptr);
    const std::optional<ComboKey> shift = resolve_combo_key("LEFT_SHIFT");
    ASSERT_TRUE(shift.has_value());
    keyboard->press_key(*shift);
    pump(100);
    EXPECT_NE(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
  }
  pump(100);
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
}

TEST(KeyboardSendInput, ACharacterKeyByScanCodeTypesItsLetter) {
  if (under_wine()) GTEST_SKIP() << "Wine ignores scan-code-only records";
  EditWindow window;
  ASSERT_TRUE(window.ok());
  auto keyboard = make_system_keyboard(nullptr);
  keyboard->press_key(combo_key("A"));
  keyboard->release_key(combo_key("A"));
  pump(300);
  EXPECT_EQ(window.text(), L"a");
}

// A focused window of its own class that counts the key-ups of typed text units (VK_PACKET)
// it receives: what a release sends is seen as the window sees it.
class KeyUpRecorder {
 public:
  KeyUpRecorder() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoraKeyUpRecorder";
    // Each recorder registers the class again. After the first time the call fails because the
    // name is taken, and the window is created from the earlier registration, which has the same
    // procedure.
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, L"key-up recorder", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                              100, nullptr, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(window_);
    SetFocus(window_);
    pump(300);
    // The count is shared by all recorders, so it is cleared for each new one, after the start-up
    // messages have been handled.
    counter() = 0;
  }
  ~KeyUpRecorder() { DestroyWindow(window_); }
  bool ok() const { return window_ != nullptr && GetFocus() == window_; }
  int packet_ups() const { return counter(); }

 private:
  // The window procedure is a plain callback without an object, so the count is static. Only one
  // recorder can therefore be in use at a time.
  static int& counter() {
    static int count = 0;
    return count;
  }
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KEYUP && wparam == VK_PACKET) ++counter();
    return DefWindowProcW(window, message, wparam, lparam);
  }
  HWND window_ = nullptr;
};

// A character pressed, and released again or left down.
struct Typed {
  char32_t character;
  bool released;
};

struct ReleaseCase {
  const char* name;
  std::vector<Typed> typed;
  int ups_from_release;
};

// Without this, GoogleTest would print the parameter as raw bytes.
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class KeyboardRelease : public ::testing::TestWithParam<ReleaseCase> {};

// A typed emoji's surrogate halves go down without ups by design; they are not held keys,
// so a release after them sends no key-up. A text unit whose up never came is released.
TEST_P(KeyboardRelease, SendsKeyUpsOnlyForKeysStillDown) {
  SCOPED_TRACE(GetParam().name);
  KeyUpRecorder window;
  ASSERT_TRUE(window.ok()) << "the recording window did not get the keyboard focus";
  auto keyboard = make_system_keyboard(nullptr);
  for (const Typed& t : GetParam().typed) {
    const Keyboard::Stroke stroke = keyboard->press_character(t.character);
    if (t.released) keyboard->release(stroke);
  }
  pump(200);
  const int before = window.packet_ups();
  keyboard->release_all();
  pump(200);
  EXPECT_EQ(window.packet_ups() - before, GetParam().ups_from_release);
  keyboard->release_all();
  pump(100);
  EXPECT_EQ(window.packet_ups() - before, GetParam().ups_from_release) << "a second release sends nothing more";
}

INSTANTIATE_TEST_SUITE_P(Records, KeyboardRelease, ::testing::Values(
    ReleaseCase{"emoji surrogates down", {{U'\U0001F600', false}}, 0},
    ReleaseCase{"character down, no up", {{U'x', false}}, 1},
    ReleaseCase{"character down and up", {{U'x', true}}, 0},
    ReleaseCase{"emoji then a held character", {{U'\U0001F600', false}, {U'\u00e9', false}}, 1}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return "Case" + std::to_string(info.index); });

struct ScanCase {
  char character;
  std::uint16_t scan;  // US layout set 1
};

class KeyboardScanCodes : public ::testing::TestWithParam<ScanCase> {};

// Shifted characters too: the low byte of VkKeyScanW is what gets translated.
TEST_P(KeyboardScanCodes, OfTheCharactersKey) {
  auto keyboard = make_system_keyboard(nullptr);
  EXPECT_EQ(keyboard->character_key_code(GetParam().character), GetParam().scan) << GetParam().character;
}

// Both letter cases share a key, and so do '5' and '%', which is Shift+5 on the US layout. The
// table holds only while that layout is active.
INSTANTIATE_TEST_SUITE_P(UsLayout, KeyboardScanCodes, ::testing::Values(
    ScanCase{'A', 0x1E}, ScanCase{'a', 0x1E}, ScanCase{'5', 0x06}, ScanCase{'%', 0x06},
    ScanCase{',', 0x33}, ScanCase{' ', 0x39}));

}  // namespace
}  // namespace velmora
