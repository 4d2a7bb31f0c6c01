#include <windows.h>

#include <string>
#include <string_view>

#include "appdata/app_data.h"
#include "appdata/file_read.h"

namespace velmora {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

Failure last_failure() { return fail(os_error_description(static_cast<int>(GetLastError()))); }

Failure size_failure(std::size_t max_bytes) { return fail("larger than " + std::to_string(max_bytes) + " bytes"); }

// A reserved name ("COM5", "NUL", "C:\x\con.json" on older systems) or a "\\.\" path names a
// device, whatever folder it seems to be in; the full path shows it.
bool names_a_device(const std::filesystem::path& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return false;
  full.resize(n);
  return std::wstring_view(full).starts_with(L"\\\\.\\");
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Refused before opening: opening some devices has effects of its own (a serial port raises
  // its control lines).
  if (names_a_device(path)) return fail("not a regular file");
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return last_failure();
  if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return fail("not a regular file");

  // A folder cannot be opened this way and fails as the system says ("Access is denied").
  // Full sharing: an editor or the atomic save may have the file open or be replacing it.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return last_failure();
  // Checked on the handle too, in case something else took the name's place since.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail("not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return last_failure();
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return fail("not a regular file");
  const unsigned long long bytes = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (bytes > max_bytes) return size_failure(max_bytes);

  std::string text;
  text.reserve(static_cast<std::size_t>(bytes));
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return last_failure();
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + n > max_bytes) return size_failure(max_bytes);
    text.append(buffer, n);
  }
  return text;
}

}  // namespace velmora
