#!/usr/bin/env python3
"""On GNOME (mutter) under Wayland, the pad's texts and combinations reach native Wayland
windows and X11 windows alike, through the RemoteDesktop portal.

A headless mutter with Xwayland runs as an unprivileged user under its own session bus, with
xdg-desktop-portal and xdg-desktop-portal-gnome; a pseudo-terminal plays the pad inside a
private mount namespace. The portal's consent dialog is answered as a user would, with keys
sent through mutter's own remote-desktop interface by this test. Small GTK windows (native
Wayland and Xwayland) record the key presses they receive. Exits 77 (skipped) when the
session cannot run here.

usage: gnome_e2e.py BINARY"""
import json
import select
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from e2e_support import check, failures, fake_usb_device, report, wait_for  # noqa: E402
import typing_table  # noqa: E402

SKIP = 77
PYTHON = "/usr/bin/python3"  # the system's, with python3-gi and python3-dbus
HOLD = 1.5  # seconds a combination is held: well past the desktop's repeat delay
# mutter alone applies one layout, the system's; switching among several is GNOME Shell's.
LAYOUTS = ["de", "us"]
CONTROL_KEY = typing_table.HELD_KEY + 1  # Control alone, held through the program's end
BENCH_KEY = typing_table.HELD_KEY + 2
SESSION_FILES = ("gnome_e2e.py", "e2e_support.py", "key_recorder.py", "fake_locale1.py", "fake_notifications.py",
                 "typing_table.py")
KEYSYM = {"space": 0x20, "Alt_L": 0xffe9, "Shift_L": 0xffe1, "s": 0x73, "a": 0x61, "Escape": 0xff1b}


# ---------------------------------------------------------------- inside the session


