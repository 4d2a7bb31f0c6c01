#!/usr/bin/env python3
"""The real binary with two links back to the user's applications folder (ln -s . l1, ln -s . l2)
and a pseudo-terminal pad: the application picker opens and lists, the window answers a close
request, an "app" key starts its entry, the next "print" key types, and the program's memory
stays bounded throughout."""
import json
import os
import pty
import signal
import subprocess

from e2e_support import answer_handshake, check, fake_usb_device, record_keys, run_pad_test, wait_for
from page_e2e import (APP_SEARCH, CONTROL, FIRST_APP_TILE, GREEN_PASTEL, RAISED, TYPE_BUTTONS, Page,
                      button_rect, key_centre, main_window)
from shell_e2e import start_app

APP_NAME = "Qzx Loop Probe"
# Far below what the looping index of GIO grew to (600 MB and more within seconds).
RSS_LIMIT_KIB = 400 * 1024


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def memory_bounded(app, when):
    rss = resident_kib(app.pid)
    check(rss is not None and rss < RSS_LIMIT_KIB, "memory stays bounded %s: %s KiB" % (when, rss))


def press(master, layer, key, done, tries=5):
    """Presses and releases a pad key until `done` holds; the first line after the port is
    reopened can be lost on a pseudo-terminal."""
    for _ in range(tries):
        os.write(master, b"EXECUTE:%d:%d:DOWN\nEXECUTE:%d:%d:UP\n" % (layer, key, layer, key))
        if wait_for(done, 5, 0.05):
            return True
    return False


def main():
    run_pad_test("velmora-loop-", ("xdotool", "xev", "stdbuf"), steps)


def steps(x, root, procs):
    wait_for(lambda: subprocess.run(["xdpyinfo"], env=x.env, capture_output=True).returncode == 0, 20)
    for sub in ("appdata", "runtime", "home", "data"):
        os.makedirs(os.path.join(root, sub), mode=0o700)
    applications = os.path.join(root, "data", "applications")
    os.makedirs(applications)
    os.symlink(".", os.path.join(applications, "l1"))
    os.symlink(".", os.path.join(applications, "l2"))
    marker = os.path.join(root, "started")
    script = os.path.join(root, "probe.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\ntouch '%s'\n" % marker)
    os.chmod(script, 0o755)
    entry = os.path.join(applications, "velmora-loop-probe.desktop")
    with open(entry, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n" % (APP_NAME, script))
    folder = os.path.join(root, "appdata", "Velmora Sync")
    os.makedirs(folder)
    with open(os.path.join(folder, "keymaps.json"), "w") as f:
        json.dump({"0": {"0": {"type": "app", "value": entry}, "1": {"type": "print", "value": "ok"}}}, f)
    fake_root = fake_usb_device(root)
    env = dict(x.env, APPDATA=os.path.join(root, "appdata"), XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
               HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               WEBKIT_DISABLE_COMPOSITING_MODE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)

    master, slave = pty.openpty()
    app = start_app(env, os.ttyname(slave), fake_root)
    procs.append(app)
    answer_handshake(master, 60)
    wid = main_window(x)
    page = Page(x, wid)
    if not page.shows(page.grid_drawn, 60):
        check(False, "the key grid is drawn")
        return

    # The picker lists the applications: the folder walk, with its links, ends.
    page.click(key_centre(2))
    check(page.editor_open_for(2), "clicking key 2 opens the editor")
    page.click(TYPE_BUTTONS["app"])
    check(page.shows(lambda im: im.has(GREEN_PASTEL, *button_rect(TYPE_BUTTONS["app"]))
                     and im.has(CONTROL, *button_rect(APP_SEARCH))), "choosing App opens the picker")
    page.click(APP_SEARCH)
    x.xdotool("type", "--delay", "40", "qzx loop")
    ax, ay = FIRST_APP_TILE
    check(page.shows(lambda im: im.has(RAISED, ax - 60, ay - 30, ax + 60, ay + 30), 60),
          "the picker lists the application beside the looping links")
    memory_bounded(app, "with the picker open")

    # The window answers: a close request hides it at once.
    x.close_request(wid)
    check(wait_for(lambda: not x.mapped(wid), 10) is not None, "a close request hides the window")

    check(press(master, 0, 0, lambda: os.path.exists(marker)), "the app key starts the entry")
    memory_bounded(app, "after the app key")

    # The next print types into the focused window.
    typed = record_keys(x, procs)
    check(typed is not None, "the recording window is up")
    if typed is None:
        typed = str

    def saw_ok():
        return typed().endswith("ok")

    check(press(master, 0, 1, saw_ok, tries=3), "the print key types \"ok\" after it: %r" % typed())
    memory_bounded(app, "after the print key")
    app.send_signal(signal.SIGTERM)
    try:
        status = app.wait(30)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, "SIGTERM ends the program with status 0")
    os.close(master)
    os.close(slave)


if __name__ == "__main__":
    main()
