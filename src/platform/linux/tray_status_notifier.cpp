/*
 * Puts the program's icon and menu on the session bus as two objects, which a desktop's tray host
 * reads and draws itself. create checks its input and asks for the bus without waiting; when the
 * connection arrives, on_bus exports both objects, claims a name and registers it with each
 * watcher that appears. Calls from the host then come in through item_method and menu_method,
 * which answer first and run the program's handlers afterwards. Both work on one Impl, whose menu
 * stays unchanged once create has filled it. Its address is given to the bus and menu callbacks,
 * so its destructor must end them before its memory goes.
 */
#include "platform/linux/tray_status_notifier.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

// Also the name of the interface the watcher answers on, so the registration call passes it twice.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The registration gives the watcher a bus name only, so hosts look for the item at this fixed
// path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Hosts learn this path from the item's Menu property; the export in on_bus and that property have
// to agree.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this text, so a signature here must match the format strings
// that unpack and build values in the methods below. The order of the two interfaces matters as
// well: on_bus takes them by index.
constexpr const char* kIntrospection =
    "<node>"
    "<interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='IconAccessibleDesc' type='s' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionAccessibleDesc' type='s' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface>"
    "<interface name='com.canonical.dbusmenu'>"
    "<property name='Version' type='u' access='read'/>"
    "<property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconThemePath' type='as' access='read'/>"
    "<method name='GetLayout'><arg type='i' name='parentId' direction='in'/>"
    "<arg type='i' name='recursionDepth' direction='in'/><arg type='as' name='propertyNames' direction='in'/>"
    "<arg type='u' name='revision' direction='out'/><arg type='(ia{sv}av)' name='layout' direction='out'/></method>"
    "<method name='GetGroupProperties'><arg type='ai' name='ids' direction='in'/>"
    "<arg type='as' name='propertyNames' direction='in'/>"
    "<arg type='a(ia{sv})' name='properties' direction='out'/></method>"
    "<method name='GetProperty'><arg type='i' name='id' direction='in'/><arg type='s' name='name' direction='in'/>"
    "<arg type='v' name='value' direction='out'/></method>"
    "<method name='Event'><arg type='i' name='id' direction='in'/><arg type='s' name='eventId' direction='in'/>"
    "<arg type='v' name='data' direction='in'/><arg type='u' name='timestamp' direction='in'/></method>"
    "<method name='EventGroup'><arg type='a(isvu)' name='events' direction='in'/>"
    "<arg type='ai' name='idErrors' direction='out'/></method>"
    "<method name='AboutToShow'><arg type='i' name='id' direction='in'/>"
    "<arg type='b' name='needUpdate' direction='out'/></method>"
    "<method name='AboutToShowGroup'><arg type='ai' name='ids' direction='in'/>"
    "<arg type='ai' name='updatesNeeded' direction='out'/><arg type='ai' name='idErrors' direction='out'/></method>"
    "<signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})' name='updatedProps'/>"
    "<arg type='a(ias)' name='removedProps'/></signal>"
    "<signal name='LayoutUpdated'><arg type='u' name='revision'/><arg type='i' name='parent'/></signal>"
    "<signal name='ItemActivationRequested'><arg type='i' name='id'/><arg type='u' name='timestamp'/></signal>"
    "</interface>"
    "</node>";

// The item's pixels as the protocol wants them: ARGB32 in network byte order.
std::vector<std::uint8_t> argb_of(const RgbaImage& icon) {
  // Same size as the input, since the four bytes of a pixel only change places.
  std::vector<std::uint8_t> argb(icon.pixels.size());
  // Alpha moves from last to first: the RGBA bytes 10 20 30 FF become FF 10 20 30. Testing i + 3
  // keeps the loop inside the buffer and also holds for an empty one, where a subtraction from the
  // unsigned size would wrap.
  for (std::size_t i = 0; i + 3 < icon.pixels.size(); i += 4) {
    argb[i] = icon.pixels[i + 3];
    argb[i + 1] = icon.pixels[i];
    argb[i + 2] = icon.pixels[i + 1];
    argb[i + 3] = icon.pixels[i + 2];
  }
  return argb;
}

