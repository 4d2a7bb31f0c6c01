#pragma once
// The pieces of the entry point that join the shell to the device link and the commands.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "actions/keyboard.h"
#include "device/device_status.h"
#include "shell/app_shell.h"
#include "ui/layer_overlay.h"

namespace velmora {

// The end of the listener thread. At Quit the thread is asked to stop and given a moment to
// finish the action under way, so that the keys it holds are let go of after its last
// record, not before it.
class DeviceLinkStop {
 public:
  std::stop_token token() const { return source_.get_token(); }
  void mark_ended();
  // Asks the thread to stop; true when it ended within the limit.
  bool stop_and_wait(std::chrono::milliseconds limit);

 private:
  std::stop_source source_;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
};

// The body of the listener thread: finds the macropad, keeps the connection and dispatches
// every device event through the keyboard, which it lets go of whenever a connection ends.
// Returns only once asked to stop. `banner_written` runs once the listener's start banner is
// in the log.
void run_device_link(std::shared_ptr<DeviceStatus> status, AppHandleSlot& slot, LayerOverlay& overlay,
                     Keyboard& keyboard, DeviceLinkStop& stop, std::function<void()> banner_written = {});

// The page's question whether typed input reaches every window: the keyboard's notice, null
// while input works. The page asks once; after that the event brings every change.
inline constexpr std::string_view kInputNoticeCommand = "get_input_notice";
CommandResult input_notice_answer(Keyboard& keyboard);

// Emits kInputNoticeEvent with the notice (null while input works) through `app` whenever the
// keyboard's notice changes, from whichever thread changed it.
inline constexpr std::string_view kInputNoticeEvent = "input-notice-changed";
void push_input_notice(Keyboard& keyboard, std::shared_ptr<AppHandle> app);

// Registers the managed state the commands need besides DeviceStatus.
void manage_command_state(AppShell& shell);

// The system's own commands, reading managed state from the shell, and the keyboard's notice.
PageCommands make_page_commands(AppShell& shell, Keyboard& keyboard);

}  // namespace velmora
