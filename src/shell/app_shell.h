#pragma once
// The desktop application shell as the program uses it: registration of the single-instance
// facility, managed state, the setup step and the handlers, then one run of the event loop.
// The GTK shell implements it on Linux.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_result.h"
#include "commands/command_wait.h"
#include "common/result.h"
#include "shell/app_config.h"
#include "windowing/app_handle.h"

namespace velmora {

using CommandHandler = std::function<CommandResult(std::string_view name, const nlohmann::json& args)>;

// The commands the pages may call: the answer of each name, and what answering it may wait
// on, declared together by whoever owns the names. Without a wait rule every command counts
// as one that may block.
struct PageCommands {
  CommandHandler answer;
  std::function<CommandWait(std::string_view name)> wait;
};

enum class WindowEventKind { CloseRequested, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  // Set by the handler to keep the window alive on a close request.
  bool refuse_close = false;
};

using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIconOptions {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(AppHandle& app, std::string_view item_id)> on_menu;
  std::function<void(AppHandle& app, const TrayIconEvent& event)> on_icon;
};

// What the setup step is given: the application and the means to build the tray.
class SetupContext {
 public:
  virtual ~SetupContext() = default;
  virtual std::shared_ptr<AppHandle> app() = 0;
  virtual std::optional<RgbaImage> default_window_icon() = 0;
  virtual Status create_tray_icon(TrayIconOptions tray) = 0;
};

using SetupStep = std::function<Status(SetupContext& context)>;

// Runs on the running instance's main thread when a second start hands over.
using ActivationCallback =
    std::function<void(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

// One value per type, shared with whoever registered it.
class ManagedState {
 public:
  // A second value of a registered type is refused with an error text.
  template <class T>
  Status manage(std::shared_ptr<T> value) {
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(value));
    if (!inserted) return fail(std::string("state of type ") + typeid(T).name() + " is already managed");
    return {};
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class AppShell {
 public:
  virtual ~AppShell() = default;

  void set_single_instance(ActivationCallback callback) { activation_ = std::move(callback); }

  // The command line that a second start hands over to the running instance. With
  // only_hand_over, run() never becomes the running instance: it hands over, or ends with
  // status 0 when none is running.
  void set_arguments(std::vector<std::string> args, bool only_hand_over = false) {
    args_ = std::move(args);
    only_hand_over_ = only_hand_over;
  }

  // A duplicate type is fatal: it is kept as the start-up failure and run() refuses to start.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    if (Status managed = state_.manage(std::move(value)); !managed && fatal_.ok()) fatal_ = std::move(managed);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return state_.get<T>();
  }

  void set_setup(SetupStep step) { setup_ = std::move(step); }
  void set_window_event_handler(WindowEventHandler handler) { window_event_ = std::move(handler); }
  void set_command_handler(PageCommands commands) { command_ = std::move(commands); }
  // Runs on the main thread when the running instance ends, by "Quit" or by a termination
  // signal, before the process goes.
  void set_exit_step(std::function<void()> step) { exit_step_ = std::move(step); }
  // Where the shell's own lines of a start go (the diagnostic log when unset), so that they
  // can follow the device listener's banner like the other lines of the start.
  void set_start_log(std::function<void(std::string_view line)> log) { start_log_ = std::move(log); }
  // Runs when a start ends before its event loop, as a second start that handed over does.
  void set_early_end(std::function<void()> step) { early_end_ = std::move(step); }

  // Runs the event loop with the configuration. Normally the process ends inside it with the
  // requested exit status; it returns only the text of a fatal start-up failure.
  virtual std::string run(const AppConfig& config) = 0;

 protected:
  ActivationCallback activation_;
  std::vector<std::string> args_;
  bool only_hand_over_ = false;
  ManagedState state_;
  SetupStep setup_;
  WindowEventHandler window_event_;
  PageCommands command_;
  std::function<void()> exit_step_;
  std::function<void(std::string_view)> start_log_;
  std::function<void()> early_end_;
  // The first start-up failure; success while there is none.
  Status fatal_;
};

}  // namespace velmora
