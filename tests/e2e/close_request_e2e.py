#!/usr/bin/env python3
"""Close requests (WM_DELETE_WINDOW, as a window manager sends for the title-bar button) to the
real velmora-sync binary under Xvfb hide the configuration window every time: at once after
start, later with the window focused and unfocused, after a click in the page, while the layer
selector's list is open (the list closes with the window) and after it has been opened and
closed; on a bare X server and under mutter.

Under mutter a stand-in tray watcher (the second argument) gives the program a tray, whose menu
is opened as a host without a menu of its own asks for it.

Each request must hide the window within a few seconds; after each, a second start of the
program brings the window back, as a user would. Without mutter the rows under it are
reported skipped (77) once the others have passed."""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_support import X, check, failures, kill_all, report, start_session_bus, start_xvfb, wait_for

BINARY = os.path.abspath(sys.argv[1])
# A stand-in StatusNotifier watcher: with it the desk under mutter has a tray.
WATCHER = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
REQUESTS = 20
# How soon after the window maps the first request of a fresh start goes out: at once, while
# the page is still loading, and once the page has settled.
START_DELAYS = (0.0, 0.5, 2.0)
HIDE_WITHIN = 5.0
SELECTOR = (1020, 29)  # the layer selector in the header
EMPTY_PANEL = (900, 520)  # the editor panel's empty part: a click there changes nothing


def main_window(x):
    """The configuration window's own X window, also when a window manager has framed it."""
    for line in subprocess.run(["xwininfo", "-root", "-tree"], env=x.env, capture_output=True,
                               text=True).stdout.splitlines():
        line = line.strip()
        if line.startswith("0x") and "com.velmora.sync" in line and " 1100x630+" in line:
            return line.split()[0]
    return None


def popups(x):
    """The override-redirect windows that are mapped: a native list opened by the page."""
    found = set()
    for line in subprocess.run(["xwininfo", "-root", "-children"], env=x.env, capture_output=True,
                               text=True).stdout.splitlines():
        line = line.strip()
        if not line.startswith("0x"):
            continue
        wid = line.split()[0]
        attrs = subprocess.run(["xwininfo", "-id", wid], env=x.env, capture_output=True, text=True).stdout
        if "IsViewable" in attrs and "Override Redirect State: yes" in attrs:
            found.add(wid)
    return found


