// Looks at the desktop's top-level windows for the end-to-end tests, from inside Wine:
//   vs_window_probe dialog <title> <seconds>  waits for a message box with that title, prints
//       "dialog: " and its text, answers it with "No" and prints "closed" once it is gone;
//       exit status 1 when none came.
//   vs_window_probe count-dialogs <title>     prints how many such message boxes are up.
//   vs_window_probe start-until <class> <program> [args...]  starts the program and prints
//       the milliseconds until a window of that class exists (the start-up benchmark).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The first call only measures and the second fills, so both must get the same flags and length.
// Empty text returns early because the conversion treats a length of zero as an error.
std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A length of -1 makes the count include the terminator: "ab" gives n = 3 and is trimmed to 2
// characters. A failed conversion gives 0 and so an empty string.
std::wstring widen(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
  return out;
}

// The extra character leaves room for the terminator that GetWindowTextW writes. The string then
// shrinks to what was really copied, since the text may change between the two calls.
std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

struct Search {
  std::wstring title;
  std::vector<HWND> found;
};

// #32770 is the system's window class for dialogs, message boxes among them. Returning TRUE keeps
// the enumeration going, so every match is collected and not just the first.
BOOL CALLBACK each_window(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (IsWindowVisible(window) && std::wstring(cls) == L"#32770" && text_of(window) == search->title) {
    search->found.push_back(window);
  }
  return TRUE;
}

// EnumWindows calls back before it returns, so the search can live on this stack frame.
std::vector<HWND> dialogs(const std::wstring& title) {
  Search search{title, {}};
  EnumWindows(each_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A message box shows its text in a Static control; buttons have another class and are passed
// over. Several non-empty parts are joined with nothing between them.
BOOL CALLBACK each_child(HWND child, LPARAM param) {
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  if (std::wstring(cls) == L"Static") {
    auto* text = reinterpret_cast<std::wstring*>(param);
    const std::wstring part = text_of(child);
    if (!part.empty()) *text += part;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string verb = argv[1];
  // For start-until this argument is a window class, not a title.
  const std::wstring title = widen(argv[2]);
  if (verb == "count-dialogs") {
    std::printf("%zu\n", dialogs(title).size());
    return 0;
  }
  if (verb == "start-until" && argc >= 4) {
    // The quotes keep a program path with spaces in one piece; the further arguments are appended
    // as they stand. The string must be writable, as CreateProcessW may change the command line it
    // is given.
    std::wstring command = L"\"" + widen(argv[3]) + L"\"";
    for (int i = 4; i < argc; ++i) command += L" " + widen(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    LARGE_INTEGER frequency, begun, now;
    QueryPerformanceFrequency(&frequency);
    // Taken before the process is created, so the cost of creating it is part of the figure.
    QueryPerformanceCounter(&begun);
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      return 1;
    }
    CloseHandle(process.hThread);
    const DWORD until = GetTickCount() + 60000;
    while (GetTickCount() < until) {
      if (FindWindowW(title.c_str(), nullptr) != nullptr) {
        QueryPerformanceCounter(&now);
        std::printf("%.1f\n", (now.QuadPart - begun.QuadPart) * 1000.0 / frequency.QuadPart);
        CloseHandle(process.hProcess);
        return 0;
      }
      // The wait of one millisecond is also the pause between polls, and it ends the search early
      // when the program exits without showing the window.
      if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) break;
    }
    CloseHandle(process.hProcess);
    return 1;
  }
  if (verb != "dialog" || argc < 4) return 2;
  // Fractions of a second count: "2.5" gives 2500 ms.
  const DWORD until = GetTickCount() + static_cast<DWORD>(std::atof(argv[3]) * 1000);
  while (GetTickCount() < until) {
    auto found = dialogs(title);
    if (!found.empty()) {
      HWND dialog = found.front();
      std::wstring text;
      EnumChildWindows(dialog, each_child, reinterpret_cast<LPARAM>(&text));
      std::string line = utf8(text);
      // Keeps the report on one line for whoever reads the output; a CR LF pair becomes two
      // spaces.
      for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      std::printf("dialog: %s\n", line.c_str());
      std::fflush(stdout);
      // The same command a click on "No" sends. It is posted, so the probe does not block on the
      // other program and watches for the window's end itself.
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
      const DWORD gone_by = GetTickCount() + 10000;
      while (IsWindow(dialog) && GetTickCount() < gone_by) Sleep(50);
      std::printf(IsWindow(dialog) ? "still open\n" : "closed\n");
      return IsWindow(dialog) ? 1 : 0;
    }
    Sleep(100);
  }
  return 1;
}