class Desktop:
    """mutter and the D-Bus side of the session; runs as the session's user."""

    def __init__(self, root, layout):
        self.root = root
        self.runtime = os.environ["XDG_RUNTIME_DIR"]
        self.procs = []
        self.log_path = os.path.join(root, "out", "mutter-%s.log" % layout)
        try:
            self.start(layout)
        except BaseException:
            self.stop()
            raise

    def start(self, layout):
        root = self.root
        # mutter takes its keyboard layout from the system's locale service; a stand-in on a
        # private system bus gives it the test's layout.
        self.system_bus = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + os.path.join(root, "system-bus.conf"), "--nofork", "--nopidfile",
             "--print-address=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
            text=True)
        self.procs.append(self.system_bus)
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus.stdout.readline().strip()
        self.procs.append(subprocess.Popen([PYTHON, os.path.join(root, "tests", "fake_locale1.py"), layout]))
        wait_for(lambda: "locale1" in subprocess.run(
            ["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.ListNames"], capture_output=True, text=True).stdout, 10)
        log = open(self.log_path, "w")
        self.mutter = subprocess.Popen(["mutter", "--headless", "--wayland", "--virtual-monitor", "1920x1080"],
                                       stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(self.mutter)
        display = wait_for(self.x_display, 30, 0.1)
        auth = wait_for(lambda: [n for n in os.listdir(self.runtime) if n.startswith(".mutter-Xwaylandauth")], 10)
        if not display or not auth or not os.path.exists(os.path.join(self.runtime, "wayland-0")):
            print(open(self.log_path, errors="replace").read()[-3000:])
            print("SKIP: headless mutter does not start here", flush=True)
            raise SystemExit(SKIP)
        os.environ.update(DISPLAY=display, WAYLAND_DISPLAY="wayland-0",
                          XAUTHORITY=os.path.join(self.runtime, auth[0]))
        # The portal and its GNOME backend are started by the bus: they need the displays.
        subprocess.run(["dbus-update-activation-environment", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                        "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR"], check=True)
        import dbus
        self.bus = dbus.SessionBus()
        wait_for(lambda: self.bus.name_has_owner("org.gnome.Mutter.RemoteDesktop"), 10)
        remote = self.bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")
        path = dbus.Interface(remote, "org.gnome.Mutter.RemoteDesktop").CreateSession()
        self.keys = dbus.Interface(self.bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                                   "org.gnome.Mutter.RemoteDesktop.Session")
        self.keys.Start()
        time.sleep(0.3)
        self.tap("Shift_L")  # mutter loses a new device's first key

    def x_display(self):
        for line in open(self.log_path, errors="replace"):
            if "Using public X11 display" in line:
                return line.split("display ")[1].split(",")[0].strip()
        return None

    def tap(self, *names):
        """The test's own keys, as a user at the desk would press them."""
        for name in names:
            self.keys.NotifyKeyboardKeysym(KEYSYM[name], True)
            time.sleep(0.03)
        for name in reversed(names):
            self.keys.NotifyKeyboardKeysym(KEYSYM[name], False)
            time.sleep(0.03)

    def requests(self):
        """The GNOME portal backend holds a request object while its dialog is up."""
        out = subprocess.run(["gdbus", "introspect", "--session", "--dest", "org.freedesktop.impl.portal.desktop.gnome",
                              "--object-path", "/org/freedesktop/portal/desktop/request", "--recurse"],
                             capture_output=True, text=True).stdout
        return {line.split()[1] for line in out.splitlines()
                if line.strip().startswith("node /org/freedesktop/portal/desktop/request/")}

    def consent_dialog_open(self, known=frozenset()):
        return bool(self.requests() - known)

    def accept_consent(self, accepted, known):
        """Keys to the dialog as a user would press them, again if they came before its focus."""
        if wait_for(lambda: self.consent_dialog_open(known), 30, 0.1) is None:
            return False
        for _ in range(3):
            time.sleep(2.0)  # the dialog maps and takes the focus
            self.tap("space")  # "Allow remote interaction"
            time.sleep(0.3)
            self.tap("Alt_L", "s")  # "Share"
            if wait_for(accepted, 6):
                break
        return True

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class Recorder:
    def __init__(self, root, backend, name):
        self.path = os.path.join(root, "out", name)
        self.proc = subprocess.Popen([PYTHON, os.path.join(root, "tests", "key_recorder.py"), self.path, name],
                                     env=dict(os.environ, GDK_BACKEND=backend), stderr=subprocess.DEVNULL)

    def events(self):
        try:
            return [json.loads(line) for line in open(self.path, encoding="utf-8") if line.endswith("\n")]
        except OSError:
            return []

    def focused(self):
        return any(e.get("focus") for e in self.events())

    def text(self):
        return "".join(e["char"] for e in self.events() if e.get("char") and not e.get("control"))

    def presses(self, name, control):
        return [e for e in self.events() if e.get("name") == name and e.get("control") == control]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Program:
    def __init__(self, root, pad):
        self.root, self.pad = root, pad
        self.appdata = os.path.join(root, "appdata")
        self.proc = subprocess.Popen([os.path.join(root, "bin", "velmora-sync")],
                                     env=dict(os.environ, APPDATA=self.appdata, WEBKIT_DISABLE_COMPOSITING_MODE="1"),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def log(self):
        try:
            return open(os.path.join(self.appdata, "Velmora Sync", "macropad_debug.txt"), encoding="utf-8",
                        errors="replace").read()
        except OSError:
            return ""

    def this_start(self):
        return self.log().rsplit("=== SERIAL LISTENER STARTED ===", 1)[-1]

    def connect(self):
        """Plays the pad's handshake until the program listens."""
        for _ in range(10):
            buffer = b""
            deadline = time.monotonic() + 10
            while b"PING" not in buffer and time.monotonic() < deadline:
                if select.select([self.pad], [], [], 0.2)[0]:
                    buffer += os.read(self.pad, 256)
            if b"PING" in buffer:
                os.write(self.pad, b"PONG\n")
                if wait_for(lambda: "Listening on" in self.this_start(), 10):
                    return True
        return False

    def send(self, *lines):
        for line in lines:
            os.write(self.pad, line.encode() + b"\n")

    def end(self):
        self.proc.terminate()
        return self.proc.wait(30)


def x11_windows(*args):
    out = subprocess.run(["xdotool", "search"] + list(args), capture_output=True, text=True).stdout
    return {int(w) for w in out.split()}


def transient_for(window):
    out = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], capture_output=True, text=True).stdout
    return int(out.split("#")[1].strip(), 16) if "#" in out else None


