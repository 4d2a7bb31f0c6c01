#pragma once
// The RemoteDesktop portal's session for keyboard input on GNOME and KDE. It is asked for at
// once, on a thread of its own; the keyboard hears when it runs and when it is refused, closed
// or fails, and sends its keys through it meanwhile.
#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "actions/keyboard.h"

namespace velmora {

class RemoteDesktopSession {
 public:
  struct Handlers {
    // The session bus is reached (the connection lives as long as the session object).
    std::function<void(GDBusConnection* bus)> connected;
    // The desktop's consent dialog is up.
    std::function<void()> awaiting_consent;
    // The session runs: keys may go through it from now on.
    std::function<void()> started;
    // The session never started or has gone; `notice` is what the user is to be told. Answers
    // whether this is news, which is then logged and shown once.
    std::function<bool(std::string_view notice)> lost;
  };

  RemoteDesktopSession(KeyboardLog log, Handlers handlers);
  // Closes the session.
  ~RemoteDesktopSession();
  RemoteDesktopSession(const RemoteDesktopSession&) = delete;
  RemoteDesktopSession& operator=(const RemoteDesktopSession&) = delete;

  // Ends the session's thread (a consent dialog still open is left to the desktop); the
  // session itself stays open for the keys to be let go of.
  void stop();

  // One key event, by evdev code or by keysym; false when there is no session or the portal
  // refused it (said once).
  bool notify_key(bool by_code, std::uint32_t value, bool pressed);

 private:
  enum class Outcome { kStarted, kUnavailable, kRefused, kFailed, kStopped };
  struct Response;

  void run();
  Outcome start_session(std::string& failure);
  Response request(GDBusConnection* bus, const char* method, const std::string& token, const char* session,
                   GVariantBuilder* options, std::string& failure, const char* parent_window = nullptr);
  void follow_session();
  void fall_back(const std::string& line, std::string_view notice);

  KeyboardLog log_;
  Handlers handlers_;
  std::mutex mutex_;  // bus_ and session_ as the sending thread sees them
  GDBusConnection* bus_ = nullptr;
  std::string session_;
  bool notify_failed_ = false;
  GMainContext* context_;
  GCancellable* cancel_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace velmora
