// An icon answered from its cache file (the floor is reading the same file whole), and the
// first 500 icons of a picker, every one drawn from the GTK theme and written to the cache:
// with the cache's own writer, with the durable writer it used before (each file forced to
// the disk), and GTK's own theme look-up of the same icons as the floor.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "appdata/atomic_write.h"
#include "catalog/icon_cache.h"
#include "temp_dir.h"
#include "timed_loop.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using bench::mean_ms;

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

// 500 desktop entries, each naming another icon of the installed themes.
struct PickerEntries {
  testing::TempDir dir;
  std::vector<std::string> icon_names;
  std::vector<std::string> paths;

  PickerEntries() {
    std::set<std::string> names;
    for (const char* theme : {"/usr/share/icons/Adwaita", "/usr/share/icons/hicolor"}) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(theme, ec), end; it != end && names.size() < 500; it.increment(ec)) {
        const fs::path file = it->path();
        if (file.extension() == ".png" || file.extension() == ".svg") names.insert(file.stem().string());
      }
    }
    icon_names.assign(names.begin(), names.end());
    for (std::size_t i = 0; i < icon_names.size(); ++i) {
      const fs::path entry = dir / ("app-" + std::to_string(i) + ".desktop");
      testing::write_file(entry, "[Desktop Entry]\nType=Application\nName=App " + std::to_string(i) +
                                     "\nExec=true\nIcon=" + icon_names[i] + "\n");
      paths.push_back(entry.string());
    }
  }
};

PickerEntries& picker() {
  static PickerEntries entries;
  return entries;
}

double g_floor_ms = 0, g_durable_ms = 0, g_cache_ms = 0;

// GTK's own look-up and drawing of the same icons at 32 px, the least any picker pays.
void BM_First500_Floor_GtkThemeLookup(benchmark::State& state) {
  GtkIconTheme* theme = gdk_screen_get_default() ? gtk_icon_theme_get_default() : gtk_icon_theme_new();
  bench::timed_ms(state, g_floor_ms, [&] {
    for (const std::string& name : picker().icon_names) {
      GdkPixbuf* pixbuf = gtk_icon_theme_load_icon(theme, name.c_str(), 32, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
      if (pixbuf) g_object_unref(pixbuf);
    }
  });
  state.counters["icons"] = static_cast<double>(picker().icon_names.size());
}
BENCHMARK(BM_First500_Floor_GtkThemeLookup)->Iterations(3)->Unit(benchmark::kMillisecond);

// FNV-1a over every answer in order, so that two runs (or two builds) show at a glance whether
// they gave the same PNG bytes.
std::uint64_t g_answers_digest = 0;

void first_icons(benchmark::State& state, const IconFileWriter& writer, double& mean) {
  std::unique_ptr<IconSource> source = make_system_icon_source();
  testing::TempDir dir;
  std::chrono::steady_clock::duration total{};
  int answered = 0;
  std::vector<std::optional<std::string>> answers(picker().paths.size());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir / "icon-cache");
    IconCache cache(dir / "icon-cache", *source, writer);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    answered = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      answers[i] = cache.icon_data_url(picker().paths[i]);
      answered += answers[i].has_value();
    }
    total += std::chrono::steady_clock::now() - t0;
  }
  mean = mean_ms(total, state.iterations());
  state.counters["answered"] = answered;
  std::uint64_t digest = 14695981039346656037ull;
  for (const std::optional<std::string>& answer : answers) {
    for (const char c : answer.value_or("-")) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  if (g_answers_digest != 0 && g_answers_digest != digest) state.SkipWithError("the writers gave other answers");
  g_answers_digest = digest;
}

// The writer the cache used before: a temporary file forced to the disk, its folder too.
void BM_First500_Before_DurableWrites(benchmark::State& state) {
  first_icons(state, [](const fs::path& file, std::string_view png) { (void)write_file_atomically(file, png); },
              g_durable_ms);
}
BENCHMARK(BM_First500_Before_DurableWrites)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_First500_After_CacheWrites(benchmark::State& state) {
  first_icons(state, write_icon_file, g_cache_ms);
}
BENCHMARK(BM_First500_After_CacheWrites)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // With a display the default theme follows its settings; without one both sides read the
  // standard folders with a theme of their own.
  gtk_init_check(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_floor_ms > 0 && g_durable_ms > 0 && g_cache_ms > 0) {
    std::printf("first 500 icons: %.1f ms; floor: GTK's own look-up %.1f ms; %.2fx GTK's (target at most 2x: %s); "
                "durable writes %.1f ms; answers digest %016llx\n",
                g_cache_ms, g_floor_ms, g_cache_ms / g_floor_ms, g_cache_ms <= 2 * g_floor_ms ? "met" : "NOT met",
                g_durable_ms, static_cast<unsigned long long>(g_answers_digest));
  }
  return 0;
}
