#pragma once
// A scripted macropad behind fake serial ports. Time passes only on the fake clock: a read
// that waits advances it to the moment the device sends something, or by the read time-out.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/device_status.h"
#include "device/serial_port.h"
#include "fake_clock.h"

namespace velmora::testing {

using ms = std::chrono::milliseconds;

// What the device does during one opening of its port; times count from the open.
struct Session {
  struct Send {
    ms at;
    std::string bytes;
  };
  std::vector<Send> sends;
  std::optional<ms> fail_at;  // the read that reaches this moment fails, like an unplug
  std::string fail_error = "Input/output error (os error 5)";
  std::optional<ms> end_at;  // from this moment every read reports the end of the stream
};

struct FakeDevice {
  std::string name;
  std::optional<std::uint16_t> vendor_id;
  std::optional<ms> answer_delay = ms(0);  // after a PING; nothing means it never answers
  std::string answer = "PONG\n";
  std::deque<Session> sessions;  // one per open; an open beyond them gets an idle session
  std::set<int> failing_opens;   // 0-based numbers of the opens that fail
  std::string open_error = "Device or resource busy";
  bool write_fails = false;

  // What happened.
  int opens = 0;
  std::string written;
  struct Read {
    ms timeout;
    bool status;
  };
  std::vector<Read> reads;
};

class FakePort final : public SerialPort {
 public:
  FakePort(FakeDevice& device, Session session, FakeClock& clock, ms timeout,
           std::shared_ptr<DeviceStatus> status, const bool& stopped)
      : device_(device), session_(std::move(session)), clock_(clock), timeout_(timeout),
        status_(std::move(status)), stopped_(stopped), opened_(clock.now()) {
    for (auto& send : session_.sends) queue_.push_back({opened_ + send.at, send.bytes});
  }

  ReadResult read_some(char* buffer, std::size_t max) override {
    device_.reads.push_back({timeout_, status_ && status_->get()});
    if (stopped_) return {ReadResult::Kind::kTimeout, 0, {}};
    const auto now = clock_.now();
    // A port left idle for an hour of fake time ends the test's loop instead of hanging it.
    const auto fail_at = session_.fail_at ? opened_ + *session_.fail_at : opened_ + std::chrono::hours(1);
    if (session_.end_at && now >= opened_ + *session_.end_at && queue_.empty()) {
      return {ReadResult::Kind::kEnd, 0, {}};
    }
    std::sort(queue_.begin(), queue_.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    auto next = queue_.empty() ? fail_at : std::min(queue_.front().at, fail_at);
    if (timeout_ != kNoReadTimeout && next > now + timeout_) {
      clock_.advance(timeout_);
      return {ReadResult::Kind::kTimeout, 0, {}};
    }
    if (next > now) clock_.advance(std::chrono::duration_cast<ms>(next - now));
    if (queue_.empty() || fail_at < queue_.front().at) {
      return {ReadResult::Kind::kFailure, 0, session_.fail_error};
    }
    std::string& bytes = queue_.front().bytes;
    const std::size_t n = std::min(max, bytes.size());
    std::memcpy(buffer, bytes.data(), n);
    bytes.erase(0, n);
    if (bytes.empty()) queue_.pop_front();
    return {ReadResult::Kind::kData, n, {}};
  }

  bool hung_up() override { return session_.fail_at && clock_.now() >= opened_ + *session_.fail_at; }

  std::optional<std::string> write_all(std::string_view bytes) override {
    if (device_.write_fails) return "Input/output error (os error 5)";
    device_.written += bytes;
    if (bytes.find("PING\n") != std::string_view::npos && device_.answer_delay) {
      queue_.push_back({clock_.now() + *device_.answer_delay, device_.answer});
    }
    return std::nullopt;
  }
  std::optional<std::string> flush() override { return std::nullopt; }
  std::optional<std::string> raise_dtr() override { return std::nullopt; }
  std::optional<std::string> discard_buffers() override { return std::nullopt; }

 private:
  struct Pending {
    Clock::time_point at;
    std::string bytes;
  };
  FakeDevice& device_;
  Session session_;
  FakeClock& clock_;
  ms timeout_;
  std::shared_ptr<DeviceStatus> status_;
  const bool& stopped_;
  Clock::time_point opened_;
  std::deque<Pending> queue_;
};

class FakePorts final : public SerialPorts {
 public:
  FakePorts(FakeClock& clock, std::shared_ptr<DeviceStatus> status) : clock_(clock), status_(std::move(status)) {}

  FakeDevice& add(FakeDevice device) {
    devices_.push_back(std::make_unique<FakeDevice>(std::move(device)));
    return *devices_.back();
  }
  FakeDevice& device(const std::string& name) {
    for (auto& d : devices_) {
      if (d->name == name) return *d;
    }
    throw std::out_of_range(name);
  }

  bool list_fails = false;
  std::vector<std::string> opened;  // port names, in order of the open calls
  // Pads plugged in while the listener runs: each appears at its moment (from the start of
  // the fake clock), and a pause that watches for arrivals ends there.
  struct Arrival {
    ms at;
    FakeDevice device;
  };
  std::deque<Arrival> arrivals;
  struct Pause {
    ms duration;  // as asked for
    bool until_arrival;
    PauseEnd end;
  };
  std::vector<Pause> pauses;
  std::function<void()> on_pause;  // runs as each pause begins

  PauseEnd pause(ms duration, bool until_arrival) override {
    if (on_pause) on_pause();
    PauseEnd end = PauseEnd::kElapsed;
    ms waited = duration;
    if (stopped_) {
      end = PauseEnd::kStopped;
    } else if (!arrivals.empty()) {
      const ms due = arrivals.front().at - clock_.elapsed();
      if (due <= duration) {
        add(std::move(arrivals.front().device));
        arrivals.pop_front();
        if (until_arrival) {
          waited = std::max(due, ms(0));
          end = PauseEnd::kArrival;
        }
      }
    }
    pauses.push_back({duration, until_arrival, end});
    if (end != PauseEnd::kStopped) clock_.sleep_for(waited);
    return end;
  }
  void stop_waits() override { stopped_ = true; }

  std::optional<std::vector<PortInfo>> list() override {
    if (list_fails) return std::nullopt;
    std::vector<PortInfo> ports;
    for (auto& d : devices_) ports.push_back({d->name, d->vendor_id});
    return ports;
  }

  OpenResult open(const std::string& name, std::chrono::milliseconds read_timeout) override {
    opened.push_back(name);
    FakeDevice& d = device(name);
    const int number = d.opens++;
    if (d.failing_opens.count(number)) return {nullptr, d.open_error};
    Session session;
    if (!d.sessions.empty()) {
      session = std::move(d.sessions.front());
      d.sessions.pop_front();
    }
    return {std::make_unique<FakePort>(d, std::move(session), clock_, read_timeout, status_, stopped_), {}};
  }

 private:
  FakeClock& clock_;
  std::shared_ptr<DeviceStatus> status_;
  std::vector<std::unique_ptr<FakeDevice>> devices_;
  bool stopped_ = false;
};

}  // namespace velmora::testing