// A menu label takes "_" as the mark of a mnemonic; the items have none.
std::string menu_label(std::string_view text) {
  std::string label;
  for (const char c : text) {
    label += c;
    // Doubling makes the host show the character itself: "save_all" is sent as "save__all".
    if (c == '_') label += '_';
  }
  return label;
}

}  // namespace

// All state of the tray item. Bus ids of 0 and null pointers mean "not there yet", so the
// destructor can run at any stage, even before the bus has answered.
struct TrayIcon::Impl {
  TrayIconOptions tray;
  std::shared_ptr<AppHandle> app;
  // The icon converted once in create; property reads only copy it.
  std::vector<std::uint8_t> argb;
  // True until remove() is called; the Status property and the repeat check in remove() read it.
  bool active = true;
  GDBusNodeInfo* node = nullptr;
  // Stops the bus request and registration calls under way. It is cancelled only in the
  // destructor, so a cancelled state also tells the callback in create that this object is gone.
  GCancellable* cancel = g_cancellable_new();
  // An owned reference, null until on_bus runs.
  GDBusConnection* bus = nullptr;
  // Stays empty until both objects are exported, which keeps register_with_watcher from announcing
  // an item that could not be read.
  std::string bus_name;
  unsigned item_object = 0;
  unsigned menu_object = 0;
  unsigned owner = 0;
  unsigned watcher = 0;
  // Built at the first ContextMenu call and reused afterwards.
  GtkWidget* popup = nullptr;

  ~Impl() {
    // The menu's items hold this object's address in their activate handlers. Destroying the
    // widget ends that, and the unref gives back the reference taken when it was built.
    if (popup) {
      gtk_widget_destroy(popup);
      g_object_unref(popup);
    }
    // From here on a late answer to the bus request finds the cancelled state and leaves this
    // object alone.
    g_cancellable_cancel(cancel);
    if (watcher) g_bus_unwatch_name(watcher);
    if (owner) g_bus_unown_name(owner);
    // The exported objects carry this object's address, so they are withdrawn while the connection
    // is still held; the reference to it goes last.
    if (bus) {
      if (item_object) g_dbus_connection_unregister_object(bus, item_object);
      if (menu_object) g_dbus_connection_unregister_object(bus, menu_object);
      g_object_unref(bus);
    }
    if (node) g_dbus_node_info_unref(node);
    g_object_unref(cancel);
  }

  GVariant* pixmap() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // A list with a single size, the icon's own. The fixed array copies the pixels, so the reply
    // does not depend on argb staying alive.
    g_variant_builder_add(&list, "(ii@ay)", static_cast<int>(tray.icon.width), static_cast<int>(tray.icon.height),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    return g_variant_builder_end(&list);
  }

