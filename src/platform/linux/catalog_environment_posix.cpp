#include <cstdlib>

#include "catalog/entry_rules.h"

namespace velmora {

// Linux environment values are bytes; the callers check them for valid UTF-8.
EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace velmora
