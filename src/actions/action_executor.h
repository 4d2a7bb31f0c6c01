#pragma once
// Performs one key's configured action: types a text, presses or releases a combination, or
// launches an application. Runs on the listener thread and returns when the action is done.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "actions/app_launcher.h"
#include "actions/keyboard.h"
#include "common/clock.h"
#include "windowing/app_handle.h"

namespace velmora {

class ActionExecutor {
 public:
  ActionExecutor(AppHandleSlot& slot, Keyboard& keyboard, Clock& clock, ProcessStarter& starter)
      : slot_(slot), keyboard_(keyboard), clock_(clock), starter_(starter) {}

  // kind: "print", "combo", "app" or anything else (nothing); value: the entry's "value".
  // Answers the launcher's failure text when an "app" launch failed (already logged once by
  // the launcher), otherwise nothing.
  std::optional<std::string> execute(std::string_view kind, const nlohmann::json& value,
                                     bool is_down);

  // Hides the configuration window when there is one, then waits 80 ms.
  void prepare_for_input();

 private:
  void type_text(const std::string& text);
  void press_or_release(const nlohmann::json& names, bool is_down);

  AppHandleSlot& slot_;
  Keyboard& keyboard_;
  Clock& clock_;
  ProcessStarter& starter_;
};

}  // namespace velmora