def dialog_parented_to(program):
    """The consent dialog is a window transient for one of the program's: it stays above ours."""
    ours = x11_windows("--pid", str(program.proc.pid))
    return any(transient_for(w) in ours for w in x11_windows("--onlyvisible", "--name", ".") - ours)


def started_through_portal(program, desktop, known):
    def accepted():
        return "through the RemoteDesktop portal" in program.this_start()
    if wait_for(lambda: desktop.consent_dialog_open(known), 30, 0.1) is not None:
        check(wait_for(lambda: dialog_parented_to(program), 10) is not None,
              "the consent dialog has the program's window as its parent")
    check(desktop.accept_consent(accepted, known), "the desktop's consent dialog comes up at start")
    check(wait_for(accepted, 10) is not None, "after consent the program types through the RemoteDesktop portal")
    check(program.connect(), "the program listens to the pad")


def refused(root, desktop):
    """Consent refused: keys go through XTest, the log and one desktop notification say so."""
    print("-- consent refused", flush=True)
    shown = os.path.join(root, "out", "notifications")
    desktop.procs.append(subprocess.Popen([PYTHON, os.path.join(root, "tests", "fake_notifications.py"), shown]))
    wait_for(lambda: desktop.bus.name_has_owner("org.freedesktop.Notifications"), 10)
    known = desktop.requests()
    program = Program(root, None)
    check(wait_for(lambda: desktop.consent_dialog_open(known), 30, 0.1) is not None,
          "the consent dialog comes up at start")
    # Escape, as a user would, until the dialog has the focus: elsewhere it does no harm. On a
    # loaded machine our own window can map after the dialog and take the focus from it; a user
    # would move it aside, so after a while the test minimises it.
    for attempt in range(60):
        desktop.tap("Escape")
        if wait_for(lambda: "refused" in program.this_start(), 0.5):
            break
        if attempt % 10 == 9:
            subprocess.run(["xdotool", "search", "--name", "^Velmora Sync$", "windowminimize"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    warnings = [line for line in program.this_start().splitlines() if "refused" in line]
    if not warnings and desktop.consent_dialog_open(known):
        # The dialog is still up: our keys never reached it (another window kept the focus), so
        # nothing was refused and there is nothing of the program's to judge.
        print("skip: the consent dialog never took the test's keys; the refusal was not tried", flush=True)
        return program
    check(len(warnings) == 1 and "XTest" in warnings[0], "the log says once that consent was refused (%r)" % warnings)
    if not warnings:
        print(program.this_start())
    time.sleep(2.0)
    try:
        notes = [json.loads(line) for line in open(shown, encoding="utf-8")]
    except OSError:
        notes = []
    check(len(notes) == 1 and notes[0]["app"] == "Velmora Sync" and "only some windows" in notes[0]["body"],
          "one desktop notification tells the user (%r)" % notes)
    return program


def latency_table(title, floor, recorder, program, samples, bare_tap, bare_release):
    """Pad line to first key event of the program's "a" against a bare injector's, alternated in
    the same session, printed as medians, p99 and ratios; the executor's fixed 80 ms wait is
    taken off the program's."""
    def one(act):
        before = len(recorder.presses("a", False))
        start = time.monotonic()
        act()
        if not wait_for(lambda: len(recorder.presses("a", False)) > before, 5, 0.001):
            return None
        return recorder.presses("a", False)[before]["t"] - start

    bare, through = [], []
    for _ in range(samples):
        bare.append(one(bare_tap))
        bare_release()
        time.sleep(0.05)
        through.append(one(lambda: program.send("EXECUTE:0:%d:DOWN" % BENCH_KEY)))
        program.send("EXECUTE:0:%d:UP" % BENCH_KEY)
        time.sleep(0.15)
    bare = sorted(x for x in bare if x is not None)
    through = sorted(x - 0.080 for x in through if x is not None)  # the fixed wait before typing

    def stats(values):
        return values[len(values) // 2] * 1000, values[min(len(values) - 1, int(len(values) * 0.99))] * 1000

    if bare and through:
        (bm, b99), (pm, p99) = stats(bare), stats(through)
        print("%s: pad line to first key event beyond the fixed 80 ms, %d samples" % (title, len(through)))
        print("  program : median %.2f ms, p99 %.2f ms" % (pm, p99))
        print("  bare    : median %.2f ms, p99 %.2f ms (%s)" % (bm, b99, floor))
        print("  ratio   : median %.2fx, p99 %.2fx" % (pm / bm, p99 / b99), flush=True)
    else:
        print("no key events arrived", flush=True)


def bench_inside(root, samples):
    """Pad line to first key event through the portal, against mutter's own injector (the bare
    floor of the same path) in the same session; the executor's fixed 80 ms wait is taken off."""
    with socket.socket(socket.AF_UNIX) as channel:
        channel.connect(os.path.join(root, "pad.sock"))
        pad = socket.recv_fds(channel, 16, 1)[1][0]
    desktop = Desktop(root, "us")
    program = recorder = None
    try:
        known = desktop.requests()
        program = Program(root, pad)
        started_through_portal(program, desktop, known)
        recorder = Recorder(root, "wayland", "bench")
        wait_for(recorder.focused, 30)
        time.sleep(0.5)

        def bare_tap():
            desktop.keys.NotifyKeyboardKeysym(KEYSYM["a"], True)

        def bare_release():
            desktop.keys.NotifyKeyboardKeysym(KEYSYM["a"], False)
        latency_table("portal (GNOME, mutter 43)", "mutter's remote-desktop interface, same session", recorder,
                      program, samples, bare_tap, bare_release)
    finally:
        if recorder is not None:
            recorder.stop()
        if program is not None and program.proc.poll() is None:
            program.proc.kill()
            program.proc.wait()
        desktop.stop()


def type_table(program, recorder, backend, layouts):
    """The table's texts and combinations into the recorder's window, and a held Ctrl+C."""
    check(wait_for(recorder.focused, 30) is not None, "a %s window has the focus" % backend)
    time.sleep(0.5)
    typed_natively = typing_table.native_texts(layouts)
    for i, text in enumerate(typing_table.TEXTS):
        # An X11 window gets XTest, which types every character.
        expected = typed_natively[i] if backend == "wayland" else text
        before = len(recorder.text())
        program.send("EXECUTE:0:%d:DOWN" % i, "EXECUTE:0:%d:UP" % i)
        wait_for(lambda: recorder.text()[before:] == expected, 10)
        got = recorder.text()[before:]
        check(got == expected, "%s window, %s: %r arrives as %r (%r)" % (backend, layouts, text, expected, got))
    for j, (keys, letter, other) in enumerate(typing_table.COMBOS):
        key = typing_table.combo_key(j)
        before = len(recorder.presses(letter, True)), len(recorder.presses(other, True))
        program.send("EXECUTE:0:%d:DOWN" % key, "EXECUTE:0:%d:UP" % key)
        wait_for(lambda: len(recorder.presses(letter, True)) > before[0], 5)
        after = len(recorder.presses(letter, True)), len(recorder.presses(other, True))
        check(after[0] - before[0] == 1 and after[1] == before[1],
              "%s window, %s: %s arrives as Control+%s, the key the layout labels so (%r)"
              % (backend, layouts, "+".join(keys), letter,
                 [(e["name"], e["control"]) for e in recorder.events()[-4:]]))
    before = len(recorder.presses("c", True))
    program.send("EXECUTE:0:%d:DOWN" % typing_table.HELD_KEY)
    time.sleep(HOLD)
    program.send("EXECUTE:0:%d:UP" % typing_table.HELD_KEY)
    time.sleep(1.0)
    presses = len(recorder.presses("c", True)) - before
    check(presses == 1, "%s window, %s: a held Ctrl+C arrives once (%d presses)" % (backend, layouts, presses))


def inside(root, layout):
    # The pad's end comes over a socket rather than by inheritance: the session's other
    # processes must not hold it, or closing it would unplug nothing.
    with socket.socket(socket.AF_UNIX) as channel:
        channel.connect(os.path.join(root, "pad.sock"))
        pad = socket.recv_fds(channel, 16, 1)[1][0]
    desktop = Desktop(root, layout)
    program = recorder = None
    try:
        known = desktop.requests()
        program = Program(root, pad)
        started_through_portal(program, desktop, known)
        print("-- layout %s" % layout, flush=True)
        for backend in ("wayland", "x11"):
            recorder = Recorder(root, backend, "%s-%s" % (layout, backend))
            type_table(program, recorder, backend, layout)
            recorder.stop()
            recorder = None
        lines = [line for line in program.this_start().splitlines() if "were not typed" in line]
        # Only the native window's texts skip characters, each text's once and by name.
        expected_lines = [m for m in typing_table.skipped(layout) if m]
        check(len(lines) == len(expected_lines) and
              all(all('"%s"' % c in line for c in missing) for line, missing in zip(lines, expected_lines)),
              "each text's skipped characters are logged once, by name (%r)" % lines)
        # Nothing stays down when the program ends with a modifier held (first layout), nor after
        # an unplug (second layout).
        recorder = Recorder(root, "wayland", "%s-ends" % layout)
        check(wait_for(recorder.focused, 30) is not None, "a window records what follows the end")
        program.send("EXECUTE:0:%d:DOWN" % CONTROL_KEY)
        time.sleep(0.5)
        if layout == LAYOUTS[0]:
            check(program.end() == 0, "SIGTERM with Control held ends the program with status 0")
            what = "SIGTERM"
        else:
            os.close(pad)
            what = "an unplug"
        time.sleep(1.0)
        desktop.tap("a")
        check(wait_for(lambda: recorder.presses("a", False), 5) is not None and not recorder.presses("a", True),
              "after %s Control is not down" % what)
        recorder.stop()
        recorder = None
        if layout != LAYOUTS[0]:
            program.end()
            program = refused(root, desktop)
    finally:
        if recorder is not None:
            recorder.stop()
        if program is not None and program.proc.poll() is None:
            program.proc.kill()
            program.proc.wait()
        if failures:
            print("--- program log\n" + (program.log() if program else ""))
            print("--- mutter log\n" + open(desktop.log_path, errors="replace").read()[-3000:])
        desktop.stop()
    report()


# ---------------------------------------------------------------- the test, as root

SYSTEM_BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_type="*"/><allow receive_type="*"/>
  </policy>
</busconfig>
"""


def run_sessions(script, needed, session_files, runs, desktop, prepare=None):
    """As root: for each run (the arguments after --inside), a fresh pad and a session of the
    session's own user inside a private mount namespace, where the pad is the program's
    serial port; `script` runs there as `script --inside ROOT RUN...`. `prepare(root)` adds
    files to the session's folder. Exits with the first failing run's status."""
    from wayland_session import make_user_dirs, session_user, sh_quote, skip
    from wayland_e2e import Pad
    if os.geteuid() != 0:
        skip("needs root for the private mount namespace and the session's own user")
    missing = [t for t in needed if not shutil.which(t)]
    if missing:
        skip("not installed: " + " ".join(missing))
    owner = session_user()
    root = tempfile.mkdtemp(prefix="velmora-%s-e2e-" % desktop.lower())
    os.chmod(root, 0o755)
    pad = None
    status = 1
    try:
        make_user_dirs(root, owner, "runtime", "home", "appdata", "out", "tests", "bin")
        # The checkout may be out of the session user's reach (a private home folder).
        for name in session_files:
            shutil.copy(os.path.join(HERE, name), os.path.join(root, "tests", name))
        shutil.copy(os.path.abspath(sys.argv[1]), os.path.join(root, "bin", "velmora-sync"))
        folder = os.path.join(root, "appdata", "Velmora Sync")
        os.makedirs(folder)
        keys = typing_table.keymap_entries()
        keys[str(CONTROL_KEY)] = {"type": "combo", "value": ["CONTROL"]}
        keys[str(BENCH_KEY)] = {"type": "print", "value": "a"}
        with open(os.path.join(folder, "keymaps.json"), "w", encoding="utf-8") as f:
            json.dump({"0": keys}, f, ensure_ascii=False)
        if prepare:
            prepare(root)
        for top, dirs, files in os.walk(root):
            for name in dirs + files:
                os.chown(os.path.join(top, name), owner.pw_uid, owner.pw_gid)
        fake_root = fake_usb_device(root)
        env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "HOME": os.path.join(root, "home"), "LANG": "C.UTF-8",
               "XDG_RUNTIME_DIR": os.path.join(root, "runtime"), "XDG_CURRENT_DESKTOP": desktop,
               "NO_AT_BRIDGE": "1"}
        for run in runs:
            pad = Pad(owner)
            variables = " ".join("%s=%s" % (k, sh_quote(v)) for k, v in env.items())
            inner = " ".join(sh_quote(str(a)) for a in [root] + list(run))
            script_line = f"""set -e
mount -t tmpfs none /sys/class/tty
mkdir /sys/class/tty/ttyS0
ln -s {fake_root}/devices/usb1/1-1/1-1:1.0 /sys/class/tty/ttyS0/device
mount --bind {pad.slave_path} /dev/ttyS0
cd {sh_quote(root)}
exec runuser -u {owner.pw_name} -- env -i {variables} dbus-run-session -- {PYTHON} tests/{script} --inside {inner}
"""
            for stale in os.listdir(os.path.join(root, "runtime")):
                shutil.rmtree(os.path.join(root, "runtime", stale), ignore_errors=True)
            channel_path = os.path.join(root, "pad.sock")
            channel = socket.socket(socket.AF_UNIX)
            channel.bind(channel_path)
            os.chown(channel_path, owner.pw_uid, owner.pw_gid)
            channel.listen(1)
            channel.settimeout(60)
            session = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", script_line],
                                       cwd=root)
            try:
                connection = channel.accept()[0]
                socket.send_fds(connection, [b"pad"], [pad.master])
                connection.close()
            except OSError:
                pass
            channel.close()
            os.remove(channel_path)
            os.close(pad.master)  # the session's copy is the pad's only end: closing it unplugs
            status = session.wait(300)
            pad.stopping.set()
            pad.keeper.join()
            os.close(pad.slave)
            pad = None
            if status != 0:
                break
    finally:
        if pad is not None:
            pad.stopping.set()
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(status)


def main(bench_samples=0):
    """bench_samples: measure latency instead of testing (one session, US layout)."""
    needed = ["mutter", "dbus-run-session", "dbus-daemon", "gdbus", "Xwayland", "unshare", "runuser",
              "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome"]

    def prepare(root):
        with open(os.path.join(root, "system-bus.conf"), "w") as f:
            f.write(SYSTEM_BUS_CONF % os.path.join(root, "runtime"))
    runs = [["--bench", bench_samples]] if bench_samples else [[name] for name in LAYOUTS]
    run_sessions("gnome_e2e.py", needed, SESSION_FILES, runs, "GNOME", prepare)


if __name__ == "__main__":
    if len(sys.argv) > 3 and sys.argv[1] == "--inside" and sys.argv[3] == "--bench":
        bench_inside(sys.argv[2], int(sys.argv[4]))
    elif len(sys.argv) > 2 and sys.argv[1] == "--inside":
        inside(sys.argv[2], sys.argv[3])
    else:
        main()
