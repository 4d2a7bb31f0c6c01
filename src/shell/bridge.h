#pragma once
// The page side of the shell: the script that gives every page `window.velmoraShell`
// (invoke and listen), the routing and answer of one message from a page, and the script that
// delivers an event to a page's listeners.
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_shell.h"

namespace velmora {

// Injected before any page script runs.
std::string_view bridge_script();

// A page message is untrusted text meant to be {"command": string, "args": any}. The answer
// is {"ok": true, "value": ...} or {"ok": false, "error": text}; nothing in the message can
// make the route throw past this function.
std::string answer_page_message(std::string_view message, const CommandHandler& route);

// The call a well-formed page message asks for; "args" defaults to an empty object.
struct PageCall {
  std::string command;
  nlohmann::json args;
};

// The message read once: the call, or else the complete answer for a malformed message.
std::variant<PageCall, std::string> parse_page_message(std::string_view message);

// The answer to a call, as answer_page_message gives it.
std::string answer_page_call(const PageCall& call, const CommandHandler& route);

// Commands of the shell's own window group are named "window|<operation>".
inline constexpr std::string_view kWindowCommandPrefix = "window|";

// Carries out a window command from a page: only granted operations run, on the window named
// by the "label" argument; anything else is refused with a permission error.
CommandResult run_window_command(AppHandle& app, std::string_view name, const nlohmann::json& args,
                                 const std::vector<std::string>& granted);

// Where a page's command goes: the window group to run_window_command with the granted
// operations, answered from memory since it works on the windows themselves; every other name
// to `commands` ("unknown command: NAME" when there is none).
PageCommands route_page_commands(AppHandle& app, std::vector<std::string> granted, PageCommands commands);

// `commands` with one more command in front of them, of that exact name.
PageCommands with_page_command(PageCommands commands, std::string name, CommandWait wait,
                               std::function<CommandResult(const nlohmann::json& args)> body);

// Script that hands {event, payload} to the page's listeners of that event.
std::string event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace velmora
