#include "shell/bridge.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "common/json_depth.h"

namespace velmora {

// The early return keeps a second injection from replacing the listener table. invoke() rejects
// with a plain string for every failure, so pages handle one error type. deliver() walks a copy of
// the handlers, so one may unsubscribe or add others during the call, and a handler that throws is
// logged without stopping the rest.
std::string_view bridge_script() {
  return R"JS((function () {
  "use strict";
  if (window.velmoraShell) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  const listeners = new Map();
  let nextId = 1;

  function invoke(command, args) {
    let message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    if (!channel) return Promise.reject("the shell is not available");
    return channel.postMessage(message).then(
      (text) => {
        let answer;
        try {
          answer = JSON.parse(text);
        } catch (e) {
          throw "invalid answer from the shell";
        }
        if (answer && answer.ok) return answer.value;
        throw String(answer ? answer.error : "no answer from the shell");
      },
      (e) => {
        throw String(e && e.message ? e.message : e);
      });
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const group = listeners.get(name);
      if (group) group.delete(id);
    });
  }

  function deliver(event, payload) {
    const group = listeners.get(event);
    if (!group) return;
    for (const handler of Array.from(group.values())) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, "velmoraShell", { value: Object.freeze({ invoke, listen }), enumerable: true });
  Object.defineProperty(window, "__velmoraShellDeliver", { value: deliver });
})();
)JS";
}

