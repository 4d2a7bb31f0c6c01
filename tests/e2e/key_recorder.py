#!/usr/bin/env python3
"""A small GTK window that records every key press it receives, one JSON line per press:
the character it types (when it types one), the key's name, whether Control was held and when
it arrived (the monotonic clock, which every process of the machine shares).
Run with GDK_BACKEND=wayland for a native Wayland window, GDK_BACKEND=x11 for Xwayland.

usage: key_recorder.py OUT_FILE TITLE"""
import json
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

out = open(sys.argv[1], "a", buffering=1, encoding="utf-8")


def on_key(_widget, event):
    char = chr(Gdk.keyval_to_unicode(event.keyval)) if Gdk.keyval_to_unicode(event.keyval) else ""
    out.write(json.dumps({"char": char, "name": Gdk.keyval_name(event.keyval) or "",
                          "control": bool(event.state & Gdk.ModifierType.CONTROL_MASK),
                          "t": time.monotonic()}) + "\n")
    return True


def on_focus(_widget, _event):
    out.write(json.dumps({"focus": True}) + "\n")
    return False


window = Gtk.Window(title=sys.argv[2])
window.set_wmclass(sys.argv[2], sys.argv[2])
window.set_default_size(400, 300)
window.connect("key-press-event", on_key)
window.connect("focus-in-event", on_focus)
window.connect("destroy", Gtk.main_quit)
window.show_all()
window.present()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, Gtk.main_quit)
Gtk.main()
