#pragma once
// One argument of a Windows command line, quoted so that CommandLineToArgvW gives it back.
#include <string>
#include <string_view>

namespace velmora::win {

std::wstring quote_argument(std::wstring_view argument);

}  // namespace velmora::win
