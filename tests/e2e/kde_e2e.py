#!/usr/bin/env python3
"""On KDE Plasma (KWin) under Wayland, the pad's texts and combinations reach native Wayland
windows and X11 windows alike, in the layout KDE has active, through the RemoteDesktop portal.

A virtual KWin with Xwayland runs as an unprivileged user under its own session bus, with
xdg-desktop-portal and xdg-desktop-portal-kde (which grants a keyboard-only request without a
dialog); a pseudo-terminal plays the pad inside a private mount namespace. The user's layouts
come from kxkbrc and are switched through KWin's keyboard service, as the desktop's layout
switcher does. Small GTK windows (native Wayland and Xwayland) record the key presses they
receive. Exits 77 (skipped) when KWin or the portal are not installed.

usage: kde_e2e.py BINARY [FAKE_INPUT]"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from e2e_support import check, failures, report, wait_for  # noqa: E402
import gnome_e2e  # noqa: E402
from gnome_e2e import CONTROL_KEY, Program, Recorder, latency_table, type_table  # noqa: E402
import typing_table  # noqa: E402

PORTAL_KDE = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"
# (the user's layouts, the second one active when there are two)
RUNS = ["us", "de", "us,de"]
SESSION_FILES = gnome_e2e.SESSION_FILES + ("kde_e2e.py",)
FAKE_INPUT_ENTRY = """[Desktop Entry]
Type=Application
Name=Velmora Sync test keyboard
Exec=%s
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
"""


def keyboard(method, *args):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.keyboard", "--object-path", "/Layouts",
                          "--method", "org.kde.KeyboardLayouts." + method] + [str(a) for a in args],
                         capture_output=True, text=True, timeout=10)
    return out.stdout.strip()


class UserKeys:
    """The user's keyboard: kde_fake_input, which KWin lets type because its desktop entry asks."""

    def __init__(self, root):
        self.proc = subprocess.Popen([os.path.join(root, "bin", "kde_fake_input")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.ready = self.proc.stdout.readline().strip() == "ready"

    def key(self, code, down):
        self.proc.stdin.write("%s %d\n" % ("down" if down else "up", code))
        self.proc.stdin.flush()
        self.proc.stdout.readline()

    def tap(self, *codes):
        for code in codes:
            self.key(code, True)
            time.sleep(0.03)
        for code in reversed(codes):
            self.key(code, False)
            time.sleep(0.03)

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


KEY_A, KEY_LEFTCTRL = 30, 29


def ends_while_held(root, pad):
    """The program ends while it holds Control: on SIGTERM it lets go; on SIGKILL KWin 5.27
    keeps the dead session's key down, and the test says what the user's next keys do."""
    user = UserKeys(root)
    check(user.ready, "KWin lets the test's own keyboard type (fake input)")
    if not user.ready:
        return
    recorder = None
    programs = []
    try:

        def next_a():
            count = lambda: len(recorder.presses("a", False)) + len(recorder.presses("a", True))  # noqa: E731
            before = count()
            user.tap(KEY_A)
            if wait_for(lambda: count() > before, 5) is None:
                return None
            return "with Control" if recorder.events()[-1].get("control") else "plain"

        for signal_name, end in (("SIGTERM", lambda p: p.terminate()), ("SIGKILL", lambda p: p.kill())):
            program = Program(root, pad)
            programs.append(program)
            check(wait_for(lambda: "through the RemoteDesktop portal" in program.this_start(), 30) is not None,
                  "the program types through the portal")
            check(program.connect(), "the program listens to the pad")
            if recorder is None:
                recorder = Recorder(root, "wayland", "ends")
                check(wait_for(recorder.focused, 30) is not None, "a window records the user's keys")
            if failures:
                print("--- program log\n" + program.log(), flush=True)
            time.sleep(0.5)
            program.send("EXECUTE:0:%d:DOWN" % CONTROL_KEY)
            time.sleep(0.5)
            end(program.proc)
            program.proc.wait(30)
            time.sleep(1.0)
            arrived = next_a()
            if signal_name == "SIGTERM":
                check(arrived == "plain", "after SIGTERM with Control held the user's next key arrives plain (%s)"
                      % arrived)
            else:
                print("observed: after SIGKILL the user's next key arrives %s" % arrived, flush=True)
    finally:
        if recorder is not None:
            recorder.stop()
        user.stop()
        for program in programs:
            if program.proc.poll() is None:
                program.proc.kill()
                program.proc.wait()


def bench_session(root, pad, samples):
    """The program's "a" through the portal against the same key through KWin's fake input."""
    user = UserKeys(root)
    program = Program(root, pad)
    recorder = None
    try:
        wait_for(lambda: "through the RemoteDesktop portal" in program.this_start(), 30)
        program.connect()
        recorder = Recorder(root, "wayland", "bench")
        wait_for(recorder.focused, 30)
        time.sleep(0.5)
        latency_table("portal (KDE, KWin 5.27)", "KWin's fake input from one client, same session", recorder,
                      program, samples, lambda: user.key(KEY_A, True), lambda: user.key(KEY_A, False))
    finally:
        if recorder is not None:
            recorder.stop()
        user.stop()
        if program.proc.poll() is None:
            program.proc.kill()
            program.proc.wait()


def set_layout(index):
    """As the desktop's layout switcher does."""
    keyboard("setLayout", index)
    return wait_for(lambda: keyboard("getLayout") == "(uint32 %d,)" % index, 5) is not None


def in_session(root, layouts):
    """Runs as KWin's session program: DISPLAY and WAYLAND_DISPLAY are KWin's."""
    os.environ["QT_QPA_PLATFORM"] = "wayland"
    # The portal and its KDE backend are started by the bus: they need the displays.
    subprocess.run(["dbus-update-activation-environment", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                    "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"], check=True)
    import socket
    with socket.socket(socket.AF_UNIX) as channel:
        channel.connect(os.path.join(root, "pad.sock"))
        pad = socket.recv_fds(channel, 16, 1)[1][0]
    names = layouts.split(",")
    program = recorder = None
    if layouts.startswith("bench"):
        bench_session(root, pad, int(layouts.split(":")[1]))
        print("all checks passed", flush=True)
        return
    if layouts == "ends":
        ends_while_held(root, pad)
        report()
        return
    try:
        if len(names) > 1:
            check(set_layout(len(names) - 1), "KDE makes the second layout active (%s)" % keyboard("getLayout"))
        program = Program(root, pad)
        check(wait_for(lambda: "through the RemoteDesktop portal" in program.this_start(), 30) is not None,
              "KDE grants the keyboard at once and the program types through the portal")
        check(program.connect(), "the program listens to the pad")
        print("-- layouts %s" % layouts, flush=True)
        for backend in ("wayland", "x11"):
            recorder = Recorder(root, backend, "%s-%s" % (layouts, backend))
            type_table(program, recorder, backend, layouts)
            if len(names) > 1 and backend == "wayland":
                # A switch while the program runs is followed at the next stroke, both ways.
                for index in (0, len(names) - 1):
                    check(set_layout(index), "KDE switches to %s" % names[index])
                    type_table(program, recorder, backend, names[index])
            recorder.stop()
            recorder = None
        # No layout here has the check mark: every run names it.
        lines = [line for line in program.this_start().splitlines() if "were not typed" in line]
        check(lines != [] and all('"\u2713"' in line or "(U+" in line for line in lines),
              "characters the active layout lacks are named in the log (%r)" % lines)
    finally:
        if recorder is not None:
            recorder.stop()
        if program is not None and program.proc.poll() is None:
            program.proc.kill()
            program.proc.wait()
        if failures and program is not None:
            print("--- program log\n" + program.log())
    report()


def inside(root, layouts):
    """The session bus is up: KWin with the user's layouts, the test as its session program."""
    config = os.path.join(os.environ["HOME"], ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "kxkbrc"), "w") as f:
        f.write("[Layout]\nLayoutList=%s\nUse=true\n" % (layouts if layouts in RUNS else "us"))
    # KWin reads which programs may use which of its interfaces from the desktop entries'
    # cache, made before it starts.
    subprocess.run(["kbuildsycoca5", "--noincremental"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log_path = os.path.join(root, "out", "kwin-%s.log" % layouts)
    session_log = os.path.join(root, "out", "session-%s.log" % layouts)
    # KWin does not pass its session program's output on.
    session = "sh -c '%s %s --session %s %s >%s 2>&1'" % (gnome_e2e.PYTHON, os.path.join(root, "tests", "kde_e2e.py"),
                                                       root, layouts, session_log)
    with open(log_path, "w") as log:
        # The installed binary carries a file capability that a container's bounding set lacks;
        # the copy carries none.
        subprocess.run([os.path.join(root, "bin", "kwin_wayland"), "--virtual", "--xwayland", "--socket",
                        "wayland-kde", "--width", "1280", "--height", "800", "--exit-with-session", session],
                       stdout=log, stderr=subprocess.STDOUT, timeout=280)
    try:
        text = open(session_log, errors="replace").read()
    except OSError:
        text = ""
    print(text, flush=True)
    if "all checks passed" not in text:
        print("--- KWin log\n" + open(log_path, errors="replace").read()[-3000:], flush=True)
        sys.exit(1)
    sys.exit(0)


def main(bench_samples=0, fake_input=None):
    """bench_samples: measure latency instead of testing (one session, US layout)."""
    needed = ["dbus-run-session", "gdbus", "Xwayland", "unshare", "runuser", "kwin_wayland",
              "/usr/libexec/xdg-desktop-portal", PORTAL_KDE]

    if fake_input is None and len(sys.argv) > 2:
        fake_input = os.path.abspath(sys.argv[2])

    def prepare(root):
        shutil.copy(shutil.which("kwin_wayland"), os.path.join(root, "bin", "kwin_wayland"))
        if fake_input:
            shutil.copy(fake_input, os.path.join(root, "bin", "kde_fake_input"))
            applications = os.path.join(root, "home", ".local", "share", "applications")
            os.makedirs(applications)
            with open(os.path.join(applications, "velmora-test-keyboard.desktop"), "w") as f:
                f.write(FAKE_INPUT_ENTRY % os.path.join(root, "bin", "kde_fake_input"))
    users_keys = fake_input is not None and shutil.which("kbuildsycoca5") is not None
    if bench_samples:
        if not users_keys:
            print("portal (KDE): no fake-input client to measure the floor with")
            return
        runs = [["bench:%d" % bench_samples]]
    else:
        runs = [[r] for r in RUNS] + ([["ends"]] if users_keys else [])
    gnome_e2e.run_sessions("kde_e2e.py", needed, SESSION_FILES, runs, "KDE", prepare)


if __name__ == "__main__":
    if len(sys.argv) > 3 and sys.argv[1] == "--session":
        in_session(sys.argv[2], sys.argv[3])
    elif len(sys.argv) > 3 and sys.argv[1] == "--inside":
        inside(sys.argv[2], sys.argv[3])
    else:
        main()
