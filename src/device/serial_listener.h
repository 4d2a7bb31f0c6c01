#pragma once
// The background link to the macropad: finds it among the serial ports, proves it with the
// handshake, listens to it, and hands every layer and key event on. Runs until it is asked
// to stop, which the program does at Quit.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
// The Windows toolchain's <stop_token> uses std::thread without including it.
#include <thread>
#include <stop_token>
#include <vector>

#include "common/clock.h"
#include "device/device_event.h"
#include "device/device_status.h"
#include "device/serial_port.h"

namespace velmora {

inline constexpr std::array<std::uint16_t, 2> kMacropadVendorIds = {0x2E8A, 0x239A};

inline constexpr std::chrono::milliseconds kProbeReadTimeout{300};
// Listening reads wait for data as long as it takes: a stop of the ports' waits ends them, and
// the line reader keeps a partial line whatever the pause inside it, so a time-out would only
// wake the thread for nothing.
inline constexpr std::chrono::milliseconds kListenReadTimeout = kNoReadTimeout;
inline constexpr std::chrono::milliseconds kHandshakeWindow{900};
inline constexpr std::chrono::milliseconds kNoDevicePause{3000};
inline constexpr std::chrono::milliseconds kReconnectPause{2500};
inline constexpr std::chrono::milliseconds kEndOfStreamPause{40};

// The number a port name is ordered by. A name beginning with "COM": the rest after every
// leading "COM", read as an unsigned 32-bit decimal with an optional leading "+". Any other
// name (ttyACM10): the decimal digits at its end. 0 when there is no such number.
std::uint32_t port_order_number(std::string_view name);

// The names of the ports with a macropad vendor ID, highest number first (ties keep the
// listing order).
std::vector<std::string> candidate_ports(const std::vector<PortInfo>& ports);

class SerialListener {
 public:
  // on_connection_end runs each time a listening connection ends, whatever ended it, before
  // the pause that follows: keys the pad held down must not outlive the pad.
  SerialListener(SerialPorts& ports, Clock& clock, std::shared_ptr<DeviceStatus> status,
                 std::function<void(const DeviceEvent&)> on_event,
                 std::function<void()> on_connection_end = {});
  SerialListener(const SerialListener&) = delete;
  SerialListener& operator=(const SerialListener&) = delete;

  // Logs the start banner, then runs cycles until a stop is requested. A stop ends the pause
  // or the read under way at once; an event being dispatched is finished first.
  // `banner_written` runs right after the banner: lines of the start that wait for it.
  void run(std::stop_token stop = {}, std::function<void()> banner_written = {});

  // One cycle: discovery, probing, then listening until the connection fails or a stop is
  // requested, and the pause that follows a failure. Always ends with the status false.
  void run_cycle(std::stop_token stop = {});

  // While an event is dispatched: true when the pad of the connection it came from has gone,
  // so that a long action can end early. False at any other time.
  bool connection_lost();

 private:
  // When the candidate answers: the complete lines it sent behind its answer that the probe
  // had already read.
  std::optional<std::string> probe(const std::string& name, const std::stop_token& stop);
  void listen(const std::string& name, std::string_view read_after_answer, const std::stop_token& stop);
  void set_device_status(bool connected) { status_->set(connected); }

  SerialPorts& ports_;
  Clock& clock_;
  std::shared_ptr<DeviceStatus> status_;
  std::function<void(const DeviceEvent&)> on_event_;
  std::set<std::string> reported_denied_;  // ports whose lack of permission was logged
  std::function<void()> on_connection_end_;
  // The scan right after a port appeared: its access rights may not be set up yet.
  bool arrival_scan_ = false;
  SerialPort* listening_ = nullptr;
};

}  // namespace velmora
