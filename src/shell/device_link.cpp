#include "shell/device_link.h"

#include <mutex>

#include "actions/action_executor.h"
#include "actions/app_launcher.h"
#include "actions/keyboard.h"
#include "appdata/app_data.h"
#include "catalog/app_discovery.h"
#include "catalog/icon_cache.h"
#include "commands/commands.h"
#include "dispatch/event_dispatch.h"
#include "device/serial_listener.h"
#include "device/serial_ports_factory.h"
#include "layout/layout_file.h"
#include "shell/bridge.h"

namespace velmora {

void DeviceLinkStop::mark_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  ended_changed_.notify_all();
}

bool DeviceLinkStop::stop_and_wait(std::chrono::milliseconds limit) {
  source_.request_stop();
  std::unique_lock lock(mutex_);
  return ended_changed_.wait_for(lock, limit, [this] { return ended_; });
}

void run_device_link(std::shared_ptr<DeviceStatus> status, AppHandleSlot& slot, LayerOverlay& overlay,
                     Keyboard& keyboard, DeviceLinkStop& stop, std::function<void()> banner_written) {
  auto starter = make_system_process_starter();
  auto ports = make_serial_ports();
  SerialListener* listening = nullptr;  // set below; the executor asks it between characters
  ActionExecutor executor(slot, keyboard, system_clock(), *starter,
                          [&listening] { return listening != nullptr && listening->connection_lost(); });
  EventDispatch dispatch(
      slot, executor, [&overlay](AppHandle& app, std::uint32_t number) { overlay.show_layer_overlay(app, number); },
      [] { return keymaps_path(); });
  SerialListener listener(*ports, system_clock(), std::move(status),
                          [&dispatch](const DeviceEvent& event) { dispatch.dispatch(event); },
                          [&keyboard] { keyboard.release_all(); });
  listening = &listener;
  listener.run(stop.token(), std::move(banner_written));
  stop.mark_ended();
}

CommandResult input_notice_answer(Keyboard& keyboard) {
  const std::string notice = keyboard.input_notice();
  if (notice.empty()) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(notice);
}

void push_input_notice(Keyboard& keyboard, std::shared_ptr<AppHandle> app) {
  struct Pushed {
    std::mutex mutex;
    std::string notice;
  };
  auto pushed = std::make_shared<Pushed>();
  // What the keyboard says before the watch is the pages' to read; a change from it is pushed.
  std::lock_guard start(pushed->mutex);
  keyboard.watch_input_notice([&keyboard, app = std::move(app), pushed] {
    // Held while emitting, so that two changes close together reach the pages in order.
    std::lock_guard lock(pushed->mutex);
    std::string notice = keyboard.input_notice();
    if (notice == pushed->notice) return;
    pushed->notice = std::move(notice);
    (void)app->emit(kInputNoticeEvent, pushed->notice.empty() ? nlohmann::json(nullptr)
                                                              : nlohmann::json(pushed->notice));
  });
  pushed->notice = keyboard.input_notice();
}

void manage_command_state(AppShell& shell) {
  shell.manage(std::make_shared<AppListCache>(system_clock(), [] { return scan_system_apps(); }));
}

PageCommands make_page_commands(AppShell& shell, Keyboard& keyboard) {
  // The icon source and cache are not managed state of their own; they live with the handler.
  // They are made at the first command, after the toolkit has started, so that the icon
  // lookup follows the user's theme. The shell answers commands from more than one thread
  // (the polled ones at once, the rest from its command thread), so they are made only once.
  struct Icons {
    std::once_flag made;
    std::shared_ptr<IconSource> source;
    std::shared_ptr<IconCache> cache;
  };
  auto icons = std::make_shared<Icons>();
  auto apps = shell.state<AppListCache>();
  auto status = shell.state<DeviceStatus>();
  PageCommands commands;
  commands.answer = [icons, apps, status](std::string_view name, const nlohmann::json& args) {
    std::call_once(icons->made, [&icons] {
      icons->source = make_system_icon_source();
      icons->cache = std::make_shared<IconCache>(default_icon_cache_folder(), *icons->source);
    });
    CommandContext context{status, *apps, *icons->cache};
    return run_command(name, args, context);
  };
  commands.wait = command_wait;
  // The keyboard keeps its notice in memory.
  return with_page_command(std::move(commands), std::string(kInputNoticeCommand), CommandWait::FromMemory,
                           [&keyboard](const nlohmann::json&) { return input_notice_answer(keyboard); });
}

}  // namespace velmora
