// A Wine COM port whose device is a pseudo-terminal; tests/windows/serial_pad.py plays the
// pad on the other side, makes the port a USB device node of the pad's vendor and names it
// in VELMORA_TEST_PORT. Without it the tests skip.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "device/serial_listener.h"
#include "device/serial_ports_factory.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Wine's serial emulation lacks three things a Windows driver does: exclusive opening of a
// COM device, a read that ends at the first byte under MAXDWORD/MAXDWORD/constant time-outs,
// and a failing read once the device is gone. Those checks skip under Wine, with the reason.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("VELMORA_TEST_PORT");
    if (name == nullptr) GTEST_SKIP() << "no pseudo-terminal pad (run by serial_pad.py)";
    name_ = name;
  }

  // Reads until a full line arrives; the line without its LF, or nothing on a failure or
  // after `patience` of silence.
  static std::optional<std::string> read_line(SerialPort& port, std::string& pending) {
    for (int i = 0; i < 50; ++i) {
      if (auto lf = pending.find('\n'); lf != std::string::npos) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        return line;
      }
      char buffer[64];
      const ReadResult r = port.read_some(buffer, sizeof buffer);
      if (r.kind == ReadResult::Kind::kData) pending.append(buffer, r.bytes);
      else if (r.kind != ReadResult::Kind::kTimeout) return std::nullopt;
    }
    return std::nullopt;
  }

  std::string name_;
};

TEST_F(SerialPty, SecondOpenIsRefusedWhileTheFirstHoldsThePort) {
  auto ports = make_serial_ports();
  OpenResult first = ports->open(name_, 100ms);
  ASSERT_NE(first.port, nullptr) << first.error;
  if (under_wine()) GTEST_SKIP() << "Wine opens a COM device twice";
  OpenResult second = ports->open(name_, 100ms);
  EXPECT_EQ(second.port, nullptr);
  EXPECT_FALSE(second.error.empty());
}

// The pad's port is listed as Windows lists it: by SetupAPI, with the USB vendor taken from
// the device's instance identifier (under Wine, from the device node serial_pad.py writes).
TEST_F(SerialPty, ListingHasThePadsPortWithItsVendor) {
  auto ports = make_serial_ports();
  const auto listed = ports->list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_FALSE(listed->empty()) << "no port listed";
  const auto pad = std::find_if(listed->begin(), listed->end(), [&](const PortInfo& p) { return p.name == name_; });
  ASSERT_NE(pad, listed->end()) << name_ << " is not listed";
  ASSERT_TRUE(pad->usb_vendor_id.has_value()) << name_ << " is listed without a USB vendor";
  EXPECT_NE(std::find(kMacropadVendorIds.begin(), kMacropadVendorIds.end(), *pad->usb_vendor_id),
            kMacropadVendorIds.end())
      << std::hex << *pad->usb_vendor_id;
}

TEST_F(SerialPty, HandshakeLinesAndTimeout) {
  auto ports = make_serial_ports();
  OpenResult opened = ports->open(name_, 500ms);
  ASSERT_NE(opened.port, nullptr) << opened.error;
  SerialPort& port = *opened.port;
  // A pseudo-terminal has no modem lines; only a failure of the call itself is shown.
  if (auto error = port.raise_dtr()) std::printf("raise_dtr: %s\n", error->c_str());
  ASSERT_EQ(port.discard_buffers(), std::nullopt);

  std::string pending;
  ASSERT_EQ(port.write_all("PING\n"), std::nullopt);
  EXPECT_EQ(read_line(port, pending), "PONG");

  ASSERT_EQ(port.write_all("SEND\n"), std::nullopt);
  EXPECT_EQ(read_line(port, pending), "LAYER:3");
  EXPECT_EQ(read_line(port, pending), "EXECUTE:3:4:DOWN");
  EXPECT_EQ(read_line(port, pending), "EXECUTE:3:4:UP");

  // Silence: the read waits for about the time-out, then reports it.
  char buffer[16];
  const ULONGLONG started = GetTickCount64();
  const ReadResult quiet = port.read_some(buffer, sizeof buffer);
  const ULONGLONG waited = GetTickCount64() - started;
  EXPECT_EQ(quiet.kind, ReadResult::Kind::kTimeout);
  EXPECT_GE(waited, 400u);
  EXPECT_LT(waited, 3000u);
}

// A byte that arrives during a read (the pad answers after 100 ms) ends it at once rather
// than at the time-out.
TEST_F(SerialPty, AByteDuringAReadEndsIt) {
  if (under_wine()) GTEST_SKIP() << "Wine ends such a read at its time-out, not at the first byte";
  auto ports = make_serial_ports();
  OpenResult opened = ports->open(name_, 500ms);
  ASSERT_NE(opened.port, nullptr) << opened.error;
  ASSERT_EQ(opened.port->write_all("LATE\n"), std::nullopt);
  char buffer[16];
  const ULONGLONG asked = GetTickCount64();
  const ReadResult late = opened.port->read_some(buffer, sizeof buffer);
  EXPECT_EQ(late.kind, ReadResult::Kind::kData);
  EXPECT_LT(GetTickCount64() - asked, 450u);
}

// Last in this file, so last of the suite: it ends the pseudo-terminal. The pad goes away and the read fails
// instead of timing out for ever.
TEST_F(SerialPty, TheReadFailsOnceThePadIsGone) {
  if (under_wine()) GTEST_SKIP() << "Wine answers reads of a pseudo-terminal that went away with time-outs";
  auto ports = make_serial_ports();
  OpenResult opened = ports->open(name_, 500ms);
  ASSERT_NE(opened.port, nullptr) << opened.error;
  ASSERT_EQ(opened.port->write_all("HANGUP\n"), std::nullopt);
  char buffer[16];
  ReadResult last;
  for (int i = 0; i < 25; ++i) {
    last = opened.port->read_some(buffer, sizeof buffer);
    if (last.kind == ReadResult::Kind::kFailure) break;
  }
  EXPECT_EQ(last.kind, ReadResult::Kind::kFailure);
  EXPECT_NE(last.error.find("(os error "), std::string::npos) << last.error;
}

TEST(SerialNames, OnlyBareDeviceNamesAreOpened) {
  auto ports = make_serial_ports();
  for (const char* name : {"", "C:\\windows\\win.ini", "..\\COM1", "COM1:"}) {
    OpenResult r = ports->open(name, 10ms);
    EXPECT_EQ(r.port, nullptr) << name;
    EXPECT_FALSE(r.error.empty()) << name;
  }
}

}  // namespace
}  // namespace velmora
