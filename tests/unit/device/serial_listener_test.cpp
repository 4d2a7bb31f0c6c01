/*
 * Drives the listener through whole connection cycles against scripted devices and compares the
 * ports opened, the events, the log and the pauses with what is expected; the port ordering is
 * tested on its own. A pad that answers is opened twice, first for the handshake and then for
 * listening, so its sessions are scripted in pairs. The clock and the device status are shared
 * between the listener and the fake ports, which lets a read record the status of that moment.
 * Devices have to be added before the cycle that should find them. Time moves only through fake
 * reads and pauses, so the durations are exact.
 */
#include "device/serial_listener.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "device/serial_line_reader.h"
#include "fake_clock.h"
#include "fake_serial_device.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using testing::FakeClock;
using testing::FakeDevice;
using testing::FakePorts;
using testing::ms;
using testing::Session;

// A macropad that answers the probe at once and then plays `listening` on the reopened port.
FakeDevice macropad(std::string name, Session listening = {}, std::uint16_t vendor = 0x2E8A) {
  FakeDevice d;
  d.name = std::move(name);
  d.vendor_id = vendor;
  // Sessions are used up one per open: the idle one serves the probe, `listening` the reopened
  // port. A test that runs a second connection has to append another pair.
  d.sessions = {Session{}, std::move(listening)};
  return d;
}

// The failure is what lets run_cycle return from listening; without it the fake port would stay
// open for an hour of fake time. Both times count from the opening of the port, and bytes due at
// the very moment of the failure are still delivered first.
Session unplugged_after(std::vector<Session::Send> sends, ms at) {
  Session s;
  s.sends = std::move(sends);
  s.fail_at = at;
  return s;
}

// The member order matters: the directory must exist before its path goes into the environment,
// and the clock, the status and the ports before the listener that is built on them.
class SerialListenerTest : public ::testing::Test {
 protected:
  // Splits the log at line feeds. An empty line is kept as an empty string, while text after the
  // last line feed is left out.
  std::vector<std::string> log_lines() {
    const std::string text = testing::read_file(dir_.path() / "Velmora Sync" / "macropad_debug.txt");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
      lines.push_back(text.substr(start, lf - start));
    }
    return lines;
  }

  testing::TempDir dir_;
  testing::ScopedEnv appdata_{"APPDATA", dir_.path().string()};
  FakeClock clock_;
  // Held by both the fake ports and the listener, so a change made by the listener shows up in the
  // reads the ports record.
  std::shared_ptr<DeviceStatus> status_ = std::make_shared<DeviceStatus>();
  FakePorts ports_{clock_, status_};
  std::vector<DeviceEvent> events_;
  std::vector<bool> status_during_events_;
  // Notes the status beside each event, so both vectors have the same length and the same order.
  SerialListener listener_{ports_, clock_, status_, [this](const DeviceEvent& e) {
                             events_.push_back(e);
                             status_during_events_.push_back(status_->get());
                           }};
};

// A name without a usable number gives 0 rather than an error. That covers a minus sign, a letter
// behind the digits and a number above 32 bits: COM4294967295 still counts, COM4294967296 gives 0.
TEST(PortOrder, NumberAfterLeadingComPrefixesOrAtTheEndOfOtherNames) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"COM12", 12}, {"COM9", 9},       {"COM3", 3},          {"COMCOM5", 5},
      {"COM+7", 7},  {"COM007", 7},     {"COM", 0},           {"COM-1", 0},
      {"COM1a", 0},  {"ttyACM0", 0},    {"ttyACM7", 7},       {"COM4294967295", 4294967295u},
      {"COM4294967296", 0},             {"com5", 5},          {"COM ", 0}, {"12", 12},
      {"ttyACM10", 10}, {"ttyUSB007", 7}, {"ttyACM", 0},      {"tty1a", 0},
      {"ttyACM4294967296", 0},
  };
  for (const auto& [name, number] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(port_order_number(name), number);
  }
}

