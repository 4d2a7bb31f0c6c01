// Icons from the GTK icon theme: a desktop entry's own Icon, or else the icon of the file's
// content type, at the 32-pixel size the large Windows shell icon has.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

#include "platform/linux/desktop_entry_file.h"
#include "catalog/icon_cache.h"

namespace velmora {
namespace {

constexpr int kIconSize = 32;

// One owner per GObject reference.
template <typename T>
class GRef {
 public:
  explicit GRef(T* object = nullptr) : object_(object) {}
  ~GRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

std::optional<IconBitmap> to_straight_rgba(GdkPixbuf* source) {
  if (gdk_pixbuf_get_colorspace(source) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(source) != 8) {
    return std::nullopt;
  }
  // GdkPixbuf alpha is already straight (not premultiplied); only a missing channel needs
  // adding, as fully opaque.
  GRef<GdkPixbuf> with_alpha(gdk_pixbuf_get_has_alpha(source)
                                 ? GDK_PIXBUF(g_object_ref(source))
                                 : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
  if (!with_alpha || gdk_pixbuf_get_n_channels(with_alpha.get()) != 4) return std::nullopt;
  const int width = gdk_pixbuf_get_width(with_alpha.get());
  const int height = gdk_pixbuf_get_height(with_alpha.get());
  if (width <= 0 || height <= 0) return std::nullopt;
  const int stride = gdk_pixbuf_get_rowstride(with_alpha.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha.get());
  IconBitmap image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  const size_t row = static_cast<size_t>(width) * 4;
  image.pixels.resize(row * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    std::memcpy(image.pixels.data() + row * static_cast<size_t>(y),
                pixels + static_cast<size_t>(stride) * static_cast<size_t>(y), row);
  }
  return image;
}

class GtkIconSource final : public IconSource {
 public:
  // The default theme follows the user's settings but needs a screen; without a display
  // (tests, a session without X) a theme of our own reads the same standard folders with
  // GTK's default theme name.
  GtkIconSource()
      : owned_theme_(gdk_screen_get_default() != nullptr ? nullptr : gtk_icon_theme_new()),
        theme_(owned_theme_ ? owned_theme_.get() : gtk_icon_theme_get_default()) {}

  std::optional<IconBitmap> icon_for(const std::string& path) override {
    if (path.size() > 8 && path.compare(path.size() - 8, 8, ".desktop") == 0) {
      GRef<GDesktopAppInfo> info(desktop_app_info_from_file(path));
      if (info) {
        if (GIcon* icon = g_app_info_get_icon(G_APP_INFO(info.get()))) {
          if (std::optional<IconBitmap> image = render(icon)) return image;
        }
      }
    }
    return file_type_icon(path);
  }

 private:
  std::optional<IconBitmap> file_type_icon(const std::string& path) {
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    GRef<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                           G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info) return std::nullopt;
    const char* content_type = g_file_info_get_content_type(info.get());
    if (content_type == nullptr) return std::nullopt;
    GRef<GIcon> icon(g_content_type_get_icon(content_type));
    if (!icon) return std::nullopt;
    return render(icon.get());
  }

  std::optional<IconBitmap> render(GIcon* icon) {
    GRef<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(
        theme_, icon, kIconSize,
        static_cast<GtkIconLookupFlags>(GTK_ICON_LOOKUP_FORCE_SIZE |
                                        GTK_ICON_LOOKUP_USE_BUILTIN)));
    if (!info) return std::nullopt;
    GError* error = nullptr;
    GRef<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(info.get(), &error));
    if (error != nullptr) g_error_free(error);
    if (!pixbuf) return std::nullopt;
    return to_straight_rgba(pixbuf.get());
  }

  GRef<GtkIconTheme> owned_theme_;
  GtkIconTheme* theme_ = nullptr;
};

}  // namespace

std::unique_ptr<IconSource> make_system_icon_source() {
  return std::make_unique<GtkIconSource>();
}

}  // namespace velmora
