#pragma once
// The connected flag: true exactly while a port is open for listening and its read loop runs.
// The listener is its only writer; get_device_status reads it. The lock is held for a single
// read or write.
#include <mutex>

namespace velmora {

class DeviceStatus {
 public:
  void set(bool connected) {
    std::lock_guard lock(mutex_);
    connected_ = connected;
  }
  bool get() const {
    std::lock_guard lock(mutex_);
    return connected_;
  }

 private:
  mutable std::mutex mutex_;
  bool connected_ = false;
};

}  // namespace velmora
