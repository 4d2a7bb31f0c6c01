#!/usr/bin/env python3
"""The real velmora-sync binary as one instance per user: of simultaneous starts exactly one
runs; peers that send nothing, send slowly or send megabytes on the single-instance socket do
not hold up the running instance's answer to a second start, nor do 16 or more idle ones turn
it away; a second start's launcher token reaches the window it brings up; --quit ends it.

With "planted" after the binary: without $XDG_RUNTIME_DIR, another user's folder planted at
/tmp/velmora-sync-<uid> (in a private mount namespace with its own /tmp) does not keep the
program from starting as one instance. Needs root for the namespace; reports a skip (77)
otherwise."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from e2e_support import X, check, finish, kill_all, read_log, report, start_xvfb, wait_for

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
    stop.set()

    # Idle connections filling every place the running instance keeps for waiting peers: a
    # second start still gets through, exits 0 and the window is shown.
    for idle in (16, 17, 20):
        x.close_request(main_id)
        wait_for(lambda: not x.mapped(main_id), 10)
        crowd = [connect() for _ in range(idle)]
        time.sleep(0.3)
        second = subprocess.run([BINARY], env=env, capture_output=True, timeout=60)
        shown = wait_for(lambda: x.mapped(main_id), 20, 0.05)
        check(second.returncode == 0, "a second start beside %d idle clients exits 0 (%d: %s)"
              % (idle, second.returncode, second.stderr.decode(errors="replace").strip()))
        check(bool(shown), "a second start beside %d idle clients shows the window" % idle)
        for c in crowd:
            c.close()
    check(alive[0].poll() is None, "the running instance survives the idle clients")
    check("could not reach the running instance" not in read_log(os.path.join(root, "appdata")),
          "no second start logged a failed hand-over")

    activation_tokens(x, env, main_id)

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


def window_property(x, wid, name):
    """The value of one property of a window as xprop prints it, or None when it is not set."""
    out = x.prop(wid, name).strip()
    if "=" not in out:
        return None
    return out.split("=", 1)[1].strip().strip('"')


def activation_tokens(x, env, main_id):
    """A second start passes its launcher's token on: the running instance puts it on the
    window it brings up as its startup id, with the launcher's time as the window's user time,
    so that a desktop preventing focus stealing lets the window have the focus."""
    rows = [("a startup id, the window hidden", {"DESKTOP_STARTUP_ID": "velmora-e2e-launch_TIME4242"}, True,
             "velmora-e2e-launch_TIME4242", "4242"),
            ("an activation token, the window hidden", {"XDG_ACTIVATION_TOKEN": "velmora-e2e-token-7"}, True,
             "velmora-e2e-token-7", None),
            ("a startup id, the window already shown", {"DESKTOP_STARTUP_ID": "velmora-e2e-again_TIME5151"}, False,
             "velmora-e2e-again_TIME5151", "5151")]
    for name, extra, hide, startup_id, user_time in rows:
        if hide:
            x.close_request(main_id)
            wait_for(lambda: not x.mapped(main_id), 10)
        second_env = {k: v for k, v in env.items() if k not in ("DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN")}
        second_env.update(extra)
        second = subprocess.run([BINARY], env=second_env, capture_output=True, timeout=60)
        check(second.returncode == 0, "%s: the second start exits 0" % name)
        check(bool(wait_for(lambda: x.mapped(main_id), 20, 0.05)), "%s: the window is shown" % name)
        got = wait_for(lambda: window_property(x, main_id, "_NET_STARTUP_ID") == startup_id, 10)
        check(got is not None, "%s: the window carries the launcher's token as its startup id (%r)"
              % (name, window_property(x, main_id, "_NET_STARTUP_ID")))
        if user_time is None:
            continue
        # GTK keeps the user time on a window of its own, named on the window.
        holder = window_property(x, main_id, "_NET_WM_USER_TIME_WINDOW")
        holder = holder.split()[-1] if holder else main_id
        check(window_property(x, holder, "_NET_WM_USER_TIME") == user_time,
              "%s: the launcher's time is the window's user time (%r)"
              % (name, window_property(x, holder, "_NET_WM_USER_TIME")))


def planted(display, procs):
    """Another user's folder at the fixed /tmp name the program once fell back to."""
    x = X(display)
    wait_for(lambda: subprocess.run(["xdpyinfo"], env=x.env, capture_output=True).returncode == 0, 20)
    # The namespace mounts its own /tmp, so the test's files live in /var/tmp instead (a short
    # path: a socket's path has at most 107 bytes); the X server is still reached through its
    # abstract socket.
    root = tempfile.mkdtemp(prefix="vs-planted-", dir="/var/tmp")
    try:
        for sub in ("appdata", "home"):
            os.makedirs(os.path.join(root, sub), mode=0o700)
        # A checkout under /tmp would vanish behind the namespace's own /tmp: the program runs
        # from a copy beside the test's files.
        binary = shutil.copy2(BINARY, os.path.join(root, "velmora-sync"))
        uid = os.geteuid()
        holder = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs -o mode=1777 velmora-planted /tmp && mkdir -m 0755 /tmp/velmora-sync-%d && "
             "chown 65534:65534 /tmp/velmora-sync-%d && touch /tmp/com.velmora.sync.lock && "
             "chown 65534:65534 /tmp/com.velmora.sync.lock && echo ready && exec sleep 600" % (uid, uid)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        procs.append(holder)
        if holder.stdout.readline().strip() != b"ready":
            print("skip: cannot make a private /tmp: %s" % holder.stderr.read().decode(errors="replace"))
            raise SystemExit(77)
        inside = ["nsenter", "-t", str(holder.pid), "-m", "--"]
        env = {k: v for k, v in x.env.items() if k not in ("XDG_RUNTIME_DIR", "XDG_CACHE_HOME")}
        env.update(APPDATA=os.path.join(root, "appdata"), HOME=os.path.join(root, "home"),
                   WEBKIT_DISABLE_COMPOSITING_MODE="1",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(root, "no-bus"))
        planted_owner = subprocess.run(inside + ["stat", "-c", "%u", "/tmp/velmora-sync-%d" % uid],
                                       capture_output=True, text=True).stdout.strip()
        check(planted_owner == "65534", "the folder is planted by another user (%s)" % planted_owner)

        # A runtime folder shared with other users, where one of them planted the lock: the start
        # is refused, and the log, not only standard error, says so and names the folder.
        shared = subprocess.run(inside + [binary], env=dict(env, XDG_RUNTIME_DIR="/tmp"), capture_output=True,
                                timeout=60)
        said = shared.stderr.decode(errors="replace")
        check(shared.returncode == 101 and "/tmp/com.velmora.sync.lock" in said,
              "a lock planted in a shared runtime folder refuses the start (%s: %s)" % (shared.returncode, said))
        log = read_log(os.path.join(root, "appdata"))
        logged = [line for line in log.splitlines() if "cannot start" in line]
        check(len(logged) == 1 and "the folder /tmp," in logged[0] and "XDG_RUNTIME_DIR" in logged[0],
              "the log says why, naming the shared folder: %r" % logged)
        check(logged and log.rfind("=== SERIAL LISTENER STARTED ===", 0, log.find(logged[0])) >= 0,
              "the refusal follows its start's banner in the log")

        errors = os.path.join(root, "first.stderr")
        with open(errors, "wb") as sink:
            first = subprocess.Popen(inside + [binary], env=env, stdout=subprocess.DEVNULL, stderr=sink)
        procs.append(first)
        main_id = wait_for(lambda: first.poll() is not None or x.find("1100x630"), 60)
        with open(errors, encoding="utf-8", errors="replace") as f:
            said = f.read().strip()
        check(first.poll() is None, "the program starts beside the planted folder (status %s: %s)"
              % (first.returncode, said if first.returncode is not None else ""))
        if not main_id or first.poll() is not None:
            return
        folder = os.path.join(root, "home", ".cache", "velmora-sync")
        check(os.path.exists(os.path.join(folder, "com.velmora.sync.sock")),
              "its single-instance socket is in the user's cache folder")
        check(os.stat(folder).st_mode & 0o777 == 0o700, "that folder is private")

        x.close_request(main_id)
        check(wait_for(lambda: not x.mapped(main_id), 10), "a close request hides the main window")
        second = subprocess.run(inside + [binary], env=env, capture_output=True, timeout=60)
        check(second.returncode == 0, "a second start exits 0 (%s)" % second.stderr.decode(errors="replace").strip())
        check(bool(wait_for(lambda: x.mapped(main_id), 20, 0.05)), "a second start shows the window")
        check(first.poll() is None and len([w for w in x.windows() if w[2].startswith("1100x630")]) == 1,
              "one instance still runs, with one main window")
        quit = subprocess.run(inside + [binary, "--quit"], env=env, capture_output=True, timeout=60)
        check(quit.returncode == 0, "--quit exits 0")
        try:
            first.wait(30)
        except subprocess.TimeoutExpired:
            pass
        check(first.poll() == 0, "--quit ends the running instance with status 0")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    if sys.argv[2:] == ["planted"]:
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nsenter"):
            print("skip: a private /tmp needs root, unshare and nsenter")
            raise SystemExit(77)
        xvfb, display = start_xvfb()
        procs = []
        try:
            planted(display, procs)
        finally:
            kill_all(procs)
            xvfb.kill()
            xvfb.wait()
        report()
        return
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
        finish(xvfb, root, procs)
    report()


if __name__ == "__main__":
    main()
