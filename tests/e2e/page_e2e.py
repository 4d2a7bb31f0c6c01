#!/usr/bin/env python3
"""The configuration page in the real velmora-sync binary under Xvfb, driven with the mouse and
keyboard: a print text and an application given to two keys, the exact bytes saved to
keymaps.json, and the page's local-storage copy used after a restart without the file."""
import json
import os
import subprocess
import sys
import tempfile
import time

from e2e_support import X, check, finish, report, start_xvfb, terminate, wait_for

BINARY = os.path.abspath(sys.argv[1])
SHOTS = os.environ.get("VELMORA_E2E_SHOTS")  # folder to keep screenshots in, if set

# Page coordinates, in pixels from the window's top-left corner, that follow from the style
# sheet: a 60 px header; the left panel padded 40 px across and 24 px down, whose section label
# (12.5 px high, 16 px below) sits above a grid of 140 px tiles 10 px apart; a 380 px right-hand
# panel padded 24 px, with the editor head (45 px) and the "Action type" label (12 + 8 px)
# above the 50 px type buttons, then the 52 px input of the chosen type. Every click aims at
# the middle of a target at least 48 px tall, so small differences in font metrics do not
# matter; the button rows that move with the content are found by their colour instead.
SAVE_BUTTON = (645, 30)  # 186 px wide, right-aligned behind the status pill and layer picker
TYPE_BUTTONS = {"app": (797, 188), "print": (911, 188), "combo": (1024, 188)}
TYPE_INPUT = (910, 252)  # the print text field
# The app area keeps a 57 px place (and an 8 px gap) for the chosen-application card even
# while it is empty, so the search field and the tiles sit below it.
APP_SEARCH = (910, 317)
FIRST_APP_TILE = (831, 404)  # the first of two columns of 88 px tiles in the tile area
CONFIRM_COLUMN = 875  # inside the left end of "Confirm" (two thirds of the row), clear of its text

# Colours of the style sheet.
CONTROL = (0x18, 0x18, 0x18)  # an idle tile, button or field
RAISED = (0x1F, 0x1F, 0x1F)  # an application tile
SELECTED_BORDER = (0xF2, 0xF2, 0xF2)  # the selected empty key
CYAN = (0x00, 0xCF, 0xFF)  # print: confirm button, focused field
CYAN_PASTEL = (0x00, 0x26, 0x33)  # print: chosen type button, badge
CYAN_TEXT = (0x40, 0xDF, 0xFF)  # print: key label
GREEN = (0x7C, 0xFC, 0x00)  # app: confirm button, focused field
GREEN_PASTEL = (0x1E, 0x33, 0x00)  # app: chosen type button, marked tile
GREEN_TEXT = (0xA8, 0xFF, 0x40)  # app: key label

PRINT_TYPED = " Grüße → ok "  # surrounding blanks are trimmed at "Confirm"
PRINT_STORED = PRINT_TYPED.strip()
APP_NAME = "Qzx Velmora Probe"
APP_QUERY = "qzx velmora"


class StepFailed(Exception):
    """A step of the walk-through did not happen; the steps after it cannot run."""


def require(condition, what):
    check(condition, what)
    if not condition:
        raise StepFailed(what)


