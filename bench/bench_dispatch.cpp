// What a key event costs beyond its fixed waits (the 80 ms before an action, the hold of
// each typed character), on a full layout: the TRIGGERED line, reading and parsing
// keymaps.json, and the action handed to a keyboard that only records. The waits go to a
// clock that does not sleep. The floor, in the same run, is reading keymaps.json alone; the
// budget is 1 ms at the 99th percentile on a quiet machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "appdata/app_data.h"
#include "dispatch/event_dispatch.h"
#include "fake_clock.h"
#include "layout/key_lookup.h"
#include "layout/layout_file.h"
#include "recording_keyboard.h"
#include "temp_dir.h"

namespace velmora {
namespace {

constexpr double kBudgetUs = 1000.0;

// 81 entries written the way the configuration window writes them, with every kind present;
// on layer 4 the keys the benchmark presses: 1 types, 2 presses a combination, 4 is empty.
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
  layout["4"]["1"] = {{"type", "print"}, {"value", "Grüße, Velmora"}};
  layout["4"]["2"] = {{"type", "combo"}, {"value", {"LEFT_CONTROL", "LEFT_SHIFT", "T"}}};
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

struct Tail {
  std::string name;
  double p50_us = 0;
  double p99_us = 0;
};
std::vector<Tail> g_floor;
std::vector<Tail> g_events;

// Times every iteration by itself so that the tail is reported, not only the mean.
template <typename F>
void run_timed(benchmark::State& state, std::vector<Tail>& out, std::string name, F body) {
  std::vector<double> ns;
  ns.reserve(200000);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  }
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  Tail tail{std::move(name), ns[ns.size() / 2] / 1000.0, ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000.0};
  state.counters["p50_us"] = tail.p50_us;
  state.counters["p99_us"] = tail.p99_us;
  // Google Benchmark runs a body several times while it settles the count; the last run counts.
  const auto same = std::find_if(out.begin(), out.end(), [&](const Tail& t) { return t.name == tail.name; });
  if (same != out.end()) *same = tail;
  else out.push_back(tail);
}

void BM_Floor_ReadKeymapsOnly(benchmark::State& state) {
  Fixture f;
  const std::string path = keymaps_path().string();
  run_timed(state, g_floor, "read keymaps.json", [&] { benchmark::DoNotOptimize(read_utf8_file(path)); });
}
BENCHMARK(BM_Floor_ReadKeymapsOnly);

// The argument is the key pressed on layer 4; a combination is pressed and let go, as the pad
// sends it, and counts as one event.
void BM_KeyEvent(benchmark::State& state) {
  Fixture f;
  EventDispatch dispatch(f.slot, f.executor, nullptr, [] { return keymaps_path(); });
  const std::string key = std::to_string(state.range(0));
  const DeviceEvent down = KeyEvent{"4", key, "DOWN", true};
  const DeviceEvent up = KeyEvent{"4", key, "UP", false};
  const bool release = key == "2";
  const char* kind = key == "1" ? "print (14 characters)" : release ? "combo, down and up" : "empty";
  run_timed(state, g_events, kind, [&] {
    dispatch(down);
    if (release) dispatch(up);
  });
  const bool typed = !f.keyboard.entries().empty();
  if (typed != (key != "4")) state.SkipWithError("the entry did not do what the layout says");
}
BENCHMARK(BM_KeyEvent)->ArgName("key")->Arg(4)->Arg(1)->Arg(2);

// The parts of an event, to show where its time goes.
void BM_PartReadAndLookUp(benchmark::State& state) {
  Fixture f;
  const std::string path = keymaps_path().string();
  for (auto _ : state) benchmark::DoNotOptimize(lookup_key_action(read_utf8_file(path), "4", "4"));
}
BENCHMARK(BM_PartReadAndLookUp);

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
  using velmora::g_events;
  using velmora::g_floor;
  if (g_floor.empty() || g_events.empty()) return 0;
  const velmora::Tail& floor = g_floor.front();
  std::printf("a key event beyond its fixed waits, budget p99 %.0f us; floor: reading keymaps.json alone, "
              "p50 %.1f us, p99 %.1f us\n",
              velmora::kBudgetUs, floor.p50_us, floor.p99_us);
  for (const velmora::Tail& event : g_events) {
    std::printf("  %-22s p50 %7.1f us, p99 %7.1f us (%.1fx the read) %s\n", event.name.c_str(), event.p50_us,
                event.p99_us, event.p99_us / floor.p99_us, event.p99_us < velmora::kBudgetUs ? "met" : "NOT met");
  }
  return 0;
}
