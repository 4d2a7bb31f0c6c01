// Single instance and tray under Wine. The second start is the real program: it must hand
// its arguments to this process's instance window and end with status 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/windows/main_loop_timer_win.h"
#include "platform/windows/single_instance_win.h"
#include "platform/windows/tray_win.h"
#include "shell/app_config.h"
#include "windowing/app_handle.h"

namespace velmora {
namespace {

// Drains this thread's message queue until done() holds or the time is up. It returns nothing, so
// a caller must check its condition again afterwards. Messages sent from other threads or
// processes to this thread's windows are also delivered inside PeekMessageW. A done() that is
// constantly false turns it into a plain wait of ms with the queue kept running.
void pump_until(const std::function<bool()>& done, DWORD ms) {
  const ULONGLONG until = GetTickCount64() + ms;
  MSG msg;
  while (!done() && GetTickCount64() < until) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Keeps the wait from spinning; a change that done() looks for is noticed about 10 ms late at
    // worst once the queue is empty.
    Sleep(10);
  }
}

std::wstring program_next_to_tests(const wchar_t* name) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

TEST(SingleInstance, HandoverRoundTripsThroughJson) {
  // The values are ones an encoding easily damages: a UTF-8 letter of two bytes, an empty argument
  // that must keep its place, and backslashes that JSON has to escape.
  const win::Handover sent{{"--flag", "caf\xC3\xA9", ""}, "C:\\Users\\x"};
  const auto back = win::decode_handover(win::encode_handover(sent));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->args, sent.args);
  EXPECT_EQ(back->cwd, sent.cwd);
  // In turn: no JSON at all, a top level that is not an object, a number among the arguments, a
  // missing cwd, and args as a string instead of an array.
  for (const char* bad : {"", "[]", "{\"args\":[1],\"cwd\":\"\"}", "{\"args\":[]}", "{\"args\":\"x\",\"cwd\":\"\"}"}) {
    EXPECT_FALSE(win::decode_handover(bad).has_value()) << bad;
  }
}

TEST(SingleInstance, ASecondStartOfTheProgramHandsOverAndExitsZero) {
  std::optional<win::Handover> received;
  // This process must hold the identifier before the program starts, otherwise the program would
  // find no instance to hand over to.
  auto outcome = win::SingleInstance::acquire(L"com.velmora.sync", win::this_process_handover(),
                                              [&](const win::Handover& h) { received = h; });
  // Points into outcome, which owns the instance, so the instance lives until the test ends.
  auto* instance = std::get_if<std::unique_ptr<win::SingleInstance>>(&outcome);
  ASSERT_NE(instance, nullptr) << "another instance is running in this prefix";

  const std::wstring program = program_next_to_tests(L"velmora-sync.exe");
  // The quotes keep a path with spaces together as one argument. The string is not const because
  // CreateProcessW may write into the command line it is given.
  std::wstring command = L"\"" + program + L"\" --from-test";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  DWORD code = STILL_ACTIVE;
  // The wait has to pump: the instance belongs to this thread, and a plain wait on the process
  // would leave the handover undelivered while the program waits for it.
  pump_until([&] { return GetExitCodeProcess(process.hProcess, &code) && code != STILL_ACTIVE; }, 20000);
  // A hung program must not outlive the test. code is not read again, so it stays STILL_ACTIVE
  // (259) and the check for 0 below fails.
  if (code == STILL_ACTIVE) TerminateProcess(process.hProcess, 99);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(received.has_value());
  // The whole command line, program first, as the running instance's handler reads it.
  ASSERT_EQ(received->args.size(), 2u);
  EXPECT_NE(received->args[0].find("velmora-sync.exe"), std::string::npos) << received->args[0];
  EXPECT_EQ(received->args[1], "--from-test");
  EXPECT_FALSE(received->cwd.empty());
}

TEST(SingleInstance, HandOverOnlyWithNothingRunningMakesNoInstance) {
  const std::wstring identifier = L"com.velmora.test-hand-over-only";
  bool called = false;
  auto only = win::SingleInstance::acquire(identifier, {}, [&](const win::Handover&) { called = true; },
                                           win::SingleInstance::Mode::HandOverOnly);
  EXPECT_TRUE(std::holds_alternative<win::SingleInstance::NoneRunning>(only));
  // The same identifier is acquired normally to show that the hand-over-only attempt left nothing
  // holding it.
  auto first = win::SingleInstance::acquire(identifier, {}, [](const win::Handover&) {});
  EXPECT_NE(std::get_if<std::unique_ptr<win::SingleInstance>>(&first), nullptr);
  EXPECT_FALSE(called);
}

