"""Helpers shared by the end-to-end tests of the real velmora-sync binary under Xvfb."""
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def wait_for(predicate, timeout=30.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def run(*args, env=None):
    return subprocess.run(args, capture_output=True, text=True, env=env).stdout


def start_xvfb(width=1920, height=1080):
    """Starts Xvfb on a display number it picks itself, so parallel tests never collide.
    Returns (process, display). With -noreset the server does not reset each time its last
    client leaves, which would refuse connections that arrive during the reset."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not report a display")
    return xvfb, ":" + number.decode().strip()


class Image:
    """A window's pixels, read from a binary PPM."""

    def __init__(self, ppm):
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos)
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] not in (b"255", b"65535"):
            raise ValueError("unexpected picture format %r" % fields)
        self.width, self.height = int(fields[1]), int(fields[2])
        data = ppm[pos + 1:]
        # Of 16-bit samples only the high byte (the first, big-endian) is kept.
        self.data = data if fields[3] == b"255" else data[0::2]
        if len(self.data) < self.width * self.height * 3:
            raise ValueError("short picture")

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def has(self, colour, left, top, right, bottom, tolerance=3):
        """Whether any pixel of the rectangle [left, right) x [top, bottom) is near colour."""
        for y in range(max(0, top), min(bottom, self.height)):
            for x in range(max(0, left), min(right, self.width)):
                if all(abs(a - b) <= tolerance for a, b in zip(self.pixel(x, y), colour)):
                    return True
        return False

    def runs(self, colour, x, top, bottom, tolerance=3):
        """The vertical runs (first y, length) of colour in column x between top and bottom."""
        found, start = [], None
        for y in range(max(0, top), min(bottom, self.height) + 1):
            inside = y < min(bottom, self.height) and all(
                abs(a - b) <= tolerance for a, b in zip(self.pixel(x, y), colour))
            if inside and start is None:
                start = y
            elif not inside and start is not None:
                found.append((start, y - start))
                start = None
        return found


class X:
    def __init__(self, display):
        self.env = dict(os.environ, DISPLAY=display)

    def windows(self):
        """(id, name, geometry) of every top-level client window of the program."""
        found = []
        for line in run("xwininfo", "-root", "-children", env=self.env).splitlines():
            line = line.strip()
            if not line.startswith("0x") or "com.velmora.sync" not in line:
                continue
            wid = line.split()[0]
            name = line.split('"')[1] if line.split()[1].startswith('"') else ""
            geometry = line.split(")")[-1].split()[0]
            found.append((wid, name, geometry))
        return found

    def find(self, size):
        for wid, name, geometry in self.windows():
            if geometry.startswith(size + "+"):
                return wid
        return None

    def mapped(self, wid):
        return "IsViewable" in run("xwininfo", "-id", wid, env=self.env)

    def prop(self, wid, name):
        return run("xprop", "-id", wid, name, env=self.env)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=False, timeout=60)

    def grab(self, wid):
        """The window's current pixels, or None when it cannot be read."""
        try:
            out = subprocess.run(["import", "-window", wid, "-depth", "8", "ppm:-"], env=self.env, capture_output=True,
                                 timeout=30)
        except subprocess.TimeoutExpired:
            return None
        if out.returncode != 0 or not out.stdout:
            return None
        try:
            return Image(out.stdout)
        except (ValueError, IndexError):
            return None

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=False, timeout=60)

    def click(self, wid, x, y):
        """A left click at (x, y) relative to the window's top-left corner."""
        self.xdotool("mousemove", "--window", wid, str(x), str(y), "click", "1")

    def bind_keys_for(self, text):
        """Gives every character of text outside ASCII a key of its own, kept for the rest of
        the session. Left alone, xdotool binds such a character to a spare key only for the
        moment of the press and then unbinds it; GTK reads the key map again after the press
        arrives and, on a busy machine, finds the key already unbound, so the character is lost."""
        xlib = ctypes.CDLL("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        xlib.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        xlib.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                             ctypes.POINTER(ctypes.c_int)]
        xlib.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        xlib.XFree.argtypes = [ctypes.c_void_p]
        xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = xlib.XOpenDisplay(self.env["DISPLAY"].encode())
        if not dpy:
            raise RuntimeError("cannot open the display")
        try:
            low, high = ctypes.c_int(), ctypes.c_int()
            xlib.XDisplayKeycodes(dpy, ctypes.byref(low), ctypes.byref(high))
            count = high.value - low.value + 1
            width = ctypes.c_int()
            table = xlib.XGetKeyboardMapping(dpy, low.value, count, ctypes.byref(width))
            per = width.value
            rows = [[table[i * per + j] for j in range(per)] for i in range(count)]
            xlib.XFree(table)
            bound = {sym for row in rows for sym in row}
            free = [low.value + i for i, row in enumerate(rows) if not any(row)]
            # The usual X convention: Latin-1 characters have their code as key symbol, the
            # rest 0x01000000 plus their code.
            wanted = []
            for cp in sorted({ord(c) for c in text if ord(c) > 0x7E}):
                sym = cp if cp <= 0xFF else 0x01000000 | cp
                if sym not in bound:
                    wanted.append(sym)
            if len(wanted) > len(free):
                raise RuntimeError("not enough spare keys for %d characters" % len(wanted))
            for keycode, sym in zip(free, wanted):
                row = (ctypes.c_ulong * per)(*([sym] * per))
                xlib.XChangeKeyboardMapping(dpy, keycode, per, row, 1)
            xlib.XSync(dpy, 0)
        finally:
            xlib.XCloseDisplay(dpy)

    def close_request(self, wid):
        """Sends WM_DELETE_WINDOW, as a window manager does for the title-bar close button."""
        xlib = ctypes.CDLL("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        dpy = xlib.XOpenDisplay(self.env["DISPLAY"].encode())

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_char * 96)]

        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(wid, 16)
        event.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.l[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        xlib.XSendEvent(dpy, int(wid, 16), 0, 0, ctypes.byref(event))
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        xlib.XFlush(dpy)
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        xlib.XCloseDisplay(dpy)


def start_session_bus():
    """A private session bus: (process, address). Nothing of the user's own session is used."""
    read_end, write_end = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=%d" % write_end],
                           pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    address = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not address.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            address += chunk
    if not address.strip():
        bus.kill()
        bus.wait()
        raise RuntimeError("dbus-daemon did not report an address")
    return bus, address.decode().strip()


def read_log(appdata):
    """The program's diagnostic log under an application-data folder ("" when none yet)."""
    path = os.path.join(appdata, "Velmora Sync", "macropad_debug.txt")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def kill(process):
    if process is not None and process.poll() is None:
        process.kill()
        process.wait()


def kill_all(procs):
    for p in procs:
        kill(p)


def terminate(process, grace=30):
    """Ends a program as a session logout does, and kills it when it does not go."""
    if process is not None and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def finish(xvfb, root, procs=(), end=kill):
    """The shared end of a run on a private display: its programs, the display, its files."""
    for p in procs:
        end(p)
    xvfb.kill()
    xvfb.wait()
    shutil.rmtree(root, ignore_errors=True)


def fake_usb_device(root):
    """A USB device folder with the pad's vendor id under root/sys, for a /sys/class/tty entry to
    lead to; returns root/sys."""
    usb = os.path.join(root, "sys", "devices", "usb1", "1-1")
    os.makedirs(os.path.join(usb, "1-1:1.0"))
    with open(os.path.join(usb, "idVendor"), "w") as f:
        f.write("2e8a\n")
    return os.path.join(root, "sys")


def record_keys(x, procs):
    """An X window (xev) with the focus that records the keys it receives; returns the function
    that gives the keysym names pressed so far, or None when the window does not come up."""
    recorder = subprocess.Popen(["stdbuf", "-oL", "xev", "-event", "keyboard"], env=x.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
    procs.append(recorder)
    found = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "Event Tester"], env=x.env,
                                            capture_output=True, text=True).stdout.split(), 20)
    if not found:
        return None
    x.xdotool("windowfocus", "--sync", found[0])
    lines = []
    threading.Thread(target=lambda: lines.extend(iter(recorder.stdout.readline, "")), daemon=True).start()
    return lambda: "".join(re.findall(r"KeyPress event.*?keysym 0x[0-9a-f]+, (\S+?)\)", "".join(lines), re.S))


