#!/usr/bin/env python3
"""The real velmora-sync binary as one instance per user: of simultaneous starts exactly one
runs; peers that send nothing, send slowly or send megabytes on the single-instance socket do
not hold up the running instance's answer to a second start; --quit ends it."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from e2e_support import X, check, kill_all, report, start_xvfb, wait_for

BINARY = os.path.abspath(sys.argv[1])
STARTS = 6


def scenario(display, root, procs, peers, stop):
    x = X(display)
    wait_for(lambda: subprocess.run(["xdpyinfo"], env=x.env, capture_output=True).returncode == 0, 20)
    for sub in ("appdata", "runtime", "home"):
        os.makedirs(os.path.join(root, sub), mode=0o700)
    env = dict(x.env, APPDATA=os.path.join(root, "appdata"), XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
               HOME=os.path.join(root, "home"), WEBKIT_DISABLE_COMPOSITING_MODE="1",
               DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(root, "no-bus"))
    sock_path = os.path.join(root, "runtime", "com.velmora.sync.sock")

    # Simultaneous starts: exactly one stays, the others hand over and end with status 0.
    procs += [subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
              for _ in range(STARTS)]
    wait_for(lambda: sum(p.poll() is None for p in procs) <= 1, 90, 0.1)
    time.sleep(3.0)
    alive = [p for p in procs if p.poll() is None]
    check(len(alive) == 1, "of %d simultaneous starts exactly one runs (%d)" % (STARTS, len(alive)))
    check(all(p.returncode == 0 for p in procs if p.poll() is not None), "the others end with status 0")
    main_id = wait_for(lambda: x.find("1100x630"), 60)
    check(len([w for w in x.windows() if w[2].startswith("1100x630")]) == 1, "there is one main window")
    if len(alive) != 1 or main_id is None:
        return

    # Peers that never finish their message must not keep the window thread busy.
    x.close_request(main_id)
    check(wait_for(lambda: not x.mapped(main_id), 10), "a close request hides the main window")

    def connect():
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(sock_path)
        peers.append(s)
        return s

    connect()  # silent

    def slow():
        s = connect()
        while not stop.is_set():
            try:
                s.send(b"{")
            except OSError:
                return
            stop.wait(1.0)

    def huge():
        s = connect()
        try:
            s.sendall(b" " * (4 << 20))
        except OSError:
            pass

    threads = [threading.Thread(target=slow, daemon=True), threading.Thread(target=huge, daemon=True)]
    for t in threads:
        t.start()
    time.sleep(0.5)
    began = time.monotonic()
    second = subprocess.run([BINARY], env=env, capture_output=True, timeout=60)
    shown = wait_for(lambda: x.mapped(main_id), 20, 0.05)
    elapsed = time.monotonic() - began
    check(second.returncode == 0, "a second start beside stalling peers exits 0")
    # Before, each read could wait 2 s, so a peer sending a byte a second held it for ever.
    check(bool(shown) and elapsed < 8.0, "a second start beside stalling peers shows the window (%.1f s)" % elapsed)
    check(alive[0].poll() is None, "the running instance survives the peers")

    # The launcher's Quit ends the running instance; a second Quit finds nobody and is fine.
    quit = subprocess.run([BINARY, "--quit"], env=env, capture_output=True, timeout=60)
    check(quit.returncode == 0, "--quit exits 0")
    try:
        alive[0].wait(30)
    except subprocess.TimeoutExpired:
        pass
    check(alive[0].poll() == 0, "--quit ends the running instance with status 0")
    check(not os.path.exists(sock_path), "the ended instance removed its socket")
    again = subprocess.run([BINARY, "--quit"], env=env, capture_output=True, timeout=60)
    check(again.returncode == 0, "--quit with no running instance exits 0")


def main():
    root = tempfile.mkdtemp(prefix="velmora-single-e2e-")
    xvfb, display = start_xvfb()
    procs, peers = [], []
    stop = threading.Event()
    try:
        scenario(display, root, procs, peers, stop)
    finally:
        stop.set()
        for s in peers:
            s.close()
        kill_all(procs)
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)
    report()


if __name__ == "__main__":
    main()
