#include "shell/start_log.h"

namespace velmora {

void StartLog::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  // Written under the lock, so that a line cannot overtake the kept ones while they go out.
  if (open_) {
    write_(line);
  } else {
    kept_.emplace_back(line);
  }
}

void StartLog::open() {
  std::lock_guard lock(mutex_);
  write_kept();
  opened_.notify_all();
}

void StartLog::finish(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  opened_.wait_for(lock, wait, [this] { return open_; });
  write_kept();
}

void StartLog::write_kept() {
  if (open_) return;
  open_ = true;
  for (const std::string& line : kept_) write_(line);
  kept_.clear();
}

}  // namespace velmora
