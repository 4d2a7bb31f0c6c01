#pragma once
// Speech for what a page announces without moving the focus.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmora::gtk_shell {

// The name under which pages reach the announcer (window.webkit.messageHandlers.<name>).
inline constexpr const char* kAnnounceChannel = "velmoraAnnounce";

// Puts the view into the window together with an invisible notification that speaks each text
// the pages of `content` hand to the announce channel. Without it (or when the channel cannot be
// registered) the view is simply added to the window, and pages keep their live regions.
void add_view_with_announcer(GtkWidget* window, GtkWidget* view, WebKitUserContentManager* content);

}  // namespace velmora::gtk_shell
