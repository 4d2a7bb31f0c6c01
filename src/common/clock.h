#pragma once
// Every wait of the device link, the executor and the overlay goes through a Clock, so that
// tests can check the timings without sleeping.
#include <chrono>

namespace velmora {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real monotonic clock and a real sleep.
class SystemClock final : public Clock {
 public:
  time_point now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

// One process-wide real clock for production wiring.
Clock& system_clock();

}  // namespace velmora
