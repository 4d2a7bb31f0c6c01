// Plug-in to listening: the time from a pad's port node appearing to the listener listening
// on it, with the real SerialListener and Linux serial backend, a pseudo-terminal as the pad
// and a fixture sysfs tree. Each plug-in falls at a random moment of the pause between
// scans. The same rounds run twice in one go: with the arrival wake-up, and with the 3 s
// scan alone (pauses that do not watch for arrivals), which is how the pad was found before.
//
//   plugin_latency [--rounds N]
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "device/serial_listener.h"
#include "device/serial_ports_factory.h"
#include "paced_ports.h"
#include "pty_pad.h"
#include "temp_dir.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

using Pad = testing::AnsweringPad;

void add_usb_tty(const fs::path& sys, const std::string& name) {
  const fs::path usb_device = sys / "devices" / "pci0000:00" / "usb1" / "1-1";
  const fs::path tty = usb_device / "1-1:1.0" / "tty" / name;
  fs::create_directories(tty);
  testing::write_file(usb_device / "idVendor", "2e8a\n");
  fs::create_directory_symlink("../../../1-1:1.0", tty / "device");
  fs::create_directories(sys / "class" / "tty");
  fs::create_directory_symlink(fs::relative(tty, sys / "class" / "tty"), sys / "class" / "tty" / name);
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = steady::now() + limit;
  while (steady::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(500us);
  }
  return condition();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Milliseconds from each plug-in to listening.
std::vector<double> run_rounds(int rounds, bool watch, std::mt19937& random) {
  testing::TempDir dir;
  testing::ScopedEnv appdata("APPDATA", dir.path().string());
  const fs::path sys = dir.path() / "sys";
  const fs::path dev = dir.path() / "dev";
  add_usb_tty(sys, "ttyACM0");
  fs::create_directories(dev);

  auto real = make_serial_ports(sys, dev);
  // Without the arrival wake-up, a pause lasts its whole length.
  testing::PacedPorts ports(*real, [watch](std::chrono::milliseconds duration, bool until_arrival) {
    return std::pair{duration, until_arrival && watch};
  });
  auto status = std::make_shared<DeviceStatus>();
  SerialListener listener(ports, system_clock(), status, [](const DeviceEvent&) {});
  std::jthread running([&listener](std::stop_token stop) { listener.run(stop); });

  std::vector<double> latencies;
  std::uniform_int_distribution<int> offset_ms(0, 2900);
  for (int round = 0; round < rounds; ++round) {
    // Past the first scan without a pad (or the reconnect pause after an unplug), then a
    // random moment of the 3 s pause between scans.
    std::this_thread::sleep_for(std::chrono::milliseconds(2700 + offset_ms(random)));
    auto pad = std::make_unique<Pad>();
    const fs::path temp = dev / ".ttyACM0.new";
    fs::create_symlink(pad->slave_path(), temp);
    const auto plugged = steady::now();
    fs::rename(temp, dev / "ttyACM0");
    if (!wait_for([&] { return status->get(); }, 30s)) {
      std::fprintf(stderr, "round %d: the pad was not found\n", round);
      std::exit(1);
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(steady::now() - plugged).count());
    fs::remove(dev / "ttyACM0");
    pad.reset();  // unplugged
    if (!wait_for([&] { return !status->get(); }, 30s)) std::exit(1);
  }
  running.request_stop();
  return latencies;
}

void print(const char* name, const std::vector<double>& ms) {
  std::printf("%-28s p50 %7.1f ms   p99 %7.1f ms   max %7.1f ms   (%zu plug-ins)\n", name, percentile(ms, 0.5),
              percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
  else if (argc != 1) {
    std::fprintf(stderr, "usage: plugin_latency [--rounds N]\n");
    return 2;
  }
  std::mt19937 random(20261216);
  const std::vector<double> woken = run_rounds(rounds, true, random);
  const std::vector<double> scanned = run_rounds(rounds, false, random);
  std::printf("Plug-in to \"Listening on\" (target: p99 <= 200 ms)\n");
  print("arrival wake-up", woken);
  print("3 s scan alone (before)", scanned);
  return percentile(woken, 0.99) <= 200.0 ? 0 : 1;
}
