#!/usr/bin/env python3
"""Input latency per typing backend: from the pad's line to the first key event in a window,
beyond the executor's fixed 80 ms wait, as median and p99 and as a ratio to a bare injector of
the same backend in the same run. Runs as root (the pad's private mount namespace, the
Wayland sessions' own user).

- xtest:   the real binary under a private Xvfb; the floor is one XTest key event from this
           process (libXtst through ctypes).
- vk:      headless sway, the program typing through the virtual keyboard into a native
           Wayland window; the floor is bench/bare_virtual_keyboard (built beside the
           program), one virtual keyboard whose keymap is set once.
- portal:  headless mutter and the RemoteDesktop portal (the GNOME end-to-end session); the
           floor is mutter's own remote-desktop interface.
- portal_kde: a virtual KWin and the KDE portal (the KDE end-to-end session); the floor is
           KWin's fake input from one client (build/tests/e2e/kde_fake_input, beside the
           program).

The recorder is the same small GTK window for all three (GDK_BACKEND x11 or wayland), stamping
each key press with the monotonic clock every process shares.

usage: bench/input_latency.py build/velmora-sync [SAMPLES] [xtest|vk|portal|portal_kde ...]"""
import ctypes
import json
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "tests", "e2e")
sys.path.insert(0, E2E)

from e2e_support import answer_handshake, fake_usb_device, start_xvfb, wait_for  # noqa: E402

PREPARE_WAIT = 0.080  # the executor hides its window and waits this long before typing
LAYOUT = {"0": {"0": {"type": "print", "value": "a"}}}
PYTHON = "/usr/bin/python3"  # the system's, with python3-gi


