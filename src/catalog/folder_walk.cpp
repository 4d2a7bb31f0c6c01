#include "catalog/folder_walk.h"

#include <string>
#include <system_error>
#include <vector>

#include "text/unicode.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

void walk_folder(const fs::path& folder, WalkedFolders& walked,
                 const std::function<void(const fs::path&)>& visit_file) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The type the listing gave is used where it can be; only links cost a status query,
    // which follows them, so a link is judged by what it leads to.
    std::error_code type_ec;
    const bool regular = it->is_regular_file(type_ec);
    if (type_ec) continue;
    if (regular) {
      visit_file(it->path());
      continue;
    }
    const bool directory = it->is_directory(type_ec);
    if (type_ec || !directory) continue;
    const fs::path entry = it->path();
    const std::optional<FolderIdentity> id = folder_identity(entry);
    if (!id) continue;
    // A folder met again adds nothing: everything below it was visited the first time.
    if (!walked.insert(*id).second) continue;
    walk_folder(entry, walked, visit_file);
  }
  // An error while advancing leaves the rest of this folder unreadable: `it` is now the
  // end iterator and the walk goes on in the parent.
}

}  // namespace

void walk_folder_tree(const fs::path& root,
                      const std::function<void(const fs::path&)>& visit_file) {
  WalkedFolders walked;
  walk_folder_tree(root, visit_file, walked);
}

void walk_folder_tree(const fs::path& root,
                      const std::function<void(const fs::path&)>& visit_file, WalkedFolders& walked) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(root, ec)) || ec) return;
  const std::optional<FolderIdentity> id = folder_identity(root);
  if (!id || !walked.insert(*id).second) return;
  walk_folder(root, walked, visit_file);
}

std::string path_text(const fs::path& path) {
  try {
    const std::u8string u8 = path.u8string();
    return text::make_valid_utf8(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
  } catch (...) {
    // Only a native path that cannot be converted at all ends up here (Windows, unpaired
    // surrogates); such a path cannot be handed back to the system as text anyway.
    return "\xEF\xBF\xBD";
  }
}

}  // namespace velmora
