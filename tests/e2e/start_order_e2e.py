#!/usr/bin/env python3
"""Each start's first line in the log is the device listener's banner (after its empty line):
what the keyboard and the tray say at start follows it, whichever keyboard the session gets;
a second start, which only hands over, builds no keyboard at all.

The real binary runs under Xvfb in a session that names a Wayland display that is not there
(its compositor is gone), with and without a session bus, so the keyboard has something to say
at once."""
import os
import shutil
import subprocess
import sys
import tempfile

from e2e_support import check, kill_all, read_log, report, start_session_bus, start_xvfb, wait_for

BINARY = os.path.abspath(sys.argv[1])
BANNER = "\n=== SERIAL LISTENER STARTED ===\n"
KEYBOARD_LINE = "native Wayland windows may not receive it"


def main():
    root = tempfile.mkdtemp(prefix="velmora-start-order-")
    xvfb, display = start_xvfb(1280, 800)
    procs = [xvfb]
    try:
        bus, address = start_session_bus()
        procs.append(bus)
        rows = [("with a session bus but no portal", {"DBUS_SESSION_BUS_ADDRESS": address}),
                ("without a session bus", {})]
        for name, extra in rows:
            appdata = os.path.join(root, name.replace(" ", "-"))
            runtime = appdata + "-runtime"
            os.makedirs(runtime, mode=0o700)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "HOME": root,
                   "APPDATA": appdata, "XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": "wayland-absent",
                   "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "NO_AT_BRIDGE": "1", **extra}
            app = subprocess.Popen([BINARY], env=env, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(app)
            said = wait_for(lambda: KEYBOARD_LINE in read_log(appdata), 30)
            log = read_log(appdata)
            check(said is not None, "%s: the keyboard says where key input goes (%r)" % (name, log[:400]))
            check(log.startswith(BANNER), "%s: the listener's banner is the first thing in the log (%r)"
                  % (name, log[:200]))
            # A second start only hands over: its keyboard (on GNOME and KDE a RemoteDesktop
            # session) is never built, so it has nothing to say after its own banner.
            second = subprocess.run([BINARY], env=env, cwd=root, capture_output=True, timeout=60)
            check(second.returncode == 0, "%s: a second start hands over and exits 0" % name)
            handed = wait_for(lambda: read_log(appdata).count(BANNER) == 2, 10)
            log = read_log(appdata)
            check(handed is not None and log.count(KEYBOARD_LINE) == 1,
                  "%s: the second start writes its banner and builds no keyboard (%r)"
                  % (name, log[log.rfind(BANNER):][:400]))
            kill_all([app])
    finally:
        kill_all(procs)
        shutil.rmtree(root, ignore_errors=True)
    report()


if __name__ == "__main__":
    main()
