#include "actions/combo_keys.h"

#include "text/unicode.h"

namespace velmora {
namespace {

// The LEFT_ and RIGHT_ names press the generic key, as the device's users expect one
// modifier regardless of side; every Windows-key name presses the left Windows key.
// X keysyms are written as numbers so that no X header reaches portable code.
constexpr ComboKeyRow kRows[] = {
    {{"CONTROL", "LEFT_CONTROL", "RIGHT_CONTROL"}, {0x11, 0xffe3}},  // VK_CONTROL, XK_Control_L
    {{"SHIFT", "LEFT_SHIFT", "RIGHT_SHIFT"}, {0x10, 0xffe1}},        // VK_SHIFT, XK_Shift_L
    {{"ALT", "LEFT_ALT", "RIGHT_ALT"}, {0x12, 0xffe9}},              // VK_MENU, XK_Alt_L
    {{"WIN", "META", "LEFT_GUI", "RIGHT_GUI"}, {0x5B, 0xffeb}},      // VK_LWIN, XK_Super_L
    {{"ENTER", "RETURN"}, {0x0D, 0xff0d}},                           // VK_RETURN, XK_Return
    {{"ESCAPE"}, {0x1B, 0xff1b}},                                    // VK_ESCAPE, XK_Escape
    {{"TAB"}, {0x09, 0xff09}},                                       // VK_TAB, XK_Tab
    {{"SPACE"}, {0x20, 0x0020}},                                     // VK_SPACE, XK_space
    {{"BACKSPACE"}, {0x08, 0xff08}},                                 // VK_BACK, XK_BackSpace
    {{"DELETE"}, {0x2E, 0xffff}},                                    // VK_DELETE, XK_Delete
    {{"INSERT"}, {0x2D, 0xff63}},                                    // VK_INSERT, XK_Insert
    {{"HOME"}, {0x24, 0xff50}},                                      // VK_HOME, XK_Home
    {{"END"}, {0x23, 0xff57}},                                       // VK_END, XK_End
    {{"PAGEUP"}, {0x21, 0xff55}},                                    // VK_PRIOR, XK_Prior
    {{"PAGEDOWN"}, {0x22, 0xff56}},                                  // VK_NEXT, XK_Next
    {{"UP_ARROW", "ARROWUP"}, {0x26, 0xff52}},                       // VK_UP, XK_Up
    {{"DOWN_ARROW", "ARROWDOWN"}, {0x28, 0xff54}},                   // VK_DOWN, XK_Down
    {{"LEFT_ARROW", "ARROWLEFT"}, {0x25, 0xff51}},                   // VK_LEFT, XK_Left
    {{"RIGHT_ARROW", "ARROWRIGHT"}, {0x27, 0xff53}},                 // VK_RIGHT, XK_Right
    {{"F1"}, {0x70, 0xffbe}},                                        // VK_F1, XK_F1
    {{"F2"}, {0x71, 0xffbf}},                                        // VK_F2, XK_F2
    {{"F3"}, {0x72, 0xffc0}},                                        // VK_F3, XK_F3
    {{"F4"}, {0x73, 0xffc1}},                                        // VK_F4, XK_F4
    {{"F5"}, {0x74, 0xffc2}},                                        // VK_F5, XK_F5
    {{"F6"}, {0x75, 0xffc3}},                                        // VK_F6, XK_F6
    {{"F7"}, {0x76, 0xffc4}},                                        // VK_F7, XK_F7
    {{"F8"}, {0x77, 0xffc5}},                                        // VK_F8, XK_F8
    {{"F9"}, {0x78, 0xffc6}},                                        // VK_F9, XK_F9
    {{"F10"}, {0x79, 0xffc7}},                                       // VK_F10, XK_F10
    {{"F11"}, {0x7A, 0xffc8}},                                       // VK_F11, XK_F11
    {{"F12"}, {0x7B, 0xffc9}},                                       // VK_F12, XK_F12
};

}  // namespace

std::span<const ComboKeyRow> combo_key_table() { return kRows; }

std::optional<ComboKey> resolve_combo_key(std::string_view name) {
  const std::string upper = text::to_upper(name);
  if (upper.empty()) return std::nullopt;
  for (const ComboKeyRow& row : kRows) {
    for (std::string_view candidate : row.names) {
      if (!candidate.empty() && candidate == upper) {
        return ComboKey{ComboKey::Kind::kNamed, row.code, 0};
      }
    }
  }
  // One byte of UTF-8 is exactly one ASCII character; a longer single character such as
  // "é" stays unresolved.
  if (upper.size() == 1 && static_cast<unsigned char>(upper[0]) < 0x80) {
    return ComboKey{ComboKey::Kind::kCharacter, {}, upper[0]};
  }
  return std::nullopt;
}

}  // namespace velmora
