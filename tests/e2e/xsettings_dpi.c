// A desktop's settings manager reduced to one setting: it owns the XSETTINGS selection of
// screen 0 and publishes Xft/DPI, the font resolution through which GNOME (its
// text-scaling-factor), Xfce and KDE's X11 sessions hand their text scale to GTK programs.
// The resolution in dots per inch comes as the argument and then one per line on standard
// input, each replacing the last while programs run; it ends when standard input ends.
//
//     xsettings_dpi 144
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void put32(unsigned char* at, uint32_t value) { memcpy(at, &value, 4); }

static void publish(Display* display, Window owner, Atom settings, uint32_t serial, int dpi) {
  static const char kName[] = "Xft/DPI";
  const size_t name_length = sizeof kName - 1;
  const size_t padded = (name_length + 3) & ~(size_t)3;
  unsigned char data[64] = {0};
  // Byte order, the serial, one setting: an integer named Xft/DPI in 1024ths of a dot per inch.
  data[0] = ImageByteOrder(display) == LSBFirst ? LSBFirst : MSBFirst;
  put32(data + 4, serial);
  put32(data + 8, 1);
  unsigned char* setting = data + 12;
  setting[0] = 0;
  const uint16_t length = (uint16_t)name_length;
  memcpy(setting + 2, &length, 2);
  memcpy(setting + 4, kName, name_length);
  put32(setting + 4 + padded, serial);
  put32(setting + 8 + padded, (uint32_t)(dpi * 1024));
  const int size = (int)(12 + 12 + padded);
  XChangeProperty(display, owner, settings, settings, 8, PropModeReplace, data, size);
  XFlush(display);
}

int main(int argc, char** argv) {
  if (argc != 2 || atoi(argv[1]) <= 0) {
    fprintf(stderr, "usage: xsettings_dpi DPI\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xsettings_dpi: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
  const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  const Atom manager = XInternAtom(display, "MANAGER", False);
  const Window owner = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
  uint32_t serial = 0;
  publish(display, owner, settings, serial, atoi(argv[1]));
  XSetSelectionOwner(display, selection, owner, CurrentTime);
  if (XGetSelectionOwner(display, selection) != owner) {
    fprintf(stderr, "xsettings_dpi: another settings manager runs on this display\n");
    return 1;
  }
  // Programs already running learn of the new manager from this message.
  XClientMessageEvent message = {0};
  message.type = ClientMessage;
  message.window = root;
  message.message_type = manager;
  message.format = 32;
  message.data.l[0] = CurrentTime;
  message.data.l[1] = (long)selection;
  message.data.l[2] = (long)owner;
  XSendEvent(display, root, False, StructureNotifyMask, (XEvent*)&message);
  XFlush(display);
  printf("ready\n");
  fflush(stdout);

  char line[64];
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
    if (poll(&input, 1, 200) <= 0) continue;
    if (!fgets(line, sizeof line, stdin)) break;
    const int dpi = atoi(line);
    if (dpi > 0) publish(display, owner, settings, ++serial, dpi);
    printf("dpi %d\n", dpi);
    fflush(stdout);
  }
  XCloseDisplay(display);
  return 0;
}
