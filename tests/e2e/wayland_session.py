"""A headless sway session (with Xwayland) run by an unprivileged user, and a Wayland-native
terminal in it that records every character it receives into a file."""
import json
import os
import pwd
import subprocess
import sys
import time

from e2e_support import wait_for

SKIP = 77  # the exit status CTest reads as "skipped"
USER = "velmora-e2e"
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def skip(why):
    print("SKIP: " + why, flush=True)
    sys.exit(SKIP)


def session_env(root, **extra):
    """The whole environment of the session: nothing of the caller's leaks in."""
    env = {"PATH": PATH, "HOME": os.path.join(root, "home"), "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
           "LANG": "C.UTF-8", "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
    env.update(extra)
    return env


def make_user_dirs(root, owner, *names):
    for name in names:
        path = os.path.join(root, name)
        os.makedirs(path, mode=0o700)
        os.chown(path, owner.pw_uid, owner.pw_gid)


def session_user():
    """An unprivileged account for the session: sway refuses to run as root. On a fresh machine
    several tests add it at the same moment; useradd then refuses all but one at once (the
    password file is locked), so the others wait for the account to appear."""
    deadline = time.monotonic() + 60
    while True:
        try:
            return pwd.getpwnam(USER)
        except KeyError:
            pass
        added = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", USER],
                               capture_output=True, text=True)
        if added.returncode == 0 or time.monotonic() > deadline:
            return pwd.getpwnam(USER)
        time.sleep(0.2)


class Session:
    """sway started headless in its own mount namespace, driven through its IPC socket. Each
    session has a runtime folder of its own (the caller's, empty at start) and names its IPC
    socket there itself, so sessions of tests running side by side never meet."""

    def __init__(self, root, owner, env, setup="", xwayland=True):
        """setup: shell lines run as root inside the session's mount namespace first."""
        self.root, self.owner = root, owner
        self.runtime = env["XDG_RUNTIME_DIR"]
        self.problem = None
        if os.listdir(self.runtime) or os.stat(self.runtime).st_uid != owner.pw_uid:
            self.problem = "the runtime folder %s is not a fresh one of %s" % (self.runtime, owner.pw_name)
        elif subprocess.run(["runuser", "-u", owner.pw_name, "--", "test", "-w", self.runtime]).returncode != 0:
            # sway would only say that it cannot open its Wayland socket.
            self.problem = "%s cannot write to the runtime folder %s (a private folder on the way?)" % (
                owner.pw_name, self.runtime)
        env = dict(env, SWAYSOCK=os.path.join(self.runtime, "sway-ipc.sock"))
        self.ipc = env["SWAYSOCK"]
        config = os.path.join(root, "sway.config")
        with open(config, "w") as f:
            f.write("xwayland %s\noutput HEADLESS-1 resolution 1280x800\n" % ("enable" if xwayland else "disable"))
        variables = " ".join("%s=%s" % (k, sh_quote(v)) for k, v in env.items())
        # The caller's working directory (a checkout in a private folder, say) may be out of
        # the user's reach; sway and everything it starts work in the user's home.
        script = f"""
set -e
{setup}
cd {sh_quote(env["HOME"])}
exec runuser -u {owner.pw_name} -- env -i {variables} sway -c {config}
"""
        self.log_path = os.path.join(root, "sway.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                                        stdout=self.log, stderr=subprocess.STDOUT, cwd=root)
        self.socket = wait_for(self.find_socket, 30, 0.1)

    def find_socket(self):
        if self.process.poll() is not None:
            return None
        return self.ipc if os.path.exists(self.ipc) else None

    def wayland_display(self):
        """The name of the session's Wayland socket, as programs started in it see it."""
        out = os.path.join(self.root, "home", "wayland-display")
        self.msg("exec", "sh -c %s" % sh_quote('echo "$WAYLAND_DISPLAY" > ' + out))
        return wait_for(lambda: os.path.exists(out) and open(out).read().strip(), 10)

    def msg(self, *args):
        out = subprocess.run(["swaymsg", "-s", self.socket, *args], capture_output=True, text=True, timeout=30)
        return out.stdout

    def tree(self):
        try:
            return json.loads(self.msg("-r", "-t", "get_tree"))
        except (ValueError, subprocess.TimeoutExpired):
            return {}

    def windows(self):
        found, stack = [], [self.tree()]
        while stack:
            node = stack.pop()
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append(node)
            stack.extend(node.get("nodes", []))
            stack.extend(node.get("floating_nodes", []))
        return found

    def window(self, app_id):
        for node in self.windows():
            x11 = node.get("window_properties") or {}
            if app_id in (node.get("app_id"), x11.get("class"), x11.get("instance")):
                return node
        return None

    def stop(self):
        if self.process.poll() is None:
            if self.socket:
                self.msg("exit")
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()

    def start_recorder(self, out):
        """foot running cat into out, with the focus; None when it does not come up. Control
        characters arrive as they are typed (no signal for Control+C)."""
        self.msg("exec", "foot -e sh -c %s" % sh_quote("stty -icanon -echo -isig; exec cat > " + out))
        if wait_for(lambda: self.window("foot"), 30) is None or wait_for(lambda: os.path.exists(out), 30) is None:
            return None
        return self.focus("foot")

    def x_display(self):
        """The DISPLAY of the session's Xwayland, as programs started in it see it."""
        out = os.path.join(self.root, "home", "x-display")
        self.msg("exec", "sh -c %s" % sh_quote('echo "$DISPLAY" > ' + out))
        return wait_for(lambda: os.path.exists(out) and open(out).read().strip(), 10)

    def start_x11_recorder(self, recorder, out, events):
        """The X11 recorder writing into out, with the focus; None when it does not come up."""
        self.msg("exec", " ".join(sh_quote(a) for a in (recorder, out, events, "velmora-x11-recorder")))
        if wait_for(lambda: self.window("velmora-x11-recorder"), 30) is None:
            return None
        self.msg("[class=velmora-x11-recorder] focus")
        return wait_for(lambda: (self.window("velmora-x11-recorder") or {}).get("focused"), 10)

    def focus(self, app_id):
        self.msg("[app_id=%s] focus" % app_id)
        return wait_for(lambda: (self.window(app_id) or {}).get("focused") and self.window(app_id), 10)


def sh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def start_session(root, owner, env, setup="", xwayland=True):
    """The session. The caller has checked that sway and its tools are there, so a session
    that does not come up is a failure of the test, with sway's own words, not a skip."""
    session = Session(root, owner, env, setup, xwayland)
    if session.socket is None or session.problem:
        session.stop()
        print(open(session.log_path, errors="replace").read())
        print("FAIL headless sway did not start: %s" % (session.problem or "no IPC socket within 30 s"), flush=True)
        sys.exit(1)
    return session
