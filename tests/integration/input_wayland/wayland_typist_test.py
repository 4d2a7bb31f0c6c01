#!/usr/bin/env python3
"""The system keyboard in a headless sway session types into foot, a Wayland-native
terminal, exactly what it is given. Exits 77 (skipped) only when sway cannot run."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_support import check, failures, wait_for  # noqa: E402
from wayland_session import make_user_dirs, session_env, session_user, skip, start_or_skip  # noqa: E402

TYPIST = os.path.abspath(sys.argv[1])

# (scenario, what foot receives)
CASES = [
    ("many", "".join(chr(c) for c in range(0x4E00, 0x4E00 + 320)) + "\n"),
    ("modifiers", "d\x05fGh\n"),
]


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
        session = start_or_skip(root, owner, env)
        wayland = wait_for(lambda: [n for n in os.listdir(env["XDG_RUNTIME_DIR"])
                                    if n.startswith("wayland-") and not n.endswith(".lock")], 10)
        for number, (scenario, expected) in enumerate(CASES):
            out = os.path.join(root, "out", "typed-%d" % number)
            recording = session.start_recorder(out) is not None
            check(recording, "%s: foot records, with the focus" % scenario)
            if not recording:
                continue
            run = subprocess.run(["runuser", "-u", owner.pw_name, "--", "env", "-i",
                                  *["%s=%s" % kv for kv in env.items()], "WAYLAND_DISPLAY=" + wayland[0],
                                  typist, scenario], capture_output=True, text=True, timeout=120,
                                 cwd=env["HOME"])
            check(run.returncode == 0, "%s: the typist ends well (%s)" % (scenario, run.stderr.strip()))
            check("virtual keyboard" in run.stderr, "%s: it uses the virtual keyboard" % scenario)
            wait_for(lambda: open(out, encoding="utf-8", errors="replace").read() == expected, 15)
            typed = open(out, encoding="utf-8", errors="replace").read()
            check(typed == expected, "%s: foot receives exactly the text (%r)" % (scenario, typed[:80]))
            session.msg("[app_id=foot] kill")
            wait_for(lambda: session.window("foot") is None, 10)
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