TEST(PortOrder, CandidatesAreMacropadVendorsHighestNumberFirst) {
  const std::vector<PortInfo> ports = {
      {"COM3", 0x2E8A},  {"COM11", 0x239A}, {"COM20", std::nullopt}, {"COM15", 0x1234},
      {"ttyACM1", 0x2E8A}, {"COM9", 0x2E8A},  {"ttyACM0", 0x239A},
  };
  // COM20 has no vendor and COM15 a foreign one, so both drop out although their numbers are the
  // highest. The rest sort by number whatever the prefix: 11, 9, 3, 1, 0.
  EXPECT_EQ(candidate_ports(ports),
            (std::vector<std::string>{"COM11", "COM9", "COM3", "ttyACM1", "ttyACM0"}));
  // As Linux lists them, by name: ttyACM10 sorts before ttyACM2 there and must still win.
  const std::vector<PortInfo> linux_ports = {
      {"ttyACM0", 0x2E8A}, {"ttyACM10", 0x2E8A}, {"ttyACM2", 0x239A}, {"ttyS4", std::nullopt}};
  EXPECT_EQ(candidate_ports(linux_ports), (std::vector<std::string>{"ttyACM10", "ttyACM2", "ttyACM0"}));
}

TEST_F(SerialListenerTest, PermissionDeniedIsLoggedOncePerPortOtherOpenFailuresNever) {
  for (const char* name : {"ttyACM1", "ttyACM2"}) {
    FakeDevice denied;
    denied.name = name;
    denied.vendor_id = 0x2E8A;
    // Each cycle tries a port once, so opens 0, 1 and 2 cover the three cycles below.
    denied.failing_opens = {0, 1, 2};
    denied.open_error = "Permission denied";
    ports_.add(std::move(denied));
  }
  FakeDevice busy;
  busy.name = "ttyACM0";
  busy.vendor_id = 0x2E8A;
  busy.failing_opens = {0, 1, 2};
  ports_.add(std::move(busy));

  for (int cycle = 0; cycle < 3; ++cycle) listener_.run_cycle();

  // The port is still tried in each cycle; only the log line is held back after the first refusal.
  EXPECT_EQ(ports_.device("ttyACM2").opens, 3);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "Cannot open ttyACM2: Permission denied (os error 13); this user has no access to the port",
                "Cannot open ttyACM1: Permission denied (os error 13); this user has no access to the port"}));
  EXPECT_FALSE(status_->get());
}

TEST_F(SerialListenerTest, ProbesTheHighestNumberedPortFirstAndListensOnIt) {
  ports_.add(macropad("COM3"));
  // Both times start at the reopening: the layer line comes after 10 ms and the unplug 90 ms
  // later, which ends the cycle.
  ports_.add(macropad("COM11", unplugged_after({{ms(10), "LAYER:2\n"}}, ms(100))));
  ports_.add(FakeDevice{.name = "COM20", .vendor_id = std::nullopt});
  ports_.add(FakeDevice{.name = "COM15", .vendor_id = 0x1234});

  listener_.run_cycle();

  // The two entries are the probe and the listening connection. COM3 would have answered too, but
  // is not opened once COM11 has.
  EXPECT_EQ(ports_.opened, (std::vector<std::string>{"COM11", "COM11"}));
  // A single PING shows that the handshake is not repeated on the reopened port.
  EXPECT_EQ(ports_.device("COM11").written, "PING\n");
  EXPECT_EQ(events_, (std::vector<DeviceEvent>{LayerChange{2}}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Listening on COM11",
                                                   "Serial disconnected: Input/output error (os error 5)"}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<ms>{ms(2500)}));
  EXPECT_FALSE(status_->get());
}

TEST_F(SerialListenerTest, AnswerMustArriveWithinTheHandshakeWindow) {
  struct Case {
    std::optional<ms> answer_delay;
    bool chosen;
  };
  // The probe reads end at 300, 600 and 900 ms. An answer after 899 ms falls into the third read,
  // one after 901 ms comes too late.
  const std::vector<Case> cases = {
      {ms(0), true}, {ms(899), true}, {ms(901), false}, {ms(1000), false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer_delay ? std::to_string(c.answer_delay->count()) + " ms" : "never");
    // A clock of its own for each row lets the elapsed time below be compared as a total from
    // zero.
    FakeClock clock;
    auto status = std::make_shared<DeviceStatus>();
    FakePorts ports(clock, status);
    // The listening connection fails at its first read, so a chosen pad does not hold up the test.
    FakeDevice& device = ports.add(macropad("COM4", unplugged_after({}, ms(0))));
    device.answer_delay = c.answer_delay;
    SerialListener listener(ports, clock, status, [](const DeviceEvent&) {});

    listener.run_cycle();

    // The second open happens only if the probe accepted the answer.
    EXPECT_EQ(device.opens, c.chosen ? 2 : 1);
    if (!c.chosen) {
      // Reads of 300 ms until the 900 ms window is over, then the 3 s pause.
      EXPECT_EQ(clock.elapsed(), ms(900 + 3000));
      EXPECT_EQ(clock.sleeps(), (std::vector<ms>{ms(3000)}));
    }
  }
}