// "--quit" only speaks to a running instance: with none, the program ends at once with 0
// and leaves the name free for the next start.
TEST(SingleInstance, AQuitWithNothingRunningEndsZeroAndLeavesNoInstance) {
  const std::wstring program = program_next_to_tests(L"velmora-sync.exe");
  std::wstring command = L"\"" + program + L"\" --quit";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  DWORD code = STILL_ACTIVE;
  pump_until([&] { return GetExitCodeProcess(process.hProcess, &code) && code != STILL_ACTIVE; }, 20000);
  if (code == STILL_ACTIVE) TerminateProcess(process.hProcess, 99);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u);
  // Claiming the program's own identifier succeeds only if the ended process left no instance
  // behind, and only while no other one is running.
  auto outcome = win::SingleInstance::acquire(L"com.velmora.sync", {}, [](const win::Handover&) {});
  EXPECT_NE(std::get_if<std::unique_ptr<win::SingleInstance>>(&outcome), nullptr);
}

TEST(SingleInstance, TheObjectAdmitsTheCurrentUserOnly) {
  auto outcome = win::SingleInstance::acquire(L"com.velmora.test-acl", {}, [](const win::Handover&) {});
  ASSERT_NE(std::get_if<std::unique_ptr<win::SingleInstance>>(&outcome), nullptr);
  // The instance in outcome keeps the named mutex alive, so it can be opened by name. READ_CONTROL
  // is the right needed to read its access list.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, L"Local\\com.velmora.test-acl");
  ASSERT_NE(mutex, nullptr);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  // The descriptor as the kernel object holds it.
  DWORD needed = 0;
  // With no buffer this call fails by design and only reports the size needed for the second one.
  GetKernelObjectSecurity(mutex, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  // descriptor and later dacl point into buffer, so buffer must stay alive and unchanged until the
  // last check.
  descriptor = buffer.data();
  ASSERT_TRUE(GetKernelObjectSecurity(mutex, DACL_SECURITY_INFORMATION, descriptor, needed, &needed));
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  // A missing or null DACL would let everyone in, so both are ruled out before the entries are
  // counted. What no entry grants is denied.
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  CloseHandle(mutex);
}

// The least AppHandle a tray can be created with: it has no windows, and exit does nothing, so a
// handler cannot end the test process.
class FakeApp final : public AppHandle {
 public:
  std::shared_ptr<Window> get_window(std::string_view) override { return nullptr; }
  Status emit(std::string_view, const nlohmann::json&) override { return {}; }
  void exit(int) override {}
  // The tray never asks for a timer.
  std::unique_ptr<MainLoopTimer> make_main_loop_timer() override { return nullptr; }
};

TEST(Tray, IconEventsAndMenuCommandsReachTheHandlers) {
  std::vector<TrayIconEvent> events;
  std::vector<std::string> chosen;
  TrayIconOptions options;
  options.id = "main-tray";
  options.icon = default_window_icon_image();
  options.tooltip = "Velmora Sync";
  options.menu = {{"show", "Show Velmora Sync", true}, {"quit", "Quit", true}};
  options.menu_on_left_click = false;
  options.on_icon = [&](AppHandle&, const TrayIconEvent& e) { events.push_back(e); };
  options.on_menu = [&](AppHandle&, std::string_view id) { chosen.emplace_back(id); };
  auto created = win::TrayIcon::create(options, std::make_shared<FakeApp>());
  auto* tray = std::get_if<std::unique_ptr<win::TrayIcon>>(&created);
  ASSERT_NE(tray, nullptr) << std::get<std::string>(created);

  // The low word of the LPARAM carries the mouse event. SendMessageW returns only after the window
  // procedure has run, so events can be checked without pumping.
  SendMessageW((*tray)->window(), win::TrayIcon::kCallbackMessage, 0, MAKELPARAM(WM_LBUTTONUP, 1));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, TrayEventKind::Click);
  EXPECT_EQ(events[0].button, MouseButton::Left);
  EXPECT_EQ(events[0].state, MouseButtonState::Up);

  (*tray)->choose_menu_command(2);
  (*tray)->choose_menu_command(0);
  (*tray)->choose_menu_command(3);
  // Commands count from 1 in menu order: 2 is the second entry, "quit". 0 and 3 lie outside the
  // two entries and must reach no handler.
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

// Whether the icon's notification `event` opened the tray menu. The menu's own loop
// dispatches this thread's timer, which sees the popup menu and closes it; a watchdog
// cancels a menu the timer never reached, so a broken menu loop fails instead of hanging.
bool& menu_seen() {
  // A timer callback gets no context pointer, so this flag is how close_open_menu reports to
  // opens_menu. Both run on the same thread, so it needs no lock.
  static bool seen = false;
  return seen;
}

void CALLBACK close_open_menu(HWND, UINT, UINT_PTR, DWORD) {
  // "#32768" is the system's window class for popup menus.
  HWND menu = FindWindowW(L"#32768", nullptr);
  if (menu != nullptr && IsWindowVisible(menu)) {
    menu_seen() = true;
    // EndMenu ends the menu of the calling thread, which is why this has to run from the menu's
    // own loop and not from the watchdog.
    EndMenu();
  }
}

bool opens_menu(HWND tray_window, UINT event) {
  menu_seen() = false;
  // With no window the timer belongs to the thread, and SetTimer picks the id that KillTimer needs
  // later. If no menu opens, nothing here dispatches the timer and the flag stays false.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, close_open_menu);
  std::atomic<bool> returned{false};
  std::thread watchdog([&] {
    // Up to 100 naps of 50 ms give the menu about five seconds. Checking returned at each nap lets
    // the thread end soon after a normal return.
    for (int i = 0; i < 100 && !returned; ++i) Sleep(50);
    if (!returned) {
      if (HWND menu = FindWindowW(L"#32768", nullptr)) PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    }
  });
  // Blocks for as long as the menu is open, since the menu's loop runs inside the window
  // procedure.
  SendMessageW(tray_window, win::TrayIcon::kCallbackMessage, 0, MAKELPARAM(event, 1));
  // Must be set before join, or the join would wait out the watchdog's full five seconds.
  returned = true;
  watchdog.join();
  KillTimer(nullptr, timer);
  return menu_seen();
}

struct TrayStep {
  const char* name;
  UINT event;
  bool opens_menu;
};

// The menu opens on a press of either button; a release does not open it again. The
// notification area follows a right release with WM_CONTEXTMENU, which belongs to the
// press that opened the menu; a context menu from the keyboard opens it.
TEST(Tray, TheMenuOpensOnTheButtonPress) {
  std::vector<TrayIconEvent> events;
  TrayIconOptions options;
  options.icon = default_window_icon_image();
  options.tooltip = "Velmora Sync";
  options.menu = {{"show", "Show Velmora Sync", true}, {"quit", "Quit", true}};
  options.menu_on_left_click = true;
  options.on_icon = [&](AppHandle&, const TrayIconEvent& e) { events.push_back(e); };
  auto created = win::TrayIcon::create(options, std::make_shared<FakeApp>());
  auto* tray = std::get_if<std::unique_ptr<win::TrayIcon>>(&created);
  ASSERT_NE(tray, nullptr) << std::get<std::string>(created);
  const HWND window = (*tray)->window();

  // The order matters, as all steps act on one tray. The first WM_CONTEXTMENU is taken as the tail
  // of the right press before it; the second, with no press left to belong to, counts as the
  // keyboard's.
  for (const TrayStep& step : {TrayStep{"left press", WM_LBUTTONDOWN, true},
                               TrayStep{"left release", WM_LBUTTONUP, false},
                               TrayStep{"right press", WM_RBUTTONDOWN, true},
                               TrayStep{"right release", WM_RBUTTONUP, false},
                               TrayStep{"the release's context menu", WM_CONTEXTMENU, false},
                               TrayStep{"context menu from the keyboard", WM_CONTEXTMENU, true},
                               TrayStep{"move", WM_MOUSEMOVE, false}}) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(opens_menu(window, step.event), step.opens_menu);
  }
  // The press is reported before the menu opens, the release after; neither is swallowed.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0].button, MouseButton::Left);
  EXPECT_EQ(events[0].state, MouseButtonState::Down);
  EXPECT_EQ(events[1].button, MouseButton::Left);
  EXPECT_EQ(events[1].state, MouseButtonState::Up);

  // The second tray shares the on_icon handler and so appends to events too; the checks on events
  // therefore come before it.
  options.menu_on_left_click = false;
  auto without = win::TrayIcon::create(options, std::make_shared<FakeApp>());
  auto* plain = std::get_if<std::unique_ptr<win::TrayIcon>>(&without);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(opens_menu((*plain)->window(), WM_LBUTTONDOWN)) << "the left press opens no menu when switched off";
  EXPECT_TRUE(opens_menu((*plain)->window(), WM_RBUTTONDOWN));
}

