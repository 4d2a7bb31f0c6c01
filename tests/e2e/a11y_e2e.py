#!/usr/bin/env python3
"""The configuration window as a screen reader meets it: the real velmora-sync binary under
Xvfb on the accessibility bus of a private D-Bus session, a pseudo-terminal playing the pad.
An AT-SPI listener (pyatspi) records what the program reports; the test asserts that a layer
change and a disconnect from the pad arrive as announcement text, that the layer change moves
no focus and names no stale layer, and, when Orca can run here, what Orca would speak.

Needs root (the fake pad's mount namespace), dbus-run-session, at-spi2-core and
python3-pyatspi; without them it reports itself skipped (77)."""
import json
import os
import pty
import queue
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import X, check, finish, report, start_xvfb, terminate, wait_for  # noqa: E402
from shell_e2e import start_app  # noqa: E402

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
SHOTS = os.environ.get("VELMORA_E2E_SHOTS")

# The listener runs as its own process: pyatspi's registry owns a main loop of its own.
LISTENER = r"""
import json, sys
import pyatspi

def describe(acc):
    try:
        out = {"role": acc.getRoleName(), "name": acc.name}
    except Exception:
        return {}
    try:
        text = acc.queryText()
        out["text"] = text.getText(0, -1)
    except Exception:
        pass
    return out

def on_event(event):
    try:
        app = event.host_application.name if event.host_application else ""
    except Exception:
        app = ""
    out = {"type": str(event.type), "app": app, "source": describe(event.source),
           "detail1": event.detail1, "detail2": event.detail2}
    try:
        value = event.any_data
        if isinstance(value, (str, int, float, bool)):
            out["data"] = value
        elif value is not None:
            out["data"] = describe(value)
    except Exception:
        pass
    print(json.dumps(out), flush=True)

def walk(acc, depth, out):
    # Reading the tree is what makes the web process build and connect its own part of it,
    # as a screen reader's first look at a window does.
    if acc is None or depth > 40:
        return
    try:
        try:
            text = acc.queryText().getText(0, -1) if acc.getRoleName() == "status bar" else ""
        except Exception:
            text = ""
        out.append({"role": acc.getRoleName(), "name": acc.name, "depth": depth, "text": text,
                    "states": [pyatspi.stateToString(s) for s in acc.getState().getStates()
                               if pyatspi.stateToString(s) in ("focused", "pressed", "checked")]})
        for i in range(acc.childCount):
            walk(acc.getChildAtIndex(i), depth + 1, out)
    except Exception:
        pass

def look():
    for line in sys.stdin:
        desktop = pyatspi.Registry.getDesktop(0)
        out = []
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "com.velmora.sync":
                walk(app, 0, out)
        print(json.dumps({"type": "tree", "nodes": out}), flush=True)

import threading
pyatspi.Registry.registerEventListener(on_event, *sys.argv[1:])
threading.Thread(target=look, daemon=True).start()
print(json.dumps({"type": "ready"}), flush=True)
pyatspi.Registry.start()
"""

EVENTS = ["object:text-changed", "object:children-changed", "object:announcement",
          "object:state-changed:focused", "object:selection-changed", "focus:",
          "object:property-change:accessible-name"]


