// The application catalog: the page's first listing of 10,000 desktop entries (a scan, then
// the answer as the page receives it) against reading every one of those files whole, and
// GLib's own listing of the same folder; a scan of a 2,000-entry tree of each kind against a
// bare recursive listing with one status query per entry; answers from the snapshot.
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalog/app_discovery.h"
#include "catalog/icon_cache.h"
#include "commands/commands.h"
#include "fake_clock.h"
#include "temp_dir.h"
#include "timed_loop.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using bench::timed_ms;

constexpr int kFolders = 40;
constexpr int kPerFolder = 50;
constexpr int kFirstListingEntries = 10000;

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

// 10,000 entries in the one applications folder the program (and GLib) is pointed at, each
// starting a program found on PATH, with a few keys that most real entries have.
struct Installed {
  testing::TempDir dir;
  fs::path applications = dir / "data" / "applications";
  Installed() {
    fs::create_directories(applications);
    for (int i = 0; i < kFirstListingEntries; ++i) {
      const std::string n = std::to_string(i);
      testing::write_file(applications / ("org.example.App" + n + ".desktop"),
                          "[Desktop Entry]\nType=Application\nName=Application " + n +
                              "\nGenericName=Tool\nComment=Does things\nExec=true %U\nIcon=utilities-terminal\n"
                              "Terminal=false\nCategories=Utility;\nStartupNotify=true\n");
    }
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
  }
};

Installed& installed() {
  static Installed i;
  return i;
}

double g_read_all_ms = 0, g_first_listing_ms = 0, g_glib_ms = 0;

// The least any listing does: find every file and read it whole.
void BM_FirstListing_Floor_ReadEveryFile(benchmark::State& state) {
  const fs::path root = installed().applications;
  timed_ms(state, g_read_all_ms, [&] {
    std::size_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes += std::string(std::istreambuf_iterator<char>(in), {}).size();
    }
    benchmark::DoNotOptimize(bytes);
  });
}
BENCHMARK(BM_FirstListing_Floor_ReadEveryFile)->Unit(benchmark::kMillisecond);

class NoIcons : public IconSource {
 public:
  std::optional<IconBitmap> icon_for(const std::string&) override { return std::nullopt; }
};

// The page's first "list_installed_apps": a new snapshot each time, so every answer scans.
void BM_FirstListing_Program(benchmark::State& state) {
  installed();
  NoIcons no_icons;
  testing::TempDir dir;
  IconCache icons(dir / "icon-cache", no_icons);
  auto status = std::make_shared<DeviceStatus>();
  std::size_t listed = 0;
  timed_ms(state, g_first_listing_ms, [&] {
    AppListCache apps(system_clock(), [] { return scan_system_apps(); });
    CommandContext context{status, apps, icons};
    const CommandResult result = run_command("list_installed_apps", nlohmann::json::object(), context);
    listed = result.ok() ? result.value().size() : 0;
    benchmark::DoNotOptimize(result.ok() ? result.value().dump() : result.error());
  });
  if (listed != kFirstListingEntries) state.SkipWithError("not every entry was listed");
}
BENCHMARK(BM_FirstListing_Program)->Unit(benchmark::kMillisecond);

// GLib builds its index of the folder once per process, so only its first listing is a scan.
void BM_FirstListing_GLib(benchmark::State& state) {
  installed();
  timed_ms(state, g_glib_ms, [] {
    GList* all = g_app_info_get_all();
    benchmark::DoNotOptimize(g_list_length(all));
    g_list_free_full(all, g_object_unref);
  });
}
BENCHMARK(BM_FirstListing_GLib)->Iterations(1)->Unit(benchmark::kMillisecond);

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

// 0: desktop entries, by desktop-file ID; 1: shortcuts.
void BM_Scan(benchmark::State& state) {
  const bool shortcuts = state.range(0) == 1;
  const std::vector<fs::path> roots{tree().dir / (shortcuts ? "shortcuts" : "desktop")};
  for (auto _ : state) {
    std::vector<AppEntry> apps =
        shortcuts ? scan_installed_apps(roots, ShortcutRule{}) : scan_desktop_entries(roots, DesktopEntryRule{});
    if (apps.size() != kFolders * kPerFolder) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_Scan)->ArgName("shortcuts")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The snapshot of the first `entries` applications; with `json` 1, the whole command answer,
// serialisation included.
void BM_CachedList(benchmark::State& state) {
  const std::vector<fs::path> roots{tree().dir / "desktop"};
  std::vector<AppEntry> all = scan_installed_apps(roots, DesktopEntryRule{});
  all.resize(static_cast<size_t>(state.range(0)));
  const bool json = state.range(1) == 1;
  testing::FakeClock clock;
  AppListCache cache(clock, [&] { return all; });
  cache.list();
  for (auto _ : state) {
    AppList apps = cache.list();
    if (json) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const AppEntry& entry : *apps) list.push_back(entry);
      benchmark::DoNotOptimize(list.dump());
    }
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_CachedList)->ArgNames({"entries", "json"})->ArgsProduct({{300, 2000}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_read_all_ms > 0 && g_first_listing_ms > 0) {
    std::printf("first listing of %d entries: %.1f ms; floor: reading every file %.1f ms; %.2fx the read "
                "(target at most 3x: %s)",
                kFirstListingEntries, g_first_listing_ms, g_read_all_ms, g_first_listing_ms / g_read_all_ms,
                g_first_listing_ms <= 3 * g_read_all_ms ? "met" : "NOT met");
    if (g_glib_ms > 0) std::printf("; GLib's own first listing %.1f ms", g_glib_ms);
    std::printf("\n");
  }
  return 0;
}
