#include "layout/layout_file.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>

#include "appdata/app_data.h"
#include "appdata/atomic_write.h"
#include "appdata/file_copy.h"
#include "appdata/file_read.h"
#include "layout/key_lookup.h"
#include "text/unicode.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Why the window could not have loaded the file now on disk (it then showed a layout of its
// own, and the save about to replace the file is not an edit of it); nothing when the file
// loads, or when there is no file whose bytes could be lost.
std::optional<std::string> why_unreadable(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) return std::nullopt;
  const Result<std::string> read = read_regular_file(path);
  if (!read) return read.error();
  if (!text::is_valid_utf8(*read)) return "stream did not contain valid UTF-8";
  if (read->find('\0') != std::string::npos) return "the text contains a NUL byte";
  return std::nullopt;
}

std::string today() {
  const std::chrono::year_month_day date{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// Gives the file's current bytes a second name beside keymaps.json, so that the save's move
// over the file leaves them there. A hard link keeps them exactly and costs nothing whatever
// the file's size; a copy serves where links are not possible (another file system behind a
// symbolic link, a file system without them). An earlier kept file is never replaced.
Result<fs::path> keep_unreadable(const fs::path& path) {
  const std::string stem = path.stem().string() + ".unreadable-" + today();
  const std::string extension = path.extension().string();
  std::error_code ec;
  const fs::path source = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  for (int n = 1; n <= 1000; ++n) {
    const fs::path kept =
        path.parent_path() / (stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + extension);
    if (fs::exists(fs::symlink_status(kept, ec))) continue;
    fs::create_hard_link(source, kept, ec);
    if (!ec) return kept;
    if (ec == std::errc::file_exists) continue;
    const Result<NewCopy> copied = copy_to_new_file(source, kept);
    if (!copied) return fail(copied.error());
    if (*copied == NewCopy::kMade) return kept;
  }
  return fail("too many kept copies of " + path.filename().string());
}

}  // namespace

fs::path keymaps_path() { return app_data_dir() / std::string(kKeymapsFileName); }

// Print texts can be passwords: a new layout file is the user's alone.
Status save_layout(std::string_view json_text) {
  // What could not be loaded back would be lost at the next start.
  if (json_text.size() > kMaxReadBytes) {
    return fail("The layout is too large to save: " + std::to_string(json_text.size()) +
                " bytes, where a layout file holds at most " + std::to_string(kMaxReadBytes) +
                " bytes. The file on this PC was left as it was.");
  }
  const fs::path path = keymaps_path();
  if (const std::optional<std::string> reason = why_unreadable(path)) {
    const Result<fs::path> kept = keep_unreadable(path);
    if (!kept) {
      debug_log("ERROR: keymaps.json could not be read (" + *reason +
                ") and could not be kept aside: " + kept.error());
      return fail("The layout file on this PC could not be read and could not be kept aside (" +
                  kept.error() + "); it was left as it was and nothing was saved.");
    }
    debug_log("WARNING: keymaps.json could not be read (" + *reason + "); kept as " +
              kept->string() + " before saving the new layout.");
  }
  return write_file_atomically(path, json_text, NewFileAccess::kPrivate);
}

Result<std::string> load_layout() {
  const fs::path path = keymaps_path();
  // The window loads the layout once at every start: the moment to drop what a crash in
  // the middle of a save left behind.
  remove_stale_temp_files(path);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return fail(std::string(kNoSavedLayout));
  Result<std::string> read = read_utf8_file(path.string());
  if (!read) return read;
  // The window's JSON reader refuses the mark; saving the layout again then writes none.
  const std::string_view text = without_byte_order_mark(*read);
  if (text.size() != read->size()) return std::string(text);
  return read;
}

}  // namespace velmora
