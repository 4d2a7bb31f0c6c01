#pragma once
// The application-data folder and the diagnostic log.
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kAppFolderName = "Velmora Sync";
inline constexpr std::string_view kDebugLogName = "macropad_debug.txt";

// The platform's base folder for per-user application data ("." when none can be found).
// Implemented by the platform backend.
std::filesystem::path app_data_base();

// The base joined with "Velmora Sync". Computed afresh on every call, and the folder (with
// any missing parents) is created when nothing exists there; a failure to create it is
// left for the caller's own file access to report.
std::filesystem::path app_data_dir();

// Appends text + LF to macropad_debug.txt in app_data_dir(). Never fails towards the caller.
void debug_log(std::string_view text);

// "<system message> (os error N)" for an errno-style code of the platform.
std::string os_error_description(int code);

// The system message alone for the code, without surrounding whitespace.
std::string os_error_message(int code);

}  // namespace velmora
