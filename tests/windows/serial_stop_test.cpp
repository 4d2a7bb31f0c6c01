// The stop of the device link's waits: Quit must not wait out a pause between scans or a read
// of a silent pad. Each wait below would otherwise last far longer than the test may run.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "device/serial_ports_factory.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

void stop_soon(SerialPorts& ports) {
  std::thread([&ports] {
    Sleep(200);
    ports.stop_waits();
  }).detach();
}

TEST(SerialStop, StopEndsAPauseAtOnceAndEveryLaterOne) {
  for (bool until_arrival : {false, true}) {
    SCOPED_TRACE(until_arrival ? "watching for arrivals" : "plain pause");
    auto ports = make_serial_ports();
    stop_soon(*ports);
    EXPECT_EQ(ports->pause(std::chrono::minutes(10), until_arrival), SerialPorts::PauseEnd::kStopped);
    EXPECT_EQ(ports->pause(std::chrono::minutes(10), until_arrival), SerialPorts::PauseEnd::kStopped);
    Sleep(300);  // the stopping thread is done with the ports
  }
}

// Needs the pad of serial_pad.py, which runs the SerialPty group.
TEST(SerialPtyStop, StopEndsAReadOfASilentPad) {
  const char* name = std::getenv("VELMORA_TEST_PORT");
  if (name == nullptr) GTEST_SKIP() << "no pseudo-terminal pad (run by serial_pad.py)";
  auto ports = make_serial_ports();
  // A read time-out of ten minutes: only the stop can end these reads in time.
  OpenResult opened = ports->open(name, std::chrono::minutes(10));
  ASSERT_NE(opened.port, nullptr) << opened.error;
  char buffer[16];
  stop_soon(*ports);
  EXPECT_EQ(opened.port->read_some(buffer, sizeof buffer).kind, ReadResult::Kind::kTimeout);
  EXPECT_EQ(opened.port->read_some(buffer, sizeof buffer).kind, ReadResult::Kind::kTimeout);
  Sleep(300);
}

}  // namespace
}  // namespace velmora
