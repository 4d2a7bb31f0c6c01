#include "platform/linux/keyboard_own_window_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace velmora {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Reads a window's CARDINAL or WINDOW list property; the caller frees `data` with XFree.
unsigned long read_list(Display* display, Window window, Atom property, Atom type, unsigned char** data) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  *data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &count, &left, data) !=
          Success ||
      actual != type || format != 32) {
    if (*data != nullptr) XFree(*data);
    *data = nullptr;
    return 0;
  }
  return count;
}

Window managed_window_of(Display* display, unsigned long pid) {
  const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  unsigned char* clients = nullptr;
  const unsigned long count = read_list(display, DefaultRootWindow(display), client_list, XA_WINDOW, &clients);
  Window found = None;
  for (unsigned long i = 0; i < count && found == None; ++i) {
    const Window window = reinterpret_cast<unsigned long*>(clients)[i];
    unsigned char* value = nullptr;
    if (read_list(display, window, wm_pid, XA_CARDINAL, &value) >= 1 &&
        reinterpret_cast<unsigned long*>(value)[0] == pid) {
      found = window;
    }
    if (value != nullptr) XFree(value);
  }
  if (clients != nullptr) XFree(clients);
  return found;
}

}  // namespace

std::string own_window_handle(std::chrono::milliseconds wait, const std::atomic<bool>& stopping) {
  const char* name = XDisplayName(nullptr);
  if (name == nullptr || *name == '\0') return {};
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  const unsigned long pid = static_cast<unsigned long>(getpid());
  const auto until = std::chrono::steady_clock::now() + wait;
  Window window = managed_window_of(display, pid);
  while (window == None && !stopping && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kPollInterval);
    window = managed_window_of(display, pid);
  }
  XCloseDisplay(display);
  if (window == None) return {};
  char handle[32];
  std::snprintf(handle, sizeof handle, "x11:%lx", window);
  return handle;
}

}  // namespace velmora