  // The element type is spelled out because an array without children gives GLib nothing to derive
  // it from.
  static GVariant* no_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  GVariant* item_property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray.id.c_str());
    if (name == "Title" || name == "IconAccessibleDesc") return g_variant_new_string(tray.tooltip.c_str());
    // Read at each request, so a host that asks again after NewStatus gets the new state.
    if (name == "Status") return g_variant_new_string(active ? "Active" : "Passive");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmap();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmap();
    if (name == "ToolTip") {
      // The signature's places are icon name, pixmaps, title and description; the tooltip text
      // goes in as the title.
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmap(), tray.tooltip.c_str(), "");
    }
    // A left click is Activate (the window), the menu comes with the other button.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    // The remaining names in the interface description are all of type s, such as IconName and
    // AttentionMovieName. A property of another type added there needs its own branch above.
    return g_variant_new_string("");
  }

  static GVariant* menu_property(std::string_view name) {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    // Left for IconThemePath, whose declared type is an array of strings.
    return g_variant_new_strv(nullptr, 0);
  }

  // Item ids: 0 is the root, 1..n the menu's items in their order.
  bool is_item(int id) const { return id >= 1 && static_cast<std::size_t>(id) <= tray.menu.size(); }

  GVariant* entry_properties(int id) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      // Tells the host that the root has children to be shown as a menu.
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      // Ids start at 1 and the vector at 0, so id 1 is menu[0].
      const MenuItem& item = tray.menu[static_cast<std::size_t>(id - 1)];
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(item.text).c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  // Builds the node for id and, below the root, its items. The menu is one level deep, so only id
  // 0 can have children.
  GVariant* layout(int id, int depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // A depth of 0 asks for the node alone and a negative one for everything. With depth 1 the
    // root lists its items, each built with depth 0; with -1 they get -2, which changes nothing
    // because an item has no children.
    if (id == 0 && depth != 0) {
      for (int child = 1; is_item(child); ++child) {
        g_variant_builder_add(&children, "v", layout(child, depth - 1));
      }
    }
    // The builder is passed by address for the av part; g_variant_new ends it, so it needs no
    // clearing here.
    return g_variant_new("(i@a{sv}av)", id, entry_properties(id), &children);
  }

  void clicked(int id) {
    // Shared by the host's menu events and our own popup. An id outside the menu is ignored: with
    // three items, 2 passes on the id of menu[1], while 0 and 4 do nothing.
    if (is_item(id) && tray.on_menu) tray.on_menu(*app, tray.menu[static_cast<std::size_t>(id - 1)].id);
  }

  void icon_event(MouseButton button) {
    // The host reports a finished click without a separate press and release, so one event with
    // the button up is all the handler gets.
    if (tray.on_icon) tray.on_icon(*app, TrayIconEvent{TrayEventKind::Click, button, MouseButtonState::Up});
  }

  // The same menu as a window of our own, at the pointer.
  void pop_up_menu(int x, int y) {
    // Building once is enough because the menu's texts and enabled states do not change after
    // create.
    if (!popup) {
      popup = gtk_menu_new();
      // A new widget's reference is floating; sinking it makes it ours, to be released in the
      // destructor.
      g_object_ref_sink(popup);
      for (std::size_t i = 0; i < tray.menu.size(); ++i) {
        // This label is taken literally, without mnemonics, so the text goes in without the
        // doubling that menu_label does for the host.
        GtkWidget* widget = gtk_menu_item_new_with_label(tray.menu[i].text.c_str());
        gtk_widget_set_sensitive(widget, tray.menu[i].enabled);
        // Stores the same 1-based id the bus menu uses, so that clicked serves both ways in: the
        // first entry carries 1.
        g_object_set_data(G_OBJECT(widget), "velmora-item", GINT_TO_POINTER(static_cast<int>(i) + 1));
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                           static_cast<Impl*>(self)->clicked(
                               GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "velmora-item")));
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(popup), widget);
        gtk_widget_show(widget);
      }
    }
    GdkWindow* root = gdk_get_default_root_window();
    // Without a root window there is nothing to place the menu against. The built menu is kept for
    // the next call.
    if (!root) return;
    // The host gives the place in screen coordinates. The click was the host's, not ours: a
    // press of the pointer at the current time stands in for it, for the menu's grab.
    const GdkRectangle at{x, y, 1, 1};
    GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
    // Freeing the event releases its window, so the event needs a reference of its own; without it
    // the root window would lose one at each popup.
    press->button.window = GDK_WINDOW(g_object_ref(root));
    press->button.time = GDK_CURRENT_TIME;
    press->button.button = GDK_BUTTON_SECONDARY;
    // The grab needs a pointer device, which a hand-made event does not have by itself.
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root))) {
      gdk_event_set_device(press, gdk_seat_get_pointer(seat));
    }
    // Both anchors are the upper left corner, so the menu opens down and to the right from the
    // given point.
    gtk_menu_popup_at_rect(GTK_MENU(popup), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, press);
    gdk_event_free(press);
  }

  void register_with_watcher() {
    // Does nothing until on_bus has set the name.
    if (!bus || bus_name.empty()) return;
    // Sent without a callback, so a failed registration passes unnoticed and the program runs on.
    // The flag keeps the call from starting a watcher service; one that appears later is told
    // through the name watch in on_bus.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           cancel, nullptr, nullptr);
  }

  void emit_item(const char* signal, GVariant* args = nullptr) {
    // Emitting takes over the floating args.
    if (bus && item_object) {
      g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
    } else if (args) {
      // With nothing to emit on, args would leak: sinking the floating reference and dropping it
      // frees the value.
      g_variant_unref(g_variant_ref_sink(args));
    }
  }

  void on_bus(GDBusConnection* connection);

  static void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError**, gpointer data);
  static void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError**, gpointer);
};

