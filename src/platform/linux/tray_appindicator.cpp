/*
 * Turns an RGBA image and a list of menu items into a notification-area icon. Creation checks the
 * pixels, saves them as a PNG, builds a GTK menu and then hands both to the indicator, returning
 * an error text at the first step that fails. A click on a menu item travels from GTK through the
 * item's stored id to the caller's on_menu, together with the shared app handle. GTK holds raw
 * pointers into the heap-allocated Impl, so its address must stay the same for as long as the menu
 * lives.
 */
#include "platform/linux/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

namespace velmora {

struct TrayIcon::Impl {
  TrayIconOptions tray;
  std::shared_ptr<AppHandle> app;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // Menu item ids live here so that the activate callbacks can point at them.
  std::vector<std::unique_ptr<std::string>> ids;

  // The body runs before the members are destroyed, so the ids and the options outlast the
  // references given up here. Null checks let a half-built Impl be destroyed after an early return
  // in create.
  ~Impl() {
    if (indicator) g_object_unref(indicator);
    if (menu) g_object_unref(menu);
  }
};

namespace {

constexpr const char* kIconName = "velmora-sync-tray";

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayIcon::~TrayIcon() { remove(); }

void TrayIcon::remove() {
  // Passive only hides the icon; the indicator and menu are kept until Impl is destroyed. Repeated
  // calls are therefore harmless, and the destructor makes one more.
  if (impl_ && impl_->indicator) app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
}

std::variant<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(TrayIconOptions tray,
                                                                      std::shared_ptr<AppHandle> app,
                                                                      const std::filesystem::path& icon_dir) {
  const auto& icon = tray.icon;
  // Four bytes per pixel with no row padding: a 32 x 32 icon must have exactly 4096. The pixbuf
  // below reads that much without checking it.
  if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != std::size_t{icon.width} * icon.height * 4) {
    return std::string("the tray icon image is empty or malformed");
  }
  ::mkdir(icon_dir.c_str(), 0700);
  // The pixbuf borrows the pixels instead of copying them, so it is released before the options
  // are moved.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  if (!pixbuf) return std::string("the tray icon image cannot be built");
  const auto file = icon_dir / (std::string(kIconName) + ".png");
  GError* error = nullptr;
  // A folder that could not be made shows up here as a failed save.
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = std::string("cannot write the tray icon ") + file.string() + ": " +
                       (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return text;
  }

  auto impl = std::make_unique<Impl>();
  impl->tray = std::move(tray);
  impl->app = std::move(app);
  impl->menu = gtk_menu_new();
  if (!impl->menu) return std::string("the tray menu cannot be created");
  // A new widget starts with a floating reference; sinking it makes it ours, to match the unref in
  // ~Impl.
  g_object_ref_sink(impl->menu);
  for (const auto& item : impl->tray.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    if (!widget) return "the tray menu item \"" + item.id + "\" cannot be created";
    gtk_widget_set_sensitive(widget, item.enabled);
    // Each string has its own allocation, so growth of the vector leaves the pointers given to
    // earlier items valid.
    impl->ids.push_back(std::make_unique<std::string>(item.id));
    g_object_set_data(G_OBJECT(widget), "velmora-impl", impl.get());
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer data) {
          auto* id = static_cast<std::string*>(data);
          auto* owner = static_cast<Impl*>(g_object_get_data(G_OBJECT(menu_item), "velmora-impl"));
          if (owner && owner->tray.on_menu) owner->tray.on_menu(*owner->app, *id);
        }),
        impl->ids.back().get(), nullptr, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), widget);
    gtk_widget_show(widget);
  }

  // The indicator looks the icon up by name in icon_dir, so the PNG's file name must be kIconName
  // plus its extension.
  impl->indicator = app_indicator_new_with_path(impl->tray.id.c_str(), kIconName,
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (!impl->indicator) return std::string("the tray icon cannot be created");
  app_indicator_set_title(impl->indicator, impl->tray.tooltip.c_str());
  // The indicator shows nothing until it has a menu; the menu opens on either button.
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

}  // namespace velmora
