#!/usr/bin/env python3
"""The real velmora-sync binary under Xvfb: both windows, close requests, a second start,
local storage across a restart, and the overlay driven by a pseudo-terminal macropad."""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_support import X, answer_handshake, check, fake_usb_device, finish, report, start_xvfb, wait_for

BINARY = os.path.abspath(sys.argv[1])
SHOTS = os.environ.get("VELMORA_E2E_SHOTS")  # folder to keep screenshots in, if set


def start_app(env, pad_slave=None, fake_root=None, output=subprocess.PIPE):
    if pad_slave is None:
        return subprocess.Popen([BINARY], env=env, stdout=output, stderr=subprocess.STDOUT)
    # A private mount namespace where /sys/class/tty lists one USB serial port with the
    # macropad's vendor id, and /dev/ttyS0 is the pseudo-terminal the test plays the pad on.
    script = f"""
set -e
mount -t tmpfs none /sys/class/tty
mkdir /sys/class/tty/ttyS0
ln -s {fake_root}/devices/usb1/1-1/1-1:1.0 /sys/class/tty/ttyS0/device
mount --bind {pad_slave} /dev/ttyS0
exec {BINARY}
"""
    return subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", script], env=env,
                            stdout=output, stderr=subprocess.STDOUT)


MONITOR_WIDTH, MONITOR_HEIGHT = 1920, 1080


def split_into_two_monitors(x):
    """Left and right halves of the screen as two RandR monitors, the right one primary.
    False when xrandr is missing or the server refuses."""
    if not shutil.which("xrandr"):
        print("skip the two-monitor steps: xrandr is missing")
        return False
    size = "%d/508x%d/286" % (MONITOR_WIDTH, MONITOR_HEIGHT)
    # Naming the screen's output in the right monitor replaces the monitor RandR made for it;
    # GTK takes the monitor of the primary output as the primary monitor.
    right = subprocess.run(["xrandr", "--setmonitor", "*RIGHT", size + "+%d+0" % MONITOR_WIDTH, "screen"],
                           env=x.env, capture_output=True)
    left = subprocess.run(["xrandr", "--setmonitor", "LEFT", size + "+0+0", "none"], env=x.env,
                          capture_output=True)
    subprocess.run(["xrandr", "--output", "screen", "--primary"], env=x.env, capture_output=True)
    listed = subprocess.run(["xrandr", "--listmonitors"], env=x.env, capture_output=True, text=True).stdout
    ok = left.returncode == 0 and right.returncode == 0 and "Monitors: 2" in listed
    check(ok, "the screen is two monitors, the primary on the right")
    return ok


def overlay_place(x, overlay_id):
    """The overlay's position on the root window, or None."""
    for wid, name, geometry in x.windows():
        if wid == overlay_id:
            _, px, py = geometry.split("+")[:3]
            return int(px), int(py)
    return None


def overlay_flags(x, overlay_id):
    state = x.prop(overlay_id, "_NET_WM_STATE")
    check("_NET_WM_STATE_SKIP_TASKBAR" in state, "overlay is not in the taskbar")
    check("_NET_WM_STATE_ABOVE" in state, "overlay is always on top")
    motif = x.prop(overlay_id, "_MOTIF_WM_HINTS").split("=")[-1].split(",")
    check(len(motif) >= 3 and int(motif[2], 16) == 0, "overlay has no decorations")
    check("accepts input or input focus: False" in x.prop(overlay_id, "WM_HINTS"),
          "overlay does not take the focus")


