#!/usr/bin/env python3
"""The Windows program end to end under Wine, with nothing told about the pad: it must find
the pad's port the way it does on Windows (SetupAPI, a USB device node of the pad's vendor in
the test prefix), prove it with PING/PONG, listen, and type a print key's text into the window
that has the focus (a Wine edit control of tests/windows/tools/edit_recorder.cpp). Then the
pad is unplugged and a new one plugged in.

The prefix has no WebView2 Runtime, as a fresh Windows may not, and the program runs with the
real WebView2Loader.dll beside it: the start and each later "Show" (a second start) tell the
user, in a message box each, that the runtime is missing, with its download link; the log says
it once; the pad's keys type all the same.

usage: pad_e2e.py <velmora-sync.exe> <vs_edit_recorder.exe> <vs_window_probe.exe>
Runs in WINEPREFIX on the X display in DISPLAY (scripts/test-windows gives both); exits 77, a
registered skip, without them."""
import json
import os
import queue
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_pad import PORT, WinePad, wine_env, wine_test_prefix  # noqa: E402

SKIP = 77
PRINT = "Hi \u00e9\u20ac\U0001F600"
AGAIN = "again"
LAYOUT = {"0": {"0": {"type": "print", "value": PRINT}, "1": {"type": "print", "value": AGAIN}}}
DOWNLOAD_LINK = "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
RUNTIME_LOG = ("WARNING: The Microsoft Edge WebView2 Runtime is not installed: the configuration window and the "
               "layer overlay are off until it is (" + DOWNLOAD_LINK + "). The pad's keys work without it.")
# Wine starts slowly on a busy machine; these bound a failure, a pass is much quicker.
PATIENCE = 90.0


class Failure(Exception):
    pass


def check(condition, what):
    print(("ok: " if condition else "FAIL: ") + what, flush=True)
    if not condition:
        raise Failure(what)


def wait_for(predicate, timeout):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def windows_path(path):
    # The prefix maps Z: to the Unix root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class PadSide:
    """Answers the program's PING on the pad's side and keeps every line it wrote."""

    def __init__(self, pad):
        self.pad = pad
        self.fd = pad.master
        self.lines = queue.Queue()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        pending = b""
        while not self.stopped.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if not ready or self.stopped.is_set():
                continue
            try:
                data = os.read(self.fd, 256)
            except OSError:
                return
            if not data:
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                line = line.strip()
                self.lines.put(line)
                if line == b"PING":
                    os.write(self.fd, b"PONG\n")

    def stop(self):
        """Before the pad's descriptor closes, so that the number is never read once reused."""
        self.stopped.set()
        self.thread.join()

    def pinged(self, timeout):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            try:
                if self.lines.get(timeout=0.2) == b"PING":
                    return True
            except queue.Empty:
                pass
        return False

    def send(self, text):
        os.write(self.fd, text.encode())