TEST_F(SerialListenerTest, AnySilentCandidateIsGivenUpAndTheNextIsProbed) {
  FakeDevice& silent = ports_.add(macropad("COM9"));
  // Without a delay the fake device takes the PING but sends nothing back.
  silent.answer_delay.reset();
  ports_.add(macropad("COM2", unplugged_after({}, ms(0))));

  listener_.run_cycle();

  // COM9 is opened once and given up, and COM2 is probed and reopened within the same cycle.
  EXPECT_EQ(ports_.opened, (std::vector<std::string>{"COM9", "COM2", "COM2"}));
}

TEST_F(SerialListenerTest, LayerOrKeyLineProvesTheDeviceButIsNotDispatched) {
  const std::vector<std::string> answers = {"LAYER:4\r\n", "EXECUTE:0:1:DOWN\n", "noise\nPONG\n",
                                            "LAYER:77\n"};
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    events_.clear();
    // Each row opens its port twice, so the names run COM100, COM102 and so on. They must differ
    // because the fake ports look a device up by name and return the first match.
    FakeDevice& device = ports_.add(macropad("COM" + std::to_string(ports_.opened.size() + 100),
                                             unplugged_after({{ms(5), "LAYER:6\n"}}, ms(20))));
    device.answer = answer;

    listener_.run_cycle();

    EXPECT_EQ(device.opens, 2);
    // Only the line sent on the reopened port arrives. LAYER:4 and the key line were used up as
    // answers, and LAYER:77 proves the device although no such layer exists.
    EXPECT_EQ(events_, (std::vector<DeviceEvent>{LayerChange{6}}));
    device.vendor_id.reset();  // out of the next row's way
  }
}