def key_centre(key):
    return 110 + 150 * (key % 3), 182 + 150 * (key // 3)


def tile_rect(key):
    x, y = key_centre(key)
    return x - 70, y - 70, x + 70, y + 70


def label_rect(key):
    """The band of a key tile holding its label."""
    x, y = key_centre(key)
    return x - 64, y + 6, x + 64, y + 24


def button_rect(centre):
    x, y = centre
    return x - 40, y - 18, x + 40, y + 18


def layout_text(entries):
    """The text the page saves, written out line by line: two-space indentation, "type" then
    "value", every layer and key present, no line feed after the last brace."""
    lines = ["{"]
    for layer in range(9):
        lines.append('  "%d": {' % layer)
        for key in range(9):
            kind, value = entries.get((layer, key), ("empty", ""))
            lines.append('    "%d": {' % key)
            lines.append('      "type": %s,' % json.dumps(kind, ensure_ascii=False))
            lines.append('      "value": %s' % json.dumps(value, ensure_ascii=False))
            lines.append("    }" + ("," if key < 8 else ""))
        lines.append("  }" + ("," if layer < 8 else ""))
    lines.append("}")
    return "\n".join(lines)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class Page:
    """The main window of one running program."""

    failed_shots = 0

    def __init__(self, x, wid):
        self.x = x
        self.wid = wid

    def shows(self, test, timeout=30.0):
        """Waits until test(image) holds for a picture of the window."""
        def probe():
            image = self.x.grab(self.wid)
            return image is not None and test(image)
        if wait_for(probe, timeout, 0.2):
            return True
        if SHOTS:
            Page.failed_shots += 1
            self.x.screenshot(os.path.join(SHOTS, "page-unexpected-%d.png" % Page.failed_shots))
        return False

    def click(self, point):
        self.x.click(self.wid, *point)

    def grid_drawn(self, image):
        return all(image.has(CONTROL, *tile_rect(k)) or image.has(RAISED, *tile_rect(k)) for k in range(9))

    def editor_open_for(self, key):
        def test(image):
            left, top, right, bottom = tile_rect(key)
            # The left edge of the tile turns white while the (still empty) key is selected.
            return (image.has(SELECTED_BORDER, left, top + 30, left + 3, bottom - 30)
                    and image.has(CONTROL, *button_rect(TYPE_BUTTONS["print"])))
        return self.shows(test)

    def editor_closed(self, image):
        return not any(image.has(CONTROL, *button_rect(c)) for c in TYPE_BUTTONS.values())

    def confirm_button(self, colour):
        """The middle of the "Confirm" button, found as the tallest run of its colour."""
        found = []

        def test(image):
            runs = [r for r in image.runs(colour, CONFIRM_COLUMN, 240, image.height) if r[1] >= 30]
            found[:] = runs
            return bool(runs)
        if not self.shows(test):
            return None
        top, length = max(found, key=lambda r: r[1])
        return CONFIRM_COLUMN, top + length // 2

    def save_and_check(self, path, expected, what):
        """Clicks "Save Configuration" and waits for the file to hold exactly the expected bytes."""
        self.click(SAVE_BUTTON)
        saved = wait_for(lambda: read_bytes(path) == expected, 30, 0.1) is not None
        check(saved, what)
        if not saved:
            print("     " + describe_difference(read_bytes(path), expected))


def light_share(image):
    """The share of light pixels, sampled every tenth pixel both ways."""
    light = total = 0
    for y in range(0, image.height, 10):
        for x in range(0, image.width, 10):
            total += 1
            light += min(image.pixel(x, y)) > 0xB0
    return light / total if total else 1.0


def frames_until_drawn(x, wid, page, seconds=5.0):
    """Light shares of the window's frames from its mapping until the grid is drawn."""
    shares, deadline = [], time.monotonic() + seconds
    while time.monotonic() < deadline:
        image = x.grab(wid)
        if image is None:
            continue
        shares.append(round(light_share(image), 3))
        if page.grid_drawn(image):
            break
    return shares


def start_app(env):
    return subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main_window(x):
    wid = wait_for(lambda: x.find("1100x630"), 60)
    require(wid is not None and wait_for(lambda: x.mapped(wid), 30) is not None, "main window is shown")
    return wid


def describe_difference(actual, expected):
    if actual is None:
        return "no file"
    a, e = actual.decode("utf-8", "replace"), expected.decode("utf-8")
    at = next((i for i in range(min(len(a), len(e))) if a[i] != e[i]), min(len(a), len(e)))
    return "first difference at character %d: got %r, expected %r" % (at, a[at:at + 80], e[at:at + 80])


def main():
    root = tempfile.mkdtemp(prefix="velmora-page-e2e-")
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
    xvfb, display = start_xvfb()
    procs = []
    try:
        steps(X(display), root, procs)
    except StepFailed as failed:
        print("stopped after: %s" % failed)
    finally:
        finish(xvfb, root, procs, end=terminate)
    report()


def steps(x, root, procs):
    wait_for(lambda: subprocess.run(["xdpyinfo"], env=x.env, capture_output=True).returncode == 0, 20)
    # Before the program starts, so its toolkit reads a key map that already has them.
    x.bind_keys_for(PRINT_TYPED)
    for sub in ("appdata", "runtime", "home", "data"):
        os.makedirs(os.path.join(root, sub), mode=0o700)
    # One installed application that the search below matches, and nothing else does.
    applications = os.path.join(root, "data", "applications")
    os.makedirs(applications)
    desktop_path = os.path.join(applications, "velmora-qzx-probe.desktop")
    with open(desktop_path, "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=/bin/true\nTerminal=false\n" % APP_NAME)
    env = dict(x.env, APPDATA=os.path.join(root, "appdata"), XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
               HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               WEBKIT_DISABLE_COMPOSITING_MODE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    keymaps = os.path.join(root, "appdata", "Velmora Sync", "keymaps.json")
    check(not os.path.exists(keymaps), "no keymaps.json before the first start")

    app = start_app(env)
    procs.append(app)
    wid = main_window(x)
    page = Page(x, wid)
    # Grey or white frames before the dark page paints would be mostly light.
    shares = frames_until_drawn(x, wid, page)
    check(shares and max(shares) < 0.05, "every frame from the first is dark: light shares %s" % shares)
    require(page.shows(page.grid_drawn, 60), "the key grid is drawn")

    # Key 0: a print text with characters outside ASCII, typed into the focused field.
    page.click(key_centre(0))
    require(page.editor_open_for(0), "clicking key 0 opens the editor")
    page.click(TYPE_BUTTONS["print"])
    require(page.shows(lambda im: im.has(CYAN_PASTEL, *button_rect(TYPE_BUTTONS["print"]))
                     and im.has(CONTROL, *button_rect(TYPE_INPUT))), "choosing Print shows the text field")
    page.click(TYPE_INPUT)
    tx, ty = TYPE_INPUT
    require(page.shows(lambda im: im.has(CYAN, tx - 100, ty - 30, tx + 100, ty - 21)),
          "the text field takes the focus")
    x.xdotool("type", "--delay", "40", PRINT_TYPED)
    # The field, then "Clear", then "Confirm" in the tab order.
    x.xdotool("key", "--delay", "150", "Tab", "Tab", "Return")
    require(page.shows(lambda im: page.editor_closed(im) and im.has(CYAN_TEXT, *label_rect(0))),
          "confirming closes the editor and key 0 shows a print label")
    expected_print = layout_text({(0, 0): ("print", PRINT_STORED)}).encode("utf-8")
    page.save_and_check(keymaps, expected_print, "keymaps.json holds exactly the print layout")

    # Key 1: the installed application, found by a search and picked from its tile.
    page.click(key_centre(1))
    require(page.editor_open_for(1), "clicking key 1 opens the editor")
    page.click(TYPE_BUTTONS["app"])
    require(page.shows(lambda im: im.has(GREEN_PASTEL, *button_rect(TYPE_BUTTONS["app"]))
                     and im.has(CONTROL, *button_rect(APP_SEARCH))), "choosing App shows the search field")
    page.click(APP_SEARCH)
    sx, sy = APP_SEARCH
    require(page.shows(lambda im: im.has(GREEN, sx - 100, sy - 30, sx + 100, sy - 21)),
          "the search field takes the focus")
    x.xdotool("type", "--delay", "40", APP_QUERY)
    ax, ay = FIRST_APP_TILE
    require(page.shows(lambda im: im.has(RAISED, ax - 60, ay - 30, ax + 60, ay + 30)),
          "the search shows an application tile")
    image = x.grab(wid)
    check(image is not None and not image.has(RAISED, ax + 100, ay - 30, ax + 220, ay + 30),
          "the search matches one application only")
    page.click(FIRST_APP_TILE)
    require(page.shows(lambda im: im.has(GREEN_TEXT, *label_rect(1))), "key 1 shows the chosen application")
    confirm = page.confirm_button(GREEN)
    require(confirm is not None, "the app area shows its Confirm button")
    page.click(confirm)
    require(page.shows(page.editor_closed), "confirming closes the editor")
    expected_both = layout_text({(0, 0): ("print", PRINT_STORED),
                                 (0, 1): ("app", desktop_path)}).encode("utf-8")
    page.save_and_check(keymaps, expected_both,
                        "keymaps.json holds the print text and the application's entry path")

    # Without keymaps.json, the next start shows the page's local-storage copy.
    terminate(app)
    os.remove(keymaps)
    restarted = start_app(env)
    procs.append(restarted)
    wid = main_window(x)
    page = Page(x, wid)
    check(page.shows(lambda im: page.grid_drawn(im) and im.has(CYAN_TEXT, *label_rect(0))
                     and im.has(GREEN_TEXT, *label_rect(1)), 60),
          "after a restart without keymaps.json the grid shows both keys")
    if SHOTS:
        x.screenshot(os.path.join(SHOTS, "page-restored.png"))
    page.save_and_check(keymaps, expected_both, "saving the restored layout writes the same bytes")

    # A save the backend refuses: a folder where the file should be. The alert carries the
    # product name, belongs to the window and is dark.
    os.remove(keymaps)
    os.makedirs(os.path.join(keymaps, "in-the-way"))
    page.click(SAVE_BUTTON)
    dialog = wait_for(lambda: next((w for w, name, _ in x.windows()
                                     if int(w, 16) != int(wid, 16) and name == "Velmora Sync" and x.mapped(w)), None), 30)
    require(dialog is not None, "a failed save shows an alert titled Velmora Sync")
    owner = x.prop(dialog, "WM_TRANSIENT_FOR").split()[-1]
    check(owner.startswith("0x") and int(owner, 16) == int(wid, 16), "the alert belongs to the configuration window")
    image = wait_for(lambda: x.grab(dialog), 10)
    check(image is not None and light_share(image) < 0.3, "the alert follows the dark look")
    if SHOTS:
        x.screenshot(os.path.join(SHOTS, "page-save-alert.png"))
    x.xdotool("key", "Return")
    check(wait_for(lambda: not x.mapped(dialog), 10) is not None, "Return dismisses the alert")


if __name__ == "__main__":
    main()
