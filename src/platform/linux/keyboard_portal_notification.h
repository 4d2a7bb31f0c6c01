#pragma once
// A desktop notification through the freedesktop notification service, if the session has one.
#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Shows the notification under the program's name and desktop entry; the failure's text when
// it could not be shown.
std::optional<std::string> show_desktop_notification(GDBusConnection* bus, std::string_view summary,
                                                     std::string_view body, GCancellable* cancel);

}  // namespace velmora
