#!/usr/bin/env python3
"""The system keyboard in a headless sway session types into foot, a Wayland-native
terminal, exactly what it is given; and into an X11 window of the same session (through
Xwayland) exactly the same. Exits 77 (skipped) only when sway or root is missing; a session
that does not start fails."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_support import check, failures, wait_for  # noqa: E402
from wayland_session import make_user_dirs, session_env, session_user, skip, start_session  # noqa: E402

TYPIST = os.path.abspath(sys.argv[1])
X11_RECORDER = os.path.abspath(sys.argv[2])
# Characters the user's layout lacks, a legacy keysym (€), one beyond the BMP, Cyrillic.
TEXT = "Hi@ Grüße €5 — ✓🎉 Привет"
HOLD_MS = 1500  # well past the repeat delay of the compositor and of the X server

# (scenario, what foot receives; None: what the typist says it should)
CASES = [
    ("many", "".join(chr(c) for c in range(0x4E00, 0x4E00 + 320)) + "\n"),
    ("modifiers", "d\x05fGh\n"),
    ("strokes", None),
]


def run_as(owner, env, *args, **kw):
    return subprocess.Popen(["runuser", "-u", owner.pw_name, "--", "env", "-i",
                             *["%s=%s" % kv for kv in env.items()], *args], cwd=env["HOME"], **kw)


def read(path):
    try:
        return open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return ""


def native_and_x11_windows(session, owner, env, root, typist):
    """One keyboard for the whole session, as the program has: the same text and a held
    Control+C arrive alike in foot and in an X11 window, and foot still gets its own after."""
    display = session.x_display()
    check(bool(display), "the session has an X display")
    if not display:
        return
    recorder = os.path.join(root, "bin", "x11_key_recorder")
    shutil.copy(X11_RECORDER, recorder)
    os.chmod(recorder, 0o755)
    foot, x11, x11_events = (os.path.join(root, "out", name) for name in ("both-foot", "both-x11", "both-x11-events"))
    check(session.start_recorder(foot) is not None, "both: foot records, with the focus")
    keyboard = run_as(owner, dict(env, DISPLAY=display), typist, "commands",
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def do(command):
        keyboard.stdin.write(command + "\n")
        keyboard.stdin.flush()
        return keyboard.stdout.readline().strip()

    try:
        expected = TEXT + "\x03"
        do("text " + TEXT)
        do("hold %d" % HOLD_MS)
        wait_for(lambda: read(foot) == expected, 10)
        time.sleep(0.5)  # a repeat would show by now
        check(read(foot) == expected, "foot gets the text and one Control+C (%r)" % read(foot))

        check(session.start_x11_recorder(recorder, x11, x11_events), "the X11 window records, with the focus")
        do("text " + TEXT)
        do("hold %d" % HOLD_MS)
        wait_for(lambda: read(x11) == expected, 10)
        time.sleep(0.5)
        check(read(x11) == expected, "the X11 window gets the same text and one Control+C (%r)" % read(x11))
        if read(x11) != expected:
            print("--- X11 key events\n" + read(x11_events)[-3000:])

        check(session.focus("foot") is not None, "foot has the focus again")
        do("text ok")
        wait_for(lambda: read(foot) == expected + "ok", 10)
        check(read(foot) == expected + "ok", "back in foot, text arrives there (%r)" % read(foot)[len(expected):])
        check(read(x11) == expected, "and nothing more in the X11 window")
    finally:
        keyboard.stdin.close()
        keyboard.wait(30)
    session.msg("[app_id=foot] kill")
    session.msg("[class=velmora-x11-recorder] kill")


def main():
    if os.geteuid() != 0:
        skip("needs root to run the session as its own user")
    if not shutil.which("sway"):
        skip("sway is not installed")
    owner = session_user()
    root = tempfile.mkdtemp(prefix="velmora-wayland-input-")
    os.chmod(root, 0o755)
    session = None
    try:
        make_user_dirs(root, owner, "runtime", "home", "out")
        os.makedirs(os.path.join(root, "bin"))
        typist = os.path.join(root, "bin", "wayland_typist")
        shutil.copy(TYPIST, typist)
        os.chmod(typist, 0o755)
        env = session_env(root)
        session = start_session(root, owner, env)
        env["WAYLAND_DISPLAY"] = session.wayland_display()
        for number, (scenario, expected) in enumerate(CASES):
            out = os.path.join(root, "out", "typed-%d" % number)
            recording = session.start_recorder(out) is not None
            check(recording, "%s: foot records, with the focus" % scenario)
            if not recording:
                continue
            run = subprocess.run(["runuser", "-u", owner.pw_name, "--", "env", "-i",
                                  *["%s=%s" % kv for kv in env.items()], typist, scenario],
                                 capture_output=True, text=True, timeout=120, cwd=env["HOME"])
            check(run.returncode == 0, "%s: the typist ends well (%s)" % (scenario, run.stderr.strip()))
            if expected is None:
                expected = run.stdout
            check("virtual keyboard" in run.stderr, "%s: it uses the virtual keyboard" % scenario)
            wait_for(lambda: open(out, encoding="utf-8", errors="replace").read() == expected, 15)
            typed = open(out, encoding="utf-8", errors="replace").read()
            check(typed == expected, "%s: foot receives exactly the text (%r)" % (scenario, typed[:80]))
            session.msg("[app_id=foot] kill")
            wait_for(lambda: session.window("foot") is None, 10)
        native_and_x11_windows(session, owner, env, root, typist)
    finally:
        if session is not None:
            session.stop()
            if failures:
                print("--- sway log\n" + open(session.log_path, errors="replace").read()[-4000:])
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
