#!/usr/bin/env python3
"""A stand-in for the system's locale service (org.freedesktop.locale1) on a test's private
system bus: it answers only the keyboard layout, which mutter reads at start.

usage: fake_locale1.py LAYOUT"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.freedesktop.locale1"


class Locale(dbus.service.Object):
    def __init__(self, bus, layout):
        super().__init__(bus, "/org/freedesktop/locale1")
        self.properties = {"Locale": dbus.Array(["LANG=C.UTF-8"], signature="s"), "VConsoleKeymap": "",
                           "VConsoleKeymapToggle": "", "X11Layout": layout, "X11Model": "pc105",
                           "X11Variant": "", "X11Options": ""}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties if interface == INTERFACE else {}


DBusGMainLoop(set_as_default=True)
system = dbus.SystemBus()
name = dbus.service.BusName(INTERFACE, system)
locale = Locale(system, sys.argv[1])
GLib.MainLoop().run()
