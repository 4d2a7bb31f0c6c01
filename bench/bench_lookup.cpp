// The event path's read rules on a full layout as the configuration window writes it,
// against just reading the same file (the budget is at most 3x the read).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "layout/key_lookup.h"
#include "temp_dir.h"

namespace {

// 81 entries, members in ascending order, two-space indentation, no final line break.
std::string full_layout() {
  // ordered_json keeps insertion order, so the loops' ascending order is also the order in the
  // file.
  nlohmann::ordered_json layout = nlohmann::ordered_json::object();
  for (int layer = 0; layer < 9; ++layer) {
    // The reference is good for this layer only: adding the next member to layout may move the
    // earlier ones, so it is taken anew each time.
    auto& keys = layout[std::to_string(layer)] = nlohmann::ordered_json::object();
    for (int key = 0; key < 9; ++key) {
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      // Keys 0, 4 and 8 are combos, 1 and 5 print, 2 and 6 app, 3 and 7 empty. Over nine layers
      // that makes 27 combos and 18 of each other kind.
      switch (key % 4) {
        case 0:
          entry["type"] = "combo";
          entry["value"] = {"LEFT_CONTROL", "LEFT_SHIFT", "C"};
          break;
        case 1:
          entry["type"] = "print";
          // The umlaut and sharp s put multi-byte characters in the file. dump() throws on invalid
          // UTF-8, so this source must stay UTF-8.
          entry["value"] = "Hello from layer " + std::to_string(layer) + ", Grüße";
          break;
        case 2:
          entry["type"] = "app";
          entry["value"] = "/usr/share/applications/org.example.Editor" + std::to_string(key) + ".desktop";
          break;
        default:
          entry["type"] = "empty";
          entry["value"] = "";
      }
      keys[std::to_string(key)] = std::move(entry);
    }
  }
  return layout.dump(2);
}

struct LayoutOnDisk {
  velmora::testing::TempDir dir;
  // Members are initialised in declaration order, so dir has to stay above path.
  std::string path = (dir / "keymaps.json").string();
  LayoutOnDisk() { velmora::testing::write_file(path, full_layout()); }
};

// Both benchmarks read this one file, which keeps their ratio meaningful.
LayoutOnDisk& layout_on_disk() {
  static LayoutOnDisk file;
  return file;
}

// Mean wall-clock and thread CPU time per iteration of the two benchmarks, for the ratio.
struct Means {
  // Zero means not measured, which main checks. The library may run a benchmark several times
  // while choosing an iteration count; the last run's means remain.
  double wall_ns = 0;
  double cpu_ns = 0;
};
Means g_floor;
Means g_lookup;

// Construction takes the start readings and finish() the end ones, so create it right before the
// loop and call finish() right after. 2 ms over 1,000 iterations is stored as 2,000 ns.
class Timed {
 public:
  explicit Timed(Means& out) : out_(out), wall0_(std::chrono::steady_clock::now()), cpu0_(cpu_ns()) {}
  void finish(benchmark::State& state) {
    const auto n = static_cast<double>(state.iterations());
    // Without iterations there is nothing to divide by, and the old means stay.
    if (n == 0) return;
    out_.wall_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall0_).count() / n;
    out_.cpu_ns = (cpu_ns() - cpu0_) / n;
  }

 private:
  // Counts only time this thread spends running, so waiting for a busy processor raises the wall
  // clock figure but not this one.
  static double cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  }
  Means& out_;
  std::chrono::steady_clock::time_point wall0_;
  double cpu0_;
};

// The floor: open, read whole, close.
void BM_ReadFileOnly(benchmark::State& state) {
  const std::string& path = layout_on_disk().path;
  std::string text;
  Timed timed(g_floor);
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // Clearing keeps the string's capacity, so later passes need not grow it again.
    text.clear();
    char buffer[16384];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    benchmark::DoNotOptimize(text.data());
  }
  timed.finish(state);
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadFileOnly);

void BM_ReadAndLookUp(benchmark::State& state) {
  const std::string& path = layout_on_disk().path;
  Timed timed(g_lookup);
  for (auto _ : state) {
    // The file is read again in each iteration, so the read is part of this figure. Layer 8, key 4
    // is a combo in the last layer written.
    const velmora::KeyLookup result = velmora::lookup_key_action(velmora::read_utf8_file(path), "8", "4");
    benchmark::DoNotOptimize(result.action.index());
  }
  timed.finish(state);
}
BENCHMARK(BM_ReadAndLookUp);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A filter on the command line can leave one benchmark out; its mean is then zero and no ratio
  // is printed.
  if (g_floor.wall_ns > 0 && g_lookup.wall_ns > 0) {
    // 60 us against 20 us prints 3.00. The budget is only shown: exceeding it does not change the
    // exit code.
    std::printf("lookup / read-only ratio: %.2f wall clock, %.2f CPU time (budget 3.00)\n",
                g_lookup.wall_ns / g_floor.wall_ns, g_lookup.cpu_ns / g_floor.cpu_ns);
  }
  return 0;
}