class Listener:
    def __init__(self, env):
        self.proc = subprocess.Popen([sys.executable, "-c", LISTENER, *EVENTS], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            try:
                self.lines.put(json.loads(line))
            except ValueError:
                pass

    def drain(self):
        while True:
            try:
                self.seen.append(self.lines.get_nowait())
            except queue.Empty:
                return self.seen

    def mark(self):
        return len(self.drain())

    def since(self, start):
        return self.drain()[start:]

    def tree(self, timeout=30):
        """The program's accessible tree, read the way a screen reader reads it."""
        start = self.mark()
        self.proc.stdin.write("look\n")
        self.proc.stdin.flush()
        found = wait_for(lambda: next((e for e in self.since(start) if e["type"] == "tree"), None), timeout)
        return found["nodes"] if found else []

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def answer_pings(master):
    while select.select([master], [], [], 0.1)[0]:
        if b"PING" in os.read(master, 256):
            os.write(master, b"PONG\n")
    return False


def pill_name(listener):
    return next((n["name"] for n in listener.tree() if n["role"] == "status bar" and n["name"]), None)


def announced(listener, start, text):
    """Whether an element with exactly this text was added to a live region since start:
    what WebKitGTK reports for a live region's change, and what screen readers read."""
    return any(e["type"] == "object:children-changed:add" and isinstance(e.get("data"), dict)
               and e["data"].get("text", "").strip() == text and e["source"].get("role") == "status bar"
               for e in listener.since(start))


def orca_speech(path):
    """The texts Orca's debug log says it would speak."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line.strip() for line in f if "SPEECH OUTPUT" in line]
    except OSError:
        return []


def is_focus_event(event):
    return (event["type"].startswith("focus") or event["type"] == "object:state-changed:focused") \
        and event.get("detail1") == 1 and event.get("app") == "com.velmora.sync"


def focused(nodes):
    # The web view's own widget is focused along with the element inside it that has the
    # focus; a screen reader reads the innermost, which the walk reaches last.
    inner = [(n["role"], n["name"]) for n in nodes if "focused" in n["states"]]
    return inner[-1] if inner else None


def main():
    if "--in-session" not in sys.argv:
        missing = [what for what, ok in (
            ("root (for the fake pad's mount namespace)", os.geteuid() == 0),
            ("unshare", shutil.which("unshare")),
            ("dbus-run-session", shutil.which("dbus-run-session")),
            ("python3-pyatspi", subprocess.run([sys.executable, "-c", "import pyatspi"],
                                               capture_output=True).returncode == 0),
        ) if not ok]
        if missing:
            print("skipped: missing " + ", ".join(missing))
            raise SystemExit(SKIP)
        # A private session bus; the accessibility bus is started on it by D-Bus activation.
        env = dict(os.environ)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        result = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), BINARY,
                                 "--in-session"], env=env)
        raise SystemExit(result.returncode)
    in_session()


def in_session():
    root = tempfile.mkdtemp(prefix="velmora-a11y-e2e-")
    xvfb, display = start_xvfb()
    procs = []
    listener = None
    try:
        x = X(display)
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=x.env, capture_output=True).returncode == 0, 20)
        for sub in ("appdata", "runtime", "home"):
            os.makedirs(os.path.join(root, sub), mode=0o700)
        env = dict(x.env, APPDATA=os.path.join(root, "appdata"), XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
                   HOME=os.path.join(root, "home"), WEBKIT_DISABLE_COMPOSITING_MODE="1")
        env.pop("NO_AT_BRIDGE", None)
        # Toolkits report to the accessibility bus once it says a screen reader is there.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                        "string:IsEnabled", "variant:boolean:true"], env=env, capture_output=True, timeout=30)
        listener = Listener(env)
        check(wait_for(lambda: any(e["type"] == "ready" for e in listener.drain()), 30) is not None,
              "the AT-SPI listener is registered")

        # Orca, when installed, with its debug log: what it would speak is written there.
        orca_log = os.path.join(root, "orca-debug.txt")
        orca = None
        if shutil.which("orca"):
            prefs = os.path.join(root, "orca-prefs")
            os.makedirs(prefs)
            orca = subprocess.Popen(["orca", "--replace", "-u", prefs, "--debug-file", orca_log], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(orca)
            time.sleep(3)

        master, slave = pty.openpty()
        usb = os.path.join(root, "sys", "devices", "usb1", "1-1")
        os.makedirs(os.path.join(usb, "1-1:1.0"))
        with open(os.path.join(usb, "idVendor"), "w") as f:
            f.write("2e8a\n")
        app = start_app(env, os.ttyname(slave), os.path.join(root, "sys"), output=subprocess.DEVNULL)
        procs.append(app)
        wid = wait_for(lambda: x.find("1100x630"), 60)
        check(wid is not None and wait_for(lambda: x.mapped(wid), 30) is not None, "main window is shown")
        if wid is None:
            return
        named = wait_for(lambda: pill_name(listener) == "Macropad: Disconnected", 60, 0.5)
        check(named is not None, "the status pill is named in normal case (%r)" % pill_name(listener))
        wanted = [("push button", "Save Configuration"), ("combo box", "Layout"), ("heading", "Keys of layer 1"),
                  ("heading", "No key selected"), ("list", "Legend"), ("list item", "App: green")]
        # The bridge builds the page's tree lazily; on a loaded machine the pill can come first.
        names = set()
        def tree_complete():
            names.clear()
            names.update((n["role"], n["name"]) for n in listener.tree())
            return all(want in names for want in wanted)
        wait_for(tree_complete, 20, 0.5)
        for want in wanted:
            check(want in names, "the tree holds %s %r" % want)

        # The pad is found. Every PING gets its PONG at once: a PING left in the buffer from an
        # earlier probe, while the window was still starting, would be answered too late.
        start = listener.mark()
        connected = wait_for(lambda: answer_pings(master) or pill_name(listener) == "Macropad: Connected", 60, 0.2)
        check(connected is not None, "the pad is connected and the status pill says so")
        check(wait_for(lambda: announced(listener, start, "Macropad connected"), 10) is not None,
              "the connection is announced")

        # The keyboard focus on a key tile, as a screen reader user leaves it.
        # Clicked again if the first click came before the page took input, as a user would.
        tile_focused = None
        for _ in range(3):
            x.click(wid, 110, 182)
            tile_focused = wait_for(lambda: focused(listener.tree()) == ("push button", "Layer 1, key 1, Empty"), 7)
            if tile_focused is not None:
                break
        check(tile_focused is not None, "the first key tile has the focus")
        if orca is not None:
            # Orca's reading of the click's focus comes first, so that it is not taken for a
            # reading of the layer change.
            wait_for(lambda: any("Layer 1, key 1" in line for line in orca_speech(orca_log)), 15)
        said_before = len(orca_speech(orca_log))
        start = listener.mark()
        for _ in range(5):
            # The first line after the port is reopened can be lost on a pseudo-terminal.
            os.write(master, b"LAYER:2\n")
            if wait_for(lambda: announced(listener, start, "Layer 3 selected on the macropad"), 4):
                break
        events = listener.since(start)
        frames = [e["data"].get("name") for e in events if e["type"] == "object:children-changed:add"
                  and isinstance(e.get("data"), dict) and e["data"].get("role") == "frame"]
        check(bool(frames) and all(name and name.startswith("Layer") for name in frames),
              "the overlay's frame is named after what it shows: %s" % frames)
        check(announced(listener, start, "Layer 3 selected on the macropad"),
              "a layer change from the pad is announced in an AT-SPI event")
        moved = [e for e in events if is_focus_event(e)
                 and not (e["source"].get("role") == "push button"
                          and e["source"].get("name", "").startswith("Layer 3, key 1,"))]
        check(not moved, "the focus stays on the key tile, now of layer 3 (focus events elsewhere: %s)" % moved[:3])
        selection = [e for e in events if e["type"].startswith("object:selection-changed")]
        check(not selection, "no selection change is reported for the layer selector: %s" % selection[:3])
        stale = [e for e in events if "Layer 1" in json.dumps(e.get("data", "")) and e["type"].endswith(":add")]
        check(not stale, "nothing added names layer 1 any more: %s" % stale[:3])
        nodes = listener.tree()
        check(focused(nodes) == ("push button", "Layer 3, key 1, Empty"), "the focus is on %s" % (focused(nodes),))
        names = {(n["role"], n["name"]) for n in nodes}
        check(("combo box", "Layout") in names and ("heading", "Keys of layer 3") in names,
              "the selector is named Layout and the heading names layer 3")

        if orca is not None:
            # Orca 43 reads this window's events with its GTK script, which speaks focus
            # changes but not live regions; so its log shows where its focus went and what
            # name it read there, and the announcements are checked as AT-SPI events above.
            said = wait_for(lambda: [line for line in orca_speech(orca_log)[said_before:] if "Layer 3, key 1" in line], 15)
            after = orca_speech(orca_log)[said_before:]
            check(said is not None, "Orca reads the tile of layer 3 where the focus stayed: %s" % after)
            check(not any("combo box" in line or "Layout" in line or "Layer 1" in line for line in after),
                  "Orca neither moves to the layer selector nor reads a stale name: %s" % after)
        else:
            print("note: Orca is not installed; what it would speak is not checked")

        # A combination recorded from the keyboard is read back.
        x.click(wid, 110, 182)
        time.sleep(1)
        x.click(wid, 1024, 188)
        start = listener.mark()
        x.xdotool("key", "--delay", "100", "ctrl+c")
        check(wait_for(lambda: announced(listener, start, "left control + C"), 10) is not None,
              "a recorded combination is announced in normal words")
        x.xdotool("key", "Escape")
        if SHOTS:
            x.screenshot(os.path.join(SHOTS, "a11y-combo.png"))


        # The pad is unplugged.
        start = listener.mark()
        os.close(master)
        check(wait_for(lambda: announced(listener, start, "Macropad disconnected"), 20) is not None,
              "a disconnect is announced")
        check(wait_for(lambda: pill_name(listener) == "Macropad: Disconnected", 10) is not None,
              "the status pill is named disconnected")
    finally:
        if listener:
            listener.stop()
        finish(xvfb, root, procs, end=lambda p: terminate(p, grace=20))
    report()


if __name__ == "__main__":
    main()
