#pragma once
// What the user is told when the configuration window cannot open because the Microsoft Edge
// WebView2 Runtime is missing.
#include <string_view>

namespace velmora::win {

inline constexpr std::string_view kRuntimeDownloadLink = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

inline constexpr std::string_view kRuntimeMissingLog =
    "WARNING: The Microsoft Edge WebView2 Runtime is not installed: the configuration window and the layer "
    "overlay are off until it is (https://go.microsoft.com/fwlink/p/?LinkId=2124703). The pad's keys work "
    "without it.";

// A native message with the download link, offering to open it. It has a thread of its own,
// so the tray, the pad's keys and the main thread's messages go on while it is up.
void tell_runtime_missing();

}  // namespace velmora::win
