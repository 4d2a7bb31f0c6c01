// A start's own lines follow its banner, and a start that ends early loses none of them.
#include "shell/start_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

struct Written {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

TEST(StartLog, LinesBeforeTheBannerFollowItInTheirOrder) {
  Written written;
  StartLog log([&](std::string_view line) { written.add(line); });
  log.write("tray");
  log.write("keyboard");
  EXPECT_TRUE(written.copy().empty());
  written.add("banner");  // as the listener writes it, just before it opens the log
  log.open();
  log.write("later");
  EXPECT_EQ(written.copy(), (std::vector<std::string>{"banner", "tray", "keyboard", "later"}));
}

// A second start hands over and ends at once; its listener thread may not have run yet.
TEST(StartLog, AnEarlyEndWithoutTheBannerStillWritesTheKeptLines) {
  Written written;
  StartLog log([&](std::string_view line) { written.add(line); });
  log.write("Another instance is running");
  log.finish(0ms);
  log.write("after");
  EXPECT_EQ(written.copy(), (std::vector<std::string>{"Another instance is running", "after"}));
}

TEST(StartLog, AnEarlyEndWaitsForABannerUnderWay) {
  Written written;
  StartLog log([&](std::string_view line) { written.add(line); });
  log.write("handed over");
  std::thread listener([&] {
    std::this_thread::sleep_for(50ms);
    written.add("banner");
    log.open();
  });
  log.finish(30s);
  listener.join();
  EXPECT_EQ(written.copy(), (std::vector<std::string>{"banner", "handed over"}));
}

}  // namespace
}  // namespace velmora
