#!/usr/bin/env python3
"""A stand-in desktop notification service (org.freedesktop.Notifications) on the test's
session bus: each notification it is asked to show becomes one JSON line in OUT_FILE.

usage: fake_notifications.py OUT_FILE"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, out):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.out, self.last = out, 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last += 1
        self.out.write(json.dumps({"app": str(app), "summary": str(summary), "body": str(body)}) + "\n")
        self.out.flush()
        return self.last

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("velmora-test", "velmora", "1", "1.2")


DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
name = dbus.service.BusName(NAME, session)
service = Notifications(session, open(sys.argv[1], "a", encoding="utf-8"))
GLib.MainLoop().run()
