#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "appdata/atomic_write.h"
#include "platform/windows/wide_text.h"

namespace velmora {
namespace {

class TempFile {
 public:
  ~TempFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!path_.empty() && !kept_) DeleteFileW(path_.c_str());
  }

  // CREATE_NEW refuses a name that exists, so another writer's temporary file is never reused.
  bool create(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const std::wstring base = (target.parent_path() / (L"." + target.filename().wstring() + L".tmp-")).wstring();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::wstring candidate = base + std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
      handle_ = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) {
        path_ = std::move(candidate);
        return true;
      }
      if (GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
  }
  HANDLE handle() const { return handle_; }
  const std::wstring& path() const { return path_; }
  bool close() {
    const bool ok = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }
  void keep() { kept_ = true; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  bool kept_ = false;
};

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  TempFile temp;
  if (!temp.create(path)) return win::last_error_description();
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(temp.handle(), bytes.data(), chunk, &written, nullptr)) return win::last_error_description();
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(temp.handle())) return win::last_error_description();
  if (!temp.close()) return win::last_error_description();
  // Write-through: the call returns only once the rename is on the disk.
  if (!MoveFileExW(temp.path().c_str(), path.wstring().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return win::last_error_description();
  }
  temp.keep();
  return std::nullopt;
}

}  // namespace velmora
