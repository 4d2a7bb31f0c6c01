// Synthetic keyboard input on Wayland desktops whose compositor offers no virtual keyboard
// (GNOME, KDE), through the RemoteDesktop portal.
//
// The session is asked for once, at start-up: the portal shows the desktop's own consent
// dialog, which would take the focus from the user's window if it came at the first key. Until
// the session runs, and for good when it is refused, closed or fails, keys go through XTest,
// which reaches X11 windows (Xwayland) only, and the user is told.
//
// Everything goes as the evdev codes of the keys of the layout the desktop has active, text
// with the level keys its character needs held: the desktop's own keysym call types only the
// first two levels and only characters of the active layout. A client repeats a held key by
// itself, so a non-modifier key of a combination goes down and up at once while its
// modifiers stay down until the pad key is released. Once the session runs, a stroke into an
// X11 window still goes through XTest: the desktop binds what its layout lacks above key
// code 255, where X clients cannot see it.
#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appdata/app_data.h"
#include "appdata/atomic_write.h"
#include "appdata/file_read.h"
#include "platform/linux/keyboard_backends.h"
#include "platform/linux/keyboard_desktop_layout.h"
#include "platform/linux/keyboard_keymap_text.h"
#include "platform/linux/keyboard_portal_layout.h"
#include "platform/linux/keyboard_wayland_x11_split.h"

namespace velmora {
namespace {

constexpr const char* kPortalBus = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr std::uint32_t kKeyboardDevice = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::uint32_t kResponseCancelled = 1;
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kPressed = 1;
constexpr std::uint32_t kEvdevLeftShift = 42;
// The first call may have to start the portal and its desktop backend.
constexpr int kActivationTimeoutMs = 30000;
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kTokenFileName = "remote-desktop-token";
constexpr std::size_t kTokenLimit = 4096;

constexpr std::string_view kNoRouteNotice =
    "Typed text and key combinations from the macropad reach only some windows on this desktop: it "
    "offers Velmora Sync no way to type into most programs (only into older X11 ones).";
constexpr std::string_view kRefusedNotice =
    "Typed text and key combinations from the macropad reach only some windows: the desktop's "
    "permission to control the keyboard was not given. Start Velmora Sync again to be asked again.";
constexpr std::string_view kPendingNotice =
    "Typed text and key combinations from the macropad reach only older X11 windows while Velmora Sync "
    "is waiting for the desktop's permission to control the keyboard: answer the desktop's dialog.";
constexpr std::string_view kXTestTail =
    "; key input goes through XTest on Xwayland, and native Wayland windows may not receive it.";

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

std::string describe_characters(const std::vector<std::uint32_t>& characters) {
  std::string text;
  for (std::uint32_t c : characters) {
    if (!text.empty()) text += ", ";
    char utf8[8] = {};
    const bool visible = c > 0x20 && c != 0x7f;
    if (visible) {
      g_unichar_to_utf8(c, utf8);
      text += std::string("\"") + utf8 + "\" ";
    }
    char code[16];
    g_snprintf(code, sizeof code, "(U+%04X)", c);
    text += code;
  }
  return text;
}

std::filesystem::path token_path() { return app_data_dir() / kTokenFileName; }

// The portal asks for a token per request; the request's object path is derived from it.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

class PortalKeyboard final : public Keyboard {
 public:
  explicit PortalKeyboard(KeyboardLog log)
      : log_(std::move(log)),
        xtest_(make_xtest_keyboard(log_)),
        x11_focused_(x11_focus_probe()),
        layout_(CompositorLayout::connect()),
        context_(g_main_context_new()),
        cancel_(g_cancellable_new()),
        thread_([this] { run(); }) {}

