#include "shell/bridge.h"

#include <exception>

#include "common/json_depth.h"

namespace velmora {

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

std::string answer(const CommandResult& result) {
  nlohmann::ordered_json out;
  out["ok"] = result.ok;
  if (result.ok) {
    out["value"] = result.value;
  } else {
    out["error"] = result.error;
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string answer_page_message(std::string_view message, const CommandHandler& route) {
  if (message.find('\0') != std::string_view::npos) return answer(CommandResult::failure("malformed message"));
  // The page is untrusted: a tree nested as deep as it likes would overflow the stack when
  // the arguments are copied or dumped, so the depth is settled on the text.
  if (json_nesting_exceeds(message)) {
    return answer(CommandResult::failure("malformed message: arrays and objects nest deeper than " +
                                         std::to_string(kMaxJsonDepth) + " levels"));
  }
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return answer(CommandResult::failure("malformed message"));
  auto command = parsed.find("command");
  if (command == parsed.end() || !command->is_string()) {
    return answer(CommandResult::failure("malformed message: missing command name"));
  }
  nlohmann::json args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();
  if (!route) return answer(CommandResult::failure("no command handler"));
  try {
    return answer(route(command->get<std::string>(), args));
  } catch (const std::exception& e) {
    return answer(CommandResult::failure(std::string("command failed: ") + e.what()));
  } catch (...) {
    return answer(CommandResult::failure("command failed"));
  }
}

std::string event_script(std::string_view event, const nlohmann::json& payload) {
  const auto text = [](const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return "window.__velmoraShellDeliver && window.__velmoraShellDeliver(" + text(std::string(event)) + ", " +
         text(payload) + ");";
}

}  // namespace velmora
