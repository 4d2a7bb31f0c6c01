#!/usr/bin/env python3
"""What the program costs while it sits idle all day: wake-ups per second and CPU time of
every process of its tree (the program, WebKit's web and network processes), with the
configuration window shown and hidden, with and without a pad connected, next to a bare
GTK + WebKit window of the same size on the same display, and next to that bare window hidden
with a page that polls a message handler every 8 s, as the configuration page must keep doing
while its window is hidden. The states are measured in
interleaved windows so all of them see the same machine load.

A wake-up is a context switch of any thread of the tree (voluntary: it slept and was woken;
involuntary: it was preempted), read from /proc. CPU is the time the tree's threads ran
(schedstat). Threads that end inside a window (the overlay's hide timers) are not counted.
Under each process, the threads that woke most (by thread name, per second).

The pad is a pseudo-terminal that answers the handshake and then stays silent, bound over
/dev/ttyS0 in a private mount namespace with a fake USB entry in /sys/class/tty, as the
end-to-end test does; that needs root and unshare, without them the pad rows are left out.

usage: bench/idle.py [build-folder] [seconds-per-window] [rounds]"""
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_support import X, fake_usb_device, read_log, start_xvfb, wait_for  # noqa: E402
from startup import descendants  # noqa: E402  (this folder is first on the path)

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 1
SETTLE = 5.0  # after the state is reached, before the window opens
# A page that was shown and is then hidden keeps the web process busy for a minute or two
# (collections, compilation, memory handed back to the system); idle all day starts after.
# The polling floor waits as long, so both are measured in the same state.
SETTLE_HIDDEN = 120.0
STATUS_POLL_HIDDEN_MS = 8000  # the configuration page's status poll while its window is hidden

TARGETS = {
    (False, True): "<= 1.2x the polling page, wake-ups and CPU",
    (False, False): "the same, plus the 3 s scan",
}


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def counters(pids):
    """{(pid, name): {tid: (switches, cpu_ns)}} for every live thread of the processes."""
    out = {}
    for pid in pids:
        name = process_name(pid)
        if name is None or name in ("unshare", "sh"):
            continue
        threads = {}
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    thread = f.read().strip()
                switches = 0
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            switches += int(line.split()[1])
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    cpu_ns = int(f.read().split()[0])
                threads[tid] = (switches, cpu_ns, thread)
            except (OSError, ValueError, IndexError):
                pass
        out[(pid, name)] = threads
    return out


def window_cost(root_pid, seconds):
    """{process name: (wake-ups per second, CPU milliseconds per 60 s, {thread name: wake-ups
    per second})} over one window."""
    before = counters(descendants(root_pid))
    time.sleep(seconds)
    after = counters(descendants(root_pid))
    result = {}
    for key, threads in after.items():
        old = before.get(key, {})
        switches = cpu = 0
        by_thread = {}
        for tid, (s, c, thread) in threads.items():
            s0, c0, _ = old.get(tid, (0, 0, thread))
            switches += s - s0
            cpu += c - c0
            by_thread[thread] = by_thread.get(thread, 0.0) + (s - s0) / seconds
        name = key[1]
        w, c, t = result.get(name, (0.0, 0.0, {}))
        for thread, rate in by_thread.items():
            t[thread] = t.get(thread, 0.0) + rate
        result[name] = (w + switches / seconds, c + cpu / 1e6 * 60.0 / seconds, t)
    return result


def busiest(threads, count=4):
    """The threads that woke most, as text."""
    top = sorted(threads.items(), key=lambda item: -item[1])[:count]
    return ", ".join(f"{name} {rate:.1f}" for name, rate in top if rate >= 0.05)


class Pad:
    """The pad's side: answers PING with PONG and then keeps the line open and silent."""

    def __init__(self):
        self.master, slave = pty.openpty()
        self.slave_path = os.ttyname(slave)
        self.slave = slave  # held, so the pty stays while the program reopens it
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        buffer = b""
        while not self.stop:
            try:
                if select.select([self.master], [], [], 0.5)[0]:
                    buffer += os.read(self.master, 256)
            except OSError:
                time.sleep(0.1)
                continue
            while b"PING\n" in buffer:
                buffer = buffer.split(b"PING\n", 1)[1]
                os.write(self.master, b"PONG\n")

    def close(self):
        self.stop = True
        self.thread.join()
        os.close(self.master)
        os.close(self.slave)