// The probe reads what the pad sends behind its answer in the same read; the port is then
// closed, so those lines must be handed to the listening connection or they are gone.
TEST_F(SerialListenerTest, LinesReadBehindTheAnswerAreDispatchedOnceListening) {
  struct Case {
    std::string answer;
    std::vector<DeviceEvent> events;
  };
  const std::vector<Case> cases = {
      {"PONG\nLAYER:3\n", {LayerChange{3}, LayerChange{6}}},
      {"PONG\r\nEXECUTE:0:1:DOWN\r\nnoise\nLAYER:3\n",
       {KeyEvent{"0", "1", "DOWN", true}, LayerChange{3}, LayerChange{6}}},
      // The answering layer line itself still changes no layer.
      {"LAYER:4\nLAYER:3\n", {LayerChange{3}, LayerChange{6}}},
      // A line cut off by the probe's close is dropped, never joined to later bytes.
      {"PONG\nLAYER:3\nEXECUTE:0:", {LayerChange{3}, LayerChange{6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    events_.clear();
    status_during_events_.clear();
    // The first bytes on the reopened port would complete the cut-off "EXECUTE:0:" of the last row
    // to a key event. If the listener carried that fragment over, an extra event would appear.
    FakeDevice& device = ports_.add(macropad("COM" + std::to_string(ports_.opened.size() + 100),
                                             unplugged_after({{ms(5), "1:DOWN\nLAYER:6\n"}}, ms(20))));
    device.answer = c.answer;

    listener_.run_cycle();

    EXPECT_EQ(device.opens, 2);
    EXPECT_EQ(events_, c.events);
    // The lines handed over from the probe must also find the status already true, not just those
    // read afterwards.
    EXPECT_EQ(status_during_events_, std::vector<bool>(c.events.size(), true));
    device.vendor_id.reset();  // out of the next row's way
  }
}

TEST_F(SerialListenerTest, ProbeAnswerThatIsNotUtf8EndsThatProbe) {
  FakeDevice& broken = ports_.add(macropad("COM8"));
  // The byte FF occurs nowhere in valid UTF-8, so the line cannot be decoded at all.
  broken.answer = "P\xFFONG\n";
  ports_.add(macropad("COM1", unplugged_after({}, ms(0))));

  listener_.run_cycle();

  EXPECT_EQ(ports_.opened, (std::vector<std::string>{"COM8", "COM1", "COM1"}));
  EXPECT_LT(clock_.elapsed(), ms(2500 + 900));  // COM8 was dropped at once, not after the window
}

TEST_F(SerialListenerTest, ProbeWriteFailureSkipsTheCandidate) {
  // The port opens but the PING cannot be written, so COM8 is left after one open and without
  // waiting for an answer.
  ports_.add(macropad("COM8")).write_fails = true;
  ports_.add(macropad("COM1", unplugged_after({}, ms(0))));

  listener_.run_cycle();

  EXPECT_EQ(ports_.opened, (std::vector<std::string>{"COM8", "COM1", "COM1"}));
}

TEST_F(SerialListenerTest, EndOfStreamWhileProbingPausesFortyMilliseconds) {
  FakeDevice& device = ports_.add(macropad("COM5"));
  device.answer_delay.reset();
  // Set on the first session, so it applies to the probe. Such a read returns at once without
  // moving the fake clock, and only the pauses between reads bring the handshake window to its
  // end.
  device.sessions.front().end_at = ms(0);

  listener_.run_cycle();

  const std::vector<ms> sleeps = clock_.sleeps();
  ASSERT_FALSE(sleeps.empty());
  EXPECT_EQ(sleeps.back(), ms(3000));
  // 900 / 40 is 22 in whole numbers, which reaches 880 ms and is still inside the window. The 23rd
  // pause ends at 920 ms, and with the final 3 s pause there are 24.
  EXPECT_EQ(sleeps.size(), 900 / 40 + 1 + 1);  // pauses until the window is over, then 3 s
  for (std::size_t i = 0; i + 1 < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], ms(40));
}

TEST_F(SerialListenerTest, NoCandidateWaitsThreeSecondsAndLogsNothing) {
  ports_.add(FakeDevice{.name = "COM1", .vendor_id = 0x0403});
  listener_.run_cycle();
  // A failed listing is handled like a list without candidates: the same pause and no log line.
  ports_.list_fails = true;
  listener_.run_cycle();

  EXPECT_TRUE(ports_.opened.empty());
  EXPECT_EQ(clock_.sleeps(), (std::vector<ms>{ms(3000), ms(3000)}));
  EXPECT_TRUE(log_lines().empty());
  EXPECT_FALSE(status_->get());
}

TEST_F(SerialListenerTest, ReopenFailureIsLoggedAndWaitsTwoAndAHalfSeconds) {
  // Open 0 is the probe and succeeds; open 1 is the reopening and fails.
  ports_.add(macropad("COM7")).failing_opens = {1};

  listener_.run_cycle();

  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Failed to open COM7: Device or resource busy"}));
  // The pad had proved itself, so the shorter reconnect pause follows and not the one for a
  // missing device.
  EXPECT_EQ(clock_.sleeps(), (std::vector<ms>{ms(2500)}));
  EXPECT_FALSE(status_->get());
}

TEST_F(SerialListenerTest, ProbeOpenFailureIsSilent) {
  // Here the probe itself fails, which leaves no candidate and leads to the 3 s pause.
  ports_.add(macropad("COM7")).failing_opens = {0};
  listener_.run_cycle();
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(clock_.sleeps(), (std::vector<ms>{ms(3000)}));
}

TEST_F(SerialListenerTest, ReconnectsAfterTheConnectionFails) {
  FakeDevice& device = ports_.add(macropad("COM7", unplugged_after({{ms(1), "LAYER:1\n"}}, ms(60))));
  // The second cycle probes again before it listens, so it needs an idle session first. Without
  // this one its probe would use up the session that sends LAYER:2.
  device.sessions.push_back(Session{});
  device.sessions.push_back(unplugged_after({{ms(1), "LAYER:2\n"}}, ms(60)));

  listener_.run_cycle();
  listener_.run_cycle();

  EXPECT_EQ(events_, (std::vector<DeviceEvent>{LayerChange{1}, LayerChange{2}}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Listening on COM7",
                                                   "Serial disconnected: Input/output error (os error 5)",
                                                   "Listening on COM7",
                                                   "Serial disconnected: Input/output error (os error 5)"}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<ms>{ms(2500), ms(2500)}));
}

TEST_F(SerialListenerTest, StatusIsTrueExactlyWhileListening) {
  ports_.add(macropad("COM7", unplugged_after({{ms(1), "EXECUTE:0:4:DOWN\n"}}, ms(200))));

  listener_.run_cycle();

  const FakeDevice& device = ports_.device("COM7");
  ASSERT_FALSE(device.reads.empty());
  for (const auto& read : device.reads) {
    SCOPED_TRACE("read with time-out " + std::to_string(read.timeout.count()));
    // The time-out tells which connection a read belongs to. Comparing for equality checks both
    // directions: the status is false in each probe read and already true at the first listening
    // read.
    EXPECT_EQ(read.status, read.timeout == kListenReadTimeout);
    EXPECT_TRUE(read.timeout == kListenReadTimeout || read.timeout == kProbeReadTimeout);
  }
  EXPECT_EQ(status_during_events_, (std::vector<bool>{true}));
  EXPECT_FALSE(status_->get());
}

TEST_F(SerialListenerTest, DispatchesEventsInOrderAndIgnoresTheRest) {
  // PONG, the empty line, LAYER:9 and the garbage give no event, and none of them disturbs the
  // lines around it.
  ports_.add(macropad("COM7", unplugged_after({{ms(1), "EXECUTE:0:4:DOWN\r\nPONG\n\nLAYER:9\n"},
                                               {ms(2), "garbage\nEXECUTE:0:4:UP\n"},
                                               {ms(3), "LAYER:0\n"}},
                                              ms(10))));

  listener_.run_cycle();

  EXPECT_EQ(events_, (std::vector<DeviceEvent>{KeyEvent{"0", "4", "DOWN", true},
                                               KeyEvent{"0", "4", "UP", false}, LayerChange{0}}));
}

TEST_F(SerialListenerTest, LineSplitByAPauseIsKeptWhole) {
  // The halves come 390 ms apart and so in separate reads; the first has to be kept until its line
  // feed arrives.
  ports_.add(macropad("COM7", unplugged_after({{ms(10), "EXECUTE:0:"}, {ms(400), "4:DOWN\n"}}, ms(500))));

  listener_.run_cycle();

  EXPECT_EQ(events_, (std::vector<DeviceEvent>{KeyEvent{"0", "4", "DOWN", true}}));
}

TEST_F(SerialListenerTest, OverlongLineIsDroppedAndTheConnectionGoesOn) {
  const std::string prefix = "EXECUTE:0:1:";
  // The limit includes the line feed: 12 bytes of prefix, kMaxLineBytes - 13 letters and the line
  // feed make exactly kMaxLineBytes. The next line has one letter more and is one byte over.
  const std::string longest = prefix + std::string(kMaxLineBytes - prefix.size() - 1, 'U') + "\n";
  const std::string too_long = prefix + std::string(kMaxLineBytes - prefix.size(), 'U') + "\n";
  std::vector<Session::Send> sends = {{ms(1), "LAYER:1\n"}, {ms(2), longest}, {ms(3), too_long},
                                      {ms(4), "LAYER:2\n"}};
  // A device that never ends its line: megabytes without a line feed, then a good line.
  for (int i = 0; i < 64; ++i) sends.push_back({ms(5 + i), std::string(64 * 1024, 'x')});
  // The leading line feed ends the 4 MiB line. Without it LAYER:3 would be part of the dropped
  // text and give no event.
  sends.push_back({ms(100), "\nLAYER:3\n"});
  ports_.add(macropad("COM7", unplugged_after(std::move(sends), ms(200))));

  listener_.run_cycle();

  ASSERT_EQ(events_.size(), 4u);
  EXPECT_EQ(events_[0], DeviceEvent(LayerChange{1}));
  ASSERT_TRUE(std::holds_alternative<KeyEvent>(events_[1]));
  // Shows that the longest allowed line came through uncut: the direction still holds all its
  // letters.
  EXPECT_EQ(std::get<KeyEvent>(events_[1]).direction.size(), kMaxLineBytes - prefix.size() - 1);
  EXPECT_EQ(events_[2], DeviceEvent(LayerChange{2}));
  EXPECT_EQ(events_[3], DeviceEvent(LayerChange{3}));
  // The connection lasted until the scripted unplug at 200 ms, so neither overlong line ended it.
  EXPECT_EQ(log_lines().back(), "Serial disconnected: Input/output error (os error 5)");
}

TEST_F(SerialListenerTest, InvalidUtf8EndsTheConnection) {
  // C3 opens a two-byte sequence, but 28 is no continuation byte. All three lines come in one
  // send, so the good line before the bad one must be dispatched and the one behind it must not.
  ports_.add(macropad("COM7", unplugged_after({{ms(1), "LAYER:1\nLAYER:\xC3\x28\nLAYER:2\n"}}, ms(100))));

  listener_.run_cycle();

  EXPECT_EQ(events_, (std::vector<DeviceEvent>{LayerChange{1}}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Listening on COM7",
                                                   "Serial disconnected: stream did not contain valid UTF-8"}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<ms>{ms(2500)}));
  EXPECT_FALSE(status_->get());
}

