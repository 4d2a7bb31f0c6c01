#!/usr/bin/env python3
"""The notice that typed input cannot reach every window, in the real velmora-sync binary under
Xvfb: a Wayland session without a virtual keyboard (GNOME's case) whose RemoteDesktop portal
keeps its consent dialog up while the configuration window is open. While the user has not
answered, the open window says that the program waits for the desktop's permission; when the
user gives it, the notice goes; when the user refuses (in a second start), it gives way to the
refusal's. All of it without the window being reopened, read through AT-SPI as a screen reader
reads it.

Needs dbus-run-session, python3-dbus and python3-pyatspi; without them it reports itself
skipped (77)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (X, announce_screen_reader, check, finish, read_log, report, rerun_in_session,  # noqa: E402
                         start_xvfb, terminate, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
PORTAL = ["--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"]
NOTICE = "Typed text and key combinations from the macropad reach only"
PENDING = "waiting for the desktop's permission"
REFUSED = "the desktop's permission to control the keyboard was not given"


# The text of every status in the program's accessible tree, with the text of what it holds:
# the notice's box may put its text into a block of its own.
STATUS_TEXTS = r"""
import json
import pyatspi

def text_of(acc, depth=0):
    try:
        out = acc.queryText().getText(0, -1)
    except Exception:
        out = ""
    if depth < 8:
        for i in range(acc.childCount):
            out += text_of(acc.getChildAtIndex(i), depth + 1)
    return out

def walk(acc, depth, found):
    if acc is None or depth > 40:
        return
    try:
        if acc.getRoleName() == "status bar":
            found.append(text_of(acc))
        for i in range(acc.childCount):
            walk(acc.getChildAtIndex(i), depth + 1, found)
    except Exception:
        pass

found = []
desktop = pyatspi.Registry.getDesktop(0)
for i in range(desktop.childCount):
    app = desktop.getChildAtIndex(i)
    if app is not None and app.name == "com.velmora.sync":
        walk(app, 0, found)
print(json.dumps(found))
"""


def notices(env):
    done = subprocess.run([sys.executable, "-c", STATUS_TEXTS], env=env, capture_output=True, text=True, timeout=60)
    try:
        texts = json.loads(done.stdout)
    except ValueError:
        return []
    return [text.replace("\ufffc", "").strip() for text in texts if NOTICE in text]


def notice_saying(env, words):
    shown = notices(env)
    return shown if len(shown) == 1 and words in shown[0] else None


def portal(env, method, *args):
    done = subprocess.run(["dbus-send", *PORTAL, "com.velmora.TestPortal." + method, *args], env=env,
                          capture_output=True, text=True, timeout=30)
    return "boolean true" in done.stdout


def main():
    if "--in-session" not in sys.argv:
        missing = [what for what, ok in (
            ("dbus-run-session", shutil.which("dbus-run-session")),
            ("dbus-send", shutil.which("dbus-send")),
            ("python3-dbus", subprocess.run([sys.executable, "-c", "import dbus"], capture_output=True).returncode == 0),
            ("python3-pyatspi", subprocess.run([sys.executable, "-c", "import pyatspi"],
                                               capture_output=True).returncode == 0),
        ) if not ok]
        rerun_in_session(__file__, [BINARY], missing)
    in_session()


def in_session():
    from a11y_e2e import Listener  # pyatspi is there: checked before the session started
    root = tempfile.mkdtemp(prefix="velmora-notice-e2e-")
    xvfb, display = start_xvfb()
    procs = []
    listener = None
    try:
        x = X(display)
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=x.env, capture_output=True).returncode == 0, 20)
        for sub in ("appdata", "runtime", "home"):
            os.makedirs(os.path.join(root, sub), mode=0o700)
        appdata = os.path.join(root, "appdata")
        # A Wayland display name with no compositor behind it: the program finds no virtual
        # keyboard and turns to the portal, typing through XTest meanwhile.
        env = dict(x.env, APPDATA=appdata, XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
                   HOME=os.path.join(root, "home"), WEBKIT_DISABLE_COMPOSITING_MODE="1",
                   WAYLAND_DISPLAY="wayland-velmora-none")
        env.pop("NO_AT_BRIDGE", None)
        announce_screen_reader(env)
        listener = Listener(env)
        check(wait_for(lambda: any(e["type"] == "ready" for e in listener.drain()), 30) is not None,
              "the AT-SPI listener is registered")
        fake = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_remote_desktop_portal.py")], env=env,
                                stdout=subprocess.PIPE, text=True)
        procs.append(fake)
        check(fake.stdout.readline().strip() == "ready", "the stand-in portal is on the bus")

        def start_waiting_for_consent():
            """The program started, its page loaded and the desktop's dialog up, unanswered."""
            app = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            procs.append(app)
            wid = wait_for(lambda: x.find("1100x630"), 60)
            check(wid is not None and wait_for(lambda: x.mapped(wid), 30) is not None, "main window is shown")
            check(wait_for(lambda: portal(env, "Asked"), 30, 0.2) is not None,
                  "the program asks the desktop for the keyboard and the dialog waits for the user")
            loaded = wait_for(lambda: any((n["role"], n["name"]) == ("push button", "Save Configuration")
                                          for n in listener.tree()), 60, 0.5)
            check(loaded is not None, "the configuration page is loaded")
            waiting = wait_for(lambda: notice_saying(env, PENDING), 30, 0.5)
            check(waiting is not None, "while the user has not answered, the window says it waits for the "
                  "permission (%r)" % (notices(env),))
            return app

        print("-- consent given", flush=True)
        app = start_waiting_for_consent()
        check(portal(env, "Answer", "uint32:0"), "the user gives the permission in the desktop's dialog")
        check(wait_for(lambda: "through the RemoteDesktop portal" in read_log(appdata), 30) is not None,
              "the log says keys go through the portal")
        check(wait_for(lambda: notices(env) == [], 30, 0.5) is not None,
              "the notice leaves the open window (%r)" % (notices(env),))
        terminate(app, grace=20)

        print("-- consent refused", flush=True)
        start_waiting_for_consent()
        check(portal(env, "Answer", "uint32:1"), "the user refuses in the desktop's dialog")
        check(wait_for(lambda: "was refused" in read_log(appdata), 30) is not None,
              "the log says the request was refused")
        shown = wait_for(lambda: notice_saying(env, REFUSED), 30, 0.5)
        check(shown is not None, "the open window shows the refusal's notice in its place, without being reopened (%r)"
              % (notices(env),))
    finally:
        if listener:
            listener.stop()
        finish(xvfb, root, procs, end=lambda p: terminate(p, grace=20))
    report()


if __name__ == "__main__":
    main()
