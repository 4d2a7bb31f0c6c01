#!/usr/bin/env python3
"""The real velmora-sync binary's command line: "--help" and "--version" answer on standard output
and exit 0 without starting anything (no single-instance socket or lock, no application-data
folder, no hand-over to a running instance), the help and the manual page name the same options,
and a start with arguments the program does not know behaves as a start without any.
Usage: command_line_test.py <binary> <manual page source> <version>"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_support import X, check, kill_all, report, start_xvfb, wait_for  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
MANUAL = sys.argv[2]
VERSION = sys.argv[3]
# Where the single-instance socket went without XDG_RUNTIME_DIR in earlier versions.
FALLBACK = "/tmp/velmora-sync-%d" % os.geteuid()


def private_env(root, **extra):
    """An environment whose every folder the program could write to lies under root."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("APPDATA", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    for name in ("home", "config", "cache", "runtime", "cwd"):
        os.makedirs(os.path.join(root, name), mode=0o700, exist_ok=True)
    env.update(HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=os.path.join(root, "config"),
               XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_RUNTIME_DIR=os.path.join(root, "runtime"))
    env.update(extra)
    return env


def leftovers(root):
    """Every file or folder that appeared under root's folders."""
    found = []
    for name in ("home", "config", "cache", "runtime", "cwd"):
        for base, dirs, files in os.walk(os.path.join(root, name)):
            found += [os.path.relpath(os.path.join(base, n), root) for n in dirs + files]
    return found


def manual_options():
    """The options the manual page's OPTIONS section lists."""
    with open(MANUAL, encoding="utf-8") as f:
        text = f.read()
    section = text.split(".SH OPTIONS", 1)[1].split("\n.SH ", 1)[0]
    return set(re.findall(r"^\.TP\n\.B \\-\\-([a-z-]+)", section, re.M))


def answers_without_starting():
    usage = None
    # Arguments a launcher or a script may add around the option change nothing.
    cases = [
        ("--help", ["--help"], None),
        ("--help among others", ["--autostart", "--help", "%U"], None),
        ("--help wins over --quit", ["--quit", "--help"], None),
        ("--version", ["--version"], "Velmora Sync %s\n" % VERSION),
        ("--version among others", ["--frobnicate", "--version"], "Velmora Sync %s\n" % VERSION),
    ]
    for name, args, expected in cases:
        for unset_runtime in (False, True):
            root = tempfile.mkdtemp(prefix="velmora-cli-")
            fallback_existed = os.path.exists(FALLBACK)
            try:
                env = private_env(root)
                if unset_runtime:
                    # Without a runtime folder the single-instance fallback must not be made either.
                    env.pop("XDG_RUNTIME_DIR")
                    env.pop("APPDATA", None)
                    env.pop("XDG_CONFIG_HOME")
                what = "%s%s" % (name, " (no XDG_RUNTIME_DIR or XDG_CONFIG_HOME)" if unset_runtime else "")
                done = subprocess.run([BINARY, *args], env=env, cwd=os.path.join(root, "cwd"), capture_output=True,
                                      text=True, timeout=30)
                check(done.returncode == 0, "%s exits 0 (got %d)" % (what, done.returncode))
                check(done.stderr == "", "%s writes nothing to standard error: %r" % (what, done.stderr))
                if expected is not None:
                    check(done.stdout == expected, "%s prints %r (got %r)" % (what, expected, done.stdout))
                else:
                    check(done.stdout.startswith("Usage: velmora-sync"), "%s prints the usage" % what)
                    usage = done.stdout
                left = leftovers(root)
                if unset_runtime and not fallback_existed:
                    left += [FALLBACK] if os.path.exists(FALLBACK) else []
                check(left == [], "%s creates no file or folder: %s" % (what, left))
            finally:
                shutil.rmtree(root, ignore_errors=True)
    if usage:
        in_help = set(re.findall(r"^  --([a-z-]+)", usage, re.M))
        check(in_help and in_help == manual_options(),
              "the help and the manual page list the same options: %s / %s" % (sorted(in_help), sorted(manual_options())))

    # An answer that cannot be written is an error, not a silent success.
    if os.path.exists("/dev/full"):
        with open("/dev/full", "w") as full:
            done = subprocess.run([BINARY, "--help"], stdout=full, stderr=subprocess.PIPE, text=True, timeout=30)
        check(done.returncode == 1 and "cannot write" in done.stderr,
              "--help into a full device exits 1 and says why (%d, %r)" % (done.returncode, done.stderr))


def while_an_instance_runs():
    """An instance started with arguments it does not know runs as a plain start would; "--help" and
    "--version" then leave it alone, and "--quit" still ends it."""
    if not shutil.which("Xvfb"):
        print("skip the running-instance steps: Xvfb is missing")
        return False
    root = tempfile.mkdtemp(prefix="velmora-cli-")
    xvfb, display = start_xvfb()
    procs = []
    try:
        x = X(display)
        env = private_env(root, DISPLAY=display, WEBKIT_DISABLE_COMPOSITING_MODE="1")
        app = subprocess.Popen([BINARY, "--frobnicate", "--window=small", "file:///nowhere"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(app)
        main_id = wait_for(lambda: x.find("1100x630"), 60)
        check(main_id is not None and wait_for(lambda: x.mapped(main_id), 30) is not None,
              "a start with unknown arguments shows the configuration window")
        check(os.path.exists(os.path.join(root, "runtime", "com.velmora.sync.sock")),
              "a start with unknown arguments is the running instance")
        if main_id:
            x.close_request(main_id)
            check(wait_for(lambda: not x.mapped(main_id), 10) is not None, "the window is hidden for the next steps")
            for option in ("--help", "--version"):
                done = subprocess.run([BINARY, option], env=env, capture_output=True, text=True, timeout=30)
                check(done.returncode == 0 and done.stdout, "%s answers while an instance runs" % option)
            # A hand-over would have shown the window by now.
            check(wait_for(lambda: x.mapped(main_id), 3) is None, "--help and --version do not reach the running instance")
        check(app.poll() is None, "the running instance lives on")
        done = subprocess.run([BINARY, "--quit", "--unknown"], env=env, capture_output=True, timeout=30)
        check(done.returncode == 0, "--quit with an unknown argument exits 0")
        check(wait_for(lambda: app.poll() is not None, 20) is not None and app.returncode == 0,
              "--quit ends the running instance with status 0")
    finally:
        kill_all(procs)
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)
    return True


def main():
    answers_without_starting()
    while_an_instance_runs()
    report()


if __name__ == "__main__":
    main()
