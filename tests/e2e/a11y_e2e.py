#!/usr/bin/env python3
"""The configuration window as a screen reader meets it: the real velmora-sync binary under
Xvfb on the accessibility bus of a private D-Bus session, a pseudo-terminal playing the pad.
An AT-SPI listener (pyatspi) records what the program reports; the test asserts that the pad
connecting, a layer change, a recorded combination, a save, a failed save and a disconnect
arrive as a notification being shown (what Orca reads without the focus there), that the layer
change moves no focus and names no stale layer, that Save keeps the focus, and, when Orca can
run here, what Orca speaks: its debug log's "SPEECH OUTPUT" lines.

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
from e2e_support import (X, announce_screen_reader, check, fake_usb_device, finish, report,  # noqa: E402
                         rerun_in_session, start_xvfb, terminate, wait_for)
from shell_e2e import start_app  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
SHOTS = os.environ.get("VELMORA_E2E_SHOTS")
SAVE_BUTTON = (645, 30)  # in the header, left of the status pill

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

EVENTS = ["object:text-changed", "object:children-changed", "object:announcement", "object:state-changed:showing",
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
    """Whether a notification with exactly this text was shown since start: what the window
    does for what its page announces, and what Orca reads wherever the focus is."""
    return any(e["type"] == "object:state-changed:showing" and e.get("detail1") == 1
               and e["source"].get("role") == "notification" and e["source"].get("name", "").strip() == text
               for e in listener.since(start))


# Orca refuses to start beside another Orca of the same user, and its --replace kills every one
# of them: a screen reader running elsewhere on the machine must be left alone, so Orca's own
# launcher runs here without its look for other instances, under a name of its own. Its debug
# log is read while it runs, so it is written a line at a time rather than in blocks.
ORCA_LAUNCHER = r"""
import builtins, sys
source = open("/usr/bin/orca").read().replace('if __name__ == "__main__":', "if False:")
launcher = {"__name__": "velmora_a11y_orca"}
exec(compile(source, "/usr/bin/orca", "exec"), launcher)
launcher["otherOrcas"] = lambda: []
launcher["setProcessName"] = lambda name: None
def line_buffered(path, mode="r", *args, **kwargs):
    if "w" in mode and not args:
        kwargs.setdefault("buffering", 1)
    return builtins.open(path, mode, *args, **kwargs)
launcher["open"] = line_buffered
sys.argv = ["orca"] + sys.argv[1:]
sys.exit(launcher["main"]())
"""


def spoken(path, start, text):
    """Whether Orca has spoken this text since its start'th speech line."""
    return any(text in line for line in orca_speech(path)[start:])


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
        rerun_in_session(__file__, [BINARY], missing)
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
        announce_screen_reader(env)
        listener = Listener(env)
        check(wait_for(lambda: any(e["type"] == "ready" for e in listener.drain()), 30) is not None,
              "the AT-SPI listener is registered")

        # Orca, when installed, with its debug log: what it would speak is written there.
        orca_log = os.path.join(root, "orca-debug.txt")
        orca = None
        if shutil.which("orca") and os.path.exists("/usr/bin/orca"):
            prefs = os.path.join(root, "orca-prefs")
            os.makedirs(prefs)
            orca = subprocess.Popen([sys.executable, "-c", ORCA_LAUNCHER, "-u", prefs, "--debug-file", orca_log],
                                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(orca)
            check(wait_for(lambda: spoken(orca_log, 0, "Screen reader on"), 30) is not None, "Orca is running")

        master, slave = pty.openpty()
        fake_usb_device(root)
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
        if orca is not None:
            check(wait_for(lambda: spoken(orca_log, 0, "Macropad connected"), 15) is not None,
                  "Orca says the pad is connected: %s" % orca_speech(orca_log)[-5:])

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
            # Orca reads where its focus went and the name it read there, and the layer change
            # from the notification.
            said = wait_for(lambda: [line for line in orca_speech(orca_log)[said_before:] if "Layer 3, key 1" in line], 15)
            check(wait_for(lambda: spoken(orca_log, said_before, "Layer 3 selected on the macropad"), 15) is not None,
                  "Orca says the layer the pad chose")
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

        # A save: the focus stays on Save, and how it ended is said.
        said_before = len(orca_speech(orca_log))
        start = listener.mark()
        x.click(wid, *SAVE_BUTTON)
        check(wait_for(lambda: announced(listener, start, "Saved!"), 20) is not None, "a save is announced")
        if orca is not None:
            check(wait_for(lambda: spoken(orca_log, said_before, "Saved!"), 15) is not None,
                  "Orca says the layout was saved: %s" % orca_speech(orca_log)[said_before:])
        on = focused(listener.tree())
        check(on is not None and on[0] == "push button" and on[1].startswith("Save"),
              "the focus stays on the save button: %s" % (on,))

        # A save the backend refuses: a folder where the file should be. The alert is
        # dismissed, and the failure is said.
        keymaps = os.path.join(root, "appdata", "Velmora Sync", "keymaps.json")
        if os.path.isfile(keymaps):
            os.remove(keymaps)
        os.makedirs(os.path.join(keymaps, "in-the-way"), exist_ok=True)
        said_before = len(orca_speech(orca_log))
        start = listener.mark()
        x.click(wid, *SAVE_BUTTON)
        dialog = wait_for(lambda: next((w for w, name, _ in x.windows()
                                         if int(w, 16) != int(wid, 16) and name == "Velmora Sync" and x.mapped(w)),
                                        None), 30)
        check(dialog is not None, "a failed save shows its alert")
        if dialog is not None:
            x.xdotool("key", "--window", dialog, "Return")
            if not wait_for(lambda: not x.mapped(dialog), 5):
                x.xdotool("windowfocus", "--sync", dialog)
                x.xdotool("key", "Return")
        check(wait_for(lambda: announced(listener, start, "Save failed"), 20) is not None,
              "a failed save is announced")
        if orca is not None:
            check(wait_for(lambda: spoken(orca_log, said_before, "Save failed"), 15) is not None,
                  "Orca says the save failed: %s" % orca_speech(orca_log)[said_before:])
        shutil.rmtree(keymaps, ignore_errors=True)


        # The pad is unplugged.
        start = listener.mark()
        os.close(master)
        said_before = len(orca_speech(orca_log))
        check(wait_for(lambda: announced(listener, start, "Macropad disconnected"), 20) is not None,
              "a disconnect is announced")
        if orca is not None:
            check(wait_for(lambda: spoken(orca_log, said_before, "Macropad disconnected"), 15) is not None,
                  "Orca says the pad is disconnected: %s" % orca_speech(orca_log)[said_before:])
        check(wait_for(lambda: pill_name(listener) == "Macropad: Disconnected", 10) is not None,
              "the status pill is named disconnected")
        # The words are not left in the window once read.
        check(wait_for(lambda: any(e["type"] == "object:state-changed:showing" and e.get("detail1") == 0
                                   and e["source"].get("role") == "notification"
                                   for e in listener.since(start)), 15) is not None,
              "the notification is hidden again after a while")
    finally:
        if SHOTS and os.path.exists(os.path.join(root, "orca-debug.txt")):
            shutil.copy(os.path.join(root, "orca-debug.txt"), os.path.join(SHOTS, "a11y-orca-debug.txt"))
        if listener:
            listener.stop()
        finish(xvfb, root, procs, end=lambda p: terminate(p, grace=20))
    report()


if __name__ == "__main__":
    main()
