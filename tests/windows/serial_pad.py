#!/usr/bin/env python3
"""Plays the macropad on a pseudo-terminal that the Wine prefix (WINEPREFIX) sees as COM5 of a
USB device node, while the Windows test program runs its SerialPty tests against it.

usage: serial_pad.py <test program> [gtest filter]
Exits 77 (a registered skip) when there is no Wine prefix to run in."""
import os
import select
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_pad import PORT, WinePad, wine_env  # noqa: E402

SKIP = 77


def play(pad, stop):
    master = pad.master
    pending = b""
    while not stop.is_set():
        ready, _, _ = select.select([master], [], [], 0.1)
        if not ready:
            continue
        try:
            data = os.read(master, 256)
        except OSError:
            return
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            line = line.strip()
            if line == b"PING":
                os.write(master, b"PONG\n")
            elif line == b"SEND":
                os.write(master, b"LAYER:3\nEXECUTE:3:4:DOWN\nEXECUTE:3:4:UP\n")
            elif line == b"LATE":
                stop.wait(0.1)
                os.write(master, b"L\n")
            elif line == b"HANGUP":
                pad.hang_up()
                return


def main():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not os.path.isdir(os.path.join(prefix, "dosdevices")):
        print("skip: no Wine test prefix in WINEPREFIX (scripts/test-windows makes one)")
        return SKIP
    program = sys.argv[1]
    test_filter = sys.argv[2] if len(sys.argv) > 2 else "SerialPty*.*"
    pad = WinePad(prefix, "E660583883265F2D").plug()
    stop = threading.Event()
    player = threading.Thread(target=play, args=(pad, stop), daemon=True)
    player.start()
    env = dict(wine_env(prefix), VELMORA_TEST_PORT=PORT)
    try:
        result = subprocess.run(["wine", program, "--gtest_filter=" + test_filter], env=env, timeout=300)
    finally:
        stop.set()
        player.join(1)
        pad.unplug()
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
