// Cost of dispatching one key event (TRIGGERED line, read, parse, lookup) on a full layout,
// against the floor of reading keymaps.json alone. The looked-up entry is "empty", so no
// typing and none of the action's own waits are measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "dispatch/event_dispatch.h"
#include "fake_clock.h"
#include "layout/key_lookup.h"
#include "appdata/app_data.h"
#include "layout/layout_file.h"
#include "recording_keyboard.h"
#include "temp_dir.h"

namespace velmora {
namespace {

// 81 entries written the way the configuration window writes them, with every kind present.
std::string full_layout() {
  nlohmann::ordered_json layout = nlohmann::ordered_json::object();
  for (int l = 0; l < 9; ++l) {
    nlohmann::ordered_json layer = nlohmann::ordered_json::object();
    for (int k = 0; k < 9; ++k) {
      nlohmann::ordered_json entry;
      switch ((l * 9 + k) % 4) {
        case 0: entry = {{"type", "combo"}, {"value", {"LEFT_CONTROL", "LEFT_SHIFT", "T"}}}; break;
        case 1: entry = {{"type", "print"}, {"value", "Kind regards,\nVelmora user"}}; break;
        case 2:
          entry = {{"type", "app"},
                   {"value", "/usr/share/applications/org.example.Application" + std::to_string(k) + ".desktop"}};
          break;
        default: entry = {{"type", "empty"}, {"value", ""}}; break;
      }
      layer[std::to_string(k)] = entry;
    }
    layout[std::to_string(l)] = layer;
  }
  layout["4"]["4"] = {{"type", "empty"}, {"value", ""}};
  return layout.dump(2);
}

struct Fixture {
  Fixture() : keyboard(clock), executor(slot, keyboard, clock, *starter) {
    testing::write_file(keymaps_path(), full_layout());
  }
  testing::TempDir tmp;
  testing::ScopedEnv appdata{"APPDATA", tmp.path().string()};
  testing::FakeClock clock;
  testing::RecordingKeyboard keyboard;
  std::unique_ptr<ProcessStarter> starter = make_system_process_starter();
  AppHandleSlot slot;
  ActionExecutor executor;
};

struct Means {
  double wall_ns = 0;
  double cpu_ns = 0;  // the thread's own CPU time: what a loaded machine's neighbours do not add
};
Means g_read;
Means g_dispatch;

double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Times every iteration by itself so that the tail is reported, not only the mean.
template <typename F>
void run_timed(benchmark::State& state, Means& mean_out, F body) {
  std::vector<double> ns;
  ns.reserve(100000);
  const double cpu0 = thread_cpu_ns();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  }
  if (ns.empty()) return;
  double sum = 0;
  for (double v : ns) sum += v;
  mean_out.wall_ns = sum / static_cast<double>(ns.size());
  mean_out.cpu_ns = (thread_cpu_ns() - cpu0) / static_cast<double>(ns.size());
  std::sort(ns.begin(), ns.end());
  state.counters["p50_us"] = ns[ns.size() / 2] / 1000.0;
  state.counters["p99_us"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000.0;
}

void BM_ReadKeymapsOnly(benchmark::State& state) {
  Fixture f;
  const std::string path = keymaps_path().string();
  run_timed(state, g_read, [&] { benchmark::DoNotOptimize(read_utf8_file(path)); });
}
BENCHMARK(BM_ReadKeymapsOnly);

void BM_DispatchKeyEvent(benchmark::State& state) {
  Fixture f;
  EventDispatch dispatch(f.slot, f.executor, nullptr, [] { return keymaps_path(); });
  const DeviceEvent event = KeyEvent{"4", "4", "DOWN", true};
  run_timed(state, g_dispatch, [&] { dispatch(event); });
  if (!f.keyboard.entries().empty()) state.SkipWithError("the entry typed something");
}
BENCHMARK(BM_DispatchKeyEvent);

// The parts of a dispatch, to show where its time goes.
void BM_PartLookupInMemory(benchmark::State& state) {
  Fixture f;
  const Result<std::string> file = read_utf8_file(keymaps_path().string());
  for (auto _ : state) benchmark::DoNotOptimize(lookup_key_action(file, "4", "4"));
}
BENCHMARK(BM_PartLookupInMemory);

void BM_PartLogLine(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) debug_log("---> TRIGGERED: Layer 4 | Key 4 | Direction DOWN");
}
BENCHMARK(BM_PartLogLine);

void BM_PartKeymapsPath(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(keymaps_path());
}
BENCHMARK(BM_PartKeymapsPath);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using velmora::g_dispatch;
  using velmora::g_read;
  if (g_read.wall_ns > 0 && g_dispatch.wall_ns > 0) {
    std::printf("dispatch / read-only ratio: %.2f wall clock, %.2f CPU time (budget 3.00)\n",
                g_dispatch.wall_ns / g_read.wall_ns, g_dispatch.cpu_ns / g_read.cpu_ns);
  }
  return 0;
}
