#!/usr/bin/env python3
"""The real velmora-sync binary on a desktop with and without a tray: a private session bus
with a stand-in StatusNotifier watcher (with or without a host), with none, and no bus at all;
start at login (--autostart), the launcher's Quit (--quit), the tray item as a host uses it (its
icon and names, a left click, the menu), and data folders without any MIME database."""
import os
import re
import select
import subprocess
import sys
import tempfile
import time

from e2e_support import X, check, finish, kill, read_log, report, start_session_bus, start_xvfb, wait_for

BINARY = os.path.abspath(sys.argv[1])
WATCHER = os.path.abspath(sys.argv[2])
NO_TRAY = "tray is not available"
TRAY_BACK = "tray is available again"


class Case:
    """One program run with its own folders, on the given bus address (None: no bus at all)."""

    def __init__(self, root, x, name, bus_address):
        self.x = x
        self.dir = os.path.join(root, name)
        for sub in ("appdata", "runtime", "home"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o700)
        self.appdata = os.path.join(self.dir, "appdata")
        self.env = dict(x.env, APPDATA=self.appdata, XDG_RUNTIME_DIR=os.path.join(self.dir, "runtime"),
                        HOME=os.path.join(self.dir, "home"), WEBKIT_DISABLE_COMPOSITING_MODE="1")
        # A path where no bus listens: the program must not fall back to starting one.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus_address or "unix:path=" + os.path.join(self.dir, "no-bus")
        self.app = None

    def start(self, *args):
        self.app = subprocess.Popen([BINARY, *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return self.app

    def run(self, *args, timeout=60):
        return subprocess.run([BINARY, *args], env=self.env, capture_output=True, timeout=timeout)

    def main_window(self):
        return wait_for(lambda: self.x.find("1100x630"), 60)

    def no_tray_lines(self):
        return read_log(self.appdata).count(NO_TRAY)

    def quit(self, what):
        """The launcher's Quit ends the running instance with status 0."""
        result = self.run("--quit")
        check(result.returncode == 0, what + ": --quit exits 0")
        try:
            self.app.wait(30)
        except subprocess.TimeoutExpired:
            pass
        check(self.app.poll() == 0, what + ": the running instance ends with status 0 (%r)" % self.app.poll())
        check(bool(wait_for(lambda: self.x.find("1100x630") is None, 15)),
              what + ": its windows are gone")
        if self.app.poll() is None:
            self.app.kill()
            self.app.wait()


def read_line(process, timeout):
    """The next line the process prints, or "" when none comes within the time."""
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
            return ""
        chunk = os.read(process.stdout.fileno(), 1)
        if not chunk:
            return ""
        line += chunk
    return line.decode().strip()


def tray_call(case, item, path, method, *args):
    """A call to the program's tray item as a host makes it; the reply's text ("" on failure)."""
    result = subprocess.run(["gdbus", "call", "--session", "-d", item, "-o", path, "-m", method, *args],
                            env=case.env, capture_output=True, text=True, timeout=30)
    return result.stdout if result.returncode == 0 else ""


def menu_items(case, item):
    """The tray menu's items as {label: id}, read from its layout."""
    layout = tray_call(case, item, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "1", "@as []")
    return {label: int(number) for number, label in re.findall(r"\((\d+), \{'label': <'([^']*)'>", layout)}


def click_menu(case, item, items, label):
    return tray_call(case, item, "/MenuBar", "com.canonical.dbusmenu.Event", str(items.get(label, -1)), "clicked",
                     "<0>", "0") != ""


def icon_pixmap(props):
    """The bytes of the first image of the item's IconPixmap, or None."""
    found = re.search(r"'IconPixmap': <\[\((\d+), (\d+), \[byte ([^\]]*)\]", props)
    if not found:
        return None
    return (int(found.group(1)), int(found.group(2)), bytes(int(v, 16) for v in found.group(3).split(", ")))


def built_in_icon_argb():
    """The program's own icon as the tray protocol wants it: ARGB, byte by byte."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "icons", "32x32.rgba"), "rb") as f:
        rgba = f.read()
    return (32, 32, b"".join(bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2])) for i in range(0, len(rgba), 4)))


def start_watcher(address, *args):
    watcher = subprocess.Popen([WATCHER, *args], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address),
                               stdout=subprocess.PIPE)
    ready = read_line(watcher, 15) == "ready"
    return watcher, ready


def main():
    root = tempfile.mkdtemp(prefix="velmora-desktop-e2e-")
    xvfb, display = start_xvfb()
    bus = watcher = None
    cases = []
    try:
        x = X(display)
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=x.env, capture_output=True).returncode == 0, 20)
        bus, address = start_session_bus()

        # Quit with nothing running does nothing and succeeds.
        idle = Case(root, x, "idle", address)
        cases.append(idle)
        began = time.monotonic()
        result = idle.run("--quit", timeout=30)
        check(result.returncode == 0, "--quit with no running instance exits 0")
        check(time.monotonic() - began < 20, "--quit with no running instance returns at once")
        check(x.find("1100x630") is None, "--quit with no running instance opens no window")
        check(not os.path.exists(os.path.join(idle.dir, "runtime", "com.velmora.sync.sock")),
              "--quit with no running instance leaves no socket")

        # A tray host is there: a start at login keeps the window hidden; the tray has the icon.
        watcher, ready = start_watcher(address)
        check(ready, "the stand-in watcher owns its name")
        tray = Case(root, x, "tray", address)
        cases.append(tray)
        tray.start("--autostart")
        main_id = tray.main_window()
        check(main_id is not None, "with a tray, a start at login creates the main window")
        registered = read_line(watcher, 30)
        check(registered.startswith("item "), "with a tray, the icon registers with the watcher")
        item = registered[len("item "):]
        time.sleep(2.0)
        check(main_id is not None and not x.mapped(main_id), "with a tray, a start at login keeps the window hidden")
        check(tray.no_tray_lines() == 0, "with a tray, no line says the tray is missing")
        check(tray.app.poll() is None, "with a tray, the program runs on")
        # What a host shows and sends: the built-in icon as pixels with its name, a left click
        # (Activate) and the menu.
        props = tray_call(tray, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.GetAll",
                          "org.kde.StatusNotifierItem")
        check("'Title': <'Velmora Sync'>" in props and "'IconAccessibleDesc': <'Velmora Sync'>" in props,
              "the tray item is named for people and screen readers: %r" % props[:200])
        check(icon_pixmap(props) == built_in_icon_argb(), "the tray item carries the built-in icon as ARGB pixels")
        check(tray_call(tray, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0") != ""
              and main_id is not None and bool(wait_for(lambda: x.mapped(main_id), 15)),
              "a left click on the tray icon (Activate) shows the window")
        x.close_request(main_id)
        check(bool(wait_for(lambda: not x.mapped(main_id), 15)), "a close request hides it again")
        items = menu_items(tray, item)
        check(list(items) == ["Show Velmora Sync", "Quit"], "the tray menu has its two items: %r" % items)
        check(click_menu(tray, item, items, "Show Velmora Sync") and bool(wait_for(lambda: x.mapped(main_id), 15)),
              "the menu's \"Show Velmora Sync\" shows the window")
        x.close_request(main_id)
        wait_for(lambda: not x.mapped(main_id), 15)
        # A host that draws no menu from the layout (swaybar) asks the item for one at a place.
        before = {wid for wid, _, _ in x.windows()}
        tray_call(tray, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", "600", "500")
        popup = wait_for(lambda: [(wid, geometry) for wid, _, geometry in x.windows()
                                  if wid not in before and geometry.endswith("+600+500") and x.mapped(wid)], 15)
        check(bool(popup), "ContextMenu opens the menu at the place the host gives")
        if popup:
            height = int(popup[0][1].split("+")[0].split("x")[1])
            x.click(popup[0][0], 40, height // 4)
        check(main_id is not None and bool(wait_for(lambda: x.mapped(main_id), 15)),
              "its first item, \"Show Velmora Sync\", shows the window")
        x.close_request(main_id)
        wait_for(lambda: not x.mapped(main_id), 15)
        second = tray.run("--autostart")
        time.sleep(1.0)
        check(second.returncode == 0 and main_id is not None and not x.mapped(main_id),
              "a second start at login leaves the window hidden")
        second = tray.run()
        check(second.returncode == 0 and main_id is not None and wait_for(lambda: x.mapped(main_id), 15),
              "a start from the launcher shows the window")
        tray.quit("with a tray")

        # The menu's "Quit" ends the program with status 0.
        menu = Case(root, x, "menu", address)
        cases.append(menu)
        menu.start("--autostart")
        registered = read_line(watcher, 30)
        item = registered[len("item "):] if registered.startswith("item ") else ""
        items = wait_for(lambda: menu_items(menu, item) if item else None, 15) or {}
        check(click_menu(menu, item, items, "Quit"), "the menu's \"Quit\" is taken")
        try:
            menu.app.wait(30)
        except subprocess.TimeoutExpired:
            pass
        check(menu.app.poll() == 0, "the menu's \"Quit\" ends the program with status 0 (%r)" % menu.app.poll())
        kill(watcher)
        watcher = None

        # Data folders without any MIME database or icon theme (a minimal or broken session)
        # and no tray: nothing the environment says ends the program.
        empty = os.path.join(root, "empty-data")
        os.makedirs(os.path.join(empty, "one"))
        os.makedirs(os.path.join(empty, "two"))
        bare_data = Case(root, x, "bare-data", address)
        cases.append(bare_data)
        bare_data.env.update(XDG_DATA_DIRS=os.path.join(empty, "one") + ":" + os.path.join(empty, "two"),
                             XDG_DATA_HOME=os.path.join(empty, "one"))
        bare_data.start()
        main_id = bare_data.main_window()
        check(main_id is not None and wait_for(lambda: x.mapped(main_id), 30),
              "with empty data folders and no tray, the window shows")
        time.sleep(10)
        check(bare_data.app.poll() is None, "with empty data folders and no tray, the program runs on (%r)"
              % bare_data.app.poll())
        bare_data.quit("with empty data folders")


        # A bus without any watcher: the window is shown at start, one line says why.
        bare = Case(root, x, "bare", address)
        cases.append(bare)
        bare.start("--autostart")
        main_id = bare.main_window()
        check(main_id is not None and wait_for(lambda: x.mapped(main_id), 30),
              "without a tray, a start at login shows the window")
        check(wait_for(lambda: bare.no_tray_lines() == 1, 10), "without a tray, one line says so")
        line = [l for l in read_log(bare.appdata).splitlines() if NO_TRAY in l]
        check(bool(line) and "Quit" in line[0] and "launcher" in line[0],
              "the line names the launcher and its Quit action")
        # A host that appears later, and goes away again, is noticed each time.
        watcher, ready = start_watcher(address)
        check(ready and wait_for(lambda: TRAY_BACK in read_log(bare.appdata), 15), "a tray appearing later is noticed")
        check(read_line(watcher, 15).startswith("item "), "a tray appearing later gets the icon")
        kill(watcher)
        watcher = None
        check(wait_for(lambda: bare.no_tray_lines() == 2, 15), "a tray going away is noticed, with one line")
        time.sleep(1.0)
        check(bare.no_tray_lines() == 2, "no line is repeated")
        bare.quit("without a tray")

        # A watcher without a host shows no icon either.
        watcher, ready = start_watcher(address, "--no-host")
        hostless = Case(root, x, "hostless", address)
        cases.append(hostless)
        hostless.start("--autostart")
        main_id = hostless.main_window()
        check(main_id is not None and wait_for(lambda: x.mapped(main_id), 30),
              "with a watcher but no host, a start at login shows the window")
        check(wait_for(lambda: hostless.no_tray_lines() == 1, 10), "with a watcher but no host, one line says so")
        hostless.quit("with a watcher but no host")
        kill(watcher)
        watcher = None

        # No session bus at all: nothing is fatal, the window shows, Quit still works.
        nobus = Case(root, x, "nobus", None)
        cases.append(nobus)
        nobus.start()
        main_id = nobus.main_window()
        check(main_id is not None and wait_for(lambda: x.mapped(main_id), 30), "without a session bus, the window shows")
        check(wait_for(lambda: nobus.no_tray_lines() == 1, 10), "without a session bus, one line says there is no tray")
        time.sleep(1.0)
        check(nobus.app.poll() is None, "without a session bus, the program runs on")
        nobus.quit("without a session bus")
    finally:
        for case in cases:
            kill(case.app)
        kill(watcher)
        kill(bus)
        finish(xvfb, root)
    report()


if __name__ == "__main__":
    main()
