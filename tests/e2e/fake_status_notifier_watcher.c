/* A stand-in for a desktop's tray on a private session bus: owns
 * org.kde.StatusNotifierWatcher and answers as a watcher does. With --no-host it says that no
 * host is registered, as a watcher left behind by a tray that went away does. Prints "ready"
 * once the name is owned and "item <name>" for every icon that registers. */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

static const char *introspection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static gboolean host = TRUE;
static GPtrArray *items;
static GDBusNodeInfo *info;
static GMainLoop *loop;

static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                    const gchar *method, GVariant *params, GDBusMethodInvocation *call, gpointer data) {
  (void)path; (void)data;
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar *item = NULL;
    g_variant_get(params, "(&s)", &item);
    /* An item may give only its object path; it then lives at the caller's name. */
    gchar *full = item[0] == '/' ? g_strdup(sender) : g_strdup(item);
    g_ptr_array_add(items, full);
    printf("item %s\n", full);
    fflush(stdout);
    g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", iface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", full), NULL);
  }
  g_dbus_method_invocation_return_value(call, NULL);
}

static GVariant *on_get(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *iface,
                        const gchar *name, GError **error, gpointer data) {
  (void)bus; (void)sender; (void)path; (void)iface; (void)error; (void)data;
  if (strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(host);
  if (strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv((const gchar *const *)items->pdata, (gssize)items->len);
}

static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

static void on_bus(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)name; (void)data;
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)bus; (void)name; (void)data;
  printf("ready\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)bus; (void)name; (void)data;
  g_main_loop_quit(loop);
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--no-host") == 0) host = FALSE;
  items = g_ptr_array_new_with_free_func(g_free);
  info = g_dbus_node_info_new_for_xml(introspection, NULL);
  loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, NULL, NULL);
  g_main_loop_run(loop);
  return 1;
}
