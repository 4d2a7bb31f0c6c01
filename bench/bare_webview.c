/* The floor for the start-up and idle benchmarks: a bare GTK window with one WebKit view
 * showing a blank page, the same size as the configuration window.
 *
 * With --poll-ms N the page asks a message handler for an answer every N ms, the way the
 * configuration page polls the pad's status, and the window hides itself once the page is
 * loaded: the floor of what a page that must keep polling while hidden can cost. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean answer(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer data) {
  (void)manager;
  (void)data;
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":true}");
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

static void hide_when_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  (void)view;
  if (event == WEBKIT_LOAD_FINISHED) gtk_widget_hide(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  long poll_ms = 0;
  if (argc == 3 && strcmp(argv[1], "--poll-ms") == 0) poll_ms = strtol(argv[2], NULL, 10);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Velmora Bench Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 630);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(answer), NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  if (poll_ms > 0) {
    char* page = g_strdup_printf(
        "<script>setInterval(async () => { JSON.parse(await window.webkit.messageHandlers.floor.postMessage("
        "'{\"command\":\"get_device_status\",\"args\":{}}')); }, %ld);</script>",
        poll_ms);
    g_signal_connect(view, "load-changed", G_CALLBACK(hide_when_loaded), window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    g_free(page);
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
