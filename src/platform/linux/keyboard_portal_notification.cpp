/*
 * Sends one Notify call to the desktop's notification service and blocks until it answers, the
 * time limit passes or the caller cancels, handing a failure back as text for the log.
 */
#include "platform/linux/keyboard_portal_notification.h"

namespace velmora {
namespace {

constexpr int kCallTimeoutMs = 5000;

}  // namespace

std::optional<std::string> show_desktop_notification(GDBusConnection* bus, std::string_view summary,
                                                     std::string_view body, GCancellable* cancel) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("com.velmora.sync"));
  const std::string summary_text(summary);
  const std::string body_text(body);
  GError* error = nullptr;
  // Id 0 asks for a new notification instead of replacing one, the null pointer gives an empty
  // list of actions, and -1 leaves the display time to the service.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "Velmora Sync", 0u, "com.velmora.sync", summary_text.c_str(),
                    body_text.c_str(), nullptr, &hints, -1),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return std::nullopt;
  }
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace velmora
