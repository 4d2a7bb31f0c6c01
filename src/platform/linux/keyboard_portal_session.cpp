// The RemoteDesktop portal's session: asked for once, at start-up, on a thread of its own, as
// the portal shows the desktop's own consent dialog, which would take the focus from the
// user's window if it came at the first key.
#include "platform/linux/keyboard_portal_session.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/linux/keyboard_own_window_x11.h"
#include "platform/linux/keyboard_portal_notification.h"
#include "platform/linux/keyboard_portal_token.h"

namespace velmora {
namespace {

constexpr const char* kPortalBus = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr std::uint32_t kKeyboardDevice = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Answer codes of a portal request: 0 is success, 1 a cancel by the user, and request() takes
// anything else as a failure.
constexpr std::uint32_t kResponseCancelled = 1;
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kPressed = 1;
constexpr std::uint32_t kEvdevLeftShift = 42;
// The first call may have to start the portal and its desktop backend.
constexpr int kActivationTimeoutMs = 30000;
// Bounds the reply to a method call only. The wait for a request's Response signal has no time
// limit.
constexpr int kCallTimeoutMs = 5000;
// The configuration window maps within about a second of the start when there is no tray;
// with a tray it stays hidden and the dialog comes after this wait, without a parent.
constexpr auto kParentWindowWait = std::chrono::milliseconds(3000);

constexpr std::string_view kNoRouteNotice =
    "Typed text and key combinations from the macropad reach only some windows on this desktop: it "
    "offers Velmora Sync no way to type into most programs (only into older X11 ones).";
constexpr std::string_view kRefusedNotice =
    "Typed text and key combinations from the macropad reach only some windows: the desktop's "
    "permission to control the keyboard was not given. Start Velmora Sync again to be asked again.";
constexpr std::string_view kXTestTail =
    "; key input goes through XTest on Xwayland, and native Wayland windows may not receive it.";

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// Frees the error, so the caller's pointer is dead afterwards; start_session() returns right after
// each use.
std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The portal asks for a token per request; the request's object path is derived from it.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // The unique name ":1.42" with the token "velmora_start" gives
  // "/org/freedesktop/portal/desktop/request/1_42/velmora_start".
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

}  // namespace

// What request() returns. Its results are never null, as an empty dictionary stands in when no
// answer came, so lookups need no check.
struct RemoteDesktopSession::Response {
  Outcome outcome = Outcome::kFailed;
  std::unique_ptr<GVariant, VariantDeleter> results;
};

// The thread may call the handlers before this constructor returns, so everything they touch must
// exist by then; PortalKeyboard meets this by declaring its session last.
RemoteDesktopSession::RemoteDesktopSession(KeyboardLog log, Handlers handlers)
    : log_(std::move(log)),
      handlers_(std::move(handlers)),
      context_(g_main_context_new()),
      cancel_(g_cancellable_new()),
      thread_([this] { run(); }) {}

// The flag is set before the cancel, so that a call which fails through it is reported as stopped
// and not as a portal failure. The wakeup also covers a loop about to block: its next iteration
// returns at once. A second call does no harm, but the session thread itself must not call this,
// as it would join itself. The bus stays open, so notify_key() can still release held keys.
void RemoteDesktopSession::stop() {
  stopping_ = true;
  g_cancellable_cancel(cancel_);
  g_main_context_wakeup(context_);
  if (thread_.joinable()) thread_.join();
}

RemoteDesktopSession::~RemoteDesktopSession() {
  stop();
  std::lock_guard lock(mutex_);
  if (bus_ != nullptr) {
    if (!session_.empty()) {
      // Without cancel_, which stop() has already cancelled and which would end this call before
      // it was sent. The result is ignored, as nothing is left to act on it.
      g_dbus_connection_call_sync(bus_, kPortalBus, session_.c_str(), kSessionInterface, "Close", nullptr,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    }
    g_object_unref(bus_);
  }
  g_object_unref(cancel_);
  g_main_context_unref(context_);
}

void RemoteDesktopSession::run() {
  // GDBus delivers a signal to the context that was the thread's default at the subscription. The
  // signal callbacks therefore run on this thread, inside the iterations of request() and
  // follow_session(), and can write to local variables there without a lock.
  g_main_context_push_thread_default(context_);
  std::string failure;
  switch (start_session(failure)) {
    case Outcome::kStarted:
      handlers_.started();
      if (log_) log_("Wayland session: key input goes through the RemoteDesktop portal.");
      // Returns only when the session is closed, the bus is gone or the program stops.
      follow_session();
      break;
    case Outcome::kUnavailable:
      fall_back("WARNING: the Wayland compositor offers no virtual keyboard and the session has no "
                "RemoteDesktop portal (" + failure + ")" + std::string(kXTestTail),
                kNoRouteNotice);
      break;
    case Outcome::kRefused:
      fall_back("WARNING: the RemoteDesktop portal's request to control the keyboard was refused" +
                    std::string(kXTestTail),
                kRefusedNotice);
      break;
    case Outcome::kFailed:
      fall_back("WARNING: the RemoteDesktop portal failed (" + failure + ")" + std::string(kXTestTail),
                kNoRouteNotice);
      break;
    // At the program's end nothing is logged or shown, and lost() is not called.
    case Outcome::kStopped:
      break;
  }
  g_main_context_pop_thread_default(context_);
}

// Each step needs the one before it, and the first that fails decides the outcome. bus_ and
// session_ are stored as soon as they exist, so that after a later failure fall_back() can still
// notify the user and the destructor can close the session.
RemoteDesktopSession::Outcome RemoteDesktopSession::start_session(std::string& failure) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel_, &error);
  if (address == nullptr) {
    failure = "no session bus: " + take_error(error);
    // stop() sets the flag before it cancels, so an error with the flag set is taken as the
    // program's end and not as a missing bus.
    return stopping_ ? Outcome::kStopped : Outcome::kUnavailable;
  }
  // A connection of its own: the shared one would end the whole program if the bus went away.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel_, &error);
  g_free(address);
  if (bus == nullptr) {
    failure = "no session bus: " + take_error(error);
    return stopping_ ? Outcome::kStopped : Outcome::kUnavailable;
  }
  {
    // The lock must be gone before connected() runs. That handler takes the keyboard's mutex,
    // while a key press holds the keyboard's mutex and then takes this one in notify_key();
    // holding both in the opposite order could deadlock. The same goes for the other handlers.
    std::lock_guard lock(mutex_);
    bus_ = bus;
  }
  handlers_.connected(bus);

