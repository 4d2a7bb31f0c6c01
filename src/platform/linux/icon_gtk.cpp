// Icons from the GTK icon theme: a desktop entry's own Icon, or else the icon of the file's
// content type, at the 32-pixel size the large Windows shell icon has.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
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

struct LoadedIcon {
  GRef<GdkPixbuf> pixbuf;
  // The file is no image GdkPixbuf knows, or claims a size too large to decode.
  bool refused = false;
  // The loader read the image's size from its header.
  bool sized = false;
};

struct Sizing {
  bool prepared = false;
  bool refused = false;
};

// "size-prepared": the loader has read the header. A size of nothing makes it give up before
// it allocates anything.
void size_within_icon(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  sizing->prepared = true;
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  const bool scalable = format != nullptr && gdk_pixbuf_format_is_scalable(format);
  if (width <= 0 || height <= 0 ||
      (!scalable && (width > kMaxIconSide || height > kMaxIconSide ||
                     std::uint64_t(width) * std::uint64_t(height) * 4 > kMaxIconPixelBytes))) {
    sizing->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  // GdkPixbuf's own rounding for a size kept within a box, the ratio preserved.
  if (static_cast<double>(height) * kIconSize > static_cast<double>(width) * kIconSize) {
    width = static_cast<int>(0.5 + static_cast<double>(width) * kIconSize / height);
    height = kIconSize;
  } else {
    height = static_cast<int>(0.5 + static_cast<double>(height) * kIconSize / width);
    width = kIconSize;
  }
  gdk_pixbuf_loader_set_size(loader, std::max(width, 1), std::max(height, 1));
}

// Loads an image file drawn as the theme draws a forced size: the longer side becomes 32 px,
// the ratio stays. The size is judged from the header as the loader reads it, so the file is
// opened and read once; images that are drawn at any size (SVG) cost what they are drawn at,
// not what they claim.
LoadedIcon load_icon_file(const char* filename, GdkPixbufLoader* fresh_loader) {
  Sizing sizing;
  GRef<GdkPixbufLoader> loader(fresh_loader);
  std::FILE* file = std::fopen(filename, "rb");
  if (file == nullptr) {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return {GRef<GdkPixbuf>(), true};
  }
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(size_within_icon), &sizing);
  bool written = true;
  bool has_frame = false;
  unsigned char chunk[64 * 1024];
  while (written && !has_frame && !sizing.refused) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (n == 0) break;
    written = gdk_pixbuf_loader_write(loader.get(), chunk, n, nullptr) != FALSE;
    // Of an animation only the first frame is drawn, and the rest is not read.
    if (GdkPixbufAnimation* animation = written ? gdk_pixbuf_loader_get_animation(loader.get()) : nullptr) {
      GRef<GdkPixbufAnimationIter> iter(gdk_pixbuf_animation_get_iter(animation, nullptr));
      has_frame = !gdk_pixbuf_animation_iter_on_currently_loading_frame(iter.get());
    }
  }
  std::fclose(file);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
  LoadedIcon loaded;
  loaded.refused = sizing.refused || !sizing.prepared;
  loaded.sized = sizing.prepared;
  if (loaded.refused || !written || (!closed && !has_frame)) return loaded;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
    loaded.pixbuf = GRef<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
  }
  return loaded;
}

// The formats icon themes hold, by the extension GTK gives their files.
const char* theme_format(std::string_view filename) {
  if (filename.ends_with(".png")) return "png";
  if (filename.ends_with(".svg")) return "svg";
  if (filename.ends_with(".xpm")) return "xpm";
  return nullptr;
}

// A theme's file is loaded by the loader of its extension: guessing the format from the bytes
// costs as much as decoding a small icon. A file whose bytes are of another kind is loaded
// again with the guess, so it is drawn as it would be without the shortcut.
LoadedIcon load_icon_file(const char* filename) {
  if (const char* format = theme_format(filename)) {
    if (GdkPixbufLoader* typed = gdk_pixbuf_loader_new_with_type(format, nullptr)) {
      LoadedIcon loaded = load_icon_file(filename, typed);
      if (loaded.pixbuf || loaded.sized) return loaded;
    }
  }
  return load_icon_file(filename, gdk_pixbuf_loader_new());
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
    LoadedIcon loaded = load_icon_file(answer.filename.c_str());
    if (loaded.refused) return {std::nullopt, true};
    if (!loaded.pixbuf) return {};
    return {to_straight_rgba(loaded.pixbuf.get()), false};
  }

  GRef<GtkIconTheme> owned_theme_;
  GtkIconTheme* theme_ = nullptr;
};

}  // namespace

std::unique_ptr<IconSource> make_system_icon_source() {
  return std::make_unique<GtkIconSource>();
}

}  // namespace velmora
