/*
 * Checks where the layer overlay is placed and when it hides, against a fake app whose windows
 * write their calls to a shared log and whose timers move only when a test advances them. The
 * placement test gives a window its monitors and compares the position it ends up with. The timer
 * tests show a layer, step the clock to just before the 800 ms mark and then onto it, and count
 * the hides. The last two tests hold back the main thread's tasks to see what holds between
 * handing a change over and carrying it out.
 */
#include "ui/layer_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_app_handle.h"

namespace velmora {
namespace {

using testing::FakeAppHandle;

// Monitor values are x, y, width, height, the device scale and an optional text scale, with the
// area in device pixels. The expected position is in logical pixels, after division by the device
// scale; nullopt means the window must not be moved.
struct PlacementCase {
  const char* name;
  std::optional<Monitor> current;
  std::optional<Monitor> primary;
  std::optional<LogicalPosition> expected;
};

TEST(PlaceOverlay, PutsTheWindowTwelvePixelsInsideTheWorkAreaCorner) {
  // The corner is the bottom right: x is (left + width) / scale - 232, a 220 wide window plus 12,
  // and y is (top + height) / scale - 88, a height of 76 plus 12. With the taskbar on the left
  // that is 48 + 1872 - 232 = 1688 and 1080 - 88 = 992.
  const PlacementCase cases[] = {
      {"1920x1040 at scale 1", Monitor{0, 0, 1920, 1040, 1.0}, std::nullopt, LogicalPosition{1688, 952}},
      {"2560x1400 at scale 1.5", Monitor{0, 0, 2560, 1400, 1.5}, std::nullopt,
       LogicalPosition{2560 / 1.5 - 232, 1400 / 1.5 - 88}},
      {"taskbar on the left", Monitor{48, 0, 1872, 1080, 1.0}, std::nullopt, LogicalPosition{1688, 992}},
      {"negative origin", Monitor{-1920, -200, 1920, 1080, 2.0}, std::nullopt,
       LogicalPosition{-960 + 960 - 232.0, -100 + 540 - 88.0}},
      {"no current monitor falls back to the primary", std::nullopt, Monitor{0, 0, 1920, 1040, 1.0},
       LogicalPosition{1688, 952}},
      // Realised at the origin, the window is "on" the left monitor; the primary is right.
      {"the primary wins over the window's own monitor", Monitor{0, 0, 1920, 1040, 1.0},
       Monitor{1920, 0, 2560, 1400, 1.0}, LogicalPosition{4248, 1312}},
      {"no monitor at all leaves the window where it is", std::nullopt, std::nullopt, std::nullopt},
      // Large text: the window is 330 x 114 and its margin 18, all inside the work area.
      {"text scale 1.5", Monitor{0, 0, 1920, 1040, 1.0, 1.5}, std::nullopt, LogicalPosition{1920 - 348.0, 1040 - 132.0}},
      {"text scale 2 at device scale 2", Monitor{0, 0, 3840, 2080, 2.0, 2.0}, std::nullopt,
       LogicalPosition{1920 - 464.0, 1040 - 176.0}},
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
      // With neither monitor known there is no area to measure from, so not even a set_position
      // may be logged.
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    // The tolerance takes up rounding where the scale does not divide evenly, as in 2560 / 1.5.
    EXPECT_NEAR(window->position.x, c.expected->x, 1e-9);
    EXPECT_NEAR(window->position.y, c.expected->y, 1e-9);
  }
}

using std::chrono::milliseconds;

class OverlayTimers : public ::testing::Test {
 protected:
  OverlayTimers() {
    window_ = app_.add_window("layer_overlay");
    // This work area puts the overlay at 1688,952, the position the log has to show.
    window_->current = Monitor{0, 0, 1920, 1040, 1.0};
  }
  int hides() {
    auto entries = app_.log->entries();
    return static_cast<int>(std::count(entries.begin(), entries.end(), "layer_overlay.hide"));
  }

  FakeAppHandle app_;
  std::shared_ptr<testing::FakeWindow> window_;
  LayerOverlay overlay_;
};

TEST_F(OverlayTimers, ShowPlacesTellsThePageRaisesShowsThenHidesAfter800ms) {
  overlay_.show_layer_overlay(app_, 3);
  EXPECT_EQ(app_.log->entries(),
            (std::vector<std::string>{"layer_overlay.set_position 1688,952", "emit layer-changed 3",
                                      "layer_overlay.set_always_on_top true", "layer_overlay.show"}));
  app_.timers.advance(milliseconds(799));
  EXPECT_EQ(hides(), 0);
  app_.timers.advance(milliseconds(1));
  EXPECT_EQ(hides(), 1);
  EXPECT_FALSE(window_->visible);
}

TEST_F(OverlayTimers, TwoShows500msApartHideOnce1300msAfterTheFirst) {
  overlay_.show_layer_overlay(app_, 3);
  app_.timers.advance(milliseconds(500));
  // The second show restarts the wait, which moves the hide from 800 ms to 500 + 800 = 1300 ms.
  overlay_.show_layer_overlay(app_, 6);
  app_.timers.advance(milliseconds(300));  // 800 ms after the first show
  EXPECT_EQ(hides(), 0);
  EXPECT_TRUE(window_->visible);
  app_.timers.advance(milliseconds(500));  // 1300 ms after the first show
  EXPECT_EQ(hides(), 1);
  EXPECT_EQ(overlay_.overlay_generation(), 2u);
  auto entries = app_.log->entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "emit layer-changed 6"), entries.end());
}

