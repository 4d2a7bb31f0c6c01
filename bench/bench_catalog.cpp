// Application scan of a generated tree of 2,000 entries, and an answer from the snapshot.
// The floor is a bare recursive listing with one status query per entry, the least any
// scan of the same tree must do.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "catalog/app_discovery.h"
#include "fake_clock.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

// Times scans of generated application entries and answers from a filled cache. All benchmarks
// share one tree, built on the first call of tree() and only read afterwards. The scan benchmarks
// repeat the whole scan in each iteration and check that it finds 40 * 50 = 2,000 entries. The
// cache benchmarks scan once before timing, cut the result to the requested size and time only the
// repeated answers.
constexpr int kFolders = 40;
constexpr int kPerFolder = 50;

// 40 folders of 50 entries each, as both desktop entries and shortcuts.
struct Tree {
  testing::TempDir dir;
  Tree() {
    for (int f = 0; f < kFolders; ++f) {
      for (int i = 0; i < kPerFolder; ++i) {
        // Folder 3, entry 7 becomes "App 3-7", stored as vendor3/app7.desktop and as Vendor 3/App
        // 3-7.lnk. Both indexes are in the name, so no two entries of a kind share one.
        const std::string name = "App " + std::to_string(f) + "-" + std::to_string(i);
        const fs::path desktop = dir / "desktop" / ("vendor" + std::to_string(f));
        const fs::path shortcuts = dir / "shortcuts" / ("Vendor " + std::to_string(f));
        fs::create_directories(desktop);
        fs::create_directories(shortcuts);
        testing::write_file(desktop / ("app" + std::to_string(i) + ".desktop"),
                            "[Desktop Entry]\nType=Application\nName=" + name +
                                "\nName[de]=" + name + "\nComment=Generated\nExec=/usr/bin/true\n"
                                "Icon=utilities-terminal\nCategories=Utility;\n");
        // Every shortcut holds the same 1,500 filler bytes; only path and file name tell them
        // apart.
        testing::write_file(shortcuts / (name + ".lnk"), std::string(1500, 'L'));
      }
    }
  }
};

// The benchmarks call this before their timed loops, so writing the files is never measured.
Tree& tree() {
  static Tree t;
  return t;
}

void BM_FloorListing(benchmark::State& state) {
  const fs::path root = tree().dir / "desktop";
  for (auto _ : state) {
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      std::error_code ec;
      // Folders are visited and queried too but add 0, so the total is 2,000. Passing the path,
      // not the directory entry, forces a fresh status query. A failed query sets ec instead of
      // throwing and also adds 0.
      files += fs::is_regular_file(fs::status(entry.path(), ec));
    }
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(BM_FloorListing)->Unit(benchmark::kMillisecond);

void BM_ScanDesktopEntries(benchmark::State& state) {
  const std::vector<fs::path> roots{tree().dir / "desktop"};
  for (auto _ : state) {
    std::vector<AppEntry> apps = scan_desktop_entries(roots, DesktopEntryRule{});
    // Reports an error instead of a time when a scan drops, merges or invents entries.
    if (apps.size() != kFolders * kPerFolder) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_ScanDesktopEntries)->Unit(benchmark::kMillisecond);

void BM_ScanShortcuts(benchmark::State& state) {
  const std::vector<fs::path> roots{tree().dir / "shortcuts"};
  for (auto _ : state) {
    std::vector<AppEntry> apps = scan_installed_apps(roots, ShortcutRule{});
    if (apps.size() != kFolders * kPerFolder) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_ScanShortcuts)->Unit(benchmark::kMillisecond);

void BM_CachedList(benchmark::State& state) {
  const std::vector<fs::path> roots{tree().dir / "desktop"};
  std::vector<AppEntry> all = scan_installed_apps(roots, DesktopEntryRule{});
  // The sizes passed to Arg must not exceed kFolders * kPerFolder; beyond that, resize would pad
  // the list with default-constructed entries.
  all.resize(static_cast<size_t>(state.range(0)));
  testing::FakeClock clock;
  // The lambda refers to the local list, which is declared before the cache and so outlives it.
  AppListCache cache(clock, [&] { return all; });
  // The first request is made outside the loop so that filling the cache is not timed.
  cache.list();
  for (auto _ : state) {
    AppList apps = cache.list();
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_CachedList)->Arg(300)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The whole command answer from the snapshot, serialisation included.
void BM_CachedListAsJson(benchmark::State& state) {
  const std::vector<fs::path> roots{tree().dir / "desktop"};
  std::vector<AppEntry> all = scan_installed_apps(roots, DesktopEntryRule{});
  all.resize(static_cast<size_t>(state.range(0)));
  testing::FakeClock clock;
  AppListCache cache(clock, [&] { return all; });
  cache.list();
  for (auto _ : state) {
    // The array is rebuilt in each iteration, so converting the entries counts as well as writing
    // the text.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const AppEntry& entry : *cache.list()) list.push_back(entry);
    benchmark::DoNotOptimize(list.dump());
  }
}
// Each Arg value becomes state.range(0), giving one run with 300 entries and one with 2,000.
BENCHMARK(BM_CachedListAsJson)->Arg(300)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
