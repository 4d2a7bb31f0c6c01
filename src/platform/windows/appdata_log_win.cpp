#include <windows.h>

#include <chrono>
#include <mutex>

#include "appdata/app_data.h"

namespace velmora {
namespace {

// Full sharing lets the user read, edit or delete the log while the program runs, and lets
// a rotation rename it while another writer holds it open.
HANDLE open_for_append(const std::filesystem::path& file) {
  return CreateFileW(file.wstring().c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

enum class Lock { kTaken, kBusy, kUnsupported };

// Writers of every process take the same byte-range lock on the log before looking at its
// size, so a rotation and an append never interleave. The range lies far beyond any real
// end of the file, so the lock never blocks a write itself. The lock is held for one short
// append; a holder that keeps it past the deadline is not waited for.
Lock lock(HANDLE file, OVERLAPPED& where, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    where = OVERLAPPED{};
    where.OffsetHigh = 0x7FFFFFFF;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) return Lock::kTaken;
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return Lock::kUnsupported;
    if (std::chrono::steady_clock::now() >= deadline) return Lock::kBusy;
    Sleep(1);
  }
}

// Writers of this process queue here rather than on the file lock: each holds it for one
// short append, so none of our own lines is dropped for another of our threads, and only a
// lock kept by another process is given up on.
std::mutex& process_writers() {
  static std::mutex writers;
  return writers;
}

}  // namespace

void append_line_bounded(const std::filesystem::path& file, const std::filesystem::path& old_file,
                         std::string_view line, std::uintmax_t limit, std::chrono::milliseconds lock_wait) {
  const std::lock_guard<std::mutex> ours(process_writers());
  const auto deadline = std::chrono::steady_clock::now() + lock_wait;
  HANDLE handle = open_for_append(file);
  if (handle == INVALID_HANDLE_VALUE) return;
  OVERLAPPED region;
  Lock taken = lock(handle, region, deadline);
  if (taken == Lock::kBusy) {
    CloseHandle(handle);
    return;
  }
  bool locked = taken == Lock::kTaken;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle, &size) && size.QuadPart > 0 &&
      static_cast<std::uintmax_t>(size.QuadPart) + line.size() > limit) {
    if (MoveFileExW(file.wstring().c_str(), old_file.wstring().c_str(), MOVEFILE_REPLACE_EXISTING)) {
      if (locked) UnlockFileEx(handle, 0, 1, 0, &region);
      CloseHandle(handle);
      handle = open_for_append(file);
      if (handle == INVALID_HANDLE_VALUE) return;
      taken = lock(handle, region, deadline);
      if (taken == Lock::kBusy) {
        CloseHandle(handle);
        return;
      }
      locked = taken == Lock::kTaken;
    }
  }
  // FILE_APPEND_DATA alone: every write lands at the end of the file atomically.
  while (!line.empty()) {
    DWORD written = 0;
    const DWORD chunk = line.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(line.size());
    if (!WriteFile(handle, line.data(), chunk, &written, nullptr) || written == 0) break;
    line.remove_prefix(written);
  }
  if (locked) UnlockFileEx(handle, 0, 1, 0, &region);
  CloseHandle(handle);
}

}  // namespace velmora
