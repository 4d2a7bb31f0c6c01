/*
 * Loads WebView2Loader.dll from the program's own folder and asks it which runtime is installed.
 * load_webview_loader must succeed first, as available_runtime calls through the pointers it
 * returns.
 */
#include "platform/windows/webview_loader_win.h"

#include <vector>

#include "platform/windows/wide_text.h"

namespace velmora::win {
namespace {

// A result equal to the buffer size means the path was cut off, so the buffer doubles, from 260 to
// 520 and on. Returns empty on failure.
std::wstring own_folder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      std::wstring full(path.data(), n);
      return full.substr(0, full.find_last_of(L"\\/") + 1);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::variant<WebViewLoader, std::string> load_webview_loader() {
  const std::wstring folder = own_folder();
  if (folder.empty()) return "the program's folder is unknown: " + last_error_description();
  const std::wstring path = folder + L"WebView2Loader.dll";
  // The loader lives as long as the process: environments keep calling into it.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return "WebView2Loader.dll cannot be loaded: " + last_error_description();
  WebViewLoader loader;
  loader.create_environment = reinterpret_cast<decltype(loader.create_environment)>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.available_version = reinterpret_cast<decltype(loader.available_version)>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  // Both entry points are required, so callers never get a half-filled loader.
  if (loader.create_environment == nullptr || loader.available_version == nullptr) {
    return std::string("WebView2Loader.dll lacks its entry points");
  }
  return loader;
}

// Gives the version text, or an error code when no runtime is found.
std::variant<std::wstring, HRESULT> available_runtime(const WebViewLoader& loader) {
  LPWSTR version = nullptr;
  const HRESULT result = loader.available_version(nullptr, &version);
  if (FAILED(result)) return result;
  // An empty answer with success is how the loader says it found none, too.
  if (version == nullptr) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Copied before the loader's buffer is freed.
  std::wstring text(version);
  CoTaskMemFree(version);
  if (text.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return text;
}

}  // namespace velmora::win
