#pragma once
// Mean wall-clock milliseconds of a benchmark's iterations, kept for the figure a benchmark
// prints against its floor once all have run.
#include <benchmark/benchmark.h>

#include <chrono>

namespace velmora::bench {

inline double mean_ms(std::chrono::steady_clock::duration total, benchmark::IterationCount n) {
  return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(n);
}

// Runs `body` once per iteration and stores the mean in `mean`.
template <typename F>
void timed_ms(benchmark::State& state, double& mean, F body) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    total += std::chrono::steady_clock::now() - t0;
  }
  mean = mean_ms(total, state.iterations());
}

}  // namespace velmora::bench
