// Reliability soak of the device link: the real SerialListener and the real Linux serial
// backend against pseudo-terminals that play the macropad behind a fixture sysfs tree.
// A pad thread sends a long mix of valid, malformed, overlong and CR LF lines over many
// sessions, each ending in an unplug (the master closed, a new pty linked in its place) or
// a line that is not valid UTF-8. Each session's first valid line goes out in the same
// write as the handshake answer, as from a pad that reports at once. The program reports
// descriptors, resident memory, events and reconnects, and exits with 1 when descriptors
// grew or a valid line was lost, doubled or reordered.
//
//   soak_device_link [--lines N] [--cycles N] [--pause-scale X] [--time-limit SECONDS]
//
// --cycles is the number of unplug/replug cycles; a further quarter of that number of
// sessions (at least one) ends with an invalid UTF-8 line. --pause-scale shortens the
// listener's reconnect and rediscovery pauses (2.5 s and 3 s) so that a hundred cycles fit
// in a minute; 1 runs them at full length. Nothing else about the listener changes.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "device/serial_listener.h"
#include "device/serial_line_reader.h"
#include "device/serial_ports_factory.h"
#include "paced_ports.h"
#include "pty_pad.h"
#include "temp_dir.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

struct Options {
  long lines = 100'000;
  int cycles = 100;
  double pause_scale = 0.1;
  int time_limit_s = 300;
};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    char* end = nullptr;
    if (arg == "--lines") options.lines = std::strtol(value.c_str(), &end, 10);
    else if (arg == "--cycles") options.cycles = static_cast<int>(std::strtol(value.c_str(), &end, 10));
    else if (arg == "--pause-scale") options.pause_scale = std::strtod(value.c_str(), &end);
    else if (arg == "--time-limit") options.time_limit_s = static_cast<int>(std::strtol(value.c_str(), &end, 10));
    else return false;
    if (end == value.c_str() || *end != '\0') return false;
  }
  return options.lines > 0 && options.cycles >= 0 && options.pause_scale > 0 && options.time_limit_s > 0;
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count - 1;  // the listing's own descriptor
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

struct Sample {
  int descriptors;
  long rss_kib;
};
Sample sample() { return Sample{open_descriptors(), resident_kib()}; }

// What reached the event callback. Every valid line carries its position among the valid
// lines (the key field of a key line, position mod 9 for a layer line), so a lost, doubled
// or reordered line shows up at the next event.
struct Received {
  std::atomic<long> events{0};
  std::atomic<long> layer_events{0};
  std::atomic<long> key_events{0};
  std::atomic<long> out_of_order{0};
  long next_index = 0;  // listener thread only

  void on_event(const DeviceEvent& event) {
    if (const auto* layer = std::get_if<LayerChange>(&event)) {
      if (layer->index != static_cast<std::uint32_t>(next_index % 9)) ++out_of_order;
      ++next_index;
      ++layer_events;
    } else if (const auto* key = std::get_if<KeyEvent>(&event)) {
      long index = -1;
      std::from_chars(key->key.data(), key->key.data() + key->key.size(), index);
      if (index != next_index) ++out_of_order;
      next_index = index + 1;
      ++key_events;
    }
    ++events;
  }
};

// Closing the master is unplugging the pad.
using Pty = testing::PtyMaster;

// The lines of one session. Valid lines are numbered across the whole soak.
class LineMaker {
 public:
  explicit LineMaker(long& next_valid) : next_valid_(next_valid) {}

  struct Line {
    std::string bytes;
    bool valid;  // yields exactly one event
  };

  Line next() {
    const int roll = static_cast<int>(random_() % 1000);
    const std::string end = (random_() % 3 == 0) ? "\r\n" : "\n";
    if (roll < 450) return {key_line() + end, true};
    if (roll < 600) return {layer_line() + end, true};
    if (roll < 700) return {ignored_protocol_line() + end, false};
    if (roll < 995) return {garbage() + end, false};
    if (roll < 998) {
      // Over the reader's limit: dropped whole up to its line feed, so its index must never
      // arrive as an event.
      return {"EXECUTE:0:999999999:DOWN" + std::string(kMaxLineBytes + 4000, ' ') + end, false};
    }
    // Just under the limit, padded with trailing white space that normalisation removes.
    std::string line = key_line();
    line.append(kMaxLineBytes - line.size() - end.size(), roll % 2 ? ' ' : '\t');
    return {line + end, true};
  }

