#!/usr/bin/env python3
"""The real binary on a session bus that takes connections and never answers (a hung bus
daemon), with a pseudo-terminal pad: a key whose application starts through D-Bus activation,
then a "print" key. The first runs the entry's own command once the bus has not answered, and
the print is typed after it instead of waiting for the bus."""
import json
import os
import pty
import signal
import socket
import subprocess
import threading

from e2e_support import answer_handshake, check, fake_usb_device, read_log, record_keys, run_pad_test, wait_for
from shell_e2e import start_app


def main():
    run_pad_test("velmora-frozen-bus-", ("xev", "xdotool", "stdbuf"), steps)


def steps(x, root, procs):
    wait_for(lambda: subprocess.run(["xdpyinfo"], env=x.env, capture_output=True).returncode == 0, 20)
    frozen = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    for sub in ("appdata", "runtime", "home", "data/applications"):
        os.makedirs(os.path.join(root, sub), mode=0o700)
    bus_path = os.path.join(root, "bus")
    frozen.bind(bus_path)
    frozen.listen(64)
    held = []
    # Every connection is taken and kept open, and nothing is ever read or written on it.
    threading.Thread(target=lambda: [held.append(frozen.accept()) for _ in iter(int, 1)], daemon=True).start()

    marker = os.path.join(root, "started")
    script = os.path.join(root, "probe.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\ntouch '%s'\n" % marker)
    os.chmod(script, 0o755)
    entry = os.path.join(root, "data", "applications", "org.velmora.FrozenProbe.desktop")
    with open(entry, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Frozen probe\nDBusActivatable=true\nExec=%s\n" % script)
    folder = os.path.join(root, "appdata", "Velmora Sync")
    os.makedirs(folder)
    with open(os.path.join(folder, "keymaps.json"), "w") as f:
        json.dump({"0": {"0": {"type": "app", "value": entry}, "1": {"type": "print", "value": "ok"}}}, f)
    fake_root = fake_usb_device(root)

    typed = record_keys(x, procs)
    check(typed is not None, "the recording window is up")
    if typed is None:
        return

    env = dict(x.env, APPDATA=os.path.join(root, "appdata"), XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
               HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               WEBKIT_DISABLE_COMPOSITING_MODE="1", DBUS_SESSION_BUS_ADDRESS="unix:path=" + bus_path)
    master, slave = pty.openpty()
    app = start_app(env, os.ttyname(slave), fake_root)
    procs.append(app)
    answer_handshake(master, 60)
    check(bool(wait_for(lambda: "Listening on" in read_log(os.path.join(root, "appdata")), 30)),
          "the pad is listened to beside a frozen bus")

    # Both keys at once: the print waits only for the application key before it.
    os.write(master, b"EXECUTE:0:0:DOWN\nEXECUTE:0:0:UP\nEXECUTE:0:1:DOWN\nEXECUTE:0:1:UP\n")
    check(bool(wait_for(lambda: typed().endswith("ok"), 20)), "the print key types \"ok\": %r" % typed())
    check(bool(wait_for(lambda: os.path.exists(marker), 10)), "the application key ran the entry's own command")
    log = read_log(os.path.join(root, "appdata"))
    check(0 <= log.find("Key 0 |") < log.find("Key 1 |"), "the keys were performed in their order")
    check("Failed to launch" not in log, "no launch failure is logged")
    check(bool(held), "the program did reach the frozen bus")

    app.send_signal(signal.SIGTERM)
    try:
        status = app.wait(30)
    except subprocess.TimeoutExpired:
        status = None
    # The main thread may still be inside GTK's own wait for the accessibility bus.
    print("note: SIGTERM gave %s" % status)
    os.close(master)
    os.close(slave)


if __name__ == "__main__":
    main()