// The host's calls on the icon itself. Each method gets the same empty reply, including those that
// lead to no action.
void TrayIcon::Impl::item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const std::string_view name(method);
  // Answered first: a handler may end the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    impl->icon_event(MouseButton::Left);
  } else if (name == "SecondaryActivate") {
    impl->icon_event(MouseButton::Middle);
  } else if (name == "ContextMenu") {
    // Sent by hosts that draw no menu of their own from the layout (swaybar, say).
    gint32 x = 0, y = 0;
    // Screen coordinates chosen by the host, passed on unchanged.
    g_variant_get(params, "(ii)", &x, &y);
    impl->pop_up_menu(x, y);
  }
  // Scroll means nothing here.
}

GVariant* TrayIcon::Impl::item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                   gpointer data) {
  return static_cast<Impl*>(data)->item_property(property);
}

// The host's calls on the menu object. Each path replies exactly once, as the caller would
// otherwise wait until its timeout; where a click handler runs, it runs after the reply.
void TrayIcon::Impl::menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const std::string_view name(method);
  if (name == "GetLayout") {
    gint32 parent = 0, depth = -1;
    // Hosts may name the properties they want; that list is skipped and the full set is sent.
    g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
    if (parent != 0 && !impl->is_item(parent)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
      return;
    }
    // The revision stays at 1 because the menu is never altered, so a layout a host has kept
    // remains valid.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, impl->layout(parent, depth)));
  } else if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(ai@as)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      // Unknown ids are left out instead of failing the whole call: asked for 0, 2 and 9 with
      // three items, the reply holds 0 and 2.
      if (id == 0 || impl->is_item(id)) g_variant_builder_add(&out, "(i@a{sv})", id, impl->entry_properties(id));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(params, "(i&s)", &id, &property);
    GVariant* props = impl->entry_properties(id);
    // The lookup returns a reference of its own, or null when the name is not there, so the whole
    // set can be freed before the result is looked at.
    GVariant* value = g_variant_lookup_value(props, property, nullptr);
    g_variant_unref(g_variant_ref_sink(props));
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
                                            property);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    // The reply holds its own reference to the value; this drops the one from the lookup.
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&s@vu)", &id, &event, nullptr, nullptr);
    // Other events, such as hovering or opening, are answered and otherwise ignored.
    const bool click = std::string_view(event) == "clicked";
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (click) impl->clicked(id);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    // Clicks are gathered and run only after the reply, in the order they came, because a handler
    // may end the program before the host has its answer.
    std::vector<int> clicks;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      // With three items, a click on 2, a click on 9 and a hover on 1 give the click list 2 and
      // the error list 9.
      if (!impl->is_item(id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (std::string_view(event) == "clicked") {
        clicks.push_back(id);
      }
    }
    // Unpacking the array created this iterator for us, so it is ours to free.
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (const int clicked : clicks) impl->clicked(clicked);
  } else if (name == "AboutToShow") {
    // No update is needed before showing, since the layout a host already has cannot be out of
    // date.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    // The same answer for several ids: none needs an update and none is reported as an error.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    // Gives the caller an error instead of silence if the interface description names a method
    // that has no branch here.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
  }
}

GVariant* TrayIcon::Impl::menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                   gpointer) {
  return menu_property(property);
}


