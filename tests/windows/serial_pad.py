#!/usr/bin/env python3
"""Plays the macropad on a pseudo-terminal that the Wine prefix sees as COM5, while the
Windows test program runs its SerialPty tests against it.

usage: serial_pad.py <wine prefix> <test program> [gtest filter]"""
import os
import pty
import select
import subprocess
import sys
import threading
import tty


def play(master, stop):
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
                os.close(master)
                return


def main():
    prefix, program = sys.argv[1], sys.argv[2]
    test_filter = sys.argv[3] if len(sys.argv) > 3 else "SerialPty*.*"
    master, slave = pty.openpty()
    os.set_blocking(master, True)
    # Raw on the pad's side too: no echo of what the program writes.
    tty.setraw(slave)
    link = os.path.join(prefix, "dosdevices", "com5")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)
    stop = threading.Event()
    pad = threading.Thread(target=play, args=(master, stop), daemon=True)
    pad.start()
    env = dict(os.environ, VELMORA_TEST_PORT="COM5")
    try:
        result = subprocess.run(["wine", program, "--gtest_filter=" + test_filter], env=env, timeout=300)
    finally:
        stop.set()
        os.remove(link)
        os.close(slave)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