  // A pad that reports at once: the probe reads this line together with the answer.
  std::string line_behind_answer() { return key_line() + "\n"; }

  static std::string invalid_utf8_line() { return "LAYER:1 \xC3\x28 \xFF\xFE\n"; }

 private:
  std::string key_line() {
    const long index = next_valid_++;
    return "EXECUTE:" + std::to_string(index % 9) + ":" + std::to_string(index) +
           (random_() % 2 ? ":DOWN" : ":UP");
  }
  std::string layer_line() {
    const std::string digit = std::to_string(next_valid_++ % 9);
    switch (random_() % 4) {
      case 0: return " LAYER:" + digit;
      case 1: return "LAYER:+" + digit;
      case 2: return "LAYER:000" + digit + "\t";
      default: return "LAYER:" + digit;
    }
  }
  std::string ignored_protocol_line() {
    static const char* const kLines[] = {"LAYER:9", "LAYER:-1", "LAYER: 3", "LAYER:", "LAYER:+",
                                         "LAYER:4294967296", "layer:3", "EXECUTE:0:4",
                                         "EXECUTE:0:4:DOWN:1", "EXECUTE", "PONG", "", "   \t"};
    return kLines[random_() % std::size(kLines)];
  }
  // Well-formed UTF-8 that is no protocol line: printable and control bytes (NUL included),
  // and characters of two, three and four bytes.
  std::string garbage() {
    static const char* const kWide[] = {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x8E\xB9", "\xE2\x80\xA8",
                                        "\xC2\x85"};
    std::string text = "#";
    const int length = static_cast<int>(random_() % 200);
    for (int i = 0; i < length; ++i) {
      const unsigned pick = random_() % 10;
      if (pick == 0) text += kWide[random_() % std::size(kWide)];
      else if (pick == 1) text += static_cast<char>(random_() % 32 == 10 ? 0 : random_() % 32);
      else text += static_cast<char>(32 + random_() % 95);
    }
    return text;
  }

  long& next_valid_;
  std::mt19937 random_{20240611};
};

// sysfs as Linux lays it out for a USB CDC device: the tty's `device` link leads to the USB
// interface, and the USB device with idVendor is its parent.
void add_usb_tty(const fs::path& sys, const std::string& name) {
  const fs::path usb_device = sys / "devices" / "pci0000:00" / "usb1" / "1-1";
  const fs::path tty = usb_device / "1-1:1.0" / "tty" / name;
  fs::create_directories(tty);
  testing::write_file(usb_device / "idVendor", "2e8a\n");
  fs::create_directory_symlink("../../../1-1:1.0", tty / "device");
  fs::create_directories(sys / "class" / "tty");
  fs::create_directory_symlink(fs::relative(tty, sys / "class" / "tty"), sys / "class" / "tty" / name);
}

// Points the device node at a pty in one step, as udev would for a replugged pad.
void link_node(const fs::path& dev, const Pty& pty) {
  const fs::path temp = dev / ".ttyACM0.new";
  fs::remove(temp);
  fs::create_symlink(pty.slave_path(), temp);
  fs::rename(temp, dev / "ttyACM0");
}

