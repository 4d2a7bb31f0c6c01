// Real extraction through the GTK icon theme, with the icons installed on this machine.
// No display is needed: without a screen the source reads the standard icon folders itself.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <cstdint>
#include <thread>

#include "catalog/icon_cache.h"
#include "fifo.h"
#include "png_test_support.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class SystemIconTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With a display this initialises the real default theme; without one it fails
    // harmlessly and the source falls back to a theme of its own.
    gtk_init_check(nullptr, nullptr);
  }
  TempDir dir;
  std::unique_ptr<IconSource> source = make_system_icon_source();
};

TEST_F(SystemIconTest, DesktopEntryIconBecomesA32PixelPng) {
  ASSERT_TRUE(fs::exists("/usr/share/icons/Adwaita/index.theme")) << "adwaita-icon-theme missing";
  const fs::path entry = dir / "terminal.desktop";
  write_file(entry, "[Desktop Entry]\nType=Application\nName=Terminal\nExec=true\n"
                    "Icon=utilities-terminal\n");
  IconCache cache(dir / "icon-cache", *source);
  const std::optional<std::string> url = cache.icon_data_url(entry.string());
  ASSERT_TRUE(url);
  const std::string png = testing::read_file(cache.file_for(entry.string()));
  EXPECT_EQ(*url, "data:image/png;base64," + base64_encode(png));
  const testing::PngHeader header = testing::png_header(png);
  EXPECT_EQ(header.colour_type, 6);
  EXPECT_EQ(header.bit_depth, 8);
  const std::optional<IconBitmap> decoded = testing::decode_png(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 32u);
  EXPECT_EQ(decoded->height, 32u);
  // A real icon has both opaque and transparent pixels.
  bool opaque = false, transparent = false;
  for (size_t i = 3; i < decoded->pixels.size(); i += 4) {
    opaque |= decoded->pixels[i] == 0xFF;
    transparent |= decoded->pixels[i] == 0;
  }
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(transparent);
}

TEST_F(SystemIconTest, OtherFilesGetTheirContentTypeIcon) {
  const fs::path text = dir / "notes.txt";
  write_file(text, "plain text\n");
  const std::optional<IconBitmap> bitmap = source->icon_for(text.string());
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width, 32u);
  EXPECT_EQ(bitmap->pixels.size(), 32u * 32u * 4u);
}

// GIO would open a FIFO named like a desktop entry and wait for a writer for ever.
TEST_F(SystemIconTest, FifoNamedLikeADesktopEntryDoesNotBlock) {
  const fs::path fifo = dir / "fifo.desktop";
  testing::make_fifo(fifo);
  EXPECT_TRUE(testing::returns_without_blocking(fifo, [&] { (void)source->icon_for(fifo.string()); }));
}

std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string big_endian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG that is a header and nothing else: a few hundred bytes that ask a decoder for
// width x height x 4 bytes.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  const std::string ihdr = "IHDR" + big_endian(width) + big_endian(height) + std::string("\x08\x06\x00\x00\x00", 5);
  const std::string idat = "IDAT" + std::string(200, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + big_endian(13) + ihdr + big_endian(crc32_of(ihdr)) +
         big_endian(200) + idat + big_endian(crc32_of(idat));
}

long peak_resident_kib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The header is read before anything is decoded; an image no 32 px icon needs is refused and
// the tile keeps its placeholder (no icon), while an ordinary image file still serves.
TEST_F(SystemIconTest, ImageThatClaimsAHugeSizeIsRefusedBeforeDecoding) {
  const std::string bomb = png_header_only(20000, 20000);
  ASSERT_EQ(bomb.size(), 245u);
  write_file(dir / "bomb.png", bomb);
  IconBitmap square{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0x80)};
  write_file(dir / "fine.png", *encode_png(square));
  write_file(dir / "bomb.desktop",
             "[Desktop Entry]\nType=Application\nName=Bomb\nExec=true\nIcon=" + (dir / "bomb.png").string() + "\n");
  write_file(dir / "fine.desktop",
             "[Desktop Entry]\nType=Application\nName=Fine\nExec=true\nIcon=" + (dir / "fine.png").string() + "\n");

  IconCache cache(dir / "icon-cache", *source);
  const long before = peak_resident_kib();
  EXPECT_EQ(cache.icon_data_url((dir / "bomb.desktop").string()), std::nullopt);
  EXPECT_LT(peak_resident_kib() - before, 64L * 1024) << "KiB more at the peak";
  EXPECT_FALSE(fs::exists(cache.file_for((dir / "bomb.desktop").string())));

  const std::optional<IconBitmap> fine = source->icon_for((dir / "fine.desktop").string());
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->width, 32u);
  EXPECT_EQ(fine->height, 32u);
}

