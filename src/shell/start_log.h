#pragma once
// Each start's lines follow its own banner in the log: the device listener writes the banner
// on its thread, while the keyboard and the tray may have something to say before it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class StartLog {
 public:
  explicit StartLog(std::function<void(std::string_view line)> write) : write_(std::move(write)) {}

  // Writes the line, or keeps it until open() when the banner is not written yet.
  void write(std::string_view line);
  // The banner is written: the kept lines follow it in their order, later ones go straight on.
  void open();
  // The start ends early (a second start that handed over, a start that failed): the banner
  // gets up to `wait` to come, then the kept lines go out in any case, so none is lost.
  void finish(std::chrono::milliseconds wait);

 private:
  void write_kept();

  std::function<void(std::string_view)> write_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::vector<std::string> kept_;
};

}  // namespace velmora
