#!/usr/bin/env python3
"""Start-up to the configuration window mapped, and resident memory of the whole process
tree, for build/velmora-sync against a bare GTK + WebKit window showing a blank page, both
measured in the same run under one Xvfb.

usage: bench/startup.py [build-folder] [runs]"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5


def start_xvfb():
    for n in range(200, 260):
        if os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return proc, f":{n}"
            time.sleep(0.02)
        proc.kill()
    sys.exit("no Xvfb display could be started")


def visible_window(env, title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                         capture_output=True, text=True, env=env).stdout.split()
    return bool(out)


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    found, stack = [], [root]
    while stack:
        pid = stack.pop()
        found.append(pid)
        stack.extend(children.get(pid, []))
    return found


def rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(command, title, display):
    home = tempfile.mkdtemp(prefix="velmora-bench-")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, DISPLAY=display, HOME=home, APPDATA=os.path.join(home, "appdata"),
               XDG_RUNTIME_DIR=runtime, XDG_CACHE_HOME=os.path.join(home, "cache"),
               WEBKIT_DISABLE_COMPOSITING_MODE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    mapped = None
    while time.monotonic() - start < 60:
        if visible_window(env, title):
            mapped = time.monotonic() - start
            break
        time.sleep(0.005)
    time.sleep(3)  # let the web process finish loading before memory is read
    memory = rss_kib(descendants(proc.pid))
    os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    shutil.rmtree(home, ignore_errors=True)
    return mapped, memory


def main():
    app = os.path.join(BUILD, "velmora-sync")
    floor = os.path.join(BUILD, "bench", "bare_webview")
    for path in (app, floor):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build first")
    xvfb, display = start_xvfb()
    try:
        results = {"floor": [], "app": []}
        for _ in range(RUNS):  # interleaved so both see the same machine load
            results["floor"].append(measure([floor], "Velmora Bench Floor", display))
            results["app"].append(measure([app], "Velmora Sync", display))
    finally:
        xvfb.kill()
    summary = {}
    for name, rows in results.items():
        times = [t for t, _ in rows if t is not None]
        mems = [m for _, m in rows]
        summary[name] = (statistics.median(times) if times else float("nan"), statistics.median(mems))
        print(f"{name:5}: start-up to mapped median {summary[name][0] * 1000:7.1f} ms "
              f"(runs {', '.join(f'{t * 1000:.0f}' for t in times)}); "
              f"process-tree RSS median {summary[name][1] / 1024:6.1f} MiB")
    print(f"ratio: start-up {summary['app'][0] / summary['floor'][0]:.2f}x (target <= 1.5x), "
          f"memory {summary['app'][1] / summary['floor'][1]:.2f}x (target <= 1.3x)")


if __name__ == "__main__":
    main()
