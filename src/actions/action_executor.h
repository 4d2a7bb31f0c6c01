#pragma once
// Performs one key's configured action: types a text, presses or releases a combination, or
// launches an application. Runs on the listener thread and returns when the action is done.
#include <functional>
#include <string>
#include <vector>

#include "actions/app_launcher.h"
#include "actions/keyboard.h"
#include "common/clock.h"
#include "common/result.h"
#include "layout/key_action.h"
#include "windowing/app_handle.h"

namespace velmora {

class ActionExecutor {
 public:
  // True once the pad that asked for the action has gone; asked between typed characters.
  using SourceGone = std::function<bool()>;

  ActionExecutor(AppHandleSlot& slot, Keyboard& keyboard, Clock& clock, ProcessStarter& starter,
                 SourceGone source_gone = {})
      : slot_(slot), keyboard_(keyboard), clock_(clock), starter_(starter), source_gone_(std::move(source_gone)) {}

  // Fails with the launcher's text when a launch failed (already logged once by the
  // launcher); everything else succeeds.
  Status execute(const KeyAction& action, bool is_down);

  // Hides the configuration window when there is one, then waits 80 ms.
  void prepare_for_input();

 private:
  void type_text(const std::string& text);
  void press_or_release(const std::vector<std::string>& names, bool is_down);

  AppHandleSlot& slot_;
  Keyboard& keyboard_;
  Clock& clock_;
  ProcessStarter& starter_;
  SourceGone source_gone_;
};

}  // namespace velmora
