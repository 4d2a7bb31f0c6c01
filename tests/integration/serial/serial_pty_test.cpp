// The Linux serial backend and the real listener against pseudo-terminals that play the
// macropad, found through a fixture sysfs tree.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "actions/action_executor.h"
#include "common/clock.h"
#include "fake_clock.h"
#include "recording_keyboard.h"
#include "device/serial_listener.h"
#include "device/serial_ports_factory.h"
#include "pty_pad.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for a condition with a generous deadline; the machine may be busy.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Answers every PING with PONG and sends what the test asks; unplug() closes the master.
class FakePad : public testing::AnsweringPad {
 public:
  void send(const std::string& bytes) { ASSERT_TRUE(AnsweringPad::send(bytes)); }
};

// sysfs as Linux lays it out for a USB CDC device: the tty's `device` link leads to the USB
// interface, and the USB device with idVendor is its parent.
void add_usb_tty(const fs::path& sys, const std::string& name, const std::string& vendor_text) {
  const fs::path usb_device = sys / "devices" / "pci0000:00" / ("usb-" + name) / "1-1";
  const fs::path interface = usb_device / "1-1:1.0";
  const fs::path tty = interface / "tty" / name;
  fs::create_directories(tty);
  testing::write_file(usb_device / "idVendor", vendor_text);
  testing::write_file(usb_device / "idProduct", "000a\n");
  fs::create_directory_symlink("../../../1-1:1.0", tty / "device");
  fs::create_directories(sys / "class" / "tty");
  fs::create_directory_symlink(fs::relative(tty, sys / "class" / "tty"), sys / "class" / "tty" / name);
}

class SerialFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    add_usb_tty(sys_, "ttyFAKE0", "2e8a\n");
    add_usb_tty(sys_, "ttyUSB3", "0403\n");
    // A virtual console: no device link at all.
    fs::create_directories(sys_ / "devices" / "virtual" / "tty" / "tty1");
    fs::create_directory_symlink("../../devices/virtual/tty/tty1", sys_ / "class" / "tty" / "tty1");
    // An on-board UART: a device link, but no USB device above it.
    const fs::path uart = sys_ / "devices" / "platform" / "serial8250" / "tty" / "ttyS0";
    fs::create_directories(uart);
    fs::create_directory_symlink("../../../serial8250", uart / "device");
    fs::create_directory_symlink(fs::relative(uart, sys_ / "class" / "tty"), sys_ / "class" / "tty" / "ttyS0");
    fs::create_directories(dev_);
  }

  // Points the device node at a pseudo-terminal, replacing the old link in one step.
  void plug(const FakePad& pad) {
    const fs::path temp = dev_ / ".ttyFAKE0.new";
    fs::remove(temp);
    fs::create_symlink(pad.slave_path(), temp);
    fs::rename(temp, dev_ / "ttyFAKE0");
  }

  testing::TempDir dir_;
  fs::path sys_ = dir_.path() / "sys";
  fs::path dev_ = dir_.path() / "dev";
};

TEST_F(SerialFixture, ListsTtysWithTheVendorOfTheirUsbDevice) {
  auto ports = make_serial_ports(sys_, dev_);
  const auto listed = ports->list();
  ASSERT_TRUE(listed.has_value());
  std::vector<std::pair<std::string, std::optional<std::uint16_t>>> found;
  for (const PortInfo& p : *listed) found.emplace_back(p.name, p.usb_vendor_id);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::optional<std::uint16_t>>>{
                       {"tty1", std::nullopt}, {"ttyFAKE0", 0x2E8A}, {"ttyS0", std::nullopt}, {"ttyUSB3", 0x0403}}));

  EXPECT_FALSE(make_serial_ports(dir_.path() / "nowhere", dev_)->list().has_value());
}

TEST_F(SerialFixture, OpenFailureIsTheSystemMessageAlone) {
  auto ports = make_serial_ports(sys_, dev_);
  for (const std::string name : {"ttyFAKE0", "../ttyFAKE0", ""}) {
    SCOPED_TRACE(name);
    const OpenResult opened = ports->open(name, 50ms);
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_EQ(opened.error, "No such file or directory");
  }
}

