// Orca 43 reads nothing that a WebKitGTK page adds to a live region or shows as an alert
// unless the focus is there, but it does read a native object of the notification role the
// moment it is shown. So the page hands its announcements over, and a label of that role,
// drawn fully transparent and letting every click through, is hidden and shown again with
// each text: every text is read once, the same text twice is read twice.
#include "platform/linux/shell_gtk_announcer.h"

#include <string>

namespace velmora::gtk_shell {

namespace {

// Longer than any sentence the pages say; a page cannot make the label hold a book.
constexpr std::size_t kMaxAnnouncementBytes = 1000;
// Once read, the words leave the window's tree, so that a later look through the window does
// not come upon old news.
constexpr guint kShownSeconds = 5;
constexpr const char* kHideSourceKey = "velmora-announcer-hide";

gboolean hide_announcement(gpointer label) {
  g_object_set_data(G_OBJECT(label), kHideSourceKey, nullptr);
  gtk_widget_hide(GTK_WIDGET(label));
  return G_SOURCE_REMOVE;
}

void speak(GtkWidget* label, const char* text) {
  std::string said(text);
  if (said.size() > kMaxAnnouncementBytes) {
    const char* end = g_utf8_find_prev_char(said.c_str(), said.c_str() + kMaxAnnouncementBytes);
    said.resize(end ? static_cast<std::size_t>(end - said.c_str()) : 0);
  }
  if (said.empty()) return;
  if (const guint pending = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(label), kHideSourceKey))) {
    g_source_remove(pending);
  }
  gtk_widget_hide(label);
  gtk_label_set_text(GTK_LABEL(label), said.c_str());
  if (AtkObject* accessible = gtk_widget_get_accessible(label)) atk_object_set_name(accessible, said.c_str());
  gtk_widget_show(label);
  const guint source = g_timeout_add_seconds(kShownSeconds, hide_announcement, label);
  g_object_set_data(G_OBJECT(label), kHideSourceKey, GUINT_TO_POINTER(source));
}

void on_announce(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer label) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  g_autofree char* text = jsc_value_to_string(value);
  if (text && g_utf8_validate(text, -1, nullptr)) speak(GTK_WIDGET(label), text);
}

}  // namespace

void add_view_with_announcer(GtkWidget* window, GtkWidget* view, WebKitUserContentManager* content) {
  if (!content || !webkit_user_content_manager_register_script_message_handler(content, kAnnounceChannel)) {
    gtk_container_add(GTK_CONTAINER(window), view);
    return;
  }
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  GtkWidget* label = gtk_label_new("");
  gtk_widget_set_no_show_all(label, TRUE);
  gtk_widget_set_opacity(label, 0.0);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_widget_set_valign(label, GTK_ALIGN_START);
  if (AtkObject* accessible = gtk_widget_get_accessible(label)) atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), label, TRUE);
  g_signal_connect_object(content, "script-message-received::velmoraAnnounce", G_CALLBACK(on_announce), label,
                          GConnectFlags(0));
  gtk_widget_show(overlay);
  gtk_container_add(GTK_CONTAINER(window), overlay);
}

}  // namespace velmora::gtk_shell