def run_pad_test(prefix, needed, steps):
    """A test that plays the pad in a private mount namespace, on a display of its own: skipped
    without root, unshare or one of the tools its steps need. steps(x, root, procs) runs in a
    fresh folder; the programs put in procs end with the display."""
    if os.geteuid() != 0 or not all(shutil.which(tool) for tool in ("unshare", *needed)):
        print("skip: the fake pad needs root and unshare; the steps need %s" % ", ".join(needed))
        raise SystemExit(77)
    root = tempfile.mkdtemp(prefix=prefix)
    xvfb, display = start_xvfb()
    procs = []
    try:
        steps(X(display), root, procs)
    finally:
        finish(xvfb, root, procs)
    report()


def rerun_in_session(script, args, missing):
    """Runs the test again inside a private session bus (with --in-session), or skips it when
    something in `missing` is not there. The accessibility bus is started on that bus by D-Bus
    activation, and its launcher puts its socket in the runtime folder, or in ~/.cache when
    there is none, where a second session's launcher would take it over: a folder of its own
    keeps this session's buses its own."""
    if missing:
        print("skipped: missing " + ", ".join(missing))
        raise SystemExit(77)
    env = dict(os.environ)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    runtime = tempfile.mkdtemp(prefix="velmora-session-runtime-")
    env["XDG_RUNTIME_DIR"] = runtime
    try:
        result = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(script), *args,
                                 "--in-session"], env=env)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)
    raise SystemExit(result.returncode)


def announce_screen_reader(env):
    """Toolkits report to the accessibility bus once it says a screen reader is there."""
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                    "string:IsEnabled", "variant:boolean:true"], env=env, capture_output=True, timeout=30)


def report():
    """Ends the test: a non-zero status when any check failed."""
    if failures:
        print("%d check(s) failed" % len(failures))
        raise SystemExit(1)
    print("all checks passed")


def answer_handshake(master, timeout):
    """Plays the pad's side of the handshake on the pseudo-terminal's master end."""
    buffer = b""
    deadline = time.monotonic() + timeout
    while b"PING" not in buffer and time.monotonic() < deadline:
        try:
            if select.select([master], [], [], 0.2)[0]:
                buffer += os.read(master, 256)
        except OSError:
            time.sleep(0.1)
    check(b"PING" in buffer, "the program probes the pad with PING")
    os.write(master, b"PONG\n")
    # The program closes the probed port and opens it again for listening.
    time.sleep(3.0)