// GdkPixbuf's own drawing of a file at the forced size, as straight RGBA: what the icon of an
// entry naming that file must be, pixel for pixel.
std::optional<IconBitmap> drawn_by_gdk_pixbuf(const fs::path& file) {
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(file.c_str(), 32, 32, TRUE, nullptr);
  if (loaded == nullptr) return std::nullopt;
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  IconBitmap image{static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba)),
                   static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba)), {}};
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const guint8* row = pixels + static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba)) * y;
    image.pixels.insert(image.pixels.end(), row, row + image.width * 4);
  }
  g_object_unref(rgba);
  return image;
}

IconBitmap gradient(std::uint32_t width, std::uint32_t height) {
  IconBitmap image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 255 / width),
                                               static_cast<std::uint8_t>(y * 255 / height),
                                               static_cast<std::uint8_t>((x * y) & 0xFF),
                                               static_cast<std::uint8_t>(x == 0 ? 0 : 255)});
    }
  }
  return image;
}

TEST_F(SystemIconTest, IconFilesAreDrawnAsGdkPixbufDrawsThemAtTheForcedSize) {
  struct Case {
    std::string file;
    std::string bytes;
  };
  const Case cases[] = {
      {"wide.png", *encode_png(gradient(48, 20))},
      {"tall.png", *encode_png(gradient(20, 48))},
      {"odd.png", *encode_png(gradient(33, 31))},
      {"rounded up.png", *encode_png(gradient(40, 27))},
      {"rounded up, tall.png", *encode_png(gradient(27, 40))},
      {"sliver.png", *encode_png(gradient(1, 200))},
      {"small.png", *encode_png(gradient(8, 8))},
      {"drawing.svg",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="10"><rect width="16" height="10" fill="#3a7"/>)"
       R"(<circle cx="5" cy="5" r="4" fill="#fff"/></svg>)"},
      {"a png named.svg", *encode_png(gradient(40, 27))},
      {"a drawing named.png", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="16"><rect width="10" height="16" fill="#a37"/></svg>)"},
      {"plain.xpm", "/* XPM */\nstatic char *x[] = {\"4 2 2 1\", \"a c #FF0000\", \"b c #0000FF\", \"abba\", \"baab\"};\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(dir / c.file, c.bytes);
    write_file(dir / "entry.desktop",
               "[Desktop Entry]\nType=Application\nName=A\nExec=true\nIcon=" + (dir / c.file).string() + "\n");
    const std::optional<IconBitmap> expected = drawn_by_gdk_pixbuf(dir / c.file);
    ASSERT_TRUE(expected) << "GdkPixbuf cannot read the fixture";
    const std::optional<IconBitmap> drawn = source->icon_for((dir / "entry.desktop").string());
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->width, expected->width);
    EXPECT_EQ(drawn->height, expected->height);
    EXPECT_TRUE(drawn->pixels == expected->pixels);
  }
  // A file that is no image at all keeps the tile's placeholder, as one too large does.
  write_file(dir / "text.png", "this is no image\n");
  write_file(dir / "entry.desktop",
             "[Desktop Entry]\nType=Application\nName=A\nExec=true\nIcon=" + (dir / "text.png").string() + "\n");
  EXPECT_EQ(source->icon_for((dir / "entry.desktop").string()), std::nullopt);
}

// Page commands run on a worker while GTK runs its loop: the theme look-up goes to GTK's
// thread and the rest stays on the worker.
TEST_F(SystemIconTest, WorksFromAnotherThreadWhileGtkRunsItsLoop) {
  const fs::path entry = dir / "terminal.desktop";
  write_file(entry, "[Desktop Entry]\nType=Application\nName=Terminal\nExec=true\nIcon=utilities-terminal\n");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<IconBitmap> drawn;
  std::thread worker([&] {
    drawn = source->icon_for(entry.string());
    // Through the loop itself, so a quit cannot come before the loop runs.
    g_idle_add(
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->width, 32u);
}

TEST_F(SystemIconTest, MissingFileHasNoIconAndNoCacheFile) {
  IconCache cache(dir / "icon-cache", *source);
  const std::string missing = (dir / "gone.desktop").string();
  EXPECT_FALSE(cache.icon_data_url(missing));
  EXPECT_FALSE(fs::exists(cache.file_for(missing)));
}

}  // namespace
}  // namespace velmora
