#!/usr/bin/env python3
"""Input latency through the RemoteDesktop portal (GNOME): from the pad's line to the first key
event in a native Wayland window, beyond the executor's fixed 80 ms wait, as median and p99 and
as a ratio to mutter's own injector in the same session. Runs the GNOME end-to-end test's
session (as root: headless mutter, the portal, its consent dialog).

usage: bench/input_latency_portal.py build/velmora-sync [SAMPLES]"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import gnome_e2e  # noqa: E402

if __name__ == "__main__":
    gnome_e2e.main(bench_samples=int(sys.argv[2]) if len(sys.argv) > 2 else 40)
