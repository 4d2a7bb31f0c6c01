#pragma once
// Every file of src/ui/pages, compiled in at build time and served to the windows by path.
#include <optional>
#include <span>
#include <string_view>

namespace velmora {

struct EmbeddedFile {
  std::string_view path;   // relative to the pages folder, with forward slashes
  std::string_view bytes;
};

std::span<const EmbeddedFile> embedded_pages();

// The file at this path, or nothing.
std::optional<std::string_view> find_embedded_page(std::string_view path);

// The MIME type served for a path, by its extension.
std::string_view mime_type_for(std::string_view path);

// Served for index.html when no configuration page was built in.
std::string_view placeholder_index_page();

}  // namespace velmora