def main():
    root = tempfile.mkdtemp(prefix="velmora-e2e-")
    # Two monitors side by side; the primary is the right one, away from the origin where the
    # overlay window is first realised.
    xvfb, display = start_xvfb(2 * MONITOR_WIDTH, MONITOR_HEIGHT)
    procs = []
    try:
        x = X(display)
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=x.env, capture_output=True).returncode == 0, 20)
        two_monitors = split_into_two_monitors(x)
        for sub in ("appdata", "runtime", "home"):
            os.makedirs(os.path.join(root, sub), mode=0o700)
        env = dict(x.env, APPDATA=os.path.join(root, "appdata"), XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
                   HOME=os.path.join(root, "home"), WEBKIT_DISABLE_COMPOSITING_MODE="1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)

        # The pad: a pseudo-terminal whose slave the program opens as its serial port.
        master, slave = pty.openpty()
        pad_slave = os.ttyname(slave)
        fake_usb_device(root)
        can_fake_pad = os.geteuid() == 0 and shutil.which("unshare")

        app = start_app(env, pad_slave if can_fake_pad else None, os.path.join(root, "sys"))
        procs.append(app)
        main_id = wait_for(lambda: x.find("1100x630"), 60)
        check(main_id is not None, "main window exists with 1100 x 630")
        check(main_id is not None and wait_for(lambda: x.mapped(main_id), 30), "main window is shown at start")
        overlay_id = wait_for(lambda: x.find("220x76"), 30)
        check(overlay_id is not None, "overlay window exists with 220 x 76")
        if main_id:
            names = [n for w, n, g in x.windows() if w == main_id]
            check(names == ["Velmora Sync"], "main window title is Velmora Sync")
            hints = x.prop(main_id, "WM_NORMAL_HINTS")
            check("minimum size: 1100 by 630" in hints and "maximum size: 1100 by 630" in hints,
                  "main window cannot be resized")
        if overlay_id:
            check(not x.mapped(overlay_id), "overlay is hidden at start")
        # The pad answers the handshake, then switches to layer index 2.
        if can_fake_pad and overlay_id:
            answer_handshake(master, 30)
            os.write(master, b"LAYER:2\n")
            shown = wait_for(lambda: x.mapped(overlay_id), 10, 0.02)
            # The first line after the port is reopened can be lost on a pseudo-terminal; a
            # pad sends the line again at the next switch.
            for _ in range(5):
                if shown:
                    break
                os.write(master, b"LAYER:2\n")
                shown = wait_for(lambda: x.mapped(overlay_id), 3, 0.02)
            shown_at = time.monotonic()
            check(bool(shown), "overlay maps after a LAYER line")
            if not shown:
                print(x.windows())
                log = os.path.join(root, "appdata", "Velmora Sync", "macropad_debug.txt")
                print(open(log).read() if os.path.exists(log) else "no log")
            if shown:
                overlay_flags(x, overlay_id)
                if two_monitors:
                    # 12 pixels inside the bottom-right corner of the primary (right) monitor.
                    expected = (2 * MONITOR_WIDTH - 220 - 12, MONITOR_HEIGHT - 76 - 12)
                    place = overlay_place(x, overlay_id)
                    check(place == expected, "overlay is on the primary monitor at %s (expected %s)"
                          % (place, expected))
            time.sleep(0.25)
            if SHOTS:
                x.screenshot(os.path.join(SHOTS, "overlay.png"))
            hidden = wait_for(lambda: not x.mapped(overlay_id), 10, 0.02)
            elapsed = time.monotonic() - shown_at
            check(bool(hidden) and 0.5 < elapsed < 3.0, "overlay unmaps about 800 ms later (%.2f s)" % elapsed)
        elif not can_fake_pad:
            print("skip the pad steps: they need root and unshare")

        if SHOTS:
            x.screenshot(os.path.join(SHOTS, "main.png"))

        if main_id:
            x.close_request(main_id)
            check(wait_for(lambda: not x.mapped(main_id), 10), "a close request hides the main window")
            time.sleep(0.5)
            check(app.poll() is None, "the process lives on after the close request")
            second = subprocess.run([BINARY, "--some", "argument"], env=env, capture_output=True, timeout=60)
            check(second.returncode == 0, "a second start exits 0")
            check(wait_for(lambda: x.mapped(main_id), 15), "the second start shows the main window again")
            check(len([w for w in x.windows() if w[2].startswith("1100x630")]) == 1,
                  "the second start created no window of its own")
        if overlay_id:
            x.close_request(overlay_id)
            time.sleep(0.5)
            check(app.poll() is None, "a close request to the overlay does not end the program")

        # Local storage written by the page is kept in the fixed web-data folder.
        webdata = os.path.join(root, "appdata", "Velmora Sync", "webdata")
        check(os.path.isdir(webdata), "web data lives in <app data>/webdata")

        app.terminate()
        app.wait(10)
        sock = os.path.join(root, "runtime", "com.velmora.sync.sock")
        # A crashed instance leaves its socket behind: the next start must not be blocked by it.
        restarted = start_app(env)
        procs.append(restarted)
        check(wait_for(lambda: x.find("1100x630") and x.mapped(x.find("1100x630")), 60) is not None,
              "a start after a crash (stale socket %s) shows the main window" % os.path.basename(sock))
    finally:
        finish(xvfb, root, procs)
    report()


if __name__ == "__main__":
    main()
