/* The floor of the virtual-keyboard path: a client that sets up one virtual keyboard with the
 * default layout's keymap once, then taps the key named on its command line for every byte it
 * reads on standard input. Nothing else: no keymap change per text, no window, no pad.
 *
 * Usage: bare_virtual_keyboard KEYSYM_NAME  (in the session of WAYLAND_DISPLAY) */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

/* Drives one virtual keyboard over Wayland. The registry callback fills the two globals below
   during the first roundtrip, and main stops if either is still null. It then finds the keycode
   that gives the wanted keysym, shares the keymap text through a memory file and turns each input
   byte into a press and a release. The keymap has to reach the compositor before the first key. */
static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* manager;

/* Runs inside wl_display_roundtrip, once per advertised global. If several seats are offered, the
   last one seen wins. */
static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  }
}

/* Stays as an empty function because libwayland aborts when an event's listener entry is null. */
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

/* Wraps after 2^32 ms, about 49.7 days. For example, 5 s and 250,000,000 ns give 5250. */
static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bare_virtual_keyboard KEYSYM_NAME\n");
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  /* Blocks until the compositor has announced its globals; without it both pointers would still be
     null at the check. */
  wl_display_roundtrip(display);
  if (seat == NULL || manager == NULL) {
    fprintf(stderr, "the compositor offers no virtual keyboard\n");
    return 1;
  }
  struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  struct xkb_keymap* keymap = xkb_keymap_new_from_names(context, NULL, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_keysym_t wanted = xkb_keysym_from_name(argv[1], XKB_KEYSYM_NO_FLAGS);
  if (keymap == NULL || wanted == XKB_KEY_NoSymbol) {
    fprintf(stderr, "no keymap or no such key\n");
    return 1;
  }
  /* Zero means no match yet, and the first match ends the loop. */
  xkb_keycode_t key = 0;
  for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap); k <= xkb_keymap_max_keycode(keymap) && !key; ++k) {
    const xkb_keysym_t* syms;
    /* Only layout 0, level 0 is searched, so a keysym that needs Shift, such as A on a US layout,
       is not found. */
    if (xkb_keymap_key_get_syms_by_level(keymap, k, 0, 0, &syms) > 0 && syms[0] == wanted) key = k;
  }
  if (!key) {
    fprintf(stderr, "the default layout has no key for %s\n", argv[1]);
    return 1;
  }
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  /* The format is a null-terminated string, so the terminator is counted and written too. */
  size_t size = strlen(text) + 1;
  int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
    perror("bare_virtual_keyboard");
    return 1;
  }
  struct zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  wl_display_roundtrip(display);
  char byte;
  /* The byte's value is ignored: "ab" and a line break make three taps. End of input or a read
     error ends the loop. */
  while (read(STDIN_FILENO, &byte, 1) == 1) {
    /* evdev codes are X keycodes less 8. */
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), key - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), key - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
    /* Requests only sit in the client's buffer until flushed, so this sends the tap before the
       next read can block. */
    if (wl_display_flush(display) < 0) return 1;
  }
  /* Waits until the compositor has processed the last taps before the keyboard is destroyed. */
  wl_display_roundtrip(display);
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_display_disconnect(display);
  return 0;
}
