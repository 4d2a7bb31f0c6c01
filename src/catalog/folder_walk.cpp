#include "catalog/folder_walk.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "text/unicode.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

void walk_folder(const fs::path& folder, std::vector<FolderIdentity>& ancestors,
                 const std::function<void(const fs::path&)>& visit_file) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code status_ec;
    // status() follows links, so a link is judged by what it leads to.
    const fs::file_status status = fs::status(entry, status_ec);
    if (status_ec) continue;
    if (fs::is_regular_file(status)) {
      visit_file(entry);
    } else if (fs::is_directory(status)) {
      const std::optional<FolderIdentity> id = folder_identity(entry);
      if (!id) continue;
      if (std::find(ancestors.begin(), ancestors.end(), *id) != ancestors.end()) continue;
      ancestors.push_back(*id);
      walk_folder(entry, ancestors, visit_file);
      ancestors.pop_back();
    }
  }
  // An error while advancing leaves the rest of this folder unreadable: `it` is now the
  // end iterator and the walk goes on in the parent.
}

}  // namespace

void walk_folder_tree(const fs::path& root,
                      const std::function<void(const fs::path&)>& visit_file) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(root, ec)) || ec) return;
  const std::optional<FolderIdentity> id = folder_identity(root);
  if (!id) return;
  std::vector<FolderIdentity> ancestors{*id};
  walk_folder(root, ancestors, visit_file);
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