def stats(values):
    values = sorted(values)
    return values[len(values) // 2] * 1000, values[min(len(values) - 1, int(len(values) * 0.99))] * 1000


def table(title, through, bare, floor):
    print(title)
    if not through or not bare:
        print("  no key events arrived (program %d, bare %d)" % (len(through), len(bare)), flush=True)
        return
    (pm, p99), (bm, b99) = stats(through), stats(bare)
    print("  samples : %d program, %d bare" % (len(through), len(bare)))
    print("  program : median %.2f ms, p99 %.2f ms" % (pm, p99))
    print("  bare    : median %.2f ms, p99 %.2f ms (%s)" % (bm, b99, floor))
    print("  ratio   : median %.2fx, p99 %.2fx" % (pm / bm, p99 / b99), flush=True)


class Recorder:
    """key_recorder.py's file: one JSON line per key press."""

    def __init__(self, path):
        self.path = path

    def presses(self):
        try:
            lines = open(self.path, encoding="utf-8").read().splitlines()
        except OSError:
            return []
        found = []
        for line in lines:
            try:
                event = json.loads(line)
            except ValueError:
                continue  # a line still being written
            if event.get("name") == "a":
                found.append(event)
        return found


def measure(recorder, samples, bare_press, bare_release, pad_send):
    """Alternates a bare press and a pad press, so both see the same load of the machine."""

    def one(act):
        before = len(recorder.presses())
        start = time.monotonic()
        act()
        if not wait_for(lambda: len(recorder.presses()) > before, 5, 0.001):
            return None
        return recorder.presses()[before]["t"] - start

    bare, through = [], []
    for _ in range(samples):
        bare.append(one(bare_press))
        bare_release()
        time.sleep(0.05)
        through.append(one(lambda: pad_send("EXECUTE:0:0:DOWN")))
        pad_send("EXECUTE:0:0:UP")
        time.sleep(0.15)
    return ([t - PREPARE_WAIT for t in through if t is not None], [t for t in bare if t is not None])


def write_appdata(root, owner=None):
    folder = os.path.join(root, "appdata", "Velmora Sync")
    os.makedirs(folder)
    with open(os.path.join(folder, "keymaps.json"), "w") as f:
        json.dump(LAYOUT, f)
    if owner is not None:
        for path in (os.path.join(root, "appdata"), folder, os.path.join(folder, "keymaps.json")):
            os.chown(path, owner.pw_uid, owner.pw_gid)
    fake_usb_device(root)
    return os.path.join(folder, "macropad_debug.txt")


def log_of(path):
    try:
        return open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return ""


class XTest:
    def __init__(self, display):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xlib.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.xlib.XOpenDisplay(display.encode())
        self.code = self.xlib.XKeysymToKeycode(self.dpy, 0x61)  # a

    def key(self, down):
        self.xtst.XTestFakeKeyEvent(self.dpy, self.code, 1 if down else 0, 0)
        self.xlib.XFlush(self.dpy)


def bench_xtest(binary, samples):
    from shell_e2e import start_app
    root = tempfile.mkdtemp(prefix="velmora-bench-xtest-")
    xvfb, display = start_xvfb(1280, 800)
    procs = []
    master = slave = None
    try:
        for sub in ("appdata", "runtime", "home", "out"):
            os.makedirs(os.path.join(root, sub), mode=0o700)
        log_path = write_appdata(root)
        env = dict(os.environ, DISPLAY=display, APPDATA=os.path.join(root, "appdata"),
                   XDG_RUNTIME_DIR=os.path.join(root, "runtime"), HOME=os.path.join(root, "home"),
                   WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("WAYLAND_DISPLAY", None)
        out = os.path.join(root, "out", "keys")
        procs.append(subprocess.Popen([PYTHON, os.path.join(E2E, "key_recorder.py"), out, "velmora-bench"],
                                      env=dict(env, GDK_BACKEND="x11"), stderr=subprocess.DEVNULL))
        master, slave = pty.openpty()
        app = start_app(env, os.ttyname(slave), os.path.join(root, "sys"))
        procs.append(app)
        answer_handshake(master, 60)
        if not wait_for(lambda: "Listening on" in log_of(log_path), 30):
            print("xtest: the program does not listen to the pad")
            return
        # No window manager: the focus goes where it is put, and stays there.
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "velmora-bench"], env=env,
                                                 capture_output=True, text=True).stdout.split(), 30)
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], env=env, check=False, timeout=30)
        time.sleep(1.0)
        xtest = XTest(display)
        recorder = Recorder(out)
        # The first line after the port is reopened can be lost on a pseudo-terminal.
        os.write(master, b"EXECUTE:0:0:DOWN\nEXECUTE:0:0:UP\n")
        wait_for(lambda: recorder.presses(), 5)
        through, bare = measure(recorder, samples, lambda: xtest.key(True), lambda: xtest.key(False),
                                lambda line: os.write(master, line.encode() + b"\n"))
        table("XTest (Xvfb): pad line to first key event beyond the fixed 80 ms", through, bare,
              "one XTestFakeKeyEvent from another client, same server")
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for fd in (master, slave):
            if fd is not None:
                os.close(fd)
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)