namespace {

// Builds the object that invoke() unpacks: "ok" decides whether the promise resolves with "value"
// or rejects with "error".
std::string answer(const CommandResult& result) {
  nlohmann::ordered_json out;
  out["ok"] = result.ok();
  if (result.ok()) {
    out["value"] = *result;
  } else {
    out["error"] = result.error();
  }
  // The replace handler turns invalid UTF-8 into U+FFFD. The default handler would throw, and the
  // error answers below are built outside the try block.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::variant<PageCall, std::string> parse_page_message(std::string_view message) {
  if (message.find('\0') != std::string_view::npos) return answer(fail("malformed message"));
  // The page is untrusted: a tree nested as deep as it likes would overflow the stack when
  // the arguments are copied or dumped, so the depth is settled on the text.
  if (json_nesting_exceeds(message)) {
    return answer(fail("malformed message: arrays and objects nest deeper than " +
                       std::to_string(kMaxJsonDepth) + " levels"));
  }
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return answer(fail("malformed message"));
  auto command = parsed.find("command");
  if (command == parsed.end() || !command->is_string()) {
    return answer(fail("malformed message: missing command name"));
  }
  PageCall call;
  call.command = std::move(command->get_ref<std::string&>());
  auto args = parsed.find("args");
  call.args = args != parsed.end() ? std::move(*args) : nlohmann::json::object();
  return call;
}

std::string answer_page_call(const PageCall& call, const CommandHandler& route) {
  if (!route) return answer(fail("no command handler"));
  try {
    return answer(route(call.command, call.args));
  } catch (const std::exception& e) {
    return answer(fail(std::string("command failed: ") + e.what()));
  } catch (...) {
    return answer(fail("command failed"));
  }
}

std::string answer_page_message(std::string_view message, const CommandHandler& route) {
  auto parsed = parse_page_message(message);
  if (auto* malformed = std::get_if<std::string>(&parsed)) return std::move(*malformed);
  return answer_page_call(std::get<PageCall>(parsed), route);
}

namespace {

// The operations that take one boolean "value".
using FlagOperation = Status (Window::*)(bool);
// A new boolean operation needs a row here and its name in the granted list.
constexpr std::pair<std::string_view, FlagOperation> kFlagOperations[] = {
    {"set_resizable", &Window::set_resizable},
    {"set_maximizable", &Window::set_maximizable},
    {"set_always_on_top", &Window::set_always_on_top},
};

// An empty result has two meanings, told apart by `valid`: a missing or null size is accepted as
// "no size", while {"width": 800} without a height sets `valid` to false.
std::optional<LogicalSize> size_argument(const nlohmann::json& args, bool& valid) {
  valid = true;
  auto it = args.find("size");
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (it->is_object() && it->contains("width") && it->contains("height") && (*it)["width"].is_number() &&
      (*it)["height"].is_number()) {
    return LogicalSize{(*it)["width"].get<double>(), (*it)["height"].get<double>()};
  }
  valid = false;
  return std::nullopt;
}

}  // namespace

// The grant is checked before the arguments and the window lookup, so a refused operation gets the
// same error whatever its arguments are.
CommandResult run_window_command(AppHandle& app, std::string_view name, const nlohmann::json& args,
                                 const std::vector<std::string>& granted) {
  // The name must start with the prefix, as route_page_commands() ensures; "window|set_focus"
  // becomes "set_focus". A name shorter than the prefix would make substr() throw.
  const std::string operation(name.substr(kWindowCommandPrefix.size()));
  if (std::find(granted.begin(), granted.end(), operation) == granted.end()) {
    return fail(std::string(name) + " not allowed: the operation is not granted to this window");
  }
  if (!args.is_object() || !args.contains("label") || !args["label"].is_string()) {
    return fail("invalid args for " + std::string(name) + ": missing string \"label\"");
  }
  auto window = app.get_window(args["label"].get<std::string>());
  if (!window) return fail("window not found: " + args["label"].get<std::string>());

  // The optional keeps a given false apart from a missing value; 1 or "true" counts as missing.
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  // Success carries no data, so the page's promise resolves with null.
  auto finish = [](const Status& done) -> CommandResult {
    if (!done) return fail(done.error());
    return nlohmann::ordered_json(nullptr);
  };
  auto bad = [&](const char* what) -> CommandResult {
    return fail("invalid args for " + std::string(name) + ": " + what);
  };

  if (operation == "show") return finish(window->show());
  if (operation == "hide") return finish(window->hide());
  if (operation == "unminimize") return finish(window->unminimize());
  if (operation == "set_focus") return finish(window->set_focus());
  for (const auto& [flag_operation, set] : kFlagOperations) {
    if (operation != flag_operation) continue;
    auto v = flag("value");
    return v ? finish(((*window).*set)(*v)) : bad("missing boolean \"value\"");
  }
  if (operation == "set_position") {
    auto it = args.find("position");
    if (it == args.end() || !it->is_object() || !it->contains("x") || !it->contains("y") ||
        !(*it)["x"].is_number() || !(*it)["y"].is_number()) {
      return bad("missing \"position\" {x, y}");
    }
    return finish(window->set_position(LogicalPosition{(*it)["x"].get<double>(), (*it)["y"].get<double>()}));
  }
  if (operation == "set_min_size" || operation == "set_max_size") {
    bool valid = true;
    auto size = size_argument(args, valid);
    if (!valid) return bad("\"size\" must be null or {width, height}");
    return finish(operation == "set_min_size" ? window->set_min_size(size) : window->set_max_size(size));
  }
  // Reached when an operation is granted but has no branch above, so a new one needs both.
  return fail(std::string(name) + " not allowed: the operation is not granted to this window");
}

PageCommands route_page_commands(AppHandle& app, std::vector<std::string> granted, PageCommands commands) {
  PageCommands routed;
  routed.answer = [&app, granted = std::move(granted), commands = commands.answer](
                      std::string_view name, const nlohmann::json& args) -> CommandResult {
    if (name.starts_with(kWindowCommandPrefix)) return run_window_command(app, name, args, granted);
    if (!commands) return fail("unknown command: " + std::string(name));
    return commands(name, args);
  };
  routed.wait = [wait = std::move(commands.wait)](std::string_view name) {
    if (name.starts_with(kWindowCommandPrefix)) return CommandWait::FromMemory;
    return wait ? wait(name) : CommandWait::MayBlock;
  };
  return routed;
}

PageCommands with_page_command(PageCommands commands, std::string name, CommandWait wait,
                               std::function<CommandResult(const nlohmann::json& args)> body) {
  auto own = std::make_shared<const std::string>(std::move(name));
  PageCommands joined;
  joined.answer = [own, body = std::move(body), rest = std::move(commands.answer)](
                      std::string_view called, const nlohmann::json& args) -> CommandResult {
    if (called == *own) return body(args);
    if (!rest) return fail("unknown command: " + std::string(called));
    return rest(called, args);
  };
  joined.wait = [own, wait, rest = std::move(commands.wait)](std::string_view called) {
    if (called == *own) return wait;
    return rest ? rest(called) : CommandWait::MayBlock;
  };
  return joined;
}

// Dumping the event name as JSON also quotes and escapes it, so quotes or line breaks in it stay
// inside the script's string literal. The event "status" with payload {"on":true} ends in the call
// ("status", {"on":true}).
std::string event_script(std::string_view event, const nlohmann::json& payload) {
  const auto text = [](const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // The && makes the script do nothing in a page where the deliver function is not installed.
  return "window.__velmoraShellDeliver && window.__velmoraShellDeliver(" + text(std::string(event)) + ", " +
         text(payload) + ");";
}

}  // namespace velmora