  ~PortalKeyboard() override {
    stopping_ = true;
    g_cancellable_cancel(cancel_);
    g_main_context_wakeup(context_);
    thread_.join();
    release_all();
    std::lock_guard lock(mutex_);
    if (bus_ != nullptr) {
      if (!session_.empty()) {
        g_dbus_connection_call_sync(bus_, kPortalBus, session_.c_str(), kSessionInterface, "Close", nullptr,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
      }
      g_object_unref(bus_);
    }
    g_object_unref(cancel_);
    g_main_context_unref(context_);
  }
  PortalKeyboard(const PortalKeyboard&) = delete;
  PortalKeyboard& operator=(const PortalKeyboard&) = delete;

  void send(const KeyboardRecord& record) override {
    std::unique_lock lock(mutex_);
    using Kind = KeyboardRecord::Kind;
    const bool down = record.kind == Kind::kTextUnitDown || record.kind == Kind::kNamedKeyDown ||
                      record.kind == Kind::kCharacterKeyDown;
    const HoldId id = hold_id(record);
    // A key goes up the way it went down, even when the route changed while it was held.
    Route route = portal_route() ? Route::kPortal : Route::kXTest;
    if (down) {
      routes_[id].push_back(route);
    } else if (auto it = routes_.find(id); it != routes_.end()) {
      route = it->second.back();
      it->second.pop_back();
      if (it->second.empty()) routes_.erase(it);
    }
    if (route == Route::kXTest) {
      lock.unlock();
      xtest_->send(record);
      return;
    }
    if (layout_) layout_->refresh();
    switch (record.kind) {
      case Kind::kTextUnitDown:
        text_unit_down(record.unit);
        break;
      case Kind::kTextUnitUp:
        text_unit_up(record.unit);
        break;
      case Kind::kNamedKeyDown:
        combination_key_down(record.named.x_keysym, std::nullopt);
        break;
      case Kind::kNamedKeyUp:
        combination_key_up(record.named.x_keysym);
        break;
      case Kind::kCharacterKeyDown:
        // The platform code is the X key code of the layout's key: its evdev code plus 8.
        if (record.platform_code > 8) combination_key_down(0, record.platform_code - 8u);
        break;
      case Kind::kCharacterKeyUp:
        break;  // went up with its press
    }
  }

  std::uint16_t character_key_code(char character) override {
    std::unique_lock lock(mutex_);
    if (!portal_route()) {
      lock.unlock();
      return xtest_->character_key_code(character);
    }
    if (!layout_) return 0;
    layout_->refresh();
    const std::uint32_t group = active_group();
    const std::uint32_t keysym = xkb_keysym_to_lower(keysym_for_code_point(static_cast<unsigned char>(character)));
    std::optional<std::uint32_t> code = layout_->shortcut_code(keysym, group);
    if (!code) code = layout_->shortcut_code(keysym_for_code_point(static_cast<unsigned char>(character)), group);
    return code && *code + 8 <= 0xffff ? static_cast<std::uint16_t>(*code + 8) : 0;
  }

  void release_all() override {
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, count] : down_) {
        if (count > 0) notify(key, kReleased);
      }
      down_.clear();
      named_down_.clear();
      text_down_.clear();
      routes_.clear();
      pending_high_ = 0;
    }
    xtest_->release_all();
  }

  void end_text() override {
    std::vector<std::uint32_t> skipped;
    {
      std::lock_guard lock(mutex_);
      skipped.swap(skipped_);
    }
    if (!skipped.empty() && log_) {
      log_("WARNING: the desktop's keyboard layout has no key for " + describe_characters(skipped) +
           "; these characters of the text were not typed.");
    }
    xtest_->end_text();
  }

  std::string input_notice() override {
    std::lock_guard lock(mutex_);
    return notice_;
  }

 private:
  enum class Route { kPortal, kXTest };
  // The portal once the session runs, unless the X input focus is on an X11 window (the
  // desktop's X window manager gives it to PointerRoot or None while a native one has it).
  bool portal_route() const { return active_ && !(x11_focused_ && x11_focused_()); }

  // The group of the layout the desktop has active now; the first when nobody says.
  std::uint32_t active_group() const {
    const std::uint32_t groups = layout_ ? layout_->groups() : 0;
    if (desktop_layout_) {
      if (std::optional<std::uint32_t> group = desktop_layout_->active_group(groups)) return *group;
    }
    if (layout_) {
      if (std::optional<std::uint32_t> group = layout_->told_group(); group && *group < groups) return *group;
    }
    return 0;
  }

  // What a record holds down, so that its release finds the route of its press.
  using HoldId = std::pair<int, std::uint32_t>;
  // A key as the portal takes it: by evdev code, or by keysym where the layout has no key.
  struct PortalKey {
    bool by_code = true;
    std::uint32_t value = 0;
    auto operator<=>(const PortalKey&) const = default;
  };