def bench_virtual_keyboard(binary, samples):
    from wayland_session import make_user_dirs, session_env, session_user, sh_quote, Session
    from wayland_e2e import Pad
    bare_client = os.path.join(os.path.dirname(binary), "bench", "bare_virtual_keyboard")
    missing = [t for t in ("sway", "swaymsg", "Xwayland", "unshare", "runuser") if not shutil.which(t)]
    missing += [] if os.access(bare_client, os.X_OK) else [bare_client + " (built beside the program)"]
    if missing:
        print("virtual keyboard: skipped, not installed: " + " ".join(missing))
        return
    owner = session_user()
    root = tempfile.mkdtemp(prefix="velmora-bench-vk-")
    os.chmod(root, 0o755)
    session = pad = None
    try:
        make_user_dirs(root, owner, "runtime", "home", "appdata", "out")
        os.makedirs(os.path.join(root, "bin"))
        for source, name in ((binary, "velmora-sync"), (os.path.join(E2E, "key_recorder.py"), "key_recorder.py")):
            shutil.copy(source, os.path.join(root, "bin", name))
            os.chmod(os.path.join(root, "bin", name), 0o755)
        log_path = write_appdata(root, owner)
        pad = Pad(owner)
        setup = f"""mount -t tmpfs none /sys/class/tty
mkdir /sys/class/tty/ttyS0
ln -s {root}/sys/devices/usb1/1-1/1-1:1.0 /sys/class/tty/ttyS0/device
mount --bind {pad.slave_path} /dev/ttyS0"""
        env = session_env(root, APPDATA=os.path.join(root, "appdata"), WEBKIT_DISABLE_COMPOSITING_MODE="1",
                          NO_AT_BRIDGE="1")
        session = Session(root, owner, env, setup)
        if session.socket is None:
            print("virtual keyboard: skipped, headless sway does not start here")
            return
        session.msg("exec", os.path.join(root, "bin", "velmora-sync"))
        if wait_for(lambda: session.window("com.velmora.sync"), 60) is None:
            print("virtual keyboard: the program's window does not open")
            return
        for _ in range(5):
            pad.answer_probe(30)
            if wait_for(lambda: "Listening on" in log_of(log_path), 5):
                break
        if "virtual keyboard" not in log_of(log_path):
            print("virtual keyboard: the program does not type through the virtual keyboard")
            return
        out = os.path.join(root, "out", "keys")
        session.msg("exec", "env GDK_BACKEND=wayland %s %s %s velmora-bench" % (
            PYTHON, sh_quote(os.path.join(root, "bin", "key_recorder.py")), sh_quote(out)))

        def focused():
            session.msg('[title="^velmora-bench$"] focus')
            return any(node.get("focused") and node.get("name") == "velmora-bench" for node in session.windows())

        if not wait_for(focused, 30, 0.2):
            print("virtual keyboard: the recorder window does not get the focus")
            return
        time.sleep(1.0)
        wayland = wait_for(lambda: [n for n in os.listdir(session.runtime) if n.startswith("wayland-")
                                    and not n.endswith(".lock")], 10)
        client_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": session.runtime,
                      "WAYLAND_DISPLAY": wayland[0]}
        recorder = Recorder(out)
        for _ in range(20):  # the first line after the port is reopened can be lost
            pad.send("EXECUTE:0:0:DOWN")
            pad.send("EXECUTE:0:0:UP")
            if wait_for(lambda: recorder.presses(), 1):
                break
        # One client for the whole run, set up before the first sample: each sample is one key
        # through the protocol.
        floor = subprocess.Popen([bare_client, "a"], env=client_env, stdin=subprocess.PIPE)
        try:
            def bare_press():
                floor.stdin.write(b"a")
                floor.stdin.flush()

            through, bare = measure(recorder, samples, bare_press, lambda: None, pad.send)
        finally:
            floor.stdin.close()
            floor.wait(10)
        table("virtual keyboard (headless sway): pad line to first key event beyond the fixed 80 ms", through,
              bare, "bare_virtual_keyboard: one virtual keyboard, keymap set once, same session")
    finally:
        if pad is not None:
            pad.close()
        if session is not None:
            session.stop()
        shutil.rmtree(root, ignore_errors=True)


def bench_portal(binary, samples):
    import gnome_e2e
    try:
        gnome_e2e.main(bench_samples=samples)
    except SystemExit as end:
        if end.code not in (0, None):
            print("portal: the session ended with status %r" % end.code)


def bench_portal_kde(binary, samples):
    import kde_e2e
    fake_input = os.path.join(os.path.dirname(binary), "tests", "e2e", "kde_fake_input")
    try:
        kde_e2e.main(bench_samples=samples, fake_input=fake_input if os.path.exists(fake_input) else None)
    except SystemExit as end:
        if end.code not in (0, None):
            print("portal (KDE): the session ended with status %r" % end.code)


BACKENDS = {"xtest": bench_xtest, "vk": bench_virtual_keyboard, "portal": bench_portal,
            "portal_kde": bench_portal_kde}


def main():
    if len(sys.argv) < 2 or os.geteuid() != 0:
        print(__doc__.rsplit("\n\n", 1)[-1] + "\n(as root)")
        sys.exit(2)
    binary = os.path.abspath(sys.argv[1])
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    chosen = sys.argv[3:] or list(BACKENDS)
    for name in chosen:
        if name not in BACKENDS:
            print("unknown backend %r (%s)" % (name, ", ".join(BACKENDS)))
            sys.exit(2)
    for name in chosen:
        BACKENDS[name](binary, samples)
        print(flush=True)


if __name__ == "__main__":
    main()
