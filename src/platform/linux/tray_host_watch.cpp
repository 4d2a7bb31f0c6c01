// Whether a StatusNotifier host is there: the watcher's name on the session bus and its
// IsStatusNotifierHostRegistered property. A watcher without a host shows no icon either.
#include <gio/gio.h>

#include <memory>

#include "shell/platform.h"

namespace velmora {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr int kCallTimeoutMs = 1000;

struct Watch {
  GDBusConnection* bus = nullptr;
  std::function<void(bool)> changed;
  bool owned = false;
};

GVariant* property_call_args() {
  return g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered");
}

bool host_registered(GVariant* reply) {
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  return registered;
}

void ask_again(Watch* watch) {
  // Never activates a watcher service: only one that is running counts.
  g_dbus_connection_call(
      watch->bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", property_call_args(),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        bool available = reply && w->owned && host_registered(reply);
        if (reply) g_variant_unref(reply);
        w->changed(available);
      },
      watch);
}

void follow(Watch* watch) {
  g_bus_watch_name_on_connection(
      watch->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        w->owned = true;
        ask_again(w);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        w->owned = false;
        w->changed(false);
      },
      watch, nullptr);
  // A host can register with a watcher that is already there.
  for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
    g_dbus_connection_signal_subscribe(
        watch->bus, kWatcherName, kWatcherInterface, signal, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          ask_again(static_cast<Watch*>(data));
        },
        watch, nullptr);
  }
  g_dbus_connection_signal_subscribe(
      watch->bus, kWatcherName, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath,
      kWatcherInterface, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        ask_again(static_cast<Watch*>(data));
      },
      watch, nullptr);
}

// The first answer, in a main context of its own so that nothing else of the program runs
// meanwhile, and within kCallTimeoutMs: a bus that accepts and never answers means no tray.
// What arrives after the wait is dropped (the context is never run again).
bool first_answer() {
  struct Asking {
    bool done = false;
    bool available = false;
    GCancellable* cancel = g_cancellable_new();
  };
  auto* asking = new Asking();  // kept: a reply dropped after the wait may still point here
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  g_bus_get(
      G_BUS_TYPE_SESSION, asking->cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Asking*>(data);
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) {
          a->done = true;
          return;
        }
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_dbus_connection_call(
            bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", property_call_args(),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, a->cancel,
            [](GObject* source, GAsyncResult* reply_result, gpointer data) {
              auto* a = static_cast<Asking*>(data);
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), reply_result, nullptr);
              a->available = reply && host_registered(reply);
              if (reply) g_variant_unref(reply);
              a->done = true;
            },
            a);
        g_object_unref(bus);
      },
      asking);
  bool timed_out = false;
  GSource* limit = g_timeout_source_new(kCallTimeoutMs);
  g_source_set_callback(
      limit,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(limit, context);
  while (!asking->done && !timed_out) g_main_context_iteration(context, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
  const bool available = asking->done && asking->available;
  if (!asking->done) g_cancellable_cancel(asking->cancel);
  g_main_context_pop_thread_default(context);
  if (asking->done) {
    g_object_unref(asking->cancel);
    delete asking;
    // Nothing of ours is left in it.
    g_main_context_unref(context);
  }
  return available;
}

}  // namespace

bool watch_tray_host(std::function<void(bool available)> changed) {
  const bool available = first_answer();
  // Followed on the main loop from here on; the bus is not waited for.
  auto* watch = new Watch{nullptr, std::move(changed), false};  // lives as long as the process
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        w->bus = g_bus_get_finish(result, nullptr);
        if (!w->bus) return;
        // A session bus that goes away later ends the tray, not the program.
        g_dbus_connection_set_exit_on_close(w->bus, FALSE);
        follow(w);
      },
      watch);
  return available;
}

}  // namespace velmora
