"""The pad as a Wine prefix sees it: a pseudo-terminal behind COM5 (a dosdevices link), and a
USB device node of the Ports class with the pad's vendor ID whose PortName is COM5, so that
SetupAPI lists the port as Windows lists a plugged-in pad. Without the node Wine's SetupAPI
lists no port at all for a dosdevices link.

Shared by serial_pad.py (the serial backend's tests) and pad_e2e.py (the whole program)."""
import os
import pty
import subprocess
import tempfile
import tty

PORT = "COM5"
PORTS_CLASS = "{4D36E978-E325-11CE-BFC1-08002BE10318}"
DEVICE = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_2E8A&PID_000A"


def wine_test_prefix():
    """The Wine prefix the end-to-end tests run in, or None (saying why) when there is none
    or no X display for Wine's windows."""
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not os.path.isdir(os.path.join(prefix, "dosdevices")):
        print("skip: no Wine test prefix in WINEPREFIX (scripts/test-windows makes one)")
        return None
    if not os.environ.get("DISPLAY"):
        print("skip: no X display for Wine's windows (scripts/test-windows runs under xvfb-run)")
        return None
    return prefix


def wine_env(prefix):
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")


def regedit(prefix, text):
    """Imports a .reg text into the prefix; the key names are fixed, nothing outside goes in."""
    with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False, encoding="utf-16") as f:
        f.write(text)
        path = f.name
    try:
        subprocess.run(["wine", "regedit", "/S", path], env=wine_env(prefix), check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.remove(path)


class WinePad:
    """One plugged-in pad: `master` is the pad's side of the pseudo-terminal."""

    def __init__(self, prefix, instance):
        self.prefix = prefix
        self.instance = instance
        self.master = None
        self.slave = None
        self.link = os.path.join(prefix, "dosdevices", PORT.lower())
        self.plugged = False

    def plug(self):
        self.master, self.slave = pty.openpty()
        os.set_blocking(self.master, True)
        # Raw on the pad's side too: no echo of what the program writes.
        tty.setraw(self.slave)
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(os.ttyname(self.slave), self.link)
        self.plugged = True
        key = DEVICE + "\\" + self.instance
        regedit(self.prefix, "Windows Registry Editor Version 5.00\n\n"
                f"[{key}]\n"
                f"\"ClassGUID\"=\"{PORTS_CLASS}\"\n"
                "\"Class\"=\"Ports\"\n\n"
                f"[{key}\\Device Parameters]\n"
                f"\"PortName\"=\"{PORT}\"\n")
        return self

    def hang_up(self):
        """The pad's side goes away, as the device does when unplugged."""
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def unplug(self):
        if not self.plugged:
            return
        self.plugged = False
        self.hang_up()
        if os.path.lexists(self.link):
            os.remove(self.link)
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None
        regedit(self.prefix, "Windows Registry Editor Version 5.00\n\n"
                f"[-{DEVICE}\\{self.instance}]\n")
