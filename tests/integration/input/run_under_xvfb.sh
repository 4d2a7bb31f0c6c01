#!/bin/sh
# Runs the given program against a private Xvfb server that picks its own free display.
# -noreset: a server that resets when its last client leaves forgets a layout set by a test.
set -eu
dir=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
# Xvfb writes the display number once it accepts clients.
i=0
while [ ! -s "$dir/display" ]; do
  i=$((i + 1))
  if [ $i -gt 600 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; exit 1
  fi
  sleep 0.1
done
# Without WAYLAND_DISPLAY: run from a Wayland desktop, the keyboard would type there instead.
DISPLAY=":$(head -n1 "$dir/display")" WAYLAND_DISPLAY= "$@"
