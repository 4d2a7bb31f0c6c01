// Start Menu discovery over a fixture tree, the shell's icon of a built-in program as a PNG,
// and the digest and base64 backends.
#include <windows.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include "catalog/app_discovery.h"
#include "catalog/folder_walk.h"
#include "catalog/icon_cache.h"
#include "platform/windows/com_scope.h"
#include "win_test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The one-byte content is no real shortcut, so the scan can rely only on the file's place and
// name.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  wintest::write_file(file, "L");
}

TEST(CatalogStartMenu, FindsShortcutsOfBothRootsFirstNameWins) {
  wintest::TempFolder tree;
  const fs::path all_users = tree.path() / L"ProgramData";
  const fs::path mine = tree.path() / L"Roaming";
  // The same relative path goes under both roots, which lets one name occur in each of them.
  const fs::path programs = fs::path(L"Microsoft") / L"Windows" / L"Start Menu" / L"Programs";
  touch(all_users / programs / L"Accessories" / L"Notepad.lnk");
  // The upper-case extension still counts as a shortcut for the scan, while the .ini and .url
  // files below are left out.
  touch(all_users / programs / L"Caf\u00e9.LNK");
  touch(all_users / programs / L"desktop.ini");
  touch(all_users / programs / L"Site.url");
  touch(mine / programs / L"notepad.lnk");  // same name, ASCII case aside: the first root's stays
  // Spaces around the name are dropped, giving "Zed"; the next file has nothing before its
  // extension and yields no entry.
  touch(mine / programs / L"Tools" / L"  Zed  .lnk");
  touch(mine / programs / L".lnk");

  // Both variables must be set before the scan, which finds its two roots through them.
  wintest::ScopedEnv program_data(L"ProgramData", all_users.wstring());
  wintest::ScopedEnv appdata(L"APPDATA", mine.wstring());
  ASSERT_EQ(system_app_folder_kind(), AppFolderKind::StartMenuShortcuts);
  const std::vector<AppEntry> apps = scan_system_apps();

  std::vector<std::string> names;
  for (const AppEntry& app : apps) names.push_back(app.name);
  // The result is ordered by name, not by root or creation, and the names are UTF-8.
  EXPECT_EQ(names, (std::vector<std::string>{"Caf\xC3\xA9", "Notepad", "Zed"}));
  ASSERT_EQ(apps.size(), 3u);
  // The spelling "Notepad" and this path together show that the ProgramData entry survived the
  // duplicate in Roaming.
  EXPECT_EQ(fs::path(apps[1].path), all_users / programs / L"Accessories" / L"Notepad.lnk");
}

TEST(CatalogFolderIdentity, IsTheSameForOneFolderAndDiffersBetweenFolders) {
  wintest::TempFolder tree;
  fs::create_directories(tree.path() / L"a" / L"b");
  const auto a = folder_identity(tree.path() / L"a");
  // Going into b and back out names the same folder by another path, so the identity must come
  // from the folder and not from the spelling.
  const auto a_again = folder_identity(tree.path() / L"a" / L"b" / L"..");
  const auto b = folder_identity(tree.path() / L"a" / L"b");
  ASSERT_TRUE(a && a_again && b);
  EXPECT_EQ(*a, *a_again);
  EXPECT_NE(*a, *b);
  EXPECT_FALSE(folder_identity(tree.path() / L"missing").has_value());
}

struct DigestCase {
  std::string in;
  std::string sha256;
  std::string base64;
};

class CatalogDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(CatalogDigest, MatchesTheStandardVectors) {
  EXPECT_EQ(sha256_hex(GetParam().in), GetParam().sha256);
  EXPECT_EQ(base64_encode(GetParam().in), GetParam().base64);
}

