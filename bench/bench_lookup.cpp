// The event path's read rules on a full layout as the configuration window writes it,
// against just reading the same file (the budget is at most 3x the read).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "layout/key_lookup.h"
#include "temp_dir.h"

namespace {

// 81 entries, members in ascending order, two-space indentation, no final line break.
std::string full_layout() {
  nlohmann::ordered_json layout = nlohmann::ordered_json::object();
  for (int layer = 0; layer < 9; ++layer) {
    auto& keys = layout[std::to_string(layer)] = nlohmann::ordered_json::object();
    for (int key = 0; key < 9; ++key) {
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      switch (key % 4) {
        case 0:
          entry["type"] = "combo";
          entry["value"] = {"LEFT_CONTROL", "LEFT_SHIFT", "C"};
          break;
        case 1:
          entry["type"] = "print";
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
  std::string path = (dir / "keymaps.json").string();
  LayoutOnDisk() { velmora::testing::write_file(path, full_layout()); }
};

LayoutOnDisk& layout_on_disk() {
  static LayoutOnDisk file;
  return file;
}

// The floor: open, read whole, close.
void BM_ReadFileOnly(benchmark::State& state) {
  const std::string& path = layout_on_disk().path;
  std::string text;
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    text.clear();
    char buffer[16384];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadFileOnly);

void BM_ReadAndLookUp(benchmark::State& state) {
  const std::string& path = layout_on_disk().path;
  for (auto _ : state) {
    const velmora::KeyLookup result = velmora::lookup_key_action(velmora::read_utf8_file(path), "8", "4");
    benchmark::DoNotOptimize(result.action.index());
  }
}
BENCHMARK(BM_ReadAndLookUp);

}  // namespace

BENCHMARK_MAIN();
