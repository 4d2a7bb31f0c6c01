#!/usr/bin/env python3
"""Runs the native window tests at another DPI: sets the Wine prefix's DPI (LogPixels of the
user's desktop), runs them with VELMORA_EXPECT_DPI, and puts the prefix's DPI back.

usage: dpi_run.py <dpi> <vs_windows_tests.exe>
Exits 77, a registered skip, without a Wine test prefix or an X display."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_pad import wine_env  # noqa: E402

KEY = r"HKCU\Control Panel\Desktop"


def main():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not os.path.isdir(os.path.join(prefix, "dosdevices")) or not os.environ.get("DISPLAY"):
        print("skip: no Wine test prefix and X display (scripts/test-windows gives both)")
        return 77
    dpi, tests = sys.argv[1], sys.argv[2]
    env = wine_env(prefix)
    before = subprocess.run(["wine", "reg", "query", KEY, "/v", "LogPixels"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace")
    old = next((line.split()[-1] for line in before.splitlines() if "LogPixels" in line), None)

    def set_dpi(value):
        if value is None:
            subprocess.run(["wine", "reg", "delete", KEY, "/v", "LogPixels", "/f"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            subprocess.run(["wine", "reg", "add", KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(int(value, 0)),
                            "/f"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    try:
        set_dpi(dpi)
        run_env = dict(env, VELMORA_EXPECT_DPI=dpi)
        return subprocess.run(["wine", tests, "--gtest_filter=NativeWindow.*"], env=run_env).returncode
    finally:
        set_dpi(old)


if __name__ == "__main__":
    sys.exit(main())