TEST_F(SerialFixture, PortReadsDataTimesOutAndFailsOnHangUp) {
  auto pad = std::make_unique<FakePad>();
  plug(*pad);
  auto ports = make_serial_ports(sys_, dev_);
  OpenResult opened = ports->open("ttyFAKE0", 50ms);
  ASSERT_NE(opened.port, nullptr) << opened.error;
  SerialPort& port = *opened.port;
  EXPECT_EQ(port.raise_dtr(), std::nullopt);
  EXPECT_EQ(port.discard_buffers(), std::nullopt);

  char buffer[64];
  EXPECT_EQ(port.read_some(buffer, sizeof buffer).kind, ReadResult::Kind::kTimeout);

  ASSERT_EQ(port.write_all("PING\n"), std::nullopt);
  EXPECT_EQ(port.flush(), std::nullopt);
  std::string got;
  ASSERT_TRUE(eventually([&] {
    const ReadResult r = port.read_some(buffer, sizeof buffer);
    if (r.kind == ReadResult::Kind::kData) got.append(buffer, r.bytes);
    return got == "PONG\n";
  })) << got;

  pad->unplug();
  // Every read after the hang-up fails at once: never data of zero bytes, never a time-out.
  for (int i = 0; i < 3; ++i) {
    const ReadResult r = port.read_some(buffer, sizeof buffer);
    EXPECT_EQ(r.kind, ReadResult::Kind::kFailure);
    EXPECT_EQ(r.error, "Input/output error (os error 5)");
  }
}

// A descriptor of the pad's port that the test holds, as another program would.
class OtherOpener {
 public:
  explicit OtherOpener(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("open " + path);
  }
  ~OtherOpener() { ::close(fd_); }
  int fd() const { return fd_; }
  bool exclusive_flag() const {
    int set = 0;
    if (::ioctl(fd_, TIOCGEXCL, &set) != 0) throw std::runtime_error("TIOCGEXCL");
    return set != 0;
  }

 private:
  int fd_;
};

TEST_F(SerialFixture, PortLockedByAnotherProgramIsNotOpenedNorProbed) {
  auto pad = std::make_unique<FakePad>();
  plug(*pad);
  OtherOpener terminal(pad->slave_path());
  ASSERT_EQ(::flock(terminal.fd(), LOCK_EX | LOCK_NB), 0);
  auto ports = make_serial_ports(sys_, dev_);

  const OpenResult opened = ports->open("ttyFAKE0", 50ms);
  EXPECT_EQ(opened.port, nullptr);
  EXPECT_EQ(opened.error, "Resource temporarily unavailable");

  testing::ScopedEnv appdata("APPDATA", dir_.path().string());
  auto status = std::make_shared<DeviceStatus>();
  {
    SerialListener listener(*ports, system_clock(), status, [](const DeviceEvent&) {});
    std::jthread running([&listener](std::stop_token stop) { listener.run_cycle(stop); });
    std::this_thread::sleep_for(300ms);  // a PING sent anyway would have been answered by now
  }
  EXPECT_EQ(pad->pings(), 0);
  EXPECT_FALSE(status->get());
  ports = make_serial_ports(sys_, dev_);  // the stop above ended this one's waits for good

  // Once the other program lets go, the port is ours again.
  ASSERT_EQ(::flock(terminal.fd(), LOCK_UN), 0);
  EXPECT_NE(ports->open("ttyFAKE0", 50ms).port, nullptr);
}

TEST_F(SerialFixture, ClosingThePortClearsItsExclusiveFlag) {
  auto pad = std::make_unique<FakePad>();
  plug(*pad);
  // With the flag left behind, any later open of the port fails with EBUSY (for everyone
  // but root) for as long as this other descriptor stays open.
  OtherOpener other(pad->slave_path());
  auto ports = make_serial_ports(sys_, dev_);
  {
    OpenResult opened = ports->open("ttyFAKE0", 50ms);
    ASSERT_NE(opened.port, nullptr) << opened.error;
    EXPECT_TRUE(other.exclusive_flag());
  }
  EXPECT_FALSE(other.exclusive_flag());
}

// A stop from another thread ends a listening read and a pause at once; the stop stays, so
// a wait begun after it returns at once too. Without it each wait would last far longer than
// the test's own time limit.
TEST_F(SerialFixture, StopEndsTheReadAndThePauseUnderWay) {
  auto pad = std::make_unique<FakePad>();
  plug(*pad);
  auto ports = make_serial_ports(sys_, dev_);
  OpenResult opened = ports->open("ttyFAKE0", kNoReadTimeout);
  ASSERT_NE(opened.port, nullptr) << opened.error;
  char buffer[64];
  {
    std::jthread stopper([&] {
      std::this_thread::sleep_for(200ms);
      ports->stop_waits();
    });
    EXPECT_EQ(opened.port->read_some(buffer, sizeof buffer).kind, ReadResult::Kind::kTimeout);
  }
  EXPECT_EQ(opened.port->read_some(buffer, sizeof buffer).kind, ReadResult::Kind::kTimeout);

  auto other = make_serial_ports(sys_, dev_);
  {
    std::jthread stopper([&] {
      std::this_thread::sleep_for(200ms);
      other->stop_waits();
    });
    EXPECT_EQ(other->pause(std::chrono::minutes(10), true), SerialPorts::PauseEnd::kStopped);
  }
  EXPECT_EQ(other->pause(std::chrono::minutes(10), false), SerialPorts::PauseEnd::kStopped);
}

