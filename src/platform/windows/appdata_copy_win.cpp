#include <windows.h>

#include "appdata/app_data.h"
#include "appdata/file_copy.h"

namespace velmora {

Result<NewCopy> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (CopyFileW(from.c_str(), to.c_str(), TRUE)) return NewCopy::kMade;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return NewCopy::kTargetExists;
  // CopyFileW may leave the part it wrote; a kept copy is whole or not there.
  DeleteFileW(to.c_str());
  return fail(os_error_description(static_cast<int>(error)));
}

}  // namespace velmora
