#include "commands/commands.h"

#include <exception>
#include <optional>
#include <vector>

#include "actions/app_launcher.h"
#include "common/json_member.h"
#include "layout/layout_file.h"
#include "text/unicode.h"

namespace velmora {
namespace {

using Json = nlohmann::json;
using Reply = CommandResult;

// The default becomes a JSON null, the answer of a command that succeeded with nothing to return.
Reply success(nlohmann::ordered_json value = nullptr) { return Reply(std::move(value)); }
Reply failure(std::string text) { return fail(std::move(text)); }

// A JSON type as the argument errors name it.
std::string_view json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    // Signed, unsigned and floating-point values are separate types in nlohmann::json but one kind
    // to the page: 3 and 3.5 both read "a number".
    default: return "a number";
  }
}

// The decoded argument, or else the complete error text.
template <typename T>
struct Decoded {
  // Callers test this and not the error text, so an empty string or an empty list still counts as
  // decoded.
  std::optional<T> value;
  std::string error;
};

template <typename T>
Decoded<T> decode_error(std::string text) {
  return Decoded<T>{std::nullopt, std::move(text)};
}

std::string missing(std::string_view command, std::string_view argument) {
  return command_errors::invalid_argument(argument, command,
                                          "missing required key `" + std::string(argument) + "`");
}

Decoded<std::string> string_argument(const Json& args, std::string_view command,
                                     std::string_view argument) {
  const Json* member = json_member(args, argument);
  // Must come before the type test, which dereferences the pointer.
  if (member == nullptr) return decode_error<std::string>(missing(command, argument));
  if (!member->is_string()) {
    return decode_error<std::string>(command_errors::invalid_argument(
        argument, command, "expected a string, found " + std::string(json_kind(*member))));
  }
  return Decoded<std::string>{member->get<std::string>(), {}};
}

Decoded<std::vector<std::string>> string_list_argument(const Json& args, std::string_view command,
                                                       std::string_view argument) {
  const Json* member = json_member(args, argument);
  using List = std::vector<std::string>;
  if (member == nullptr) return decode_error<List>(missing(command, argument));
  if (!member->is_array()) {
    return decode_error<List>(command_errors::invalid_argument(
        argument, command, "expected an array of strings, found " + std::string(json_kind(*member))));
  }
  std::vector<std::string> values;
  values.reserve(member->size());
  for (std::size_t i = 0; i < member->size(); ++i) {
    const Json& element = (*member)[i];
    if (!element.is_string()) {
      // One bad element rejects the whole list: ["a", 3] gives "expected an array of strings,
      // found a number at index 1", counted from zero, and the strings gathered so far are
      // dropped.
      return decode_error<List>(command_errors::invalid_argument(
          argument, command,
          "expected an array of strings, found " + std::string(json_kind(element)) +
              " at index " + std::to_string(i)));
    }
    values.push_back(element.get<std::string>());
  }
  return Decoded<List>{std::move(values), {}};
}

struct Command {
  std::string_view name;
  CommandWait wait;
  Reply (*body)(const Json& args, CommandContext& context);
};

Reply get_device_status(const Json&, CommandContext& context) {
  // Before the listener has reported anything the macropad counts as absent.
  return success(context.device_status != nullptr && context.device_status->get());
}

Reply load_layout_from_pc(const Json&, CommandContext&) {
  Result<std::string> loaded = load_layout();
  if (!loaded) return failure(loaded.error());
  // The layout goes out as one JSON string; it is not parsed into an object here.
  return success(std::move(loaded).value());
}

Reply save_layout_to_pc(const Json& args, CommandContext&) {
  // The command name is repeated for the error text alone and must be kept equal to its row in
  // kCommands.
  Decoded<std::string> json_data = string_argument(args, "save_layout_to_pc", "jsonData");
  if (!json_data.value) return failure(std::move(json_data.error));
  if (const Status saved = save_layout(*json_data.value); !saved) return failure(saved.error());
  return success();
}

Reply list_installed_apps(const Json&, CommandContext& context) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // Held for the loop: a range over `*list()` would outlive the only owner when a rescan on
  // another thread has replaced the cached list meanwhile.
  const AppList apps = context.apps.list();
  for (const AppEntry& entry : *apps) list.push_back(entry);
  return success(std::move(list));
}

Reply get_app_icon(const Json& args, CommandContext& context) {
  Decoded<std::string> path = string_argument(args, "get_app_icon", "path");
  if (!path.value) return failure(std::move(path.error));
  std::optional<std::string> url = context.icons.icon_data_url(*path.value);
  // Having no icon is a normal answer, a JSON null, and not an error; a blank path ends here too.
  if (!url) return success();
  return success(std::move(*url));
}

Reply get_app_icons(const Json& args, CommandContext& context) {
  Decoded<std::vector<std::string>> paths = string_list_argument(args, "get_app_icons", "paths");
  if (!paths.value) return failure(std::move(paths.error));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // The answer can be shorter than the request, since icons() stops after 24 paths and skips those
  // holding a NUL byte: 30 ordinary paths give 24 elements. Answers are therefore to be matched by
  // their "path", not by position.
  for (const AppIcon& icon : context.icons.icons(*paths.value)) list.push_back(icon);
  return success(std::move(list));
}

Reply launch_app(const Json& args, CommandContext&) {
  Decoded<std::string> app_path = string_argument(args, "launch_app", "appPath");
  if (!app_path.value) return failure(std::move(app_path.error));
  if (const Status launched = launch_application(*app_path.value); !launched) {
    return failure(launched.error());
  }
  return success();
}

const Command kCommands[] = {
    // Polled every few seconds, even while the program sits in the tray.
    {"get_device_status", CommandWait::FromMemory, get_device_status},
    {"load_layout_from_pc", CommandWait::MayBlock, load_layout_from_pc},
    {"save_layout_to_pc", CommandWait::MayBlock, save_layout_to_pc},
    {"list_installed_apps", CommandWait::MayBlock, list_installed_apps},
    {"get_app_icon", CommandWait::MayBlock, get_app_icon},
    {"get_app_icons", CommandWait::MayBlock, get_app_icons},
    {"launch_app", CommandWait::MayBlock, launch_app},
};

}  // namespace

namespace command_errors {

std::string command_not_found(std::string_view command) {
  // The name comes from the page; keep the answer valid UTF-8 whatever it held.
  return "command `" + text::make_valid_utf8(command) + "` not found";
}

std::string invalid_argument(std::string_view argument, std::string_view command,
                             std::string_view detail) {
  // For example: "invalid args `path` for command `get_app_icon`: missing required key `path`".
  return "invalid args `" + std::string(argument) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

}  // namespace command_errors

CommandWait command_wait(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return command.wait;
  }
  return CommandWait::MayBlock;
}

CommandResult run_command(std::string_view name, const nlohmann::json& args,
                         CommandContext& context) {
  for (const Command& command : kCommands) {
    // Past this test the name equals a row's own literal, so the failure text below can use it
    // without the UTF-8 repair that an unknown name needs.
    if (command.name != name) continue;
    try {
      return command.body(args, context);
    } catch (const std::exception& e) {
      // Only resource exhaustion gets here; the shell must still be able to take the next call.
      return failure("command `" + std::string(name) + "` failed: " + text::make_valid_utf8(e.what()));
    }
  }
  return failure(command_errors::command_not_found(name));
}

}  // namespace velmora