// A listening read has no time-out: it ends with data or with the hang-up, and a pause
// inside a line does not matter.
TEST_F(SerialFixture, ReadWithoutTimeOutWaitsForDataOrTheHangUp) {
  auto pad = std::make_unique<FakePad>();
  plug(*pad);
  auto ports = make_serial_ports(sys_, dev_);
  OpenResult opened = ports->open("ttyFAKE0", kNoReadTimeout);
  ASSERT_NE(opened.port, nullptr) << opened.error;
  SerialPort& port = *opened.port;
  EXPECT_FALSE(port.hung_up());
  char buffer[64];
  {
    std::jthread sender([&] {
      std::this_thread::sleep_for(300ms);
      pad->send("LAYER:1\n");
    });
    const ReadResult r = port.read_some(buffer, sizeof buffer);
    ASSERT_EQ(r.kind, ReadResult::Kind::kData);
    EXPECT_EQ(std::string(buffer, r.bytes), "LAYER:1\n");
  }
  {
    std::jthread unplugger([&] {
      std::this_thread::sleep_for(300ms);
      pad->unplug();
    });
    const ReadResult r = port.read_some(buffer, sizeof buffer);
    EXPECT_EQ(r.kind, ReadResult::Kind::kFailure);
  }
  EXPECT_TRUE(port.hung_up());
}

// A pad plugged in ends the pause between scans; other nodes of the device folder do not.
TEST_F(SerialFixture, PortAppearingEndsAPauseThatWatchesForIt) {
  auto ports = make_serial_ports(sys_, dev_);
  testing::write_file(dev_ / "null0", "");
  EXPECT_EQ(ports->pause(300ms, true), SerialPorts::PauseEnd::kElapsed);

  auto pad = std::make_unique<FakePad>();
  {
    std::jthread plugger([&] {
      std::this_thread::sleep_for(200ms);
      plug(*pad);
    });
    EXPECT_EQ(ports->pause(std::chrono::minutes(10), true), SerialPorts::PauseEnd::kArrival);
  }
  // A listing takes in what came before it: the next pause waits its whole time again.
  ASSERT_TRUE(ports->list().has_value());
  plug(*pad);
  ASSERT_TRUE(ports->list().has_value());
  EXPECT_EQ(ports->pause(300ms, true), SerialPorts::PauseEnd::kElapsed);
  // Pauses that do not watch for arrivals (after a failure) always last their time.
  plug(*pad);
  EXPECT_EQ(ports->pause(300ms, false), SerialPorts::PauseEnd::kElapsed);
}

