#!/usr/bin/env python3
"""A stand-in RemoteDesktop portal (org.freedesktop.portal.Desktop) on the test's session bus
that offers a keyboard, opens the session, and then keeps its consent dialog up, as a desktop
whose user has not answered yet, until the test answers for the user:

    dbus-send --session --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \\
        com.velmora.TestPortal.Answer uint32:1     # 1: the user refused; 0: granted

usage: fake_remote_desktop_portal.py"""
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"
REQUEST = "org.freedesktop.portal.Request"
KEYBOARD = 1


def request_path(sender, options):
    return dbus.ObjectPath("%s/request/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"),
                                                   str(options.get("handle_token", "t"))))


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.waiting = None  # the Start request the user has not answered yet

    def respond(self, path, code, results):
        # After the method's reply, as a real portal does: the caller listens before it calls.
        def send():
            signal = dbus.lowlevel.SignalMessage(path, REQUEST, "Response")
            signal.append(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"), signature="ua{sv}")
            self.bus.send_message(signal)
            return False
        GLib.idle_add(send)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != REMOTE_DESKTOP:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary({"version": dbus.UInt32(1), "AvailableDeviceTypes": dbus.UInt32(KEYBOARD)},
                               signature="sv")

    @dbus.service.method(REMOTE_DESKTOP, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        path = request_path(sender, options)
        session = "%s/session/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"),
                                        str(options.get("session_handle_token", "s")))
        self.respond(path, 0, {"session_handle": dbus.ObjectPath(session)})
        return path

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender=None):
        path = request_path(sender, options)
        self.respond(path, 0, {})
        return path

    @dbus.service.method(REMOTE_DESKTOP, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent_window, options, sender=None):
        self.waiting = request_path(sender, options)
        return self.waiting

    @dbus.service.method("com.velmora.TestPortal", in_signature="u", out_signature="b")
    def Answer(self, code):
        if self.waiting is None:
            return False
        self.respond(self.waiting, code, {"devices": dbus.UInt32(KEYBOARD)} if code == 0 else {})
        self.waiting = None
        return True

    @dbus.service.method("com.velmora.TestPortal", in_signature="", out_signature="b")
    def Asked(self):
        return self.waiting is not None


DBusGMainLoop(set_as_default=True)
session_bus = dbus.SessionBus()
portal = Portal(session_bus)
name = dbus.service.BusName(NAME, session_bus)
print("ready", flush=True)
GLib.MainLoop().run()