// Runs once, when the session bus has answered, and takes over the caller's reference to the
// connection. The order counts: objects first, then the name, then the watcher, so that a host
// told of the item finds it ready to be read.
void TrayIcon::Impl::on_bus(GDBusConnection* connection) {
  bus = connection;
  // A session bus that goes away later ends the tray, not the program.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // No setter in either table, as the description declares its properties read only.
  static const GDBusInterfaceVTable kItemTable = {item_method, item_get, nullptr, {}};
  static const GDBusInterfaceVTable kMenuTable = {menu_method, menu_get, nullptr, {}};
  // Index 0 is the item and 1 the menu, following their order in kIntrospection.
  item_object = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &kItemTable, this, nullptr,
                                                  nullptr);
  menu_object = g_dbus_connection_register_object(bus, kMenuPath, node->interfaces[1], &kMenuTable, this, nullptr,
                                                  nullptr);
  // Half an item is not announced: no name is claimed, and the destructor withdraws the object
  // that did get exported.
  if (!item_object || !menu_object) return;
  // The name hosts look items up by; one per process, as the protocol's examples have it.
  bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // Requested before the watcher is followed, so the request for the name leaves ahead of the
  // registration that mentions it.
  owner = g_bus_own_name_on_connection(bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                       nullptr);
  // Every watcher that appears, at start or later (a panel restarted), learns of the item.
  watcher = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        // Runs for a watcher already present as well as for one that starts later, so no separate
        // first registration is needed.
        static_cast<Impl*>(self)->register_with_watcher();
      },
      nullptr, this, nullptr);
}

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Says goodbye on the bus while the connection is still there; after that impl_ is destroyed and
// takes its callbacks down.
TrayIcon::~TrayIcon() { remove(); }

void TrayIcon::remove() {
  // A second call does nothing, so calling remove() and then destroying the object sends the
  // signal once.
  if (!impl_ || !impl_->active) return;
  // Set before the signal goes out, so a host that reads Status in response sees "Passive".
  impl_->active = false;
  impl_->emit_item("NewStatus", g_variant_new("(s)", "Passive"));
  if (impl_->owner) {
    g_bus_unown_name(impl_->owner);
    // Cleared so that the destructor does not give up the same name twice.
    impl_->owner = 0;
  }
  // Waits until the messages are written out: the program may end right after this, and queued
  // ones would be lost with it.
  if (impl_->bus) g_dbus_connection_flush_sync(impl_->bus, nullptr, nullptr);
}

std::variant<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(TrayIconOptions tray,
                                                                      std::shared_ptr<AppHandle> app) {
  const auto& icon = tray.icon;
  // Four bytes per pixel, so a 16 by 16 icon must have exactly 1024. Widening to size_t before
  // multiplying keeps the product from being computed in a narrower type.
  if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != std::size_t{icon.width} * icon.height * 4) {
    return std::string("the tray icon image is empty or malformed");
  }
  // An item without an id could not be told apart by the handler, and one without text would be a
  // blank line in the menu.
  for (const auto& item : tray.menu) {
    if (item.id.empty() || item.text.empty()) return "the tray menu item \"" + item.id + "\" has no id or no text";
  }
  auto impl = std::make_unique<Impl>();
  impl->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (!impl->node) return std::string("the tray item's interface description does not parse");
  // Has to come before the options are moved, which takes the pixels away from tray.
  impl->argb = argb_of(tray.icon);
  impl->tray = std::move(tray);
  impl->app = std::move(app);

  // The bus is asked for without waiting: a session bus that never answers leaves the program
  // running without a tray, as one that is not there does.
  struct Pending {
    Impl* impl;
    GCancellable* cancel;
  };
  // Impl may be destroyed before the bus answers. The extra reference keeps the cancellable alive,
  // so the callback can check it without touching impl.
  auto* pending = new Pending{impl.get(), G_CANCELLABLE(g_object_ref(impl->cancel))};
  g_bus_get(
      G_BUS_TYPE_SESSION, impl->cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes ownership at once, so Pending is freed on each way out of the callback.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        // Cancelled means the destructor has run and impl points at freed memory, even if a
        // connection still came through.
        const bool wanted = !g_cancellable_is_cancelled(pending->cancel);
        g_object_unref(pending->cancel);
        if (!bus) return;
        if (!wanted) {
          g_object_unref(bus);
          return;
        }
        // The connection's reference passes to Impl, which drops it in its destructor.
        pending->impl->on_bus(bus);
      },
      pending);
  // Returned before the bus has answered, so success here means the input was accepted, not that
  // an icon is visible.
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

}  // namespace velmora
