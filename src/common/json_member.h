#pragma once
// A member of a JSON object by name: the one look-up both the read rules and the commands use,
// so that "not an object" and "no such member" mean the same thing everywhere.
#include <string_view>

namespace velmora {

// The member, or nullptr when `object` is not an object or has no member of that name. Works
// for const and mutable values of any nlohmann JSON type.
template <class Json>
Json* json_member(Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace velmora
