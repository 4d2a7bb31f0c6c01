#include "ui/layer_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "fake_app_handle.h"

namespace velmora {
namespace {

using testing::FakeAppHandle;

struct PlacementCase {
  const char* name;
  std::optional<Monitor> current;
  std::optional<Monitor> primary;
  std::optional<LogicalPosition> expected;
};

TEST(PlaceOverlay, PutsTheWindowTwelvePixelsInsideTheWorkAreaCorner) {
  const PlacementCase cases[] = {
      {"1920x1040 at scale 1", Monitor{0, 0, 1920, 1040, 1.0}, std::nullopt, LogicalPosition{1688, 952}},
      {"2560x1400 at scale 1.5", Monitor{0, 0, 2560, 1400, 1.5}, std::nullopt,
       LogicalPosition{2560 / 1.5 - 232, 1400 / 1.5 - 88}},
      {"taskbar on the left", Monitor{48, 0, 1872, 1080, 1.0}, std::nullopt, LogicalPosition{1688, 992}},
      {"negative origin", Monitor{-1920, -200, 1920, 1080, 2.0}, std::nullopt,
       LogicalPosition{-960 + 960 - 232.0, -100 + 540 - 88.0}},
      {"no current monitor falls back to the primary", std::nullopt, Monitor{0, 0, 1920, 1040, 1.0},
       LogicalPosition{1688, 952}},
      {"no monitor at all leaves the window where it is", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAppHandle app;
    auto window = app.add_window("layer_overlay");
    window->current = c.current;
    window->primary = c.primary;
    LayerOverlay::place_overlay(*window);
    auto entries = app.log->entries();
    if (!c.expected) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NEAR(window->position.x, c.expected->x, 1e-9);
    EXPECT_NEAR(window->position.y, c.expected->y, 1e-9);
  }
}

// Time moves only when the test says so; sleepers wake when their deadline has passed.
class ManualClock : public Clock {
 public:
  time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    std::unique_lock lock(mutex_);
    const auto deadline = now_ + d;
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= deadline; });
    --sleepers_;
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
    changed_.notify_all();
  }
  bool wait_for_sleepers(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sleepers_ == n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  time_point now_{};
  int sleepers_ = 0;
};

class OverlayTimers : public ::testing::Test {
 protected:
  OverlayTimers()
      : overlay_(clock_, [this](std::function<void()> task) {
          std::lock_guard lock(mutex_);
          threads_.emplace_back([this, task = std::move(task)] {
            task();
            std::lock_guard inner(mutex_);
            ++finished_;
            done_.notify_all();
          });
          return true;
        }) {
    window_ = app_.add_window("layer_overlay");
    window_->current = Monitor{0, 0, 1920, 1040, 1.0};
  }
  ~OverlayTimers() override {
    for (auto& t : threads_) t.join();
  }
  bool wait_finished(int n) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, std::chrono::seconds(30), [&] { return finished_ == n; });
  }
  int hides() {
    auto entries = app_.log->entries();
    return static_cast<int>(std::count(entries.begin(), entries.end(), "layer_overlay.hide"));
  }

  ManualClock clock_;
  FakeAppHandle app_;
  std::shared_ptr<testing::FakeWindow> window_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  int finished_ = 0;
  LayerOverlay overlay_;
};

TEST_F(OverlayTimers, ShowPlacesTellsThePageRaisesShowsThenHidesAfter800ms) {
  overlay_.show_layer_overlay(app_, 3);
  EXPECT_EQ(app_.log->entries(),
            (std::vector<std::string>{"layer_overlay.set_position 1688,952", "emit layer-changed 3",
                                      "layer_overlay.set_always_on_top true", "layer_overlay.show"}));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(std::chrono::milliseconds(799));
  EXPECT_EQ(hides(), 0);
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(hides(), 1);
  EXPECT_FALSE(window_->visible);
}

TEST_F(OverlayTimers, TwoShows500msApartHideOnce1300msAfterTheFirst) {
  overlay_.show_layer_overlay(app_, 3);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(std::chrono::milliseconds(500));
  overlay_.show_layer_overlay(app_, 6);
  ASSERT_TRUE(clock_.wait_for_sleepers(2));
  clock_.advance(std::chrono::milliseconds(300));  // 800 ms after the first show
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(hides(), 0);
  EXPECT_TRUE(window_->visible);
  clock_.advance(std::chrono::milliseconds(500));  // 1300 ms after the first show
  ASSERT_TRUE(wait_finished(2));
  EXPECT_EQ(hides(), 1);
  EXPECT_EQ(overlay_.overlay_generation(), 2u);
  auto entries = app_.log->entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "emit layer-changed 6"), entries.end());
}

TEST_F(OverlayTimers, FailingWindowOperationsStillShowAndHide) {
  window_->failing = {"set_position", "set_always_on_top"};
  overlay_.show_layer_overlay(app_, 1);
  EXPECT_TRUE(window_->visible);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(std::chrono::milliseconds(800));
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(hides(), 1);
}

TEST(LayerOverlayShow, WithoutTheWindowNothingIsEmittedAndNoTimerStarts) {
  FakeAppHandle app;
  ManualClock clock;
  int started = 0;
  LayerOverlay overlay(clock, [&](std::function<void()>) {
    ++started;
    return true;
  });
  overlay.show_layer_overlay(app, 2);
  EXPECT_TRUE(app.log->entries().empty());
  EXPECT_EQ(started, 0);
  EXPECT_EQ(overlay.overlay_generation(), 0u);
}

// A show that lands between the timer's first comparison and its hide on the main thread
// must not be hidden by that older timer.
class DeferredMainThread : public FakeAppHandle {
 public:
  void run_on_main_thread(std::function<void()> task) override { pending.push_back(std::move(task)); }
  std::vector<std::function<void()>> pending;
};

TEST(LayerOverlayShow, OlderTimerComparesAgainOnTheMainThread) {
  DeferredMainThread app;
  auto window = app.add_window("layer_overlay");
  ManualClock clock;
  std::vector<std::function<void()>> tasks;
  LayerOverlay overlay(clock, [&](std::function<void()> task) {
    tasks.push_back(std::move(task));
    return true;
  });
  overlay.show_layer_overlay(app, 1);
  std::thread first([&] { tasks[0](); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::milliseconds(800));
  first.join();
  ASSERT_EQ(app.pending.size(), 1u);
  overlay.show_layer_overlay(app, 2);  // arrives before the main thread runs the hide
  app.pending[0]();
  EXPECT_TRUE(window->visible);
}

}  // namespace
}  // namespace velmora