bool wait_until(const std::function<bool()>& condition, steady::time_point deadline) {
  while (!condition()) {
    if (steady::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

long count_of(const std::string& text, const std::string& what) {
  long n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

struct Totals {
  long lines_sent = 0;
  long bytes_sent = 0;
  long valid_sent = 0;
  long lost = 0;
  long extra = 0;
  long unplugs = 0;
  long invalid_lines = 0;
  std::string failure;  // why the soak stopped early
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--lines N] [--cycles N] [--pause-scale X] [--time-limit SECONDS]\n", argv[0]);
    return 2;
  }
  const auto started = steady::now();
  const auto hard_deadline = started + std::chrono::seconds(options.time_limit_s);
  auto deadline_in = [&](std::chrono::seconds s) { return std::min(steady::now() + s, hard_deadline); };

  const Sample at_start = sample();

  testing::TempDir dir;
  ::setenv("APPDATA", dir.path().c_str(), 1);
  const fs::path sys = dir.path() / "sys";
  const fs::path dev = dir.path() / "dev";
  add_usb_tty(sys, "ttyACM0");
  fs::create_directories(dev);

  const int invalid_sessions = std::max(1, options.cycles / 4);
  const int sessions = options.cycles + invalid_sessions + 1;
  const long lines_per_session = std::max(1L, options.lines / sessions);

  auto pty = std::make_unique<Pty>();
  link_node(dev, *pty);

  // A listener that does not stop in time is left running: what it uses lives for the rest of
  // the process.
  // The ports hold descriptors of their own for as long as they live (the stop event, the
  // device folder's watch); they are no leak.
  const int before_ports = open_descriptors();
  // Shortened pauses: they only pace reconnection, and full-length ones would make a hundred
  // cycles take five minutes of waiting.
  const double scale = options.pause_scale;
  auto* ports = new testing::PacedPorts(*make_serial_ports(sys, dev).release(),
                                        [scale](std::chrono::milliseconds duration, bool until_arrival) {
                                          return std::pair{std::chrono::milliseconds(static_cast<long>(duration.count() * scale)),
                                                           until_arrival};
                                        });
  const int ports_own = open_descriptors() - before_ports;
  auto status = std::make_shared<DeviceStatus>();
  auto* received = new Received;
  auto* listener = new SerialListener(*ports, system_clock(), status,
                                      [received](const DeviceEvent& e) { received->on_event(e); });

  // How each session but the last ends: every fifth with an invalid line, the rest with an
  // unplug, and invalid lines moved to the end when there are too few fifths.
  std::vector<bool> ends_invalid(static_cast<std::size_t>(sessions - 1), false);
  int placed = 0;
  for (std::size_t i = 4; i < ends_invalid.size() && placed < invalid_sessions; i += 5, ++placed) ends_invalid[i] = true;
  for (std::size_t i = ends_invalid.size(); i-- > 0 && placed < invalid_sessions;) {
    if (!ends_invalid[i]) ends_invalid[i] = true, ++placed;
  }

  Totals totals;
  Sample after_warm_up{}, at_end{};
  long next_valid = 0;
  LineMaker maker(next_valid);

  std::thread pad([&] {
    for (int session = 0; session < sessions; ++session) {
      const bool last = session == sessions - 1;
      const long events_before = received->events;
      const long valid_before = next_valid;
      const std::string first = maker.line_behind_answer();
      ++totals.lines_sent;
      totals.bytes_sent += static_cast<long>(first.size());
      if (!pty->answer_ping(first, deadline_in(30s))) {
        totals.failure = "no handshake in session " + std::to_string(session);
        return;
      }
      if (!wait_until([&] { return status->get(); }, deadline_in(30s))) {
        totals.failure = "no connection in session " + std::to_string(session);
        return;
      }
      const long lines = last ? options.lines - totals.lines_sent : lines_per_session;
      std::string batch;
      for (long i = 0; i < lines; ++i) {
        const LineMaker::Line line = maker.next();
        batch += line.bytes;
        ++totals.lines_sent;
        totals.bytes_sent += static_cast<long>(line.bytes.size());
        if (batch.size() >= 16 * 1024 || i + 1 == lines) {
          if (!pty->write_all(batch, deadline_in(30s))) {
            totals.failure = "the pad could not write in session " + std::to_string(session);
            return;
          }
          batch.clear();
        }
      }
      const long valid = next_valid - valid_before;
      totals.valid_sent += valid;
      // Every valid line must arrive before the session ends; an unplug would otherwise
      // throw away lines still in flight, as a real unplug does.
      wait_until([&] { return received->events - events_before >= valid; }, deadline_in(30s));
      std::this_thread::sleep_for(20ms);  // room for any surplus event to show
      const long got = received->events - events_before;
      if (got < valid) totals.lost += valid - got;
      if (got > valid) totals.extra += got - valid;

      if (session == 1) after_warm_up = sample();
      if (last) {
        at_end = sample();
        break;
      }
      if (ends_invalid[static_cast<std::size_t>(session)]) {
        ++totals.invalid_lines;
        ++totals.lines_sent;
        if (!pty->write_all(LineMaker::invalid_utf8_line(), deadline_in(30s))) {
          totals.failure = "the pad could not write in session " + std::to_string(session);
          return;
        }
        wait_until([&] { return !status->get(); }, deadline_in(30s));
      } else {
        ++totals.unplugs;
        pty.reset();
        pty = std::make_unique<Pty>();
        link_node(dev, *pty);
      }
      if (steady::now() >= hard_deadline) {
        totals.failure = "time limit reached after session " + std::to_string(session);
        return;
      }
    }
  });

  std::stop_source stop;
  auto* stopped = new std::atomic<bool>(false);
  std::thread([listener, stopped, token = stop.get_token()] {
    listener->run(token);
    *stopped = true;
  }).detach();
  pad.join();

  // Stop the listener with no pad left, and measure a process that holds no port.
  pty.reset();
  ::unlink((dev / "ttyACM0").c_str());
  stop.request_stop();
  const bool stopped_in_time = wait_until([&] { return stopped->load(); }, steady::now() + 30s);
  const Sample after_stop = sample();
  const double seconds = std::chrono::duration<double>(steady::now() - started).count();

  const std::string log = testing::read_file(dir.path() / "Velmora Sync" / "macropad_debug.txt");
  const long listening = count_of(log, "Listening on ttyACM0\n");
  const long unplug_lines = count_of(log, "Serial disconnected: Input/output error (os error 5)\n");
  const long utf8_lines = count_of(log, "Serial disconnected: stream did not contain valid UTF-8\n");

  std::printf("device link soak: %ld lines (%.1f MiB) in %d sessions, pauses scaled by %g\n", totals.lines_sent,
              totals.bytes_sent / 1048576.0, sessions, options.pause_scale);
  std::printf("  unplug/replug cycles      %ld\n", totals.unplugs);
  std::printf("  invalid UTF-8 lines       %ld\n", totals.invalid_lines);
  std::printf("  events expected           %ld\n", totals.valid_sent);
  std::printf("  events received           %ld (layer %ld, key %ld)\n", received->events.load(),
              received->layer_events.load(), received->key_events.load());
  std::printf("  lost / extra / reordered  %ld / %ld / %ld\n", totals.lost, totals.extra, received->out_of_order.load());
  std::printf("  reconnects                %ld (log: %ld unplugs, %ld invalid UTF-8)\n", listening - 1, unplug_lines,
              utf8_lines);
  std::printf("  descriptors               start %d, after warm-up %d, end %d, after stop %d (%d the ports' own)\n",
              at_start.descriptors, after_warm_up.descriptors, at_end.descriptors, after_stop.descriptors, ports_own);
  std::printf("  VmRSS KiB                 start %ld, after warm-up %ld, end %ld, after stop %ld\n", at_start.rss_kib,
              after_warm_up.rss_kib, at_end.rss_kib, after_stop.rss_kib);
  std::printf("  time                      %.1f s\n", seconds);

  std::string verdict;
  if (!totals.failure.empty()) verdict += " " + totals.failure + ";";
  if (!stopped_in_time) verdict += " the listener did not stop;";
  if (totals.lost || totals.extra || received->out_of_order) verdict += " events lost, doubled or reordered;";
  if (at_end.descriptors > after_warm_up.descriptors || after_stop.descriptors > at_start.descriptors + ports_own) {
    verdict += " open descriptors grew;";
  }
  if (listening - 1 != totals.unplugs + totals.invalid_lines) verdict += " reconnects do not match the sessions;";
  std::printf("%s%s\n", verdict.empty() ? "PASS" : "FAIL:", verdict.c_str());
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove_all(dir.path(), ignored);
  // A listener that did not stop may still be running; leave without unwinding.
  std::_Exit(verdict.empty() ? 0 : 1);
}
