#include "layout/layout_file.h"

#include <system_error>

#include "appdata/app_data.h"
#include "appdata/atomic_write.h"
#include "layout/key_lookup.h"

namespace velmora {

std::filesystem::path keymaps_path() { return app_data_dir() / std::string(kKeymapsFileName); }

// Print texts can be passwords: a new layout file is the user's alone.
Status save_layout(std::string_view json_text) {
  return write_file_atomically(keymaps_path(), json_text, NewFileAccess::kPrivate);
}

Result<std::string> load_layout() {
  const std::filesystem::path path = keymaps_path();
  // The window loads the layout once at every start: the moment to drop what a crash in
  // the middle of a save left behind.
  remove_stale_temp_files(path);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return fail(std::string(kNoSavedLayout));
  return read_utf8_file(path.string());
}

}  // namespace velmora