  static HoldId hold_id(const KeyboardRecord& record) {
    using Kind = KeyboardRecord::Kind;
    switch (record.kind) {
      case Kind::kTextUnitDown:
      case Kind::kTextUnitUp:
        return {0, record.unit};
      case Kind::kNamedKeyDown:
      case Kind::kNamedKeyUp:
        return {1, record.named.x_keysym};
      default:
        return {2, record.platform_code};
    }
  }

  // ---- the portal thread -------------------------------------------------------------

  void run() {
    g_main_context_push_thread_default(context_);
    std::string failure;
    switch (start_session(failure)) {
      case Outcome::kStarted:
        if (log_) log_("Wayland session: key input goes through the RemoteDesktop portal.");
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
      case Outcome::kStopped:
        break;
    }
    g_main_context_pop_thread_default(context_);
  }

  enum class Outcome { kStarted, kUnavailable, kRefused, kFailed, kStopped };

  Outcome start_session(std::string& failure) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel_, &error);
    if (address == nullptr) {
      failure = "no session bus: " + take_error(error);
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
      std::lock_guard lock(mutex_);
      bus_ = bus;
      desktop_layout_ = DesktopLayout::for_session(bus);
    }

    Variant version_reply(g_dbus_connection_call_sync(
        bus, kPortalBus, kPortalPath, "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", kRemoteDesktop), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
        kActivationTimeoutMs, cancel_, &error));
    if (!version_reply) {
      failure = take_error(error);
      return stopping_ ? Outcome::kStopped : Outcome::kUnavailable;
    }
    Variant properties(g_variant_get_child_value(version_reply.get(), 0));
    std::uint32_t version = 0, devices = 0;
    g_variant_lookup(properties.get(), "version", "u", &version);
    g_variant_lookup(properties.get(), "AvailableDeviceTypes", "u", &devices);
    if (version == 0) {
      failure = "the portal has no RemoteDesktop interface";
      return Outcome::kUnavailable;
    }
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
    if (!g_variant_lookup(created.results.get(), "session_handle", "&s", &handle) &&
        !g_variant_lookup(created.results.get(), "session_handle", "&o", &handle)) {
      failure = "the portal gave no session";
      return Outcome::kFailed;
    }
    {
      std::lock_guard lock(mutex_);
      session_ = handle;
    }

    // 2. The keyboard, kept across logins where the portal can (version 2 and later).
    const std::optional<std::string> token = version >= 2 ? read_token() : std::nullopt;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
    if (version >= 2) {
      g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
      if (token) g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token->c_str()));
    }
    Response selected = request(bus, "SelectDevices", "velmora_select", session_.c_str(), &options, failure);
    if (selected.outcome != Outcome::kStarted) return selected.outcome;

    // 3. The desktop's consent dialog (none when a restore token is honoured). Until it is
    // answered the user is told why most windows get nothing.
    {
      std::lock_guard lock(mutex_);
      if (notice_.empty()) notice_ = kPendingNotice;
      pending_ = true;
    }
    input_notice_changed();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    Response started = request(bus, "Start", "velmora_start", session_.c_str(), &options, failure, "");
    if (started.outcome != Outcome::kStarted) return started.outcome;
    std::uint32_t granted = 0;
    g_variant_lookup(started.results.get(), "devices", "u", &granted);
    if ((granted & kKeyboardDevice) == 0) return Outcome::kRefused;
    const gchar* new_token = nullptr;
    if (g_variant_lookup(started.results.get(), "restore_token", "&s", &new_token)) save_token(new_token);

    {
      std::lock_guard lock(mutex_);
      active_ = true;
      if (pending_) notice_.clear();
      pending_ = false;
      // The compositor loses the first key of a new virtual keyboard: a modifier tap takes the loss.
      notify({true, kEvdevLeftShift}, kPressed);
      notify({true, kEvdevLeftShift}, kReleased);
    }
    input_notice_changed();
    return Outcome::kStarted;
  }

  struct Response {
    Outcome outcome = Outcome::kFailed;
    Variant results;
  };

  // One portal request: the answer comes as the Response signal of a request object, which is
  // listened to before the call so that a quick answer is not missed.
  Response request(GDBusConnection* bus, const char* method, const std::string& token, const char* session,
                   GVariantBuilder* options, std::string& failure, const char* parent_window = nullptr) {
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
          if (answer->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
          g_variant_get(parameters, "(u@a{sv})", &answer->code, &answer->results);
          answer->done = true;
        },
        &answer, nullptr);
    GVariant* parameters = nullptr;
    if (session == nullptr) {
      parameters = g_variant_new("(a{sv})", options);
    } else if (parent_window == nullptr) {
      parameters = g_variant_new("(oa{sv})", session, options);
    } else {
      parameters = g_variant_new("(osa{sv})", session, parent_window, options);
    }
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus, kPortalBus, kPortalPath, kRemoteDesktop, method, parameters,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_, &error));
    Response response;
    if (!reply) {
      failure = std::string(method) + ": " + take_error(error);
      response.outcome = stopping_ ? Outcome::kStopped : Outcome::kFailed;
    } else {
      // The user may take minutes over the dialog; only the program's end stops the wait.
      while (!answer.done && !stopping_ && !g_dbus_connection_is_closed(bus)) {
        g_main_context_iteration(context_, TRUE);
      }
      if (stopping_) {
        response.outcome = Outcome::kStopped;
      } else if (!answer.done) {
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
    if (!response.results) response.results.reset(g_variant_ref_sink(g_variant_new("a{sv}", nullptr)));
    return response;
  }

  // After the start: a session the desktop closes (the user revokes it in the system menu)
  // sends keys back to XTest, and the user is told.
  void follow_session() {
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
    {
      std::lock_guard lock(mutex_);
      // The compositor let go of the session's keys with it.
      down_.clear();
      named_down_.clear();
      text_down_.clear();
    }
    fall_back("WARNING: the RemoteDesktop portal session was closed" + std::string(kXTestTail), kRefusedNotice);
  }

  void fall_back(const std::string& line, std::string_view notice) {
    bool told = false;
    {
      std::lock_guard lock(mutex_);
      active_ = false;
      pending_ = false;
      notice_ = notice;
      told = told_;
      told_ = true;
    }
    input_notice_changed();
    if (told) return;
    if (log_) log_(line);
    send_desktop_notification(notice);
  }

  // Once per run, through the freedesktop notification service, if there is one.
  void send_desktop_notification(std::string_view text) {
    if (bus_ == nullptr) return;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("com.velmora.sync"));
    const std::string body(text);
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", "Velmora Sync", 0u, "com.velmora.sync",
                      "The macropad's keys reach only some windows", body.c_str(), nullptr, &hints, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_, &error));
    if (!reply && log_) log_("The desktop notification could not be shown: " + take_error(error));
    if (reply) g_clear_error(&error);
  }

  std::optional<std::string> read_token() {
    Result<std::string> text = read_regular_file(token_path(), kTokenLimit);
    if (!text) return std::nullopt;
    std::string token = *text;
    while (!token.empty() && g_ascii_isspace(token.back())) token.pop_back();
    if (token.empty() || !g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr)) {
      return std::nullopt;
    }
    return token;
  }

  void save_token(const std::string& token) {
    // The token lets anyone who has it control the keyboard without asking: the owner alone
    // may read it.
    const std::filesystem::path path = token_path();
    if (Status written = write_file_atomically(path, token, NewFileAccess::kPrivate); !written) {
      if (log_) log_("WARNING: the RemoteDesktop permission could not be kept: " + written.error());
      return;
    }
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ignored);
  }

  // ---- input through the portal (mutex held) --------------------------------------------

  bool notify(const PortalKey& key, std::uint32_t state) {
    if (bus_ == nullptr || session_.empty()) return false;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        bus_, kPortalBus, kPortalPath, kRemoteDesktop, key.by_code ? "NotifyKeyboardKeycode" : "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<std::int32_t>(key.value), state), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
    if (!reply) {
      const std::string why = take_error(error);
      if (!notify_failed_ && log_) {
        notify_failed_ = true;
        log_("WARNING: the RemoteDesktop portal refused a key: " + why);
      }
      return false;
    }
    return true;
  }

  // One press per hold: a key already down is not pressed again.
  void press(const PortalKey& key) {
    if (down_[key]++ == 0) notify(key, kPressed);
  }
  void release(const PortalKey& key) {
    auto it = down_.find(key);
    if (it == down_.end()) return;
    if (--it->second == 0) {
      down_.erase(it);
      notify(key, kReleased);
    }
  }

  // The keys that type the character in the active group: its older named keysym or its
  // Unicode one, whichever the layout carries; none when the layout has neither.
  std::optional<LayoutStroke> stroke_for(std::uint32_t c) const {
    const std::uint32_t named = keysym_for_code_point(c);
    if (named == XKB_KEY_NoSymbol || !layout_ || !layout_->known()) return std::nullopt;
    const std::uint32_t group = active_group();
    if (std::optional<LayoutStroke> stroke = layout_->stroke(named, group)) return stroke;
    const std::uint32_t unicode = 0x01000000u | c;
    if (c >= 0x100 && unicode != named) return layout_->stroke(unicode, group);
    return std::nullopt;
  }

  static PortalKey by_code(xkb_keycode_t key) { return PortalKey{true, key - 8}; }

  void type_character(std::uint32_t c, std::optional<char16_t> held_unit) {
    const std::optional<LayoutStroke> stroke = stroke_for(c);
    if (!stroke || stroke->key < 8) {
      if (std::find(skipped_.begin(), skipped_.end(), c) == skipped_.end()) skipped_.push_back(c);
      return;
    }
    std::vector<PortalKey> keys;
    for (xkb_keycode_t k : stroke->held) keys.push_back(by_code(k));
    keys.push_back(by_code(stroke->key));
    for (const PortalKey& key : keys) press(key);
    if (held_unit) {
      text_down_[*held_unit] = keys;
    } else {
      release_keys(keys);
    }
  }

  void release_keys(const std::vector<PortalKey>& keys) {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) release(*it);
  }

  void text_unit_down(char16_t unit) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high_ = unit;
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (pending_high_ == 0) return;
      const std::uint32_t c = 0x10000 + ((static_cast<std::uint32_t>(pending_high_) - 0xD800) << 10) + (unit - 0xDC00);
      pending_high_ = 0;
      // No release follows a character beyond the BMP: it is pressed and released here.
      type_character(c, std::nullopt);
      return;
    }
    pending_high_ = 0;
    if (text_down_.count(unit) != 0) return;
    type_character(unit, unit);
  }

  void text_unit_up(char16_t unit) {
    auto it = text_down_.find(unit);
    if (it == text_down_.end()) return;
    release_keys(it->second);
    text_down_.erase(it);
  }

  // A modifier stays down until the pad key is released; any other key goes down and up at
  // once, since the focused client would otherwise repeat it for as long as the pad key is held.
  void combination_key_down(std::uint32_t keysym, std::optional<std::uint32_t> evdev) {
    if (!evdev && layout_) evdev = layout_->shortcut_code(keysym, active_group());
    const PortalKey key = evdev ? PortalKey{true, *evdev} : PortalKey{false, keysym};
    if (!evdev && keysym == 0) return;
    if (keysym != 0 && modifier_role(keysym)) {
      press(key);
      named_down_[keysym].push_back(key);
      return;
    }
    if (down_.count(key) != 0) return;  // already down for another hold
    press(key);
    release(key);
  }

  void combination_key_up(std::uint32_t keysym) {
    auto it = named_down_.find(keysym);
    if (it == named_down_.end()) return;
    const PortalKey key = it->second.back();
    it->second.pop_back();
    if (it->second.empty()) named_down_.erase(it);
    release(key);
  }

  KeyboardLog log_;
  std::unique_ptr<Keyboard> xtest_;
  std::function<bool()> x11_focused_;
  std::unique_ptr<CompositorLayout> layout_;
  std::unique_ptr<DesktopLayout> desktop_layout_;
  std::mutex mutex_;
  bool active_ = false;
  bool pending_ = false;
  bool told_ = false;
  bool notify_failed_ = false;
  std::string notice_;
  GDBusConnection* bus_ = nullptr;
  std::string session_;
  std::map<HoldId, std::vector<Route>> routes_;
  std::map<PortalKey, int> down_;
  std::map<std::uint32_t, std::vector<PortalKey>> named_down_;
  std::map<char16_t, std::vector<PortalKey>> text_down_;
  std::vector<std::uint32_t> skipped_;
  char16_t pending_high_ = 0;
  GMainContext* context_;
  GCancellable* cancel_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Keyboard> make_portal_keyboard(KeyboardLog log) {
  return std::make_unique<PortalKeyboard>(std::move(log));
}

}  // namespace velmora
