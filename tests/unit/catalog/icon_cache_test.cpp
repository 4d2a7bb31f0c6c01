// Icons as data URLs, cached as PNG files named by the path's SHA-256.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "catalog/icon_cache.h"
#include "png_test_support.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Checks the path from a requested file path to a data URL. The path is hashed into a file name, a
// usable file under that name is sent back, and otherwise the icon source is asked and its bitmap
// encoded as PNG and stored. The digest, base64, PNG and file writer steps are also tested alone.
// Tests on the fixture share a temporary folder and a counting fake source, so an unchanged count
// shows that an answer came from disk.
constexpr std::string_view kPrefix = "data:image/png;base64,";

// Width and height differ, and so do red and blue in each pixel, so swapped dimensions or channels
// show up in a comparison. Pixel 5 is 200, 7, 245, alpha; the largest red, 5 * 40, still fits a
// byte.
IconBitmap sample_bitmap(std::uint8_t alpha = 0xFF) {
  IconBitmap bitmap{3, 2, {}};
  for (std::uint8_t i = 0; i < 6; ++i) {
    bitmap.pixels.insert(bitmap.pixels.end(), {static_cast<std::uint8_t>(i * 40), 7,
                                               static_cast<std::uint8_t>(250 - i), alpha});
  }
  return bitmap;
}

// Stands in for the system: counts the extractions and has icons only for known paths.
class FakeIconSource : public IconSource {
 public:
  // Counts before deciding, so a refused path is counted too.
  std::optional<IconBitmap> icon_for(const std::string& path) override {
    ++extractions[path];
    if (path.find("no-icon") != std::string::npos) return std::nullopt;
    return sample_bitmap();
  }
  int total() const {
    int n = 0;
    for (const auto& [path, count] : extractions) n += count;
    return n;
  }
  std::map<std::string, int> extractions;
};

// The prefix check doesn't stop the test, and the second substr throws if the URL is shorter than
// the prefix.
std::string png_of(const std::string& data_url) {
  EXPECT_EQ(data_url.substr(0, kPrefix.size()), kPrefix);
  return testing::base64_decode_for_test(data_url.substr(kPrefix.size()));
}

class IconCacheTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeIconSource source;
  // Declared last because it is built from dir and source. Building it creates no folder, which
  // the blank path test relies on.
  IconCache cache{dir / "Velmora Sync" / "icon-cache", source};
};

TEST(DigestTest, KnownAnswers) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  struct Case {
    std::string bytes, base64;
  };
  // One, two and three bytes cover two, one and no padding characters. The bytes FB FF split into
  // 62, 63 and 60, giving "+/8=", so the standard alphabet is required and not the URL one.
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                        {"\xFB\xFF", "+/8="}, {std::string(100, 'x'), std::string(132, '?')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    const std::string encoded = base64_encode(c.bytes);
    // '?' is not a base64 character; it marks the long case, for which only the properties below
    // are checked.
    if (c.base64.find('?') == std::string::npos) {
      EXPECT_EQ(encoded, c.base64);
    }
    // 100 bytes encode to 136 characters, long enough for an encoder that wraps its lines to
    // insert a break.
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(encoded.size() % 4, 0u);
    EXPECT_EQ(testing::base64_decode_for_test(encoded), c.bytes);
  }
}

