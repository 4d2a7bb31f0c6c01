// Arbitrary page messages through the bridge: no crash, always one JSON answer, and the
// command runs exactly when the message is a well-formed call, with the arguments as sent.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_depth.h"
#include "shell/bridge.h"

namespace {

// Aborts rather than using assert, so a broken promise still stops the fuzzer when NDEBUG is
// defined.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  const std::string message(reinterpret_cast<const char*>(data), size);
  int calls = 0;
  json seen_args;
  std::string seen_name;
  velmora::CommandHandler route = [&](std::string_view name, const json& args) {
    ++calls;
    seen_name = std::string(name);
    seen_args = args;
    // Throws only after the call is recorded, because the count, name and arguments are checked
    // for this command too.
    if (name == "throw") throw std::runtime_error("thrown");
    return velmora::CommandResult(nlohmann::ordered_json(args));
  };
  const std::string text = velmora::answer_page_message(message, route);
  // With exceptions off, unparsable text gives a discarded value, which is no object and so fails
  // the next check.
  const json answer = json::parse(text, nullptr, false);
  check(answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean());
  const bool ok = answer["ok"].get<bool>();
  check(ok ? answer.contains("value") : answer.contains("error") && answer["error"].is_string());

  const bool well_formed = message.find('\0') == std::string::npos &&
                           !velmora::json_nesting_exceeds(message) && json::accept(message);
  if (!well_formed) {
    check(calls == 0 && !ok);
    return 0;
  }
  const json parsed = json::parse(message);
  // {"command":"x"} must reach the handler once; [1] or {"command":5} is valid JSON but must not
  // reach it, and then only the answer's shape is checked.
  const bool call = parsed.is_object() && parsed.contains("command") && parsed["command"].is_string();
  check(calls == (call ? 1 : 0));
  if (!call) return 0;
  check(seen_name == parsed["command"].get<std::string>());
  // Absent arguments must arrive as an empty object, while an explicit null must stay null.
  check(seen_args == (parsed.contains("args") ? parsed["args"] : json::object()));
  check(ok == (seen_name != "throw"));
  return 0;
}
