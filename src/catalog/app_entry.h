#pragma once
// One installed application as the application picker shows it.
#include <string>

#include <nlohmann/json.hpp>

namespace velmora {

struct AppEntry {
  std::string name;  // never empty, never begins or ends with whitespace
  std::string path;  // full path of the shortcut or desktop entry, valid UTF-8

  bool operator==(const AppEntry&) const = default;
};

// Members "name" then "path": the page relies on neither order, but the answer is fixed.
inline void to_json(nlohmann::ordered_json& j, const AppEntry& entry) {
  j = nlohmann::ordered_json{{"name", entry.name}, {"path", entry.path}};
}

}  // namespace velmora
