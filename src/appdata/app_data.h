#pragma once
// The application-data folder and the diagnostic log.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kAppFolderName = "Velmora Sync";
inline constexpr std::string_view kDebugLogName = "macropad_debug.txt";
inline constexpr std::string_view kOldDebugLogName = "macropad_debug.old.txt";
// The log's size bound: about 60,000 key presses of history, then one older generation.
inline constexpr std::uintmax_t kDebugLogLimit = 10 * 1024 * 1024;
// How long a line waits for another writer's hold on the log. The listener writes lines
// between key events: another process holding the lock must never stall the pad's keys, so
// a line that cannot have the lock in this time is dropped, like a line that cannot be
// written.
inline constexpr std::chrono::milliseconds kDebugLogLockWait{5};

// The platform's base folder for per-user application data ("." when none can be found).
// Implemented by the platform backend.
std::filesystem::path app_data_base();

// The base joined with "Velmora Sync". Computed afresh on every call, and the folder (with
// any missing parents) is created when nothing exists there, readable by the owner alone; a
// failure to create it is left for the caller's own file access to report.
std::filesystem::path app_data_dir();

// Appends text + LF to macropad_debug.txt in app_data_dir(), rotated at kDebugLogLimit into
// macropad_debug.old.txt. Never fails towards the caller.
void debug_log(std::string_view text);

// Appends `line` whole to `file`. When that would take a non-empty file past `limit` bytes,
// the file is first renamed to `old_file` (replacing it) and a new one started. Writers in
// any thread or process never interleave. The line is dropped when another writer holds the
// file's lock for longer than `lock_wait`; other failures are ignored too. Implemented by the
// platform backend.
void append_line_bounded(const std::filesystem::path& file, const std::filesystem::path& old_file,
                         std::string_view line, std::uintmax_t limit,
                         std::chrono::milliseconds lock_wait = kDebugLogLockWait);

// "<system message> (os error N)" for an errno-style code of the platform.
std::string os_error_description(int code);

// The system message alone for the code, without surrounding whitespace.
std::string os_error_message(int code);

}  // namespace velmora
