#include "device/serial_listener.h"

#include <algorithm>
#include <cerrno>

#include "appdata/app_data.h"
#include "device/line_protocol.h"
#include "device/serial_line_reader.h"
#include "text/decimal.h"

namespace velmora {

namespace {

// Device names such as ttyACM10 carry their number at the end; the "COM" rule would read
// every one of them as 0 and leave ttyACM10 behind ttyACM2.
std::uint32_t trailing_number(std::string_view name) {
  std::size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  std::uint64_t value = 0;
  for (char c : name.substr(start)) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

bool is_permission_denied(const std::string& open_error) {
  return open_error.starts_with(os_error_message(EACCES));
}

}  // namespace

std::uint32_t port_order_number(std::string_view name) {
  if (!name.starts_with("COM")) return trailing_number(name);
  while (name.starts_with("COM")) name.remove_prefix(3);
  return text::parse_decimal_u32(name).value_or(0);
}

std::vector<std::string> candidate_ports(const std::vector<PortInfo>& ports) {
  std::vector<std::string> names;
  for (const PortInfo& port : ports) {
    if (!port.usb_vendor_id) continue;
    if (std::find(kMacropadVendorIds.begin(), kMacropadVendorIds.end(), *port.usb_vendor_id) ==
        kMacropadVendorIds.end()) {
      continue;
    }
    names.push_back(port.name);
  }
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return port_order_number(a) > port_order_number(b);
  });
  return names;
}

SerialListener::SerialListener(SerialPorts& ports, Clock& clock, std::shared_ptr<DeviceStatus> status,
                               std::function<void(const DeviceEvent&)> on_event,
                               std::function<void()> on_connection_end)
    : ports_(ports),
      clock_(clock),
      status_(std::move(status)),
      on_event_(std::move(on_event)),
      on_connection_end_(std::move(on_connection_end)) {}

void SerialListener::run(std::stop_token stop, std::function<void()> banner_written) {
  debug_log("\n=== SERIAL LISTENER STARTED ===");
  if (banner_written) banner_written();
  while (!stop.stop_requested()) run_cycle(stop);
}

void SerialListener::run_cycle(std::stop_token stop) {
  // The stop ends a wait on the port at once; the token alone is seen only between waits.
  std::stop_callback end_waits(stop, [this] { ports_.stop_waits(); });
  set_device_status(false);
  const std::vector<std::string> candidates =
      candidate_ports(ports_.list().value_or(std::vector<PortInfo>{}));
  for (const std::string& name : candidates) {
    if (stop.stop_requested()) return;
    if (std::optional<std::string> read_after_answer = probe(name, stop)) {
      arrival_scan_ = false;
      listen(name, *read_after_answer, stop);
      return;
    }
  }
  if (stop.stop_requested()) return;
  // A port appearing ends the pause early; the 3 s scan stays for machines that cannot tell.
  arrival_scan_ = ports_.pause(kNoDevicePause, true) == SerialPorts::PauseEnd::kArrival;
}

bool SerialListener::connection_lost() { return listening_ != nullptr && listening_->hung_up(); }

std::optional<std::string> SerialListener::probe(const std::string& name, const std::stop_token& stop) {
  OpenResult opened = ports_.open(name, kProbeReadTimeout);
  if (!opened.port) {
    // Other open failures stay silent (a port held by another program is simply skipped),
    // but a pad the user may not open needs a hint, once per port, not every scan.
    // Right after a port appears, udev may not have given the user access yet; the change of
    // its rights wakes the next scan.
    if (is_permission_denied(opened.error) && !arrival_scan_ && reported_denied_.insert(name).second) {
      debug_log("Cannot open " + name + ": " + os_error_description(EACCES) +
                "; this user has no access to the port");
    }
    return std::nullopt;
  }
  SerialPort& port = *opened.port;
  port.raise_dtr();
  port.discard_buffers();
  if (port.write_all(kHandshake)) return std::nullopt;
  port.flush();

  const Clock::time_point deadline = clock_.now() + kHandshakeWindow;
  SerialLineReader reader(port);
  while (clock_.now() < deadline && !stop.stop_requested()) {
    const LineRead read = reader.read_line();
    switch (read.kind) {
      case LineRead::Kind::kTimeout:
      case LineRead::Kind::kIncomplete:
        break;
      case LineRead::Kind::kFailure:
        return std::nullopt;
      case LineRead::Kind::kEnd:
        ports_.pause(kEndOfStreamPause, false);
        break;
      case LineRead::Kind::kLine:
        // A pad that starts reporting right behind its answer can have its next lines
        // arrive in the same read; closing the port would lose them for good.
        if (is_handshake_answer(read.line)) return reader.take_complete_lines();
        break;
    }
  }
  return std::nullopt;
}

void SerialListener::listen(const std::string& name, std::string_view read_after_answer,
                            const std::stop_token& stop) {
  OpenResult opened = ports_.open(name, kListenReadTimeout);
  if (!opened.port) {
    debug_log("Failed to open " + name + ": " + opened.error);
    set_device_status(false);
    ports_.pause(kReconnectPause, false);
    return;
  }
  std::unique_ptr<SerialPort> port = std::move(opened.port);
  port->raise_dtr();
  set_device_status(true);
  debug_log("Listening on " + name);

  {
    listening_ = port.get();
    SerialLineReader reader(*port, read_after_answer);
    while (!stop.stop_requested()) {
      LineRead read = reader.read_line();
      if (read.kind == LineRead::Kind::kFailure) {
        debug_log("Serial disconnected: " + read.error);
        break;
      }
      // Time-outs, partial lines and an empty end of stream: read again at once.
      if (read.kind != LineRead::Kind::kLine) continue;
      // A PONG while listening changes nothing.
      if (std::optional<DeviceEvent> event = classify_line(read.line)) {
        if (!std::holds_alternative<Pong>(*event)) on_event_(*event);
      }
    }
  }
  listening_ = nullptr;
  port.reset();
  set_device_status(false);
  if (on_connection_end_) on_connection_end_();
  // Stopping is no failure: there is nothing to wait for before the next attempt.
  if (stop.stop_requested()) return;
  ports_.pause(kReconnectPause, false);
}

}  // namespace velmora
