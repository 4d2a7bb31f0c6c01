/*
 * Finds built-in pages by exact path, picks MIME types by suffix, and holds a minimal HTML page.
 */
#include "ui/embedded_pages.h"

#include <array>
#include <utility>

namespace velmora {

std::optional<std::string_view> find_embedded_page(std::string_view path) {
  for (const auto& file : embedded_pages()) {
    // Paths are not normalised: "/index.html" does not find "index.html".
    if (file.path == path) return file.bytes;
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // The length test comes first because the subtraction would wrap for a path shorter than the
    // extension. Table order does not matter: "a.mjs" ends in "mjs", so it misses ".js". Matching
    // is case-sensitive, so "A.PNG" gets the fallback type.
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

std::string_view placeholder_index_page() {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Velmora Sync</title>"
         "<style>html,body{margin:0;height:100%;background:#0a0a0a;color:#a1a1a1;"
         "font-family:'Segoe UI',system-ui,sans-serif;display:flex;align-items:center;"
         "justify-content:center}</style></head><body><p>Velmora Sync</p></body></html>";
}

}  // namespace velmora
