/*
 * Gives a test files and environment variables of its own and puts things back when the objects go
 * out of scope. The file helpers work on raw bytes.
 */
#pragma once
// Helpers of the Windows tests: a private folder and environment changes through the wide API.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace velmora::wintest {

class TempFolder {
 public:
  TempFolder() {
    // Process id and counter keep apart parallel test programs and several folders within one, as
    // in velmora-win-4321-0 and velmora-win-4321-1.
    path_ = std::filesystem::temp_directory_path() /
            (L"velmora-win-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter()++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    // The error_code form does not throw when a file is still in use, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  static unsigned& counter() {
    static unsigned n = 0;
    return n;
  }
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::wstring name, std::optional<std::wstring> value) : name_(std::move(name)) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(buffer, n);
    SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }
  // A variable that was not set before is removed again. Nested changes of one name must end in
  // reverse order.
  ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace velmora::wintest
