#!/usr/bin/env python3
"""The Windows installer under Wine, as a user would run it: a silent per-user install puts the
program, WebView2Loader.dll and the licence notices into the user's programs folder, a Start
Menu entry, the start at sign-in and an entry in Apps & features; the installed program, started
as sign-in starts it, finds the pad and types its key; a silent uninstall takes all of that away
and leaves the user's %APPDATA%\\Velmora Sync (the layout) alone.

usage: installer_e2e.py <velmora-sync-…-setup.exe> <vs_edit_recorder.exe>
Runs in WINEPREFIX on the X display in DISPLAY (scripts/test-windows gives both and builds the
installer); exits 77, a registered skip, without them or without makensis to build it."""
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pad_e2e import PATIENCE, Failure, PadSide, Recorder, check, count, log_lines, wait_for  # noqa: E402
from wine_pad import PORT, WinePad, wine_env, wine_test_prefix  # noqa: E402

SKIP = 77
PRINT = "installed \u00e9"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.velmora.sync"
SHIPPED = ["velmora-sync.exe", "WebView2Loader.dll", "LICENSE.txt", "WebView2-LICENSE.txt", "WebView2-NOTICE.txt",
           "uninstall.exe"]


def wine_folder(env, variable):
    """The Unix path of a folder the prefix's user has, by its Windows variable."""
    out = subprocess.run(["wine", "cmd", "/c", "echo", f"%{variable}%"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=PATIENCE).stdout.decode("utf-8", "replace").strip()
    unix = subprocess.run(["winepath", "-u", out], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=PATIENCE).stdout.decode("utf-8", "replace").strip()
    return unix


def reg_value(env, key, name):
    run = subprocess.run(["wine", "reg", "query", key, "/v", name], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=PATIENCE)
    if run.returncode != 0:
        return None
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        match = re.match(r"^\s*(.+?)\s+REG_\w+\s+(.*?)\s*$", line)
        if match and match.group(1) == name:
            return match.group(2)
    return None


def main():
    prefix = wine_test_prefix()
    if prefix is None:
        return SKIP
    setup, recorder_program = sys.argv[1], sys.argv[2]
    if not os.path.isfile(setup):
        if shutil.which("makensis") is None:
            print("skip: no makensis (package nsis) to build the installer")
            return SKIP
        print(f"FAIL: no installer at {setup} (scripts/package-windows builds it)")
        return 1
    env = wine_env(prefix)
    appdata = wine_folder(env, "APPDATA")
    local = wine_folder(env, "LOCALAPPDATA")
    installed = os.path.join(local, "Programs", "Velmora Sync")
    shortcut = os.path.join(appdata, "Microsoft", "Windows", "Start Menu", "Programs", "Velmora Sync.lnk")
    folder = os.path.join(appdata, "Velmora Sync")
    layout_file = os.path.join(folder, "keymaps.json")
    log = os.path.join(folder, "macropad_debug.txt")
    had_folder = os.path.isdir(folder)
    os.makedirs(folder, exist_ok=True)
    layout = json.dumps({"0": {"0": {"type": "print", "value": PRINT}}})
    with open(layout_file, "w", encoding="utf-8") as f:
        f.write(layout)
    if os.path.exists(log):
        os.remove(log)

    pad = side = app = recorder = None
    status = 1
    try:
        run = subprocess.run(["wine", setup, "/S"], env=env, timeout=PATIENCE * 2, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        check(run.returncode == 0, f"the silent install ends 0 (status {run.returncode})")
        missing = [name for name in SHIPPED if not os.path.isfile(os.path.join(installed, name))]
        check(not missing, f"the program folder holds the program, the loader and the notices (missing: {missing})")
        check(os.path.isfile(shortcut), "a Start Menu entry")
        autostart = reg_value(env, RUN_KEY, "Velmora Sync")
        check(autostart is not None and autostart.endswith("velmora-sync.exe\" --autostart"),
              f"the start at sign-in is on, in the tray ({autostart!r})")
        check(reg_value(env, UNINSTALL_KEY, "DisplayName") == "Velmora Sync", "Apps & features lists Velmora Sync")
        check(reg_value(env, UNINSTALL_KEY, "DisplayVersion") == "1.2.0", "with its version")

        recorder = Recorder(recorder_program, env)
        check(recorder.ready.wait(PATIENCE), "the recording edit control has the keyboard focus")
        app = subprocess.Popen(["wine", os.path.join(installed, "velmora-sync.exe"), "--autostart"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(wait_for(lambda: any("SERIAL LISTENER STARTED" in l for l in log_lines(log)), PATIENCE),
              "the installed program started and logs into the user's folder")
        pad = WinePad(prefix, "E660583883265F3A").plug()
        side = PadSide(pad)
        check(side.pinged(PATIENCE), "the installed program found the pad and sent PING")
        check(wait_for(lambda: count(log, f"Listening on {PORT}") == 1, PATIENCE), "it listens")
        recorder.take_focus()
        side.send("EXECUTE:0:0:DOWN\nEXECUTE:0:0:UP\n")
        check(wait_for(lambda: recorder.text() == PRINT, 30),
              f"its key typed {PRINT!r} (the control holds {recorder.text()!r})")

        # The uninstaller ends the running program itself, as it would for a user.
        run = subprocess.run(["wine", os.path.join(installed, "uninstall.exe"), "/S"], env=env, timeout=PATIENCE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(run.returncode == 0, "the silent uninstall starts")
        # NSIS runs its uninstaller from a copy in the temporary folder and returns at once.
        check(wait_for(lambda: not os.path.exists(installed), PATIENCE), "the program folder is gone")
        try:
            code = app.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"the running program was ended with status 0 (status {code})")
        app = None
        check(not os.path.exists(shortcut), "the Start Menu entry is gone")
        check(reg_value(env, RUN_KEY, "Velmora Sync") is None, "the start at sign-in is gone")
        check(reg_value(env, UNINSTALL_KEY, "DisplayName") is None, "Apps & features no longer lists it")
        with open(layout_file, encoding="utf-8") as f:
            check(f.read() == layout, "the user's layout is still there, unchanged")
        check(os.path.isfile(log), "and so is the log")
        status = 0
    except Failure:
        print("--- the program's log ---")
        for line in log_lines(log):
            print("  " + line)
    finally:
        if app is not None:
            subprocess.run(["wine", os.path.join(installed, "velmora-sync.exe"), "--quit"], env=env, timeout=PATIENCE,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                app.wait(timeout=30)
            except subprocess.TimeoutExpired:
                app.kill()
        if recorder is not None:
            recorder.close()
        if side is not None:
            side.stop()
        if pad is not None:
            pad.unplug()
        if os.path.exists(os.path.join(installed, "uninstall.exe")):
            subprocess.run(["wine", os.path.join(installed, "uninstall.exe"), "/S"], env=env, timeout=PATIENCE,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: not os.path.exists(installed), 30)
        if not had_folder:
            shutil.rmtree(folder, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
