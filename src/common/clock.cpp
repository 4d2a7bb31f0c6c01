/*
 * Forwards both calls to the standard library's monotonic clock and thread sleep, behind one
 * lazily built instance.
 */
#include "common/clock.h"

#include <thread>

namespace velmora {

Clock::time_point SystemClock::now() { return std::chrono::steady_clock::now(); }

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace velmora
