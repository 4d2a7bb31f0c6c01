// Classification throughput of received lines (the budget is more than 10 million lines/s).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "device/line_protocol.h"

namespace {

// Supplies the fixed mix of eight lines that two of the benchmarks cycle through; the third times
// a single padded non-ASCII line. Each loop iteration handles one line.
const std::vector<std::string>& typical_lines() {
  // Built once, on the first call, which both callers make before their timed loop, so string
  // construction stays out of the figures.
  static const std::vector<std::string> lines = {
      "EXECUTE:0:4:DOWN\r\n", "EXECUTE:0:4:UP\r\n", "LAYER:3\r\n", "PONG\r\n",
      "EXECUTE:8:8:DOWN\n",   "EXECUTE:8:8:UP\n",   "LAYER:+03\n", "garbage from the firmware\n",
  };
  return lines;
}

void BM_ClassifyTypicalLines(benchmark::State& state) {
  const auto& lines = typical_lines();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::classify_line(lines[i]));
    // Wraps after the last entry: with eight lines, index 7 is followed by 0.
    i = (i + 1) % lines.size();
  }
  // One item per iteration makes the reported items per second read directly as lines per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ClassifyTypicalLines);

void BM_ClassifyNonAsciiPaddedLine(benchmark::State& state) {
  // UTF-8 bytes: a no-break space in front, an accented letter as the first field, an ideographic
  // space before the line end.
  const std::string line = "\xC2\xA0 EXECUTE:\xC3\xA9:4:DOWN \xE3\x80\x80\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(velmora::classify_line(line));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ClassifyNonAsciiPaddedLine);

void BM_HandshakeAnswer(benchmark::State& state) {
  const auto& lines = typical_lines();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::is_handshake_answer(lines[i]));
    i = (i + 1) % lines.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HandshakeAnswer);

}  // namespace

BENCHMARK_MAIN();
