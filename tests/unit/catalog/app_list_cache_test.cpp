// The 300-second snapshot of the application list.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "catalog/app_discovery.h"
#include "fake_clock.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

// A scan that answers a new list every time, so a rescan is visible in the answer.
struct CountingScan {
  int scans = 0;
  std::vector<AppEntry> operator()() {
    ++scans;
    return {AppEntry{"App " + std::to_string(scans), "/apps/" + std::to_string(scans)}};
  }
};

TEST(AppListCacheTest, FreshBelowThreeHundredWholeSeconds) {
  struct Case {
    std::chrono::milliseconds age;
    bool rescans;
  };
  const Case cases[] = {{0ms, false}, {10s, false}, {299s, false}, {299999ms, false},
                        {300s, true}, {301s, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.age.count()) + " ms");
    FakeClock clock;
    CountingScan scan;
    // The lambda refers to scan instead of copying it, so the count checked below is the one the
    // cache raised.
    AppListCache cache(clock, [&] { return scan(); });
    const AppList first = cache.list();
    clock.advance(c.age);
    const AppList second = cache.list();
    EXPECT_EQ(scan.scans, c.rescans ? 2 : 1);
    EXPECT_EQ(*second == *first, !c.rescans);
  }
}

TEST(AppListCacheTest, AgeCountsFromTheEndOfTheScan) {
  FakeClock clock;
  int scans = 0;
  AppListCache cache(clock, [&] {
    ++scans;
    // The scan ends at 20 s. Counted from its start, the list would be 319 s old at the second
    // call and be scanned again; counted from its end it is 299 s old, and one more second makes
    // it stale.
    clock.advance(20s);  // a slow first scan
    return std::vector<AppEntry>{};
  });
  cache.list();
  clock.advance(299s);
  cache.list();
  EXPECT_EQ(scans, 1);
  clock.advance(1s);
  cache.list();
  EXPECT_EQ(scans, 2);
}

TEST(AppListCacheTest, EmptyListIsKeptLikeAnyOther) {
  FakeClock clock;
  int scans = 0;
  AppListCache cache(clock, [&] {
    ++scans;
    return std::vector<AppEntry>{};
  });
  EXPECT_TRUE(cache.list()->empty());
  clock.advance(100s);
  // A cache that took an empty list for "nothing stored" would scan again here.
  EXPECT_TRUE(cache.list()->empty());
  EXPECT_EQ(scans, 1);
}

TEST(AppListCacheTest, ScanRunsWithoutTheLockAndTheLastStoreWins) {
  FakeClock clock;
  // The scan calls back into the cache that owns it, so the pointer is set once the cache exists
  // and before the first list().
  AppListCache* self = nullptr;
  int scans = 0;
  AppList nested_answer;
  AppListCache cache(clock, [&] {
    const int n = ++scans;
    if (n == 1) {
      // A second caller during the first scan must not wait for it.
      auto nested = std::async(std::launch::async, [&] { return self->list(); });
      if (nested.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "a call during a scan waited for the scan";
        // Leaving normally would block: the future of std::async waits for its call when
        // destroyed.
        std::abort();
      }
      nested_answer = nested.get();
    }
    return std::vector<AppEntry>{AppEntry{"Scan " + std::to_string(n), "/s"}};
  });
  self = &cache;
  const AppList outer = cache.list();
  EXPECT_EQ(outer->at(0).name, "Scan 1");
  EXPECT_EQ(nested_answer->at(0).name, "Scan 2");
  // The nested call stored "Scan 2" while the outer scan was still running; the outer one then
  // stored "Scan 1" over it, and this call finds that list fresh.
  EXPECT_EQ(cache.list()->at(0).name, "Scan 1");
  EXPECT_EQ(scans, 2);
}

}  // namespace
}  // namespace velmora
