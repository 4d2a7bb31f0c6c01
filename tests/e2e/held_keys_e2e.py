#!/usr/bin/env python3
"""The real binary with a pseudo-terminal pad holding a combination down: when the pad is
unplugged, and when the program gets SIGTERM, no key stays down, and the keymap the program
changed for missing characters is as it was before it started. When it is killed outright,
the next start puts back what it left: keys down, auto-repeat, keymap, but not what the user
changed in between."""
import ctypes
import json
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from e2e_support import X, answer_handshake, check, fake_usb_device, finish, report, start_xvfb, wait_for
from shell_e2e import start_app

SKIP = 77  # the exit status CTest reads as "skipped"
LAYOUT = {"0": {"0": {"type": "combo", "value": ["LEFT_CONTROL", "SHIFT", "ENTER"]},
                "1": {"type": "print", "value": "\u0175\u65e5"}}}


class Keys:
    """XQueryKeymap from a client of the test's own."""

    def __init__(self, display):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self.dpy = self.xlib.XOpenDisplay(display.encode())

    def any_down(self):
        buf = ctypes.create_string_buffer(32)
        self.xlib.XQueryKeymap(self.dpy, buf)
        return any(buf.raw)


def keymap(env):
    return subprocess.run(["xkbcomp", "-xkb", env["DISPLAY"], "-"], env=env, capture_output=True).stdout


def auto_repeat(env):
    """The global switch and the per-key bits, as xset shows them."""
    lines = subprocess.run(["xset", "q"], env=env, capture_output=True, text=True).stdout.splitlines()
    for i, line in enumerate(lines):
        if "auto repeating keys:" in line:
            return [l.split(":")[-1].strip() for l in lines[i:i + 4]]
    return []


def key_symbols(env):
    """keycode -> its symbols, as xmodmap lists them."""
    out = subprocess.run(["xmodmap", "-pke"], env=env, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        code, _, syms = line.partition("=")
        table[int(code.split()[1])] = syms.split()
    return table


def start_with_pad(env, root):
    master, slave = pty.openpty()
    app = start_app(env, os.ttyname(slave), os.path.join(root, "sys"))
    answer_handshake(master, 60)
    return app, master, slave


def held_steadily(keys):
    """Keys down for half a second on end: the combination, not a typed character's stroke."""
    end = time.monotonic() + 0.5
    while time.monotonic() < end:
        if not keys.any_down():
            return False
        time.sleep(0.02)
    return True


def hold_combination(master, keys):
    # The first line after the port is reopened can be lost on a pseudo-terminal.
    for _ in range(5):
        os.write(master, b"EXECUTE:0:1:DOWN\nEXECUTE:0:0:DOWN\n")
        if wait_for(lambda: held_steadily(keys), 5, 0.02):
            return True
    return False


def stays_released(keys):
    if not wait_for(lambda: not keys.any_down(), 10, 0.02):
        return False
    end = time.monotonic() + 1.5
    while time.monotonic() < end:
        if keys.any_down():
            return False
        time.sleep(0.02)
    return True


def killed_then_started_again(env, root, keys, before):
    repeat_before, symbols_before = auto_repeat(env), key_symbols(env)
    app, master, slave = start_with_pad(env, root)
    check(hold_combination(master, keys), "the pad's key-down holds the combination before the kill")
    check(auto_repeat(env) != repeat_before and key_symbols(env) != symbols_before,
          "held, the combination's auto-repeat is off and spare keys carry the typed characters")
    spares = sorted(k for k, syms in key_symbols(env).items() if syms != symbols_before.get(k))
    app.send_signal(signal.SIGKILL)
    app.wait(30)
    os.close(master)
    os.close(slave)
    time.sleep(0.5)
    check(keys.any_down(), "killed, the program leaves its keys down (what the next start must undo)")
    # Meanwhile the user gives one of those spare keys a symbol of their own.
    users_key = spares[0] if spares else None
    if users_key is not None:
        subprocess.run(["xmodmap", "-e", "keycode %d = F20" % users_key], env=env, check=True)
    expected = dict(symbols_before)
    if users_key is not None:
        expected[users_key] = key_symbols(env)[users_key]

    app, master, slave = start_with_pad(env, root)
    check(stays_released(keys), "the next start lets go of the keys the killed one held")
    check(auto_repeat(env) == repeat_before, "the next start puts the auto-repeat back as it was")
    after = key_symbols(env)
    check({k: v for k, v in after.items() if k != users_key} == {k: v for k, v in expected.items() if k != users_key},
          "the next start empties the spare keys the killed one bound")
    if users_key is not None:
        check(after[users_key] == expected[users_key] and "F20" in after[users_key],
              "a spare key the user rebound since keeps the user's symbol (%r)" % after[users_key])
        subprocess.run(["xmodmap", "-e", "keycode %d =" % users_key], env=env, check=True)
    app.send_signal(signal.SIGTERM)
    check(app.wait(30) == 0, "the new instance ends with status 0")
    check(keymap(env) == before and auto_repeat(env) == repeat_before,
          "after its clean exit the keymap and auto-repeat are as before the first start")
    os.close(master)
    os.close(slave)


def main():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("SKIP: the fake pad needs root and unshare", flush=True)
        sys.exit(SKIP)
    root = tempfile.mkdtemp(prefix="velmora-held-")
    xvfb, display = start_xvfb(1280, 800)
    procs = []
    try:
        x = X(display)
        for sub in ("appdata", "runtime", "home"):
            os.makedirs(os.path.join(root, sub), mode=0o700)
        folder = os.path.join(root, "appdata", "Velmora Sync")
        os.makedirs(folder)
        with open(os.path.join(folder, "keymaps.json"), "w") as f:
            json.dump(LAYOUT, f)
        fake_usb_device(root)
        env = dict(x.env, APPDATA=os.path.join(root, "appdata"), XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
                   HOME=os.path.join(root, "home"), WEBKIT_DISABLE_COMPOSITING_MODE="1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        keys = Keys(display)
        before = keymap(env)
        check(bool(before), "xkbcomp dumps the keymap")

        # Unplugged with the combination down.
        app, master, slave = start_with_pad(env, root)
        procs.append(app)
        check(hold_combination(master, keys), "the pad's key-down holds the combination")
        os.close(master)
        os.close(slave)
        check(stays_released(keys), "after the unplug no key is down and none comes down again")
        app.send_signal(signal.SIGTERM)
        check(app.wait(30) == 0, "SIGTERM ends the program with status 0")
        check(keymap(env) == before, "the keymap after the program ends is the one before it started")

        # SIGTERM with the combination down.
        app, master, slave = start_with_pad(env, root)
        procs.append(app)
        check(hold_combination(master, keys), "the pad's key-down holds the combination again")
        app.send_signal(signal.SIGTERM)
        check(app.wait(30) == 0, "SIGTERM with keys held ends the program with status 0")
        check(stays_released(keys), "after SIGTERM no key is down and none comes down again")
        check(keymap(env) == before, "the keymap after SIGTERM is the one before the start")
        os.close(master)
        os.close(slave)

        killed_then_started_again(env, root, keys, before)
    finally:
        finish(xvfb, root, procs)
    report()


if __name__ == "__main__":
    main()
