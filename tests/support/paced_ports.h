// The real serial ports with the pause between scans changed, for the device benchmarks.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/serial_port.h"

namespace velmora::testing {

class PacedPorts final : public SerialPorts {
 public:
  // Gives the pause the real ports take instead of the one asked for: its length, and
  // whether it ends when a port appears.
  using Pace = std::function<std::pair<std::chrono::milliseconds, bool>(std::chrono::milliseconds duration,
                                                                        bool until_arrival)>;

  PacedPorts(SerialPorts& ports, Pace pace) : ports_(ports), pace_(std::move(pace)) {}
  std::optional<std::vector<PortInfo>> list() override { return ports_.list(); }
  OpenResult open(const std::string& name, std::chrono::milliseconds read_timeout) override {
    return ports_.open(name, read_timeout);
  }
  PauseEnd pause(std::chrono::milliseconds duration, bool until_arrival) override {
    const auto [paced, arrival] = pace_(duration, until_arrival);
    return ports_.pause(paced, arrival);
  }
  void stop_waits() override { ports_.stop_waits(); }

 private:
  SerialPorts& ports_;
  Pace pace_;
};

}  // namespace velmora::testing