  Variant version_reply(g_dbus_connection_call_sync(
      bus, kPortalBus, kPortalPath, "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", kRemoteDesktop), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
      kActivationTimeoutMs, cancel_, &error));
  if (!version_reply) {
    failure = take_error(error);
    return stopping_ ? Outcome::kStopped : Outcome::kUnavailable;
  }
  Variant properties(g_variant_get_child_value(version_reply.get(), 0));
  // A property the reply lacks leaves its zero, which the checks below read as no interface or no
  // keyboard.
  std::uint32_t version = 0, devices = 0;
  g_variant_lookup(properties.get(), "version", "u", &version);
  g_variant_lookup(properties.get(), "AvailableDeviceTypes", "u", &devices);
  if (version == 0) {
    failure = "the portal has no RemoteDesktop interface";
    return Outcome::kUnavailable;
  }
  // The device types are a bit mask: 3 contains the keyboard's bit 1 and passes, 6 does not.
  if ((devices & kKeyboardDevice) == 0) {
    failure = "the portal offers no keyboard";
    return Outcome::kUnavailable;
  }

  // 1. The session.
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("velmora"));
  Response created = request(bus, "CreateSession", "velmora_create", nullptr, &options, failure);
  if (created.outcome != Outcome::kStarted) return created.outcome;
  const gchar* handle = nullptr;
  // A lookup fails when the type differs, so the handle is tried as a string and then as an object
  // path. The pointer borrows from created.results and is valid only as long as that lives.
  if (!g_variant_lookup(created.results.get(), "session_handle", "&s", &handle) &&
      !g_variant_lookup(created.results.get(), "session_handle", "&o", &handle)) {
    failure = "the portal gave no session";
    return Outcome::kFailed;
  }
  {
    std::lock_guard lock(mutex_);
    session_ = handle;
  }
  const std::string session = handle;

  // 2. The keyboard, kept across logins where the portal can (version 2 and later).
  const std::optional<std::string> token = version >= 2 ? read_restore_token(restore_token_path()) : std::nullopt;
  // The previous request used the builder up, so it has to be initialised again for each step.
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
  if (version >= 2) {
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    if (token) g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token->c_str()));
  }
  Response selected = request(bus, "SelectDevices", "velmora_select", session.c_str(), &options, failure);
  if (selected.outcome != Outcome::kStarted) return selected.outcome;

  // 3. The desktop's consent dialog (none when a restore token is honoured).
  handlers_.awaiting_consent();
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // With a token no dialog is expected, so a window is looked for without waiting; otherwise this
  // may take the full 3 seconds. When there is none, the empty string is still passed on: a null
  // parent would make request() build the call without that argument, which Start does not accept.
  const std::string parent =
      own_window_handle(token ? std::chrono::milliseconds(0) : kParentWindowWait, stopping_);
  Response started = request(bus, "Start", "velmora_start", session.c_str(), &options, failure, parent.c_str());
  if (started.outcome != Outcome::kStarted) return started.outcome;
  std::uint32_t granted = 0;
  g_variant_lookup(started.results.get(), "devices", "u", &granted);
  // Start can succeed without the keyboard among the granted devices. That counts as a refusal, as
  // does an answer that names no devices.
  if ((granted & kKeyboardDevice) == 0) return Outcome::kRefused;
  const gchar* new_token = nullptr;
  // A restore token is good for one use, so the one from this start replaces the stored one. If it
  // cannot be saved, the session runs all the same and only the log says so.
  if (g_variant_lookup(started.results.get(), "restore_token", "&s", &new_token)) {
    if (Status saved = save_restore_token(restore_token_path(), new_token); !saved && log_) {
      log_("WARNING: the RemoteDesktop permission could not be kept: " + saved.error());
    }
  }

  // The compositor loses the first key of a new virtual keyboard: a modifier tap takes the loss.
  notify_key(true, kEvdevLeftShift, true);
  notify_key(true, kEvdevLeftShift, false);
  return Outcome::kStarted;
}