def start(command, env, pad=None, fake_sys=None):
    if pad is None:
        return subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
    script = f"""
set -e
mount -t tmpfs none /sys/class/tty
mkdir /sys/class/tty/ttyS0
ln -s {fake_sys}/devices/usb1/1-1/1-1:1.0 /sys/class/tty/ttyS0/device
mount --bind {pad.slave_path} /dev/ttyS0
exec {command[0]}
"""
    return subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", script], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def measure_app(app, display, shown, with_pad, home):
    appdata = os.path.join(home, "appdata")
    env = dict(os.environ, DISPLAY=display, HOME=home, APPDATA=appdata, XDG_RUNTIME_DIR=os.path.join(home, "run"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), WEBKIT_DISABLE_COMPOSITING_MODE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # no tray host: the window is shown at start
    pad = Pad() if with_pad else None
    proc = start([app], env, pad, os.path.join(home, "sys"))
    x = X(display)
    try:
        main_id = wait_for(lambda: x.find("1100x630"), 60)
        if main_id is None or not wait_for(lambda: x.mapped(main_id), 30):
            raise RuntimeError("the configuration window did not appear")
        if with_pad and not wait_for(lambda: "Listening on ttyS0" in read_log(appdata), 60):
            raise RuntimeError("the program did not find the pad")
        if not shown:
            x.close_request(main_id)
            if not wait_for(lambda: not x.mapped(main_id), 10):
                raise RuntimeError("the window did not hide")
        time.sleep(SETTLE if shown else SETTLE_HIDDEN)
        return window_cost(proc.pid, SECONDS)
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        if pad:
            pad.close()


def measure_floor(floor, display, home, poll_ms=None):
    """The bare web view shown; or, with poll_ms, hidden and polling a message handler as the
    configuration page must keep doing while its window is hidden."""
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), WEBKIT_DISABLE_COMPOSITING_MODE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    proc = start([floor] + (["--poll-ms", str(poll_ms)] if poll_ms else []), env)

    def visible(only_visible=True):
        return subprocess.run(["xdotool", "search"] + (["--onlyvisible"] if only_visible else []) +
                              ["--name", "Velmora Bench Floor"], capture_output=True, env=env).stdout.strip()
    try:
        # The polling page hides its window as soon as it has loaded, which may be before a
        # look finds it shown.
        if not wait_for(lambda: visible(only_visible=not poll_ms), 60):
            raise RuntimeError("the bare web view did not appear")
        if poll_ms and not wait_for(lambda: not visible(), 30):
            raise RuntimeError("the polling bare web view did not hide")
        time.sleep(SETTLE_HIDDEN if poll_ms else SETTLE)
        return window_cost(proc.pid, SECONDS)
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def fresh_home():
    home = tempfile.mkdtemp(prefix="velmora-idle-")
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    fake_usb_device(home)
    return home


def total(cost):
    return (sum(v[0] for v in cost.values()), sum(v[1] for v in cost.values()))


def main():
    app = os.path.join(BUILD, "velmora-sync")
    floor = os.path.join(BUILD, "bench", "bare_webview")
    for path in (app, floor):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build first")
    can_pad = os.geteuid() == 0 and shutil.which("unshare") is not None
    states = [(shown, pad) for pad in ((True, False) if can_pad else (False,)) for shown in (True, False)]
    xvfb, display = start_xvfb(1920, 1080)
    results = {state: [] for state in states}
    floors = []
    polling_floors = []
    try:
        for _ in range(ROUNDS):  # interleaved: the floors, then each state
            for state in ["floor", "polling floor"] + states:
                home = fresh_home()
                try:
                    if state == "floor":
                        floors.append(measure_floor(floor, display, home))
                    elif state == "polling floor":
                        polling_floors.append(measure_floor(floor, display, home, STATUS_POLL_HIDDEN_MS))
                    else:
                        results[state].append(measure_app(app, display, state[0], state[1], home))
                finally:
                    shutil.rmtree(home, ignore_errors=True)
    finally:
        xvfb.kill()
        xvfb.wait()

    print(f"Idle cost, {SECONDS:.0f} s windows, {ROUNDS} round(s), medians; CPU in ms per 60 s; hidden windows "
          f"measured from {SETTLE_HIDDEN:.0f} s after hiding")
    floor_w = floor_c = poll_w = poll_c = None
    for label, runs in (("bare web view window", floors),
                        (f"bare web view, hidden, polling every {STATUS_POLL_HIDDEN_MS / 1000:.0f} s", polling_floors)):
        w = statistics.median(total(c)[0] for c in runs)
        c = statistics.median(total(c)[1] for c in runs)
        if floor_w is None:
            floor_w, floor_c = w, c
        else:
            poll_w, poll_c = w, c
        print(f"{label}: {w:6.1f} wake-ups/s, CPU {c:7.1f} ms")
        for name, (pw, pc, threads) in sorted(runs[-1].items()):
            print(f"    {name:24} {pw:6.1f} wake-ups/s  CPU {pc:7.1f} ms   {busiest(threads)}")
    print()
    print(f"{'state':32} {'wake-ups/s':>10} {'vs bare':>8} {'vs poll':>8} {'CPU ms':>8} {'vs bare':>8} "
          f"{'vs poll':>8}  target")
    for state in states:
        w = statistics.median(total(c)[0] for c in results[state])
        c = statistics.median(total(c)[1] for c in results[state])
        label = f"window {'shown' if state[0] else 'hidden'}, {'pad connected' if state[1] else 'no pad'}"
        print(f"{label:32} {w:10.1f} {w / floor_w:7.1f}x {w / poll_w:7.1f}x {c:8.1f} {c / floor_c:7.2f}x "
              f"{c / poll_c:7.2f}x  {TARGETS.get(state, '')}")
        for name, (pw, pc, threads) in sorted(results[state][-1].items()):
            print(f"    {name:28} {pw:10.1f} {'':17} {pc:8.1f} {'':17}  {busiest(threads)}")
    if not can_pad:
        print("(no pad rows: they need root and unshare)")


if __name__ == "__main__":
    main()
