#!/usr/bin/env python3
"""Start-up of the Windows program under Wine to "tray ready" (its tray window exists, the icon
is added with it), with the web view host against without it, in one run: the same program
beside WebView2Loader.dll (the host loads it and looks for the runtime) and alone (the host
finds no loader and does nothing more). The host must not hold up the tray or the pad.

usage: bench/windows_startup.py [build-windows-folder] [runs]
Needs wine and xvfb-run; uses the test prefix of scripts/test-windows (build-windows/wineprefix)."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-windows")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 8
TRAY_CLASS = "VelmoraSync.Tray"


def measure(env, probe, program):
    # The started program inherits the probe's output: read the one line, not to the end.
    probe_run = subprocess.Popen(["wine", probe, "start-until", TRAY_CLASS, program, "--autostart"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = probe_run.stdout.readline().decode().strip()
    subprocess.run(["wine", program, "--quit"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120)
    probe_run.stdout.close()
    probe_run.wait(timeout=120)
    # The quit is a message to the running program; give it the moment it takes to end.
    time.sleep(1.0)
    if not line:
        raise SystemExit(f"{program} never made its tray window")
    return float(line)


def inner():
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.setdefault("WINEPREFIX", os.path.join(BUILD, "wineprefix"))
    probe = os.path.join(BUILD, "vs_window_probe.exe")
    root = tempfile.mkdtemp(prefix="velmora-win-bench-")
    try:
        with_host = os.path.join(root, "with")
        without = os.path.join(root, "without")
        for folder in (with_host, without):
            os.makedirs(folder)
            shutil.copy(os.path.join(BUILD, "velmora-sync.exe"), folder)
        shutil.copy(os.path.join(BUILD, "WebView2Loader.dll"), with_host)
        times = {"with": [], "without": []}
        # A first start of each warms Wine's own caches; it is not counted.
        for folder in (with_host, without):
            measure(env, probe, os.path.join(folder, "velmora-sync.exe"))
        for _ in range(RUNS):
            for name, folder in (("with", with_host), ("without", without)):
                times[name].append(measure(env, probe, os.path.join(folder, "velmora-sync.exe")))
        w = statistics.median(times["with"])
        wo = statistics.median(times["without"])
        print(f"start-up to tray ready under Wine, median of {RUNS}:")
        print(f"  with the web view host (loader loaded, runtime looked for): {w:.0f} ms")
        print(f"  without it (floor):                                          {wo:.0f} ms")
        print(f"  ratio: {w / wo:.2f}x")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    if os.environ.get("DISPLAY"):
        inner()
        return
    if shutil.which("xvfb-run") is None:
        raise SystemExit("needs an X display or xvfb-run")
    subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", sys.executable, os.path.abspath(__file__),
                    BUILD, str(RUNS)], check=True)


if __name__ == "__main__":
    main()