// One portal request: the answer comes as the Response signal of a request object, which is
// listened to before the call so that a quick answer is not missed.
RemoteDesktopSession::Response RemoteDesktopSession::request(GDBusConnection* bus, const char* method,
                                                             const std::string& token, const char* session,
                                                             GVariantBuilder* options, std::string& failure,
                                                             const char* parent_window) {
  // Filled by the signal callback through a plain pointer to this stack frame, so the subscription
  // must end before the method returns.
  struct Answer {
    bool done = false;
    std::uint32_t code = 2;
    GVariant* results = nullptr;
  } answer;
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  const std::string path = request_path(bus, token);
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalBus, kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        // A second answer would overwrite the results and lose the reference held to the first.
        if (answer->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        // The "@" form hands out a reference of our own, which response.results takes over below.
        g_variant_get(parameters, "(u@a{sv})", &answer->code, &answer->results);
        answer->done = true;
      },
      &answer, nullptr);
  GVariant* parameters = nullptr;
  // The arguments differ by method: CreateSession has no session yet, SelectDevices has one, and
  // Start also takes the parent window. Building them consumes `options`.
  if (session == nullptr) {
    parameters = g_variant_new("(a{sv})", options);
  } else if (parent_window == nullptr) {
    parameters = g_variant_new("(oa{sv})", session, options);
  } else {
    parameters = g_variant_new("(osa{sv})", session, parent_window, options);
  }
  GError* error = nullptr;
  // An answer that arrives during this blocking call waits in context_ until the loop below
  // iterates it.
  Variant reply(g_dbus_connection_call_sync(bus, kPortalBus, kPortalPath, kRemoteDesktop, method, parameters,
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_, &error));
  Response response;
  if (!reply) {
    failure = std::string(method) + ": " + take_error(error);
    response.outcome = stopping_ ? Outcome::kStopped : Outcome::kFailed;
  } else {
    // The user may take minutes over the dialog; only the program's end stops the wait.
    while (!answer.done && !stopping_ && !g_dbus_connection_is_closed(bus)) {
      // Blocks until something arrives or stop() wakes it; the loop then checks its conditions
      // again.
      g_main_context_iteration(context_, TRUE);
    }
    // Comes first, so that an answer arriving together with the program's end is not acted on.
    if (stopping_) {
      response.outcome = Outcome::kStopped;
    } else if (!answer.done) {
      // The outcome keeps its initial kFailed here, and likewise for the answer codes other than 0
      // and 1.
      failure = "the session bus went away";
    } else if (answer.code == 0) {
      response.outcome = Outcome::kStarted;
    } else if (answer.code == kResponseCancelled) {
      response.outcome = Outcome::kRefused;
    } else {
      failure = std::string(method) + " was ended by the portal";
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  response.results.reset(answer.results);
  // A new variant starts with a floating reference; sinking it makes it one that the smart pointer
  // can own and drop.
  if (!response.results) response.results.reset(g_variant_ref_sink(g_variant_new("a{sv}", nullptr)));
  return response;
}

// After the start: a session the desktop closes (the user revokes it in the system menu)
// sends keys back to XTest, and the user is told.
void RemoteDesktopSession::follow_session() {
  // Set by the callback during an iteration on this same thread. bus_ and session_ are read here
  // without the mutex because this thread alone writes them, and it is done with that by now.
  bool closed = false;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus_, kPortalBus, kSessionInterface, "Closed", session_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        *static_cast<bool*>(data) = true;
      },
      &closed, nullptr);
  while (!closed && !stopping_ && !g_dbus_connection_is_closed(bus_)) g_main_context_iteration(context_, TRUE);
  g_dbus_connection_signal_unsubscribe(bus_, subscription);
  if (stopping_) return;
  // A bus connection that closed ends up here too, since the session cannot be reached without it.
  fall_back("WARNING: the RemoteDesktop portal session was closed" + std::string(kXTestTail), kRefusedNotice);
}

