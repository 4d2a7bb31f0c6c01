#pragma once
// The page side of the shell: the script that gives every page `window.velmoraShell`
// (invoke and listen), the answer to one message from a page, and the script that delivers
// an event to a page's listeners.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app_shell.h"

namespace velmora {

// Injected before any page script runs.
std::string_view bridge_script();

// A page message is untrusted text meant to be {"command": string, "args": any}. The answer
// is {"ok": true, "value": ...} or {"ok": false, "error": text}; nothing in the message can
// make the route throw past this function.
std::string answer_page_message(std::string_view message, const CommandHandler& route);

// Script that hands {event, payload} to the page's listeners of that event.
std::string event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace velmora
