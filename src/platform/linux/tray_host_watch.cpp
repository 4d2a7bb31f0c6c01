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

}  // namespace

bool watch_tray_host(std::function<void(bool available)> changed) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // A session bus that goes away later ends the tray, not the program.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  bool available = false;
  if (GVariant* reply = g_dbus_connection_call_sync(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                                                    "Get", property_call_args(), G_VARIANT_TYPE("(v)"),
                                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr)) {
    available = host_registered(reply);
    g_variant_unref(reply);
  }

  // Lives as long as the process, as the bus connection does.
  auto* watch = new Watch{bus, std::move(changed), false};
  g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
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
        bus, kWatcherName, kWatcherInterface, signal, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          ask_again(static_cast<Watch*>(data));
        },
        watch, nullptr);
  }
  g_dbus_connection_signal_subscribe(
      bus, kWatcherName, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath, kWatcherInterface,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        ask_again(static_cast<Watch*>(data));
      },
      watch, nullptr);
  return available;
}

}  // namespace velmora
