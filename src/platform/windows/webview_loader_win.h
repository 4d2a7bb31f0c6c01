#pragma once
// The seam to the WebView2 runtime: the two entry points of WebView2Loader.dll, resolved at
// run time (the SDK's static loader links only with MSVC). Tests put stand-ins behind it.
#include <string>
#include <variant>

#include "platform/windows/webview_sdk_win.h"

namespace velmora::win {

struct WebViewLoader {
  decltype(&CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
  decltype(&GetAvailableCoreWebView2BrowserVersionString) available_version = nullptr;
};

// WebView2Loader.dll from the program's own folder (never from the search path, where another
// program could have put one), or the reason it cannot be used.
std::variant<WebViewLoader, std::string> load_webview_loader();

// The installed runtime's version; an HRESULT failure when there is none
// (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) or when the loader says so.
std::variant<std::wstring, HRESULT> available_runtime(const WebViewLoader& loader);

}  // namespace velmora::win
