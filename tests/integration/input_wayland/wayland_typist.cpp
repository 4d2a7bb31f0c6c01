// Sends keyboard records through the system keyboard the way the executor does, for a
// recorder running in the same Wayland session. The scenario is the first argument.
#include <chrono>
#include <optional>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "actions/combo_keys.h"
#include "actions/keyboard.h"
#include "stroke_cases.h"
#include "text/unicode.h"

namespace {

using velmora::Keyboard;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void type(Keyboard& keyboard, std::u16string_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size()) {
      c = 0x10000 + ((static_cast<char32_t>(units[i]) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    const Keyboard::Stroke stroke = keyboard.press_character(c);
    if (c <= 0xFFFF) pause(20);
    keyboard.release(stroke);
  }
}

void key(Keyboard& keyboard, std::string_view name, bool down) {
  const std::optional<velmora::ComboKey> key = velmora::resolve_combo_key(name);
  if (down) keyboard.press_key(*key);
  else keyboard.release_key(*key);
}

void named(Keyboard& keyboard, std::string_view name, bool down) { key(keyboard, name, down); }

void character(Keyboard& keyboard, char c, bool down) { key(keyboard, std::string_view(&c, 1), down); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wayland_typist many|modifiers|commands\n");
    return 2;
  }
  const std::string scenario = argv[1];
  auto keyboard = velmora::make_system_keyboard(
      [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
  if (scenario == "many") {
    // More distinct characters than there are key codes: bindings are replaced on the way.
    std::u16string text;
    for (char16_t c = 0x4E00; c < 0x4E00 + 320; ++c) text += c;
    text += u"\n";
    type(*keyboard, text);
  } else if (scenario == "modifiers") {
    // A shortcut held while text is typed does not turn the text into shortcuts, and a
    // modifier released is released for the keys after it.
    named(*keyboard, "CONTROL", true);
    type(*keyboard, u"d");
    character(*keyboard, 'E', true);
    character(*keyboard, 'E', false);
    named(*keyboard, "CONTROL", false);
    character(*keyboard, 'F', true);
    character(*keyboard, 'F', false);
    named(*keyboard, "SHIFT", true);
    character(*keyboard, 'G', true);
    character(*keyboard, 'G', false);
    named(*keyboard, "SHIFT", false);
    type(*keyboard, u"h\n");
  } else if (scenario == "strokes") {
    // The typing plan's table, each case followed by a "|"; what a terminal should read is
    // written to the standard output.
    std::string expected;
    for (const velmora::testing::StrokeCase& c : velmora::testing::stroke_cases()) {
      velmora::testing::run_strokes(*keyboard, c.steps);
      keyboard->release(keyboard->press_character(U'|'));
      expected += c.wayland_typed + "|";
    }
    std::cout << expected << std::flush;
  } else if (scenario == "commands") {
    // One keyboard for a whole session, as the program has: each line of the standard input
    // is "text TEXT" (typed, then "typed" is written back) or "hold MILLISECONDS" (Control+C
    // held that long, as the pad holds it, then "held").
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.rfind("text ", 0) == 0) {
        type(*keyboard, velmora::text::to_utf16(line.substr(5)));
        std::cout << "typed" << std::endl;
      } else if (line.rfind("hold ", 0) == 0) {
        named(*keyboard, "CONTROL", true);
        character(*keyboard, 'C', true);
        pause(std::stoi(line.substr(5)));
        named(*keyboard, "CONTROL", false);
        character(*keyboard, 'C', false);
        std::cout << "held" << std::endl;
      }
    }
  } else {
    std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 2;
  }
  // Let the compositor take everything before the keyboard goes.
  pause(200);
  return 0;
}
