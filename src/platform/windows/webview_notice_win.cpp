#include "platform/windows/webview_notice_win.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/windows/wide_text.h"
#include "shell/platform.h"

namespace velmora::win {

void tell_runtime_missing() {
  const std::wstring text = widen(
      "The configuration window of Velmora Sync needs the Microsoft Edge WebView2 Runtime, which is not "
      "installed on this computer.\n\nThe pad's keys work without it. Microsoft offers the runtime here:\n" +
      std::string(kRuntimeDownloadLink) +
      "\n\nOpen the download page now? Then choose \"Show Velmora Sync\" again once it is installed.");
  const std::wstring link = widen(kRuntimeDownloadLink);
  auto ask = [text, link] {
    const int answer =
        MessageBoxW(nullptr, text.c_str(), L"Velmora Sync", MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND);
    if (answer == IDYES) ShellExecuteW(nullptr, L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  };
  // Without a thread the message cannot be shown without stopping the program's own loop.
  if (!start_detached_thread(ask, 256 * 1024)) ask();
}

}  // namespace velmora::win
