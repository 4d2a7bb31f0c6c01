// An icon answered from its cache file. The floor is reading the same file whole.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalog/icon_cache.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

// A 32 x 32 icon with a gradient and soft edges, about the size of a real theme icon.
class GeneratedIcons : public IconSource {
 public:
  std::optional<IconBitmap> icon_for(const std::string&) override {
    IconBitmap bitmap{32, 32, {}};
    for (std::uint32_t y = 0; y < 32; ++y) {
      for (std::uint32_t x = 0; x < 32; ++x) {
        const bool edge = x < 2 || y < 2 || x > 29 || y > 29;
        bitmap.pixels.insert(bitmap.pixels.end(),
                             {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8),
                              static_cast<std::uint8_t>((x * y) & 0xFF),
                              static_cast<std::uint8_t>(edge ? 0 : 255)});
      }
    }
    return bitmap;
  }
};

const std::string kPath = "/usr/share/applications/org.example.Editor.desktop";

void BM_FloorReadFile(benchmark::State& state) {
  testing::TempDir dir;
  GeneratedIcons source;
  IconCache cache(dir / "icon-cache", source);
  cache.icon_data_url(kPath);
  const fs::path file = cache.file_for(kPath);
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_FloorReadFile)->Unit(benchmark::kMicrosecond);

void BM_IconFromCacheFile(benchmark::State& state) {
  testing::TempDir dir;
  GeneratedIcons source;
  IconCache cache(dir / "icon-cache", source);
  const std::optional<std::string> first = cache.icon_data_url(kPath);
  state.counters["png_bytes"] = static_cast<double>(fs::file_size(cache.file_for(kPath)));
  for (auto _ : state) {
    std::optional<std::string> url = cache.icon_data_url(kPath);
    benchmark::DoNotOptimize(url);
  }
  if (cache.icon_data_url(kPath) != first) state.SkipWithError("answer changed");
}
BENCHMARK(BM_IconFromCacheFile)->Unit(benchmark::kMicrosecond);

void BM_IconExtractedAndEncoded(benchmark::State& state) {
  testing::TempDir dir;
  GeneratedIcons source;
  IconCache cache(dir / "icon-cache", source);
  for (auto _ : state) {
    fs::remove(cache.file_for(kPath));
    std::optional<std::string> url = cache.icon_data_url(kPath);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_IconExtractedAndEncoded)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
