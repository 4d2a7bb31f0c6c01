/* An X11 window that writes the text it receives to a file, as an X terminal would: each
 * key press is looked up with Xlib against its own copy of the keyboard mapping, which it
 * renews at every MappingNotify, as any Xlib client does. Control with a letter gives the
 * control character; Return gives a line feed (what a terminal's line discipline makes of
 * it). A second file gets one line per key event for failure messages.
 *
 * Usage: x11_key_recorder TEXT_FILE EVENTS_FILE CLASS */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>

static void write_utf8(FILE* out, unsigned c) {
  if (c < 0x80) {
    fputc((int)c, out);
  } else if (c < 0x800) {
    fputc((int)(0xC0 | (c >> 6)), out);
    fputc((int)(0x80 | (c & 0x3F)), out);
  } else if (c < 0x10000) {
    fputc((int)(0xE0 | (c >> 12)), out);
    fputc((int)(0x80 | ((c >> 6) & 0x3F)), out);
    fputc((int)(0x80 | (c & 0x3F)), out);
  } else {
    fputc((int)(0xF0 | (c >> 18)), out);
    fputc((int)(0x80 | ((c >> 12) & 0x3F)), out);
    fputc((int)(0x80 | ((c >> 6) & 0x3F)), out);
    fputc((int)(0x80 | (c & 0x3F)), out);
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: x11_key_recorder TEXT_FILE EVENTS_FILE CLASS\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  FILE* text = fopen(argv[1], "wb");
  FILE* events = fopen(argv[2], "w");
  if (text == NULL || events == NULL) {
    perror("x11_key_recorder");
    return 1;
  }
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 400, 300, 0, 0, 0xffffff);
  XClassHint hint = {argv[3], argv[3]};
  XSetClassHint(dpy, w, &hint);
  XStoreName(dpy, w, argv[3]);
  XSelectInput(dpy, w, KeyPressMask | KeyReleaseMask | FocusChangeMask);
  XMapWindow(dpy, w);
  XFlush(dpy);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      fprintf(events, "mapping request=%d first=%d count=%d\n", ev.xmapping.request,
              ev.xmapping.first_keycode, ev.xmapping.count);
      fflush(events);
      continue;
    }
    if (ev.type == FocusIn || ev.type == FocusOut) {
      fprintf(events, "focus %s\n", ev.type == FocusIn ? "in" : "out");
      fflush(events);
      continue;
    }
    if (ev.type != KeyPress && ev.type != KeyRelease) continue;
    char buf[32];
    KeySym keysym = NoSymbol;
    XLookupString(&ev.xkey, buf, sizeof buf, &keysym, NULL);
    fprintf(events, "%s keycode=%u keysym=0x%lx state=0x%x\n", ev.type == KeyPress ? "press" : "release",
            ev.xkey.keycode, (unsigned long)keysym, ev.xkey.state);
    fflush(events);
    if (ev.type != KeyPress) continue;
    unsigned c = xkb_keysym_to_utf32((xkb_keysym_t)keysym);
    if (c == '\r') c = '\n';
    if ((ev.xkey.state & ControlMask) != 0 && c >= 0x40 && c < 0x80) c &= 0x1F;
    if (c == 0) continue;
    write_utf8(text, c);
    fflush(text);
  }
}
