#pragma once
// What one key's entry asks for, as the read rules understood it. Anything the rules cannot
// act on (an unknown kind, a value of the wrong shape) is NoAction, so the executor never
// has to second-guess the file.
#include <string>
#include <variant>
#include <vector>

namespace velmora {

struct NoAction {
  bool operator==(const NoAction&) const = default;
};

// "print": typed on press, nothing on release.
struct TypeText {
  std::string text;
  bool operator==(const TypeText&) const = default;
};

// "combo": pressed in order on press, released in the same order on release. Only the texts
// of the list are kept; the names themselves are checked when they are pressed, so an unknown
// name is still reported on both edges.
struct PressKeys {
  std::vector<std::string> names;
  bool operator==(const PressKeys&) const = default;
};

// "app": launched on press, nothing on release.
struct Launch {
  std::string path;
  bool operator==(const Launch&) const = default;
};

using KeyAction = std::variant<NoAction, TypeText, PressKeys, Launch>;

}  // namespace velmora