TEST_F(SerialListenerTest, EveryEndOfAConnectionIsReportedOnceBeforeThePause) {
  struct Case {
    const char* name;
    Session session;
  } cases[] = {
      {"unplugged", unplugged_after({{ms(1), "EXECUTE:0:4:DOWN\n"}}, ms(50))},
      {"read failure", [] {
         Session s = unplugged_after({{ms(1), "EXECUTE:0:4:DOWN\n"}}, ms(50));
         s.fail_error = "Bad file descriptor (os error 9)";
         return s;
       }()},
      {"invalid UTF-8", unplugged_after({{ms(1), "EXECUTE:0:4:DOWN\nLAYER:\xC3\x28\n"}}, ms(500))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto status = std::make_shared<DeviceStatus>();
    FakePorts ports{clock, status};
    ports.add(macropad("COM7", c.session));
    // Both callbacks write to the same list, which makes their order visible and not just their
    // number.
    std::vector<std::string> order;
    // The last argument runs when a connection ends. It reads the status itself, to check that it
    // is already false by then.
    SerialListener listener(
        ports, clock, status, [&](const DeviceEvent&) { order.push_back("event"); },
        [&] { order.push_back(status->get() ? "end while connected" : "end"); });
    listener.run_cycle();
    // A single "end" means that the callback ran once, after the event and with the status
    // cleared.
    EXPECT_EQ(order, (std::vector<std::string>{"event", "end"}));
    EXPECT_EQ(clock.sleeps(), (std::vector<ms>{ms(2500)}));
  }
}

TEST_F(SerialListenerTest, NoConnectionNoEndReported) {
  int ends = 0;
  SerialListener listener(ports_, clock_, status_, [](const DeviceEvent&) {}, [&] { ++ends; });
  // The probe succeeds but the reopening fails, so there never was a connection whose end could be
  // reported.
  ports_.add(macropad("COM7")).failing_opens = {1};
  listener.run_cycle();
  EXPECT_EQ(ends, 0);
}

// A clock that ends the endless loop after a number of pauses.
class StoppingClock : public FakeClock {
 public:
  // Expects at least 1: the count is reduced before it is compared with 0, so starting at 0 would
  // not stop the loop.
  explicit StoppingClock(int pauses) : left_(pauses) {}
  void sleep_for(std::chrono::milliseconds d) override {
    // The pause is recorded before the exception, so the last one is in sleeps() too.
    FakeClock::sleep_for(d);
    if (--left_ == 0) throw std::runtime_error("stop");
  }

 private:
  int left_;
};

TEST_F(SerialListenerTest, StopWhileListeningEndsTheRunAtTheNextReadWithoutAPause) {
  Session listening;
  // The second line has a send of its own. It is still waiting in the fake port when the first
  // event asks for the stop.
  listening.sends = {{ms(10), "LAYER:2\n"}, {ms(20), "LAYER:3\n"}};
  FakePorts ports(clock_, status_);
  ports.add(macropad("COM3", listening));
  std::stop_source stop;
  std::vector<DeviceEvent> events;
  SerialListener listener(ports, clock_, status_, [&](const DeviceEvent& e) {
    events.push_back(e);
    stop.request_stop();
  });

  listener.run(stop.get_token());

  // LAYER:3 is missing because a stopped fake port answers each read with a time-out and hands out
  // nothing more.
  EXPECT_EQ(events, (std::vector<DeviceEvent>{LayerChange{2}}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"", "=== SERIAL LISTENER STARTED ===", "Listening on COM3"}));
  // The clock would have recorded a sleep if the run had gone through its reconnect pause.
  EXPECT_TRUE(clock_.sleeps().empty());
  EXPECT_FALSE(status_->get());
}

