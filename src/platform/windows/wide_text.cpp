/*
 * Converts between UTF-8 and UTF-16 with the system codec, asking first for the needed length and
 * then filling a string of exactly that size. Ill-formed input makes the first call return 0,
 * which gives the empty result.
 */
#include "platform/windows/wide_text.h"

#include "appdata/app_data.h"

namespace velmora::win {

std::wstring widen(std::string_view utf8) {
  // The API reports a length of 0 as an error, so empty text is settled here.
  if (utf8.empty()) return {};
  // The length is passed explicitly, so no terminator is counted: the two bytes C3 A9 give n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_description(DWORD code) { return os_error_description(static_cast<int>(code)); }

std::string last_error_description() { return error_description(GetLastError()); }

}  // namespace velmora::win