// Said once per run, in the log and through the desktop's notifications.
void RemoteDesktopSession::fall_back(const std::string& line, std::string_view notice) {
  // lost() switches the keys back to XTest and stores the notice on every call, but returns true
  // only for the first, which limits the log line and the notification to one.
  if (!handlers_.lost(notice)) return;
  if (log_) log_(line);
  // Without a session bus the log line and the stored notice are all the user gets.
  if (bus_ == nullptr) return;
  if (std::optional<std::string> failed =
          show_desktop_notification(bus_, "The macropad's keys reach only some windows", notice, cancel_);
      failed && log_) {
    log_("The desktop notification could not be shown: " + *failed);
  }
}

// Waits for the portal's reply with the mutex held, so keys arrive in the order of the calls,
// though a portal that does not answer can hold up a key for 5 seconds. False means that there is
// no session yet or that the call failed.
bool RemoteDesktopSession::notify_key(bool by_code, std::uint32_t value, bool pressed) {
  std::lock_guard lock(mutex_);
  if (bus_ == nullptr || session_.empty()) return false;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GError* error = nullptr;
  // No cancellable is passed, as keys held at shutdown are released after stop() has cancelled
  // cancel_.
  Variant reply(g_dbus_connection_call_sync(
      bus_, kPortalBus, kPortalPath, kRemoteDesktop, by_code ? "NotifyKeyboardKeycode" : "NotifyKeyboardKeysym",
      g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<std::int32_t>(value),
                    pressed ? kPressed : kReleased),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
  if (!reply) {
    const std::string why = take_error(error);
    // Only the first refusal is logged; otherwise a session that has gone would add a line for
    // every press and release.
    if (!notify_failed_ && log_) {
      notify_failed_ = true;
      log_("WARNING: the RemoteDesktop portal refused a key: " + why);
    }
    return false;
  }
  return true;
}

}  // namespace velmora