TEST(PngEncodeTest, StraightRgbaRoundTripsIncludingTransparentPixels) {
  // Premultiplied colours would be lost at alpha 0 and rounded at 0x80, so exact equality needs
  // straight alpha.
  for (std::uint8_t alpha : {std::uint8_t{0}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
    SCOPED_TRACE(int{alpha});
    const IconBitmap bitmap = sample_bitmap(alpha);
    const std::optional<std::string> png = encode_png(bitmap);
    ASSERT_TRUE(png);
    const testing::PngHeader header = testing::png_header(*png);
    EXPECT_EQ(header.bit_depth, 8);
    // Type 6 is RGBA. It is read from the header because decode_png converts to RGBA whatever the
    // file stores.
    EXPECT_EQ(header.colour_type, 6);
    EXPECT_EQ(header.interlace, 0);
    const std::optional<IconBitmap> decoded = testing::decode_png(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    EXPECT_EQ(decoded->pixels, bitmap.pixels);
  }
}

TEST(PngEncodeTest, InconsistentBitmapsAreRefused) {
  // No pixels do match 0 x 0, so this one is refused for its size. The next needs 2 * 2 * 4 = 16
  // bytes and has 15.
  EXPECT_FALSE(encode_png(IconBitmap{0, 0, {}}));
  EXPECT_FALSE(encode_png(IconBitmap{2, 2, std::vector<std::uint8_t>(15)}));
}

TEST_F(IconCacheTest, SecondRequestIsServedFromTheCacheFile) {
  const std::string path = "/usr/share/applications/app.desktop";
  const std::optional<std::string> first = cache.icon_data_url(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(source.total(), 1);
  const fs::path file = cache.folder() / (sha256_hex(path) + ".png");
  EXPECT_EQ(cache.file_for(path), file);
  ASSERT_TRUE(fs::is_regular_file(file));
  // The file holds the bare PNG bytes; prefix and base64 are added for the answer.
  EXPECT_EQ(read_file(file), png_of(*first));
  const std::optional<IconBitmap> decoded = testing::decode_png(png_of(*first));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, sample_bitmap().pixels);

  EXPECT_EQ(cache.icon_data_url(path), first);
  EXPECT_EQ(source.total(), 1);
}

TEST_F(IconCacheTest, PathsAreKeyedExactlyAsReceived) {
  // These differ only in case or an outer space. Trimming or folding case before hashing would
  // make some share a file.
  const std::string paths[] = {"C:\\X.lnk", "c:\\x.lnk", "/a/b", "/a/b ", " /a/b"};
  std::set<fs::path> files;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(cache.icon_data_url(path));
    EXPECT_EQ(source.extractions[path], 1);
    files.insert(cache.file_for(path));
    EXPECT_TRUE(fs::exists(cache.file_for(path)));
  }
  EXPECT_EQ(files.size(), std::size(paths));
}

TEST_F(IconCacheTest, BlankPathAnswersNothingAndTouchesNothing) {
  for (const std::string path : {"", " ", "\t \xE2\x80\x83"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(cache.icon_data_url(path));
  }
  EXPECT_EQ(source.total(), 0);
  // Even the parent is absent, so the blank check must come before the folder is created.
  EXPECT_FALSE(fs::exists(dir / "Velmora Sync"));
}

TEST_F(IconCacheTest, NoIconWritesNoCacheFile) {
  EXPECT_FALSE(cache.icon_data_url("/gone/no-icon"));
  EXPECT_FALSE(cache.icon_data_url("/gone/no-icon"));
  // A miss is not remembered: the second request asks the source again.
  EXPECT_EQ(source.extractions["/gone/no-icon"], 2);
  EXPECT_TRUE(fs::is_directory(cache.folder()));
  EXPECT_TRUE(fs::is_empty(cache.folder()));
}

TEST_F(IconCacheTest, EmptyOrUnusableCacheFileIsReplaced) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> spoil;
  };
  // Each case puts something under the expected name that cannot serve as an icon.
  const Case cases[] = {
      {"empty file", [](const fs::path& f) { write_file(f, ""); }},
      {"folder in its place", [](const fs::path& f) { fs::create_directory(f); }},
      {"dangling link", [](const fs::path& f) { fs::create_symlink(f.string() + ".gone", f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = "/apps/" + c.label;
    fs::create_directories(cache.folder());
    c.spoil(cache.file_for(path));
    const std::optional<std::string> url = cache.icon_data_url(path);
    ASSERT_TRUE(url);
    EXPECT_EQ(source.extractions[path], 1);
    // Only the empty file must be replaced on disk; for the other two an answer is enough.
    if (c.label == "empty file") {
      EXPECT_EQ(read_file(cache.file_for(path)), png_of(*url));
    }
  }
}

// The cache's writer: the file appears whole, an old one is replaced, and whatever happens
// no temporary file stays behind.
TEST(IconFileWriterTest, ReplacesWholeAndLeavesNothingElse) {
  TempDir dir;
  const fs::path file = dir / "icon.png";
  write_icon_file(file, "first");
  write_icon_file(file, "second, longer");
  EXPECT_EQ(read_file(file), "second, longer");
  fs::create_directory(dir / "folder.png");
  write_icon_file(dir / "folder.png", "cannot replace a folder");
  write_icon_file(dir / "missing" / "icon.png", "no such folder");
  std::set<std::string> names;
  // The listing would show a leftover temporary file or a newly made "missing" folder. It doesn't
  // descend, so folder.png is checked separately.
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"icon.png", "folder.png"}));
  EXPECT_TRUE(fs::is_empty(dir / "folder.png"));
}

TEST_F(IconCacheTest, CacheFileIsDeliveredUncheckedWhenNotEmpty) {
  fs::create_directories(cache.folder());
  // The fake source never yields this text, so getting it back shows that it was read from disk.
  write_file(cache.file_for("/apps/odd"), "not a png");
  EXPECT_EQ(cache.icon_data_url("/apps/odd"), std::string(kPrefix) + base64_encode("not a png"));
  EXPECT_EQ(source.total(), 0);
}

TEST_F(IconCacheTest, UnwritableFolderStillAnswersAndExtractsAgain) {
  // A file in the folder's place blocks its creation even for root, whom permission bits would not
  // stop.
  write_file(dir / "Velmora Sync", "a file where the folder should be");
  EXPECT_TRUE(cache.icon_data_url("/apps/a"));
  EXPECT_TRUE(cache.icon_data_url("/apps/a"));
  EXPECT_EQ(source.extractions["/apps/a"], 2);
}

TEST_F(IconCacheTest, BatchAnswersTheFirstTwentyFourInOrderRepeatsIncluded) {
  std::vector<std::string> paths;
  // Places 20 to 24 repeat /apps/0 to /apps/4, so the batch has both repeats and one path beyond
  // the limit of 24.
  for (int i = 0; i < 25; ++i) paths.push_back("/apps/" + std::to_string(i % 20));
  paths[3] = "/gone/no-icon";
  const std::vector<AppIcon> icons = cache.icons(paths);
  ASSERT_EQ(icons.size(), 24u);
  for (size_t i = 0; i < icons.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(icons[i].path, paths[i]);
    // A path without an icon keeps its place, with an empty icon.
    EXPECT_EQ(icons[i].icon.has_value(), i != 3);
  }
  // /apps/0../apps/3 appear twice within the first 24; the second time comes from the file.
  EXPECT_EQ(source.extractions["/apps/0"], 1);
  EXPECT_EQ(source.extractions["/apps/4"], 1);  // its repeat at 25th place is dropped
  EXPECT_EQ(icons[20].icon, icons[0].icon);
  EXPECT_TRUE(cache.icons({}).empty());
}

TEST(IconCacheFolderTest, FolderFollowsAppData) {
  TempDir dir;
  testing::ScopedEnv appdata("APPDATA", dir.path().string());
  EXPECT_EQ(default_icon_cache_folder(), dir / "Velmora Sync" / "icon-cache");
}

}  // namespace
}  // namespace velmora
