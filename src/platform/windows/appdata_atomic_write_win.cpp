/*
 * Replaces a file's contents so that readers find either the old or the new version, not a
 * half-written one. The bytes go to a temporary file in the target's own folder, are flushed, and
 * then take the target's name by a rename. A failure on the way returns the system's error text,
 * and the temporary file is deleted as its owner leaves scope. Leftovers of writers that ended too
 * early are recognized by the process id in their names and removed by a separate cleanup.
 */
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "appdata/atomic_write.h"
#include "platform/windows/wide_text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The temporary files of a target: ".<name>.tmp-<process id>-...".
std::wstring temp_prefix(const fs::path& target) { return L"." + target.filename().wstring() + L".tmp-"; }


// Owns the temporary file from creation to rename: unless keep() was called, destruction deletes
// it, which covers every early return of the writer.
class TempFile {
 public:
  ~TempFile() {
    // Closed first, because the file was opened without sharing and cannot be deleted while that
    // handle is open.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!path_.empty() && !kept_) DeleteFileW(path_.c_str());
  }

  // CREATE_NEW refuses a name that exists, so another writer's temporary file is never reused.
  bool create(const std::filesystem::path& target, SECURITY_ATTRIBUTES* security) {
    // The counter separates the threads and writes of this process; the tick count helps when a
    // later process gets the same id.
    static std::atomic<unsigned> counter{0};
    const std::wstring base = (target.parent_path() / temp_prefix(target)).wstring();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::wstring candidate = base + std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
      handle_ = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) {
        path_ = std::move(candidate);
        return true;
      }
      // Only a taken name is worth another try. Other errors, such as a missing folder, end the
      // loop with the last error still set for the caller to report.
      if (GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
  }
  HANDLE handle() const { return handle_; }
  const std::wstring& path() const { return path_; }
  bool close() {
    const bool ok = CloseHandle(handle_) != 0;
    // Cleared even when closing fails, so the destructor does not close the same handle twice.
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }
  void keep() { kept_ = true; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  bool kept_ = false;
};

// A private new file admits its owner alone, without inheriting the folder's entries.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor_,
                                                             nullptr)) {
      attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, descriptor_, FALSE};
    }
  }
  ~PrivateSecurity() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  // A copy would free the same descriptor twice, and its attributes would point into the
  // original's memory.
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

void remove_stale_temp_files(const fs::path& path) {
  std::error_code ec;
  // Temporary files are named after the link's target and lie beside it, so the search must start
  // from the resolved path too.
  fs::path target = fs::is_symlink(path, ec) ? fs::canonical(path, ec) : path;
  if (ec) return;
  const std::wstring prefix = temp_prefix(target);
  for (fs::directory_iterator it(target.parent_path().empty() ? fs::path(L".") : target.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::wstring name = it->path().filename().wstring();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // Parsing stops at the dash after the id: ".a.json.tmp-4120-0-98765" yields 4120.
    const unsigned long pid = std::wcstoul(name.c_str() + prefix.size(), nullptr, 10);
    // A write of a process that still runs may still finish.
    if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
      // A process handle is signaled once the process has ended, so a zero wait that times out
      // means it still runs. This also spares the files this process is writing now.
      const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
      CloseHandle(process);
      if (running) continue;
    }
    DeleteFileW(it->path().wstring().c_str());
  }
}

Status write_file_atomically(const fs::path& requested, std::string_view bytes,
                             NewFileAccess access) {
  // Written through a link: the target gets the contents, the link stays.
  std::error_code ec;
  // The weak form also resolves a link whose target does not exist yet.
  const fs::path path = fs::is_symlink(requested, ec) ? fs::weakly_canonical(requested, ec) : requested;
  PrivateSecurity private_security;
  SECURITY_ATTRIBUTES* security =
      access == NewFileAccess::kPrivate && !fs::exists(path, ec) ? private_security.get() : nullptr;
  TempFile temp;
  if (!temp.create(path, security)) return fail(win::last_error_description());
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three rounds if each is written whole. Empty input skips the loop and yields an empty
    // file.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(temp.handle(), bytes.data(), chunk, &written, nullptr)) return fail(win::last_error_description());
    bytes.remove_prefix(written);
  }
  // Flushed before the rename, so that after a power loss the target's name does not lead to
  // contents that had not reached the disk.
  if (!FlushFileBuffers(temp.handle())) return fail(win::last_error_description());
  // The unshared handle would also block the rename, so it has to be closed by now.
  if (!temp.close()) return fail(win::last_error_description());
  // Write-through: the call returns only once the rename is on the disk.
  if (!MoveFileExW(temp.path().c_str(), path.wstring().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(win::last_error_description());
  }
  // The temporary name is gone after the rename, so there is nothing left for the destructor to
  // delete.
  temp.keep();
  return {};
}

}  // namespace velmora