TEST(Tray, IconFromRgbaKeepsItsSize) {
  HICON icon = win::icon_from_rgba(default_window_icon_image());
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  // GetIconInfo hands out new bitmaps that the caller owns, hence the two DeleteObject calls
  // besides DestroyIcon.
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 32);
  EXPECT_EQ(bitmap.bmHeight, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  // A 2 x 2 RGBA image needs 2 * 2 * 4 = 16 bytes; with only 3 the conversion must refuse and
  // return null.
  EXPECT_EQ(win::icon_from_rgba(RgbaImage{2, 2, {1, 2, 3}}), nullptr);
}

// A message-only window of this thread, as the shell's instance window is.
class MessageWindow {
 public:
  // STATIC is a class the system registers itself, so no window class is needed. Creation may
  // fail, so users check get() first.
  MessageWindow()
      : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                nullptr)) {}
  ~MessageWindow() {
    // Windows lets only the creating thread destroy a window, so the object must end on the thread
    // that made it.
    if (window_ != nullptr) DestroyWindow(window_);
  }
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_;
};

TEST(MainLoopTimer, RunsOnceOnTheWindowThreadAndARestartReplacesThePendingRun) {
  MessageWindow window;
  ASSERT_NE(window.get(), nullptr);
  win::WindowTimer timer(window.get());
  std::vector<std::string> runs;
  DWORD ran_on = 0;
  timer.start(std::chrono::milliseconds(30), [&] { runs.push_back("first"); });
  // Started before any message is pumped, so the first task cannot have run yet and must be
  // dropped.
  timer.start(std::chrono::milliseconds(30), [&] {
    runs.push_back("second");
    ran_on = GetCurrentThreadId();
  });
  pump_until([&] { return !runs.empty(); }, 5000);
  // Long enough for a repeating timer to have run again.
  pump_until([] { return false; }, 200);
  EXPECT_EQ(runs, std::vector<std::string>{"second"});
  EXPECT_EQ(ran_on, GetCurrentThreadId());
}