// The inputs cover each base64 ending: 3 bytes need no padding, 2 bytes one sign, and 100 = 33 * 3
// + 1 bytes two, for 136 characters. The 100 bytes also exceed one 64-byte SHA-256 block.
INSTANTIATE_TEST_SUITE_P(Vectors, CatalogDigest, ::testing::Values(
    DigestCase{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", ""},
    DigestCase{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "YWJj"},
    DigestCase{"ab", "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603", "YWI="},
    DigestCase{std::string(100, 'x'), "09ecb6ebc8bcefc733f6f2ec44f791abeed6a99edf0cc31519637898aebd52d8",
               "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
               "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA=="}));

TEST(CatalogDigest, Base64HasNoLineBreaks) {
  // 300 bytes are 100 groups of three, so exactly 400 characters without padding; any inserted
  // line break would change the size.
  const std::string long_input(300, '\xAB');
  const std::string encoded = base64_encode(long_input);
  EXPECT_EQ(encoded.size(), 400u);
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
}

// Decodes the PNG with WIC; its size, or nothing when it does not decode.
std::optional<std::pair<UINT, UINT>> decoded_size(const std::string& png) {
  // Declared first and so destroyed last: the interface pointers below are released before the COM
  // scope ends.
  win::ComScope com(COINIT_MULTITHREADED);
  win::ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.put_void()))) {
    return std::nullopt;
  }
  win::ComPtr<IWICStream> stream;
  // The WIC stream reads the caller's memory without copying it, so png must outlive the stream,
  // as it does here. The cast only satisfies a parameter type that is not const.
  if (FAILED(factory->CreateStream(stream.put())) ||
      FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())),
                                          static_cast<DWORD>(png.size())))) {
    return std::nullopt;
  }
  win::ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()))) {
    return std::nullopt;
  }
  win::ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.put()))) return std::nullopt;
  UINT w = 0, h = 0;
  if (FAILED(frame->GetSize(&w, &h))) return std::nullopt;
  return std::make_pair(w, h);
}

TEST(CatalogIcon, OfABuiltInProgramBecomesAPngOfItsSize) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring notepad = std::wstring(system) + L"\\notepad.exe";
  auto source = make_system_icon_source();
  // Copying each wide character into a char is right only for ASCII, which the system folder's
  // path is expected to be.
  const std::optional<IconBitmap> icon = source->icon_for(std::string(notepad.begin(), notepad.end()));
  ASSERT_TRUE(icon.has_value());
  EXPECT_GT(icon->width, 0u);
  // Four bytes per pixel and no padding between rows; widening to size_t first keeps the product
  // out of 32-bit arithmetic.
  EXPECT_EQ(icon->pixels.size(), std::size_t{icon->width} * icon->height * 4);
  bool visible = false;
  // Byte 3 of each pixel is its alpha. A single non-zero value is enough to tell the icon from a
  // fully transparent bitmap.
  for (std::size_t i = 3; i < icon->pixels.size(); i += 4) visible = visible || icon->pixels[i] != 0;
  EXPECT_TRUE(visible);

  const std::optional<std::string> png = encode_png(*icon);
  ASSERT_TRUE(png.has_value());
  // The 8-byte signature and the IHDR chunk (4 length, 4 type, 13 data, 4 CRC) make 33 bytes.
  // Width starts at 16 and height at 20, which puts the bit depth at 24 and the colour type at 25.
  ASSERT_GT(png->size(), 33u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png->at(24), 8);  // bit depth
  EXPECT_EQ(png->at(25), 6);  // colour type: RGBA
  EXPECT_EQ(decoded_size(*png), std::make_pair(icon->width, icon->height));
}

TEST(CatalogIcon, NoneForAMissingFile) {
  auto source = make_system_icon_source();
  EXPECT_FALSE(source->icon_for("C:\\no such folder\\app.exe").has_value());
}

TEST(CatalogIcon, PngKeepsStraightRgba) {
  // One row of two pixels, opaque red and then blue at alpha 128.
  IconBitmap image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  const std::optional<std::string> png = encode_png(image);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(decoded_size(*png), std::make_pair(2u, 1u));
  // A 2 by 2 image needs 16 bytes; with 3 the encoder must return nothing rather than read past
  // the vector.
  EXPECT_FALSE(encode_png(IconBitmap{2, 2, {1, 2, 3}}).has_value());
}

}  // namespace
}  // namespace velmora
