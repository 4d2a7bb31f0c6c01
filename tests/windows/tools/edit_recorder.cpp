// A window with a focused edit control that records what the keyboard types into it, for the
// end-to-end test (tests/windows/pad_e2e.py): it prints "ready" once the control has the
// focus, then "text: " and the control's whole text in UTF-8 after every change, and "focus
// lost" when another window takes the keyboard. A line "focus" on its standard input makes it
// take the keyboard back (and say "ready" again); it ends when its standard input closes.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

HWND edit = nullptr;

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

LRESULT CALLBACK frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && reinterpret_cast<HWND>(lparam) == edit) {
    if (HIWORD(wparam) == EN_CHANGE) {
      std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
      text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
      say("text: " + utf8(text));
    } else if (HIWORD(wparam) == EN_KILLFOCUS) {
      say("focus lost");
    }
    return 0;
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = frame_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelmoraEditRecorder";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (!RegisterClassExW(&wc)) return 1;
  HWND frame = CreateWindowExW(0, wc.lpszClassName, L"edit recorder", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 500,
                               120, nullptr, nullptr, wc.hInstance, nullptr);
  edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 460, 30, frame,
                         nullptr, wc.hInstance, nullptr);
  if (frame == nullptr || edit == nullptr) return 1;
  SetForegroundWindow(frame);
  SetFocus(edit);

  const DWORD main_thread = GetCurrentThreadId();
  std::thread([main_thread] {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
      if (std::string(buffer).rfind("focus", 0) == 0) PostThreadMessageW(main_thread, WM_APP + 1, 0, 0);
    }
    PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
  }).detach();

  bool ready = false;
  MSG msg;
  for (;;) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return 0;
      if (msg.message == WM_APP + 1) {
        SetForegroundWindow(frame);
        SetFocus(edit);
        ready = false;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!ready && GetFocus() == edit) {
      ready = true;
      say("ready");
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}