// A flood of changes once started a thread for each; it is one timer, restarted each time.
TEST_F(OverlayTimers, AFloodOfChangesKeepsOneTimerAndHidesOnce800msAfterTheLast) {
  for (std::uint32_t i = 0; i < 1000; ++i) {
    overlay_.show_layer_overlay(app_, i % 9 + 1);
    app_.timers.advance(milliseconds(1));
  }
  // A thousand shows must reuse a single timer: one made in total, and that one still waiting.
  EXPECT_EQ(app_.timers.made(), 1u);
  EXPECT_EQ(app_.timers.armed(), 1u);
  // The loop's last pass already moved the clock 1 ms past the last show, so 798 more makes 799
  // and the next step lands on 800.
  app_.timers.advance(milliseconds(798));
  EXPECT_EQ(hides(), 0);
  app_.timers.advance(milliseconds(1));
  EXPECT_EQ(hides(), 1);
  EXPECT_EQ(app_.timers.armed(), 0u);
}

TEST_F(OverlayTimers, FailingWindowOperationsStillShowAndHide) {
  window_->failing = {"set_position", "set_always_on_top"};
  overlay_.show_layer_overlay(app_, 1);
  EXPECT_TRUE(window_->visible);
  app_.timers.advance(milliseconds(800));
  EXPECT_EQ(hides(), 1);
}

TEST(LayerOverlayShow, WithoutTheWindowNothingIsEmittedAndNoTimerStarts) {
  FakeAppHandle app;
  LayerOverlay overlay;
  overlay.show_layer_overlay(app, 2);
  EXPECT_TRUE(app.log->entries().empty());
  EXPECT_EQ(app.timers.made(), 0u);
  // A show that finds no window does not count as a generation either.
  EXPECT_EQ(overlay.overlay_generation(), 0u);
}

// The main thread runs what it is handed only when the test says so.
class DeferredMainThread : public FakeAppHandle {
 public:
  // Tasks stay in the list after they have run, so an index is the order in which the changes were
  // handed over.
  void run_on_main_thread(std::function<void()> task) override { pending.push_back(std::move(task)); }
  std::vector<std::function<void()>> pending;
};

// The listener once asked the main thread for monitor data and waited for the answer.
TEST(LayerOverlayShow, TheCallerHandsEverythingToTheMainThreadAndGoesOn) {
  DeferredMainThread app;
  auto window = app.add_window("layer_overlay");
  window->current = Monitor{0, 0, 1920, 1040, 1.0};
  LayerOverlay overlay;
  overlay.show_layer_overlay(app, 4);
  // Asking for the monitors is part of the held task too; a query made by the caller would be
  // counted here.
  EXPECT_EQ(window->monitor_queries, 0);
  EXPECT_TRUE(app.log->entries().empty());
  EXPECT_EQ(app.timers.made(), 0u);
  ASSERT_EQ(app.pending.size(), 1u);
  app.pending[0]();
  EXPECT_EQ(app.log->entries(),
            (std::vector<std::string>{"layer_overlay.set_position 1688,952", "emit layer-changed 4",
                                      "layer_overlay.set_always_on_top true", "layer_overlay.show"}));
}

// A change handed over but not yet carried out when the timer falls due keeps the overlay:
// it restarts the timer once the main thread gets to it.
TEST(LayerOverlayShow, AChangeStillOnItsWayKeepsTheOverlay) {
  DeferredMainThread app;
  auto window = app.add_window("layer_overlay");
  LayerOverlay overlay;
  overlay.show_layer_overlay(app, 1);
  app.pending[0]();
  overlay.show_layer_overlay(app, 2);
  // The first show's timer falls due while the second change still sits in the pending list.
  app.timers.advance(milliseconds(800));
  EXPECT_TRUE(window->visible);
  app.pending[1]();
  // The second change ran at 800 ms, so its own wait ends at 1600 ms.
  app.timers.advance(milliseconds(799));
  EXPECT_TRUE(window->visible);
  app.timers.advance(milliseconds(1));
  EXPECT_FALSE(window->visible);
}

}  // namespace
}  // namespace velmora
