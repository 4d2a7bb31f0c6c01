// Icons from the GTK icon theme: a desktop entry's own Icon, or else the icon of the file's
// content type, at the 32-pixel size the large Windows shell icon has.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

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
  GRef& operator=(GRef&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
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

// A 32 px icon never needs more; a file that claims more is refused before it is decoded
// (a PNG header of a few hundred bytes can ask for gigabytes).
constexpr int kMaxIconSide = 4096;
constexpr std::uint64_t kMaxIconPixelBytes = std::uint64_t{64} << 20;

// Whether the image file may be decoded: its header is read for the size, and images that
// are drawn at any size (SVG) cost what they are drawn at, not what they claim.
bool size_is_sane(const char* filename) {
  int width = 0, height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(filename, &width, &height);
  if (format == nullptr) return false;
  if (gdk_pixbuf_format_is_scalable(format)) return true;
  if (width <= 0 || height <= 0 || width > kMaxIconSide || height > kMaxIconSide) return false;
  return std::uint64_t(width) * std::uint64_t(height) * 4 <= kMaxIconPixelBytes;
}

// Runs `task` on the thread that runs GTK and waits for its answer; on that thread (or when
// no thread runs the main loop) it runs at once. The theme is GTK's and GTK has one thread.
template <class Task>
auto on_gtk_thread(Task task) -> decltype(task()) {
  using Answer = decltype(task());
  struct Call {
    Task task;
    std::optional<Answer> answer;
    std::mutex mutex;
    std::condition_variable done;
  } call{std::move(task), std::nullopt, {}, {}};
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        Answer answer = c->task();
        std::lock_guard lock(c->mutex);
        c->answer = std::move(answer);
        c->done.notify_one();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(call.mutex);
  call.done.wait(lock, [&] { return call.answer.has_value(); });
  return std::move(*call.answer);
}

// What the theme gives for an icon: the file to draw, or an image it holds itself.
struct ThemeAnswer {
  bool found = false;
  std::string filename;
  GRef<GdkPixbuf> builtin;
};

class GtkIconSource final : public IconSource {
 public:
  // Made on any thread; the theme is chosen at the first look-up, on GTK's thread.
  GtkIconSource() = default;

  // May run on any thread: files are read and decoded here, and only the theme look-up
  // itself runs on GTK's thread.
  std::optional<IconBitmap> icon_for(const std::string& path) override {
    if (path.size() > 8 && path.compare(path.size() - 8, 8, ".desktop") == 0) {
      if (const std::optional<DesktopEntry> entry = read_application_entry(path)) {
        GRef<GIcon> icon(desktop_entry_icon(*entry));
        if (icon) {
          Drawn drawn = render(icon.get());
          // An icon refused for its size stays refused: the tile keeps its placeholder.
          if (drawn.refused) return std::nullopt;
          if (drawn.image) return drawn.image;
        }
      }
    }
    return file_type_icon(path).image;
  }

 private:
  struct Drawn {
    std::optional<IconBitmap> image;
    bool refused = false;
  };

  Drawn file_type_icon(const std::string& path) {
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    GRef<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                           G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info) return {};
    const char* content_type = g_file_info_get_content_type(info.get());
    if (content_type == nullptr) return {};
    GRef<GIcon> icon(g_content_type_get_icon(content_type));
    if (!icon) return {};
    return render(icon.get());
  }

  ThemeAnswer look_up(GIcon* icon) {
    return on_gtk_thread([this, icon] {
      ThemeAnswer answer;
      if (theme_ == nullptr) {
        // The default theme follows the user's settings but needs a screen; without a display
        // (tests, a session without X) a theme of our own reads the same standard folders
        // with GTK's default theme name.
        if (gdk_screen_get_default() == nullptr) owned_theme_ = GRef<GtkIconTheme>(gtk_icon_theme_new());
        theme_ = owned_theme_ ? owned_theme_.get() : gtk_icon_theme_get_default();
      }
      GRef<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(
          theme_, icon, kIconSize,
          static_cast<GtkIconLookupFlags>(GTK_ICON_LOOKUP_FORCE_SIZE | GTK_ICON_LOOKUP_USE_BUILTIN)));
      if (!info) return answer;
      answer.found = true;
      if (const char* filename = gtk_icon_info_get_filename(info.get())) {
        answer.filename = filename;
      } else {
        // Icons built into GTK are small and in memory.
        answer.builtin = GRef<GdkPixbuf>(gtk_icon_info_load_icon(info.get(), nullptr));
      }
      return answer;
    });
  }

  Drawn render(GIcon* icon) {
    ThemeAnswer answer = look_up(icon);
    if (!answer.found) return {};
    if (answer.builtin) return {to_straight_rgba(answer.builtin.get()), false};
    if (answer.filename.empty()) return {};
    if (!size_is_sane(answer.filename.c_str())) return {std::nullopt, true};
    // As the theme draws a forced size: the longer side becomes 32 px, the ratio stays.
    GRef<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_file_at_scale(answer.filename.c_str(), kIconSize, kIconSize, TRUE, nullptr));
    if (!pixbuf) return {};
    return {to_straight_rgba(pixbuf.get()), false};
  }

  GRef<GtkIconTheme> owned_theme_;
  GtkIconTheme* theme_ = nullptr;
};

}  // namespace

std::unique_ptr<IconSource> make_system_icon_source() {
  return std::make_unique<GtkIconSource>();
}

}  // namespace velmora
