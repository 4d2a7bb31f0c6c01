// Launching on Windows: CreateProcessW for programs, Explorer for shortcuts, no waiting.
#include <windows.h>

#include "actions/app_launcher.h"
#include "platform/windows/launcher_command_line.h"
#include "platform/windows/wide_text.h"

namespace velmora {

namespace win {

std::wstring quote_argument(std::wstring_view argument) {
  // The rules of CommandLineToArgvW: backslashes are literal unless they precede a quote,
  // so those before a quote (and before the closing quote) are doubled.
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace win

namespace {

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Inherits this process's environment and current folder; no creation options.
Status create_process(const wchar_t* application, std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return fail(win::last_error_description());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

class WindowsProcessStarter final : public ProcessStarter {
 public:
  bool is_shortcut(const std::string& path) const override {
    return ends_with(path, ".lnk") || ends_with(path, ".url");
  }

  bool exists(const std::string& path) const override {
    // The system would see only the part before a NUL byte: another file than the one named.
    if (path.find('\0') != std::string::npos) return false;
    const std::wstring wide = win::widen(path);
    return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Explorer opens the shortcut the way a double click does; it is found by the usual
  // program search because no application name is given.
  Status open_shortcut(const std::string& path) override {
    return create_process(nullptr, L"explorer.exe " + win::quote_argument(win::widen(path)));
  }

  Status start_program(const std::string& path) override {
    const std::wstring wide = win::widen(path);
    return create_process(wide.c_str(), win::quote_argument(wide));
  }
};

}  // namespace

std::unique_ptr<ProcessStarter> make_system_process_starter() {
  return std::make_unique<WindowsProcessStarter>();
}

}  // namespace velmora