struct Recorded {
  std::mutex mutex;
  std::vector<DeviceEvent> events;
  std::vector<DeviceEvent> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

TEST_F(SerialFixture, ListenerFindsThePadFollowsItsLinesAndComesBackAfterAnUnplug) {
  testing::ScopedEnv appdata("APPDATA", dir_.path().string());
  const fs::path log = dir_.path() / "Velmora Sync" / "macropad_debug.txt";
  auto pad = std::make_unique<FakePad>();
  plug(*pad);

  auto ports = make_serial_ports(sys_, dev_);
  auto status = std::make_shared<DeviceStatus>();
  auto recorded = std::make_unique<Recorded>();
  SerialListener listener(*ports, system_clock(), status, [&recorded](const DeviceEvent& e) {
    std::lock_guard lock(recorded->mutex);
    recorded->events.push_back(e);
  });
  // Declared last, so the listener is stopped and joined before anything it uses goes away.
  std::jthread running([&listener](std::stop_token stop) { listener.run(stop); });

  ASSERT_TRUE(eventually([&] { return status->get(); }));
  EXPECT_GE(pad->pings(), 1);
  pad->send("LAYER:3\n");
  pad->send("PONG\r\nEXECUTE:0:4:DOWN\r\n");
  pad->send("EXECUTE:0:4:UP\n");
  const std::vector<DeviceEvent> first = {LayerChange{3}, KeyEvent{"0", "4", "DOWN", true},
                                          KeyEvent{"0", "4", "UP", false}};
  ASSERT_TRUE(eventually([&] { return recorded->snapshot().size() >= first.size(); }));
  EXPECT_EQ(recorded->snapshot(), first);

  pad->unplug();
  ASSERT_TRUE(eventually([&] { return !status->get(); }));
  ASSERT_TRUE(eventually([&] {
    return testing::read_file(log).find("Serial disconnected: Input/output error (os error 5)\n") !=
           std::string::npos;
  })) << testing::read_file(log);

  auto replugged = std::make_unique<FakePad>();
  plug(*replugged);
  ASSERT_TRUE(eventually([&] { return status->get(); }));
  replugged->send("LAYER:7\n");
  ASSERT_TRUE(eventually([&] { return recorded->snapshot().size() > first.size(); }));
  EXPECT_EQ(recorded->snapshot().back(), DeviceEvent(LayerChange{7}));

  replugged->unplug();
  const std::string whole_log =
      "\n=== SERIAL LISTENER STARTED ===\n"
      "Listening on ttyFAKE0\n"
      "Serial disconnected: Input/output error (os error 5)\n"
      "Listening on ttyFAKE0\n"
      "Serial disconnected: Input/output error (os error 5)\n";
  ASSERT_TRUE(eventually([&] { return testing::read_file(log) == whole_log; })) << testing::read_file(log);
  running.request_stop();
  running.join();
  EXPECT_FALSE(status->get());
  EXPECT_EQ(testing::read_file(log), whole_log);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Unplugs the pad from inside the typing, right after the chosen character went down, so the
// test knows exactly where the unplug fell.
class UnpluggingKeyboard : public testing::RecordingKeyboard {
 public:
  UnpluggingKeyboard(Clock& clock, std::function<void()> unplug, int after)
      : RecordingKeyboard(clock), unplug_(std::move(unplug)), after_(after) {}
  int text_downs() {
    int n = 0;
    for (const std::string& line : text_lines()) n += line.starts_with("text down");
    return n;
  }
  // The typed text's records alone, without the release of the held Control.
  std::vector<std::string> text_lines() {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      if (line.starts_with("text ")) out.push_back(line);
    }
    return out;
  }

 protected:
  void emit(const InputRecord& record) override {
    RecordingKeyboard::emit(record);
    if (record.flags == InputRecord::kUnicode && ++downs_ == after_) unplug_();
  }

 private:
  std::function<void()> unplug_;
  int after_;
  int downs_ = 0;
};

TEST_F(SerialFixture, UnplugDuringALongPrintStopsTypingWithinOneCharacter) {
  testing::ScopedEnv appdata("APPDATA", dir_.path().string());
  const fs::path log = dir_.path() / "Velmora Sync" / "macropad_debug.txt";
  auto pad = std::make_unique<FakePad>();
  plug(*pad);
  auto ports = make_serial_ports(sys_, dev_);
  auto status = std::make_shared<DeviceStatus>();
  UnpluggingKeyboard keyboard(system_clock(), [&pad] { pad->unplug(); }, 5);
  auto starter = make_system_process_starter();
  AppHandleSlot slot;
  SerialListener* listening = nullptr;
  ActionExecutor executor(slot, keyboard, system_clock(), *starter,
                          [&listening] { return listening != nullptr && listening->connection_lost(); });
  // Key 1 holds Control down; key 0 types a text of a minute.
  SerialListener listener(
      *ports, system_clock(), status,
      [&executor](const DeviceEvent& e) {
        const auto& key = std::get<KeyEvent>(e);
        if (key.key == "1") (void)executor.execute(PressKeys{{"LEFT_CONTROL"}}, key.is_down);
        if (key.key == "0") (void)executor.execute(TypeText{std::string(3000, 'x')}, key.is_down);
      },
      [&keyboard] { keyboard.release_all(); });
  listening = &listener;
  std::jthread running([&listener](std::stop_token stop) { listener.run(stop); });

  ASSERT_TRUE(eventually([&] { return status->get(); }));
  pad->send("EXECUTE:0:1:DOWN\nEXECUTE:0:0:DOWN\n");
  ASSERT_TRUE(eventually([&] {
    return testing::read_file(log).find("Serial disconnected: ") != std::string::npos;
  })) << testing::read_file(log);
  // The listener logs the end of the connection first, then lets go of the keys.
  ASSERT_TRUE(eventually([&] { return !status->get() && keyboard.release_all_calls() >= 1; }));

  // The character under way when the pad went is finished (down and up), no other starts.
  EXPECT_EQ(keyboard.text_downs(), 5);
  EXPECT_EQ(keyboard.text_lines().back(), "text up U+0078");
  EXPECT_GE(keyboard.release_all_calls(), 1);
  EXPECT_TRUE(keyboard.held().empty());
  EXPECT_FALSE(status->get());
}

}  // namespace
}  // namespace velmora