class Desk:
    """One X server, with or without a window manager, and the program's folders."""

    def __init__(self, root, wm):
        self.root = root
        os.makedirs(root)
        self.wm = wm
        self.xvfb, display = start_xvfb(1920, 1080)
        self.x = X(display)
        self.procs = [self.xvfb]
        self.runs = 0
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.x.env, capture_output=True).returncode == 0, 20)
        self.bus_address = None
        self.watcher = None
        if wm:
            bus, self.bus_address = start_session_bus()
            self.procs.append(bus)
            env = dict(self.x.env, DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                       XDG_RUNTIME_DIR=self.folder("wm-runtime"), HOME=self.folder("wm-home"))
            with open(os.path.join(root, "mutter.log"), "wb") as log:
                self.procs.append(subprocess.Popen(["mutter", "--x11", "--replace", "--sm-disable"], env=env,
                                                   stdout=log, stderr=subprocess.STDOUT))
            if WATCHER:
                self.watcher = subprocess.Popen([WATCHER], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address),
                                                stdout=subprocess.PIPE)
                self.procs.append(self.watcher)
                check(read_line(self.watcher.stdout, 15) == "ready", "%s: the stand-in tray watcher runs" % wm)
            managed = wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.x.env, capture_output=True,
                text=True).stdout, 30)
            check(managed is not None, "%s: mutter manages the display" % wm)
        # Another client's window, to take the focus from the program's.
        self.other = subprocess.Popen(["xmessage", "-geometry", "300x100+0+0", "another window"], env=self.x.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(self.other)

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def program_env(self):
        self.runs += 1
        run = self.folder("run-%d" % self.runs)
        appdata = os.path.join(run, "appdata")
        # A layout with a key of each kind, as a user's file holds: the application key makes
        # the page ask for its icon while it loads.
        applications = self.folder("run-%d/data/applications" % self.runs)
        entry = os.path.join(applications, "velmora-close-probe.desktop")
        with open(entry, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Close Probe\nExec=true\nIcon=utilities-terminal\n")
        os.makedirs(os.path.join(appdata, "Velmora Sync"))
        with open(os.path.join(appdata, "Velmora Sync", "keymaps.json"), "w") as f:
            json.dump({"0": {"0": {"type": "print", "value": "hello"},
                             "1": {"type": "combo", "value": "LEFT_CONTROL+C"},
                             "2": {"type": "app", "value": entry, "appName": "Close Probe"}}}, f)
        env = dict(self.x.env, APPDATA=appdata, XDG_DATA_HOME=os.path.dirname(applications),
                   XDG_RUNTIME_DIR=self.folder("run-%d/runtime" % self.runs),
                   HOME=self.folder("run-%d/home" % self.runs), WEBKIT_DISABLE_COMPOSITING_MODE="1",
                   NO_AT_BRIDGE="1")
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        else:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    def start(self, env):
        app = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(app)
        wid = wait_for(lambda: main_window(self.x), 60)
        if wid is None or wait_for(lambda: self.x.mapped(wid), 30) is None:
            return app, None
        return app, wid

    def focus(self, wid):
        self.x.xdotool("windowactivate" if self.wm else "windowfocus", "--sync", wid)

    def other_window(self):
        return wait_for(lambda: next((w for w in subprocess.run(
            ["xdotool", "search", "--class", "Xmessage"], env=self.x.env, capture_output=True,
            text=True).stdout.split()), None), 20)

    def close(self):
        kill_all(self.procs[::-1])


def hidden_after_request(x, wid):
    x.close_request(wid)
    return wait_for(lambda: not x.mapped(wid), HIDE_WITHIN) is not None


def at_start(desk, name):
    """A fresh start each time, the request sent soon after the window maps."""
    honoured = 0
    for run in range(REQUESTS):
        delay = START_DELAYS[run % len(START_DELAYS)]
        app, wid = desk.start(desk.program_env())
        if wid is None:
            check(False, "%s: start %d shows the window" % (name, run + 1))
            kill_all([app])
            continue
        time.sleep(delay)
        if hidden_after_request(desk.x, wid):
            honoured += 1
        else:
            print("     start %d: the request %.1f s after the window mapped was not honoured" % (run + 1, delay))
        kill_all([app])
    check(honoured == REQUESTS, "%s: a close request soon after start is honoured %d of %d times"
          % (name, honoured, REQUESTS))


def read_line(pipe, timeout):
    """One line of the watcher's output, or "" when none comes in time."""
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            return ""
        chunk = os.read(pipe.fileno(), 1)
        if not chunk:
            return ""
        line += chunk
    return line.decode().strip()


def later(desk, name):
    """One running instance; before each request the window is put in the row's state."""
    if desk.watcher:
        # The starts before registered icons of their own; only this start's counts.
        while read_line(desk.watcher.stdout, 1.0):
            pass
    env = desk.program_env()
    app, wid = desk.start(env)
    if wid is None:
        check(False, "%s: the window is shown" % name)
        return
    other = desk.other_window()
    tray_item = None
    if desk.watcher:
        registered = read_line(desk.watcher.stdout, 30)
        check(registered.startswith("item "), "%s: the tray icon registers with the watcher (%r)" % (name, registered))
        tray_item = registered[len("item "):] if registered.startswith("item ") else None
    # Let the page load and settle before the first row.
    time.sleep(3.0)

    def focused():
        desk.focus(wid)

    def unfocused():
        desk.focus(other)

    def page_clicked():
        desk.focus(wid)
        desk.x.click(wid, *EMPTY_PANEL)

    def selector_opened_and_closed():
        desk.focus(wid)
        before = popups(desk.x)
        desk.x.click(wid, *SELECTOR)
        opened = wait_for(lambda: popups(desk.x) - before, 10)
        desk.x.xdotool("key", "Escape")
        closed = wait_for(lambda: not (popups(desk.x) - before), 10)
        return opened is not None and closed is not None

    lists_before = set()

    def selector_open():
        desk.focus(wid)
        lists_before.clear()
        lists_before.update(popups(desk.x))
        desk.x.click(wid, *SELECTOR)
        return wait_for(lambda: popups(desk.x) - lists_before, 10) is not None

    def tray_menu_open():
        # As a host without a menu of its own (swaybar) opens it: the program's own menu, with
        # its grab, at the place the host gives.
        desk.focus(wid)
        lists_before.clear()
        lists_before.update(popups(desk.x))
        subprocess.run(["gdbus", "call", "--session", "-d", tray_item, "-o", "/StatusNotifierItem", "-m",
                        "org.kde.StatusNotifierItem.ContextMenu", "600", "500"], env=env, capture_output=True,
                       timeout=30)
        return wait_for(lambda: popups(desk.x) - lists_before, 10) is not None

    def tray_menu_closed():
        # Escape goes to the menu, which holds the keyboard.
        desk.x.xdotool("key", "Escape")
        return wait_for(lambda: not (popups(desk.x) - lists_before), 10) is not None

    rows = [("focused", focused), ("unfocused", unfocused), ("after a click in the page", page_clicked),
            ("while the layer selector's list is open", selector_open),
            ("after the layer selector's list was opened and closed", selector_opened_and_closed)]
    if tray_item:
        rows.append(("while the tray's menu is open", tray_menu_open))
    for row, prepare in rows:
        if other is None and prepare is unfocused:
            check(False, "%s: another window is there to take the focus" % name)
            continue
        honoured = prepared = lists_closed = 0
        for attempt in range(REQUESTS):
            if prepare() is False:
                continue
            prepared += 1
            time.sleep(0.3)
            if hidden_after_request(desk.x, wid):
                honoured += 1
            else:
                print("     %s, request %d: not honoured" % (row, attempt + 1))
            if prepare is selector_open:
                # The list goes with its window rather than staying on the screen, grabbing.
                lists_closed += wait_for(lambda: not (popups(desk.x) - lists_before), 5) is not None
            if prepare is tray_menu_open and not tray_menu_closed():
                check(False, "%s, %s: Escape closes the tray's menu" % (name, row))
                break
            # The program's own way back: a second start shows the window.
            subprocess.run([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            if wait_for(lambda: desk.x.mapped(wid), 20) is None:
                check(False, "%s, %s: a second start shows the window again" % (name, row))
                break
        check(prepared == REQUESTS, "%s, %s: the window was put in that state each time (%d of %d)"
              % (name, row, prepared, REQUESTS))
        check(honoured == prepared, "%s, %s: the close request is honoured %d of %d times"
              % (name, row, honoured, prepared))
        if prepare is selector_open:
            check(lists_closed == prepared, "%s, %s: the list closed with the window %d of %d times"
                  % (name, row, lists_closed, prepared))
    check(app.poll() is None, "%s: the program keeps running through the close requests" % name)
    kill_all([app])


def main():
    for tool in ("Xvfb", "xdotool", "xwininfo", "xprop", "xmessage"):
        if not shutil.which(tool):
            print("skip: %s is missing" % tool)
            raise SystemExit(77)
    desks = [None] + (["mutter"] if shutil.which("mutter") else [])
    root = tempfile.mkdtemp(prefix="velmora-close-e2e-")
    try:
        for wm in desks:
            name = "under %s" % wm if wm else "without a window manager"
            desk = Desk(os.path.join(root, wm or "bare"), wm)
            try:
                at_start(desk, name)
                later(desk, name)
            finally:
                desk.close()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if "mutter" not in desks and not failures:
        print("skip: mutter is missing, so the rows under a window manager did not run")
        raise SystemExit(77)
    report()


if __name__ == "__main__":
    main()
