#!/usr/bin/env python3
"""Text typed from a pad key arrives exactly in a native Wayland window.

A headless sway (with Xwayland) runs as an unprivileged user inside a private mount
namespace where a pseudo-terminal plays the pad. foot, a Wayland-native terminal, records
every character it receives; the real binary runs inside the same session and types the
pad's print text and combinations into it, then the same into an X11 window of the session.
Exits 77 (skipped) only when sway cannot run."""
import fcntl
import json
import os
import pty
import select
import shutil
import sys
import tempfile
import termios
import threading
import time

from e2e_support import check, failures, fake_usb_device, report, wait_for
from wayland_session import make_user_dirs, session_env, session_user, skip, start_session

BINARY = os.path.abspath(sys.argv[1])
X11_RECORDER = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
# Characters beyond Latin-1, a legacy keysym (€), characters beyond the BMP (emoji) and the
# keys that type control characters (Tab, Return).
TEXT = "Grüße, naïve café: 5 € — ÅØ ✓ 🎉👍\tok\n"
HOLD = 1.5  # seconds a combination is held: well past the compositor's repeat delay


class Pad:
    """The pseudo-terminal end the test speaks for the pad on."""

    def __init__(self, owner):
        self.master, self.slave = pty.openpty()
        self.slave_path = os.ttyname(self.slave)
        os.chown(self.slave_path, owner.pw_uid, owner.pw_gid)
        self.received = b""
        # The program marks its port exclusive. On a real port the mark goes with the last
        # close; a pseudo-terminal keeps it while its master is open, and an unprivileged
        # program could then never reopen the port after its probe. The test lifts the mark
        # as a real port's last close would.
        self.stopping = threading.Event()
        self.keeper = threading.Thread(target=self.lift_exclusive_mark, daemon=True)
        self.keeper.start()

    def lift_exclusive_mark(self):
        while not self.stopping.wait(0.02):
            try:
                fcntl.ioctl(self.slave, termios.TIOCNXCL)
            except OSError:
                pass

    def close(self):
        self.stopping.set()
        self.keeper.join()
        os.close(self.slave)
        os.close(self.master)

    def read(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if select.select([self.master], [], [], 0.1)[0]:
                    self.received += os.read(self.master, 256)
                    return
            except OSError:
                time.sleep(0.1)

    def drain(self):
        """Drops what earlier probes wrote: only the latest one waits for an answer."""
        try:
            while select.select([self.master], [], [], 0)[0]:
                os.read(self.master, 4096)
        except OSError:
            pass
        self.received = b""

    def answer_probe(self, timeout):
        """Answers the next PING the program writes; whether one came."""
        self.drain()
        if wait_for(lambda: self.read(0.2) or b"PING" in self.received, timeout) is None:
            return False
        self.send("PONG")
        return True

    def send(self, line):
        os.write(self.master, line.encode() + b"\n")


def same_in_an_x11_window(session, pad, root, expected):
    """The same pad keys typed into an X11 window (through Xwayland) arrive the same."""
    recorder = os.path.join(root, "bin", "x11_key_recorder")
    shutil.copy(X11_RECORDER, recorder)
    os.chmod(recorder, 0o755)
    out, events = os.path.join(root, "out", "x11"), os.path.join(root, "out", "x11-events")
    check(session.start_x11_recorder(recorder, out, events), "an X11 window records, with the focus")

    def typed():
        try:
            return open(out, "rb").read()
        except OSError:
            return b""

    pad.send("EXECUTE:0:0:DOWN")
    pad.send("EXECUTE:0:0:UP")
    for key in ("1", "2"):
        pad.send("EXECUTE:0:%s:DOWN" % key)
        time.sleep(HOLD)
        pad.send("EXECUTE:0:%s:UP" % key)
    wait_for(lambda: typed() == expected, 15)
    time.sleep(1.0)
    check(typed() == expected,
          "the X11 window gets the same text and combinations (%r)" % typed().decode("utf-8", "replace"))
    if typed() != expected:
        print("--- X11 key events\n" + open(events, errors="replace").read()[-3000:])


def without_x_display(root, owner, binary, folder):
    """A Wayland session without Xwayland: the program still starts, natively, and says once
    what does not work there."""
    print("-- a session without an X display", flush=True)
    for name in ("runtime", "home"):
        shutil.rmtree(os.path.join(root, name))
    make_user_dirs(root, owner, "runtime", "home")
    log_path = os.path.join(folder, "macropad_debug.txt")
    os.remove(log_path)
    env = session_env(root, APPDATA=os.path.join(root, "appdata"), WEBKIT_DISABLE_COMPOSITING_MODE="1")
    session = start_session(root, owner, env, xwayland=False)
    try:
        session.msg("exec", binary)
        app = wait_for(lambda: session.window("com.velmora.sync"), 60)
        check(app is not None and app.get("shell") == "xdg_shell",
              "without an X display the window opens as a native Wayland window")
        time.sleep(1.0)
        lines = open(log_path, encoding="utf-8").read().splitlines() if os.path.exists(log_path) else []
        warnings = [line for line in lines if "no X display" in line]
        check(len(warnings) == 1 and "overlay" in warnings[0] and "XTest" in warnings[0],
              "the log says once what does not work without an X display (%r)" % warnings)
        check(lines[:2] == ["", "=== SERIAL LISTENER STARTED ==="],
              "the listener's banner comes before that warning, first in the log (%r)" % lines[:3])
    finally:
        session.stop()


def main():
    if os.geteuid() != 0:
        skip("needs root for the private mount namespace and the session's own user")
    if not shutil.which("sway"):
        skip("sway is not installed")
    missing = [t for t in ("swaymsg", "foot", "Xwayland", "unshare", "runuser") if not shutil.which(t)]
    if missing:
        print("FAIL missing beside sway: " + " ".join(missing))
        sys.exit(1)
    owner = session_user()
    root = tempfile.mkdtemp(prefix="velmora-wayland-e2e-")
    os.chmod(root, 0o755)
    session = pad = None
    try:
        make_user_dirs(root, owner, "runtime", "home", "appdata", "out")
        # The build folder may be out of the session user's reach.
        os.makedirs(os.path.join(root, "bin"))
        binary = os.path.join(root, "bin", "velmora-sync")
        shutil.copy(BINARY, binary)
        os.chmod(binary, 0o755)
        folder = os.path.join(root, "appdata", "Velmora Sync")
        os.makedirs(folder)
        layout = {"0": {"0": {"type": "print", "value": TEXT},
                        "1": {"type": "combo", "value": ["SHIFT", "X"]},
                        "2": {"type": "combo", "value": ["CONTROL", "A"]}}}
        with open(os.path.join(folder, "keymaps.json"), "w", encoding="utf-8") as f:
            json.dump(layout, f, ensure_ascii=False)
        for path in (folder, os.path.join(folder, "keymaps.json")):
            os.chown(path, owner.pw_uid, owner.pw_gid)
        fake_root = fake_usb_device(root)

        pad = Pad(owner)
        # Inside the session's mount namespace /sys/class/tty lists one USB serial port with the
        # pad's vendor id, and /dev/ttyS0 is the pseudo-terminal the test plays the pad on.
        setup = f"""mount -t tmpfs none /sys/class/tty
mkdir /sys/class/tty/ttyS0
ln -s {fake_root}/devices/usb1/1-1/1-1:1.0 /sys/class/tty/ttyS0/device
mount --bind {pad.slave_path} /dev/ttyS0"""
        env = session_env(root, APPDATA=os.path.join(root, "appdata"), WEBKIT_DISABLE_COMPOSITING_MODE="1")
        session = start_session(root, owner, env, setup)

        out = os.path.join(root, "out", "typed")
        check(session.start_recorder(out) is not None, "foot records what it receives, with the focus")

        session.msg("exec", binary)
        app = wait_for(lambda: session.window("com.velmora.sync"), 60)
        check(app is not None, "the program's window opens in the session")
        if app is not None:
            check(app.get("shell") == "xwayland", "the window uses Xwayland (shell %r)" % app.get("shell"))
        check(session.focus("foot") is not None, "foot has the focus again")

        log_path = os.path.join(folder, "macropad_debug.txt")

        def log():
            try:
                return open(log_path, encoding="utf-8", errors="replace").read()
            except OSError:
                return ""

        probed = listening = False
        for _ in range(5):
            probed = pad.answer_probe(30) or probed
            if wait_for(lambda: "Listening on" in log(), 5):
                break
        check(probed, "the program probes the pad with PING")
        # A key without an action shows in the log once the program reads the pad's lines.
        for _ in range(20):
            pad.send("EXECUTE:0:8:DOWN")
            listening = wait_for(lambda: "Key 8" in log(), 1)
            if listening:
                break
        check(bool(listening), "the program listens to the pad")
        check("virtual keyboard" in log() and "WARNING: the Wayland" not in log(),
              "the program types through the compositor's virtual keyboard")

        pad.send("EXECUTE:0:0:DOWN")
        pad.send("EXECUTE:0:0:UP")
        wait_for(lambda: open(out, encoding="utf-8", errors="replace").read() == TEXT, 30)
        typed = open(out, "rb").read()
        check(typed == TEXT.encode(), "the print text arrives exactly (%r)" % typed.decode("utf-8", "replace"))

        pad.send("EXECUTE:0:1:DOWN")
        time.sleep(HOLD)
        pad.send("EXECUTE:0:1:UP")
        pad.send("EXECUTE:0:2:DOWN")
        time.sleep(HOLD)
        pad.send("EXECUTE:0:2:UP")
        expected = (TEXT + "X\x01").encode()
        wait_for(lambda: open(out, "rb").read() == expected, 15)
        time.sleep(1.0)  # a repeat or a key left down would show by now
        typed = open(out, "rb").read()
        check(typed == expected,
              "held combinations arrive once each, Shift+X and Control+A (%r)" % typed[len(TEXT.encode()):])
        if X11_RECORDER:
            same_in_an_x11_window(session, pad, root, expected)
        if failures:
            print("--- program log\n" + log())
        session.stop()
        session = None
        without_x_display(root, owner, binary, folder)
    finally:
        if pad is not None:
            pad.close()
        if session is not None:
            session.stop()
            if failures:
                print("--- sway log\n" + open(session.log_path, errors="replace").read()[-4000:])
        shutil.rmtree(root, ignore_errors=True)
    report()


if __name__ == "__main__":
    main()
