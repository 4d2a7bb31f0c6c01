// Real extraction through the GTK icon theme, with the icons installed on this machine.
// No display is needed: without a screen the source reads the standard icon folders itself.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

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

TEST_F(SystemIconTest, MissingFileHasNoIconAndNoCacheFile) {
  IconCache cache(dir / "icon-cache", *source);
  const std::string missing = (dir / "gone.desktop").string();
  EXPECT_FALSE(cache.icon_data_url(missing));
  EXPECT_FALSE(fs::exists(cache.file_for(missing)));
}

}  // namespace
}  // namespace velmora