TEST_F(SerialListenerTest, StopDuringThePauseEndsTheRunAtOnce) {
  struct Case {
    const char* name;
    std::function<void(FakePorts&)> setup;
    ms pause;
  } cases[] = {
      {"no pad", [](FakePorts&) {}, kNoDevicePause},
      {"after an unplug", [](FakePorts& ports) { ports.add(macropad("COM7", unplugged_after({}, ms(5)))); },
       kReconnectPause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakePorts ports(clock, status_);
    c.setup(ports);
    std::stop_source stop;
    SerialListener listener(ports, clock, status_, [](const DeviceEvent&) {});
    // Quit, as the pause begins.
    ports.on_pause = [&] { stop.request_stop(); };
    listener.run(stop.get_token());
    ASSERT_FALSE(ports.pauses.empty());
    // The duration is recorded as asked for, so it tells which pause was cut short even though no
    // time passed.
    EXPECT_EQ(ports.pauses.back().duration, c.pause);
    EXPECT_EQ(ports.pauses.back().end, SerialPorts::PauseEnd::kStopped);
    EXPECT_TRUE(clock.sleeps().empty());
  }
}

// A pad plugged in during the pause between scans is found at that moment, not at the end of
// the 3 s; the pause after a failure still lasts its 2.5 s.
TEST_F(SerialListenerTest, PadPluggedInIsFoundWhenItAppears) {
  ports_.arrivals.push_back({ms(700), macropad("COM4", unplugged_after({{ms(1), "LAYER:5\n"}}, ms(10)))});
  listener_.run_cycle();  // nothing yet: pauses until the pad appears
  listener_.run_cycle();  // finds it, listens until it is unplugged, pauses 2.5 s

  // The first pause asked for 3 s but ended when the pad appeared at 700 ms. The second ran its
  // full length.
  EXPECT_EQ(clock_.sleeps(), (std::vector<ms>{ms(700), ms(2500)}));
  ASSERT_EQ(ports_.pauses.size(), 2u);
  EXPECT_EQ(ports_.pauses[0].end, SerialPorts::PauseEnd::kArrival);
  // After a failure the listener does not ask to be woken by an arrival, so a new pad cannot
  // shorten this pause.
  EXPECT_FALSE(ports_.pauses[1].until_arrival);
  EXPECT_EQ(events_, (std::vector<DeviceEvent>{LayerChange{5}}));
}

// Right after a port appears udev may not have given the user access yet: the scan of that
// moment logs no refusal, a later scan does.
TEST_F(SerialListenerTest, RefusedOpenRightAfterAnArrivalIsNotLoggedYet) {
  FakeDevice denied = macropad("ttyACM0");
  // The first cycle has no port to open, so open 0 falls into the second cycle and open 1 into the
  // third.
  denied.failing_opens = {0, 1};
  denied.open_error = "Permission denied";
  ports_.arrivals.push_back({ms(100), std::move(denied)});
  listener_.run_cycle();  // the pad appears
  listener_.run_cycle();  // refused, not logged
  EXPECT_TRUE(log_lines().empty());
  listener_.run_cycle();  // refused at a scan of its own: logged
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Cannot open ttyACM0: Permission denied (os error 13); this user has no access to the port"}));
}

TEST_F(SerialListenerTest, RunLogsTheBannerOnceThenCyclesEveryThreeSecondsWithoutADevice) {
  // The run is given no stop token here, so the exception at the third pause is what ends its
  // loop.
  StoppingClock clock(3);
  FakePorts ports(clock, status_);
  SerialListener listener(ports, clock, status_, [](const DeviceEvent&) {});

  EXPECT_THROW(listener.run(), std::runtime_error);

  // Compares the whole file: the banner appears once for three cycles, and the cycles themselves
  // add nothing.
  EXPECT_EQ(testing::read_file(dir_.path() / "Velmora Sync" / "macropad_debug.txt"),
            "\n=== SERIAL LISTENER STARTED ===\n");
  EXPECT_EQ(clock.sleeps(), (std::vector<ms>{ms(3000), ms(3000), ms(3000)}));
}

}  // namespace
}  // namespace velmora
