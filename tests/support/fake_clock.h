/*
 * Sleeping returns without waiting: it records the duration and moves the time forward by it,
 * under one lock.
 */
#pragma once
// A clock whose time moves only when someone sleeps or the test advances it.
#include <chrono>
#include <mutex>
#include <vector>

#include "common/clock.h"

namespace velmora::testing {

class FakeClock : public Clock {
 public:
  time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
    now_ += d;
  }
  // Moves time without recording a sleep: after sleep_for(50ms) and advance(100ms), sleeps() holds
  // only 50 ms while elapsed() gives 150 ms.
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  std::chrono::milliseconds elapsed() {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
  }

 private:
  std::mutex mutex_;
  // Must stay declared before now_, which is initialised from it.
  time_point start_{std::chrono::hours(1)};
  time_point now_{start_};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace velmora::testing
