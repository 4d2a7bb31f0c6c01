#!/usr/bin/env python3
"""The configuration window with large text, as a desktop's "Large Text" setting gives it
(GDK_DPI_SCALE 1.25, 1.5 and 2.0), and at twice the device scale (GDK_SCALE=2): the real binary
under Xvfb, driven by the keyboard alone. Both windows grow with the text, so the page shows
whole, as designed, only larger; on a screen too small for the grown window it stops at the
screen and the page scrolls up and down. The layer selector and the editor's Confirm button are
reached and used, and the bytes saved to keymaps.json prove it; pictures of the window show
every control inside it and the editor, opened by keyboard, in view. At the normal scale the
window must look exactly as the reference picture of it.

    text_scale_e2e.py BINARY [XSETTINGS_DPI] [--write-reference]

XSETTINGS_DPI is the test's stand-in for a desktop's settings manager (xsettings_dpi.c): with it,
the text scale also comes as Xft/DPI, as GNOME, Xfce and KDE hand it over on X11, and changes
while the program runs.

--write-reference replaces the reference picture with this binary's window."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_support import X, check, report, start_xvfb, terminate, wait_for, Image
from page_e2e import layout_text, light_share, read_bytes

BINARY = os.path.abspath(sys.argv[1])
XSETTINGS = next((os.path.abspath(a) for a in sys.argv[2:] if not a.startswith("--")), None)
SHOTS = os.environ.get("VELMORA_E2E_SHOTS")  # folder to keep screenshots in, if set
REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference", "main_window.png")

CONTROL = (0x18, 0x18, 0x18)
CYAN = (0x00, 0xCF, 0xFF)  # the print Confirm button
GREEN = (0x7C, 0xFC, 0x00)  # the focused layer selector's border
RED = (0xFF, 0x44, 0x44)  # the disconnected status pill
PANEL = (0x12, 0x12, 0x12)  # the right-hand panel, out to the window's right edge
LAYER_KEY = (0x33, 0x00, 0x1A)  # the "Layer key" tile beside the grid's last row
LEGEND_APP = (0x1E, 0x33, 0x00)  # the legend's App badge, the lowest thing on the page


def start(x, root, extra):
    env = dict(x.env, APPDATA=os.path.join(root, "appdata"), XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
               HOME=os.path.join(root, "home"), WEBKIT_DISABLE_COMPOSITING_MODE="1", **extra)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    for sub in ("appdata", "runtime", "home"):
        os.makedirs(os.path.join(root, sub), mode=0o700, exist_ok=True)
    return subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def settled(x, wid, pill_in_view=True):
    """The window once it is drawn, the status pill has its first answer (when the pill is in
    view), and two pictures half a second apart agree."""
    def drawn():
        image = x.grab(wid)
        return image is not None and image.has(CONTROL, 0, 0, image.width, image.height, 0) \
            and (not pill_in_view or image.has(RED, 0, 0, image.width, image.height, 0)) and image
    if not wait_for(drawn, 90, 0.5):
        return None
    previous = None
    for _ in range(40):
        time.sleep(0.5)
        image = x.grab(wid)
        if image is not None and previous is not None and image.data == previous.data:
            return image
        previous = image
    return previous


def keys(x, *names):
    x.xdotool("key", "--delay", "200", *names)
    time.sleep(0.8)


def shot(x, wid, name):
    if SHOTS:
        subprocess.run(["import", "-window", wid, os.path.join(SHOTS, name)], env=x.env, check=False, timeout=60)


def controls_in_view(x, wid, name, whole):
    """The header's status pill, the panel out to the right edge, and (when the window holds
    the whole page) the layer key tile and the legend at the bottom are all inside the window."""
    image = x.grab(wid)
    if image is None:
        check(False, "%s: the window can be read" % name)
        return
    w, h = image.width, image.height
    check(image.has(RED, w // 2, 0, w, h // 6, 0), "%s: the status pill is in the header's right half" % name)
    check(image.has(PANEL, w - 8, h // 2, w, h // 2 + 8, 0), "%s: the right-hand panel reaches the right edge" % name)
    if whole:
        check(image.has(LAYER_KEY, 0, h // 2, w, h, 2), "%s: the layer key tile is inside the window" % name)
        check(image.has(LEGEND_APP, 0, h * 3 // 4, w // 2, h, 2), "%s: the legend is inside the window" % name)


def keyboard_walk(x, name, extra, size, whole=True, overlay=None):
    """Layer 2 chosen in the selector, key 1 given the text "hi" through the Confirm button,
    and the layout saved, all by keyboard."""
    root = tempfile.mkdtemp(prefix="velmora-scale-e2e-")
    app = start(x, root, extra)
    try:
        wid = wait_for(lambda: x.find(size), 60)
        check(wid is not None, "%s: the main window is %s (windows: %s)" % (name, size, x.windows()))
        if wid is None:
            return
        if overlay:
            check(x.find(overlay) is not None, "%s: the overlay is %s" % (name, overlay))
        check(settled(x, wid) is not None, "%s: the window is drawn" % name)
        controls_in_view(x, wid, name, whole)
        shot(x, wid, "scale-%s-window.png" % name)
        x.xdotool("windowfocus", "--sync", wid)
        # The save button, then the layer selector: focused (green) and in view.
        keys(x, "Tab", "Tab")
        image = x.grab(wid)
        check(image is not None and image.has(GREEN, 0, 0, image.width, image.height),
              "%s: the layer selector is in view with the focus" % name)
        shot(x, wid, "scale-%s-selector.png" % name)
        keys(x, "Down")
        # On to the first key and open it: the editor, with its type buttons, is in view.
        keys(x, "Tab", "Return")
        shot(x, wid, "scale-%s-editor.png" % name)
        # Choose Print (the focus moves to its field), type, then Clear and Confirm.
        keys(x, "Tab", "Tab", "Return")
        keys(x, "h", "i", "Tab", "Tab")
        image = x.grab(wid)
        check(image is not None and image.has(CYAN, 0, 0, image.width, image.height),
              "%s: the Confirm button is in view" % name)
        shot(x, wid, "scale-%s-confirm.png" % name)
        keys(x, "Return")
        # Back from the key to the selector, then the save button.
        keys(x, "shift+Tab", "shift+Tab", "Return")
        path = os.path.join(root, "appdata", "Velmora Sync", "keymaps.json")
        expected = layout_text({(1, 0): ("print", "hi")}).encode("utf-8")
        saved = wait_for(lambda: read_bytes(path) == expected, 20, 0.2)
        check(saved is not None, "%s: keymaps.json holds the text on layer 2, key 1, chosen by keyboard" % name)
        shot(x, wid, "scale-%s-saved.png" % name)
    finally:
        terminate(app)
        shutil.rmtree(root, ignore_errors=True)


def desktop_dpi(x):
    """The text scale as a desktop's settings manager gives it (Xft/DPI), changed twice while
    the program runs: the windows follow the page, which WebKit zooms anew at each change."""
    manager = subprocess.Popen([XSETTINGS, "144"], env=x.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
    root = tempfile.mkdtemp(prefix="velmora-scale-e2e-")
    app = None
    try:
        check(manager.stdout.readline().strip() == "ready", "Xft/DPI: the settings manager runs")
        app = start(x, root, {})
        for dpi, size, overlay in ((144, "1650x945", "330x114"), (192, "2200x1260", "440x152"),
                                   (96, "1100x630", "220x76")):
            name = "Xft/DPI %d" % dpi
            if dpi != 144:
                manager.stdin.write("%d\n" % dpi)
                manager.stdin.flush()
                manager.stdout.readline()
            wid = wait_for(lambda: x.find(size), 30)
            check(wid is not None, "%s: the main window is %s (windows: %s)" % (name, size, x.windows()))
            check(wait_for(lambda: x.find(overlay), 10) is not None, "%s: the overlay is %s" % (name, overlay))
            if wid is None:
                continue
            check(settled(x, wid) is not None, "%s: the window is drawn" % name)
            controls_in_view(x, wid, name, True)
            shot(x, wid, "scale-xft-dpi-%d.png" % dpi)
    finally:
        if app is not None:
            terminate(app)
        manager.stdin.close()
        terminate(manager)
        shutil.rmtree(root, ignore_errors=True)


def normal_scale(x, write_reference):
    root = tempfile.mkdtemp(prefix="velmora-scale-e2e-")
    app = start(x, root, {})
    try:
        wid = wait_for(lambda: x.find("1100x630"), 60)
        check(wid is not None, "scale 1: the main window is shown")
        if wid is None:
            return
        image = settled(x, wid)
        check(image is not None, "scale 1: the window is drawn")
        if image is None:
            return
        png = subprocess.run(["import", "-window", wid, "png:-"], env=x.env, capture_output=True, timeout=60).stdout
        if write_reference:
            os.makedirs(os.path.dirname(REFERENCE), exist_ok=True)
            with open(REFERENCE, "wb") as f:
                f.write(png)
            print("wrote " + REFERENCE)
            return
        ppm = subprocess.run(["convert", REFERENCE, "-depth", "8", "ppm:-"], capture_output=True, timeout=60).stdout
        reference = Image(ppm)
        same_size = (reference.width, reference.height) == (image.width, image.height)
        differing = sum(1 for i in range(0, min(len(image.data), len(reference.data)), 3)
                        if image.data[i:i + 3] != reference.data[i:i + 3]) if same_size else -1
        check(differing == 0, "scale 1: the window matches the reference picture pixel for pixel "
                              "(%d pixels differ)" % differing)
        if differing and SHOTS:
            with open(os.path.join(SHOTS, "scale-1-actual.png"), "wb") as f:
                f.write(png)
        # The layer selector's open list is a native menu of the toolkit: dark like the page.
        x.xdotool("windowfocus", "--sync", wid)
        keys(x, "Tab", "Tab", "space")
        menu = wait_for(lambda: next((w for w, _, geometry in x.windows() if int(w, 16) != int(wid, 16)
                                      and x.mapped(w) and not geometry.startswith("220x76")), None), 10)
        check(menu is not None, "scale 1: the layer selector opens its list")
        if menu is not None:
            listing = x.grab(menu)
            check(listing is not None and light_share(listing) < 0.3,
                  "scale 1: the layer selector's open list is dark (%s light)" %
                  (None if listing is None else "%.0f %%" % (100 * light_share(listing))))
            x.xdotool("key", "Escape")
    finally:
        terminate(app)
        shutil.rmtree(root, ignore_errors=True)


def main():
    write_reference = "--write-reference" in sys.argv
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
    # Room for the window at twice the text or device scale.
    xvfb, display = start_xvfb(2400, 1400)
    try:
        x = X(display)
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=x.env, capture_output=True).returncode == 0, 20)
        normal_scale(x, write_reference)
        if not write_reference:
            # The design's 1100 x 630 and the overlay's 220 x 76, times the text scale.
            keyboard_walk(x, "1.25", {"GDK_DPI_SCALE": "1.25"}, "1375x788", overlay="275x95")
            keyboard_walk(x, "1.5", {"GDK_DPI_SCALE": "1.5"}, "1650x945", overlay="330x114")
            keyboard_walk(x, "2.0", {"GDK_DPI_SCALE": "2"}, "2200x1260", overlay="440x152")
            keyboard_walk(x, "device-2", {"GDK_SCALE": "2"}, "2200x1260")
            if XSETTINGS:
                desktop_dpi(x)
            else:
                print("note: no settings manager stand-in given; Xft/DPI is not checked")
    finally:
        xvfb.kill()
        xvfb.wait()
    # A laptop screen with large text: the window grows to the screen's width (the page zoomed
    # back to fit it) and stops at its height; the rest of the page scrolls into view.
    xvfb, display = start_xvfb(1366, 768)
    try:
        x = X(display)
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=x.env, capture_output=True).returncode == 0, 20)
        if not write_reference:
            keyboard_walk(x, "1.5-on-1366x768", {"GDK_DPI_SCALE": "1.5"}, "1366x768", whole=False)
    finally:
        xvfb.kill()
        xvfb.wait()
    report()


if __name__ == "__main__":
    main()
