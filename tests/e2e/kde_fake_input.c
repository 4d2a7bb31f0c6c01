/* The user's own keyboard in a KWin session, for the KDE end-to-end test: a key pressed as a
 * user at the desk presses it, through KWin's fake-input protocol (which KWin offers only to a
 * program whose desktop entry asks for it). Reads lines "down CODE" and "up CODE" (evdev key
 * codes) from standard input and answers each with "ok" once KWin has it.
 *
 * Usage: kde_fake_input  (in the session of WAYLAND_DISPLAY) */
#include <stdio.h>
#include <string.h>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake_input;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
    fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
  }
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

int main(void) {
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "no Wayland compositor\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (fake_input == NULL) {
    fprintf(stderr, "the compositor offers this program no fake input\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fake_input, "Velmora Sync test", "types as the user");
  wl_display_roundtrip(display);
  printf("ready\n");
  fflush(stdout);
  char line[64];
  while (fgets(line, sizeof line, stdin) != NULL) {
    char what[8];
    unsigned code = 0;
    if (sscanf(line, "%7s %u", what, &code) != 2) continue;
    org_kde_kwin_fake_input_keyboard_key(fake_input, code, strcmp(what, "down") == 0 ? 1 : 0);
    wl_display_roundtrip(display);
    printf("ok\n");
    fflush(stdout);
  }
  wl_display_disconnect(display);
  return 0;
}