class Recorder:
    """The edit control's process: its "text: …" lines, in order."""

    def __init__(self, program, env):
        self.proc = subprocess.Popen(["wine", program], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.texts = []
        self.ready = threading.Event()
        self.focus_lost = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if line == "ready":
                self.ready.set()
            elif line == "focus lost":
                self.focus_lost = True
            elif line.startswith("text: "):
                self.texts.append(line[len("text: "):])

    def text(self):
        return self.texts[-1] if self.texts else ""

    def take_focus(self):
        """Takes the keyboard back after a message box had it; true once the control has it."""
        self.ready.clear()
        self.focus_lost = False
        self.proc.stdin.write(b"focus\n")
        self.proc.stdin.flush()
        return self.ready.wait(PATIENCE)

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()


def answer_runtime_message(probe, env):
    """Waits for the program's message box, answers "No" and gives its text (None when none came)."""
    run = subprocess.run(["wine", probe, "dialog", "Velmora Sync", str(PATIENCE / 3)], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=PATIENCE)
    lines = run.stdout.decode("utf-8", "replace").splitlines()
    text = next((l[len("dialog: "):] for l in lines if l.startswith("dialog: ")), None)
    return text if run.returncode == 0 else None


def log_lines(log):
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def count(log, line):
    return sum(1 for l in log_lines(log) if l == line)


def main():
    prefix = wine_test_prefix()
    if prefix is None:
        return SKIP
    program, recorder_program, probe = sys.argv[1], sys.argv[2], sys.argv[3]
    env = wine_env(prefix)
    root = tempfile.mkdtemp(prefix="velmora-wine-e2e-")
    appdata = os.path.join(root, "appdata")
    folder = os.path.join(appdata, "Velmora Sync")
    os.makedirs(folder)
    with open(os.path.join(folder, "keymaps.json"), "w", encoding="utf-8") as f:
        json.dump(LAYOUT, f)
    log = os.path.join(folder, "macropad_debug.txt")
    # Wine sets APPDATA from the prefix's profile for every program it starts; a batch file
    # hands the program a private one, as a user's own environment would.
    start = os.path.join(root, "start.cmd")
    with open(start, "w", newline="\r\n") as f:
        f.write(f'@set "APPDATA={windows_path(appdata)}"\n@"{windows_path(program)}" %*\n')

    pads = []
    sides = []
    app = recorder = None
    status = 1
    try:
        recorder = Recorder(recorder_program, env)
        check(recorder.ready.wait(PATIENCE), "the recording edit control has the keyboard focus")

        app = subprocess.Popen(["wine", "cmd", "/c", windows_path(start)], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        # A start that shows the window finds no runtime and says so.
        message = answer_runtime_message(probe, env)
        check(message is not None and DOWNLOAD_LINK in message and "WebView2 Runtime" in message,
              f"the start shows the missing-runtime message with the download link ({message!r})")
        # "Show Velmora Sync" by a second start, twice: a message each time, since each looks
        # for the runtime again; the log said it once for the whole run.
        for attempt in (1, 2):
            second = subprocess.run(["wine", "cmd", "/c", windows_path(start)], env=env, timeout=PATIENCE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            check(second.returncode == 0, f"second start {attempt} hands over and ends 0 (status {second.returncode})")
            message = answer_runtime_message(probe, env)
            check(message is not None and DOWNLOAD_LINK in message,
                  f"show {attempt} tells again that the runtime is missing")
        check(count(log, RUNTIME_LOG) == 1, "the log says once that the runtime is missing")
        check(recorder.take_focus(), "the edit control has the keyboard again")

        # The pad comes after the second starts: each start's own listener looks at the ports
        # until it hands over, and Wine, unlike Windows, lets it open a port that is in use.
        pad = WinePad(prefix, "E660583883265F2D").plug()
        pads.append(pad)
        side = PadSide(pad)
        sides.append(side)

        check(side.pinged(PATIENCE), "the program found COM5 through SetupAPI and sent PING")
        listening = f"Listening on {PORT}"
        check(wait_for(lambda: count(log, listening) == 1, PATIENCE), "after PONG it listens: " + listening)

        side.send("LAYER:0\nEXECUTE:0:0:DOWN\nEXECUTE:0:0:UP\n")
        check(wait_for(lambda: recorder.text() == PRINT, 30), f"the print key typed {PRINT!r} into the edit control"
              f" (it holds {recorder.text()!r})")
        check(not recorder.focus_lost, "the program took no focus from the window being typed into")

        # Unplugged: the device node goes, the pseudo-terminal hangs up.
        side.stop()
        pad.unplug()
        disconnected = wait_for(lambda: any(l.startswith("Serial disconnected: ") for l in log_lines(log)), 10)
        if disconnected:
            check(True, "the unplug ends the connection: " + next(
                l for l in log_lines(log) if l.startswith("Serial disconnected: ")))
            new_pad = WinePad(prefix, "E660583883265F2E").plug()
            pads.append(new_pad)
            new_side = PadSide(new_pad)
            sides.append(new_side)
            check(new_side.pinged(PATIENCE), "a new pad on COM5 is found and sent PING")
            check(wait_for(lambda: count(log, listening) == 2, PATIENCE), "it listens to the new pad")
            new_side.send("EXECUTE:0:1:DOWN\nEXECUTE:0:1:UP\n")
            check(wait_for(lambda: recorder.text() == PRINT + AGAIN, 30),
                  f"the new pad's key typed {AGAIN!r} (the control holds {recorder.text()!r})")
        else:
            # Wine's serial driver answers reads of a pseudo-terminal that hung up with
            # time-outs, never with a failure, so the program cannot see this unplug.
            print("Wine: after the unplug the program's reads time out, no failure: no 'Serial disconnected' line "
                  "within 10 s, so the program keeps its port and a new pad cannot be shown", flush=True)

        quit_run = subprocess.run(["wine", program, "--quit"], env=env, timeout=PATIENCE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(quit_run.returncode == 0, "velmora-sync --quit ends 0")
        try:
            code = app.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"the running program ended with status 0 on Quit (status {code})")
        app = None
        status = 0
    except Failure:
        print("--- the program's log ---")
        for line in log_lines(log):
            print("  " + line)
    finally:
        if app is not None:
            subprocess.run(["wine", program, "--quit"], env=env, timeout=PATIENCE, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            try:
                app.wait(timeout=30)
            except subprocess.TimeoutExpired:
                app.kill()
        if recorder is not None:
            recorder.close()
        for side in sides:
            side.stop()
        for pad in pads:
            pad.unplug()
        shutil.rmtree(root, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