TEST(MainLoopTimer, TheTaskMayStartItAgain) {
  MessageWindow window;
  ASSERT_NE(window.get(), nullptr);
  win::WindowTimer timer(window.get());
  int runs = 0;
  // The task captures itself by reference to pass itself on, so it must outlive the pumping below.
  // Runs 1 and 2 start the timer again, run 3 does not.
  std::function<void()> task = [&] {
    if (++runs < 3) timer.start(std::chrono::milliseconds(10), task);
  };
  timer.start(std::chrono::milliseconds(10), task);
  pump_until([&] { return runs >= 3; }, 5000);
  // Ten times the timer's delay, enough for an unwanted fourth run to show.
  pump_until([] { return false; }, 100);
  EXPECT_EQ(runs, 3);
}

TEST(MainLoopTimer, AGoneTimerNeverRuns) {
  MessageWindow window;
  ASSERT_NE(window.get(), nullptr);
  bool ran = false;
  {
    // The inner scope ends the timer while its task is still pending. The window lives on, so a
    // timer left behind would still fire during the pumping.
    win::WindowTimer timer(window.get());
    timer.start(std::chrono::milliseconds(10), [&] { ran = true; });
  }
  pump_until([] { return false; }, 200);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velmora

#include "platform/windows/monitor_win.h"

namespace velmora {
namespace {

// The test display is one 1024 x 768 screen at 96 DPI.
TEST(Monitor, PrimaryWorkAreaAndScale) {
  const std::optional<Monitor> primary = win::monitor_of(nullptr);
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->x, 0);
  EXPECT_EQ(primary->width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_GT(primary->height, 0);
  // A taskbar may take some of the height, so the work area is only bounded by the screen here,
  // while the width must match it exactly.
  EXPECT_LE(primary->height, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_DOUBLE_EQ(primary->scale_factor, 1.0);
}

}  // namespace
}  // namespace velmora
