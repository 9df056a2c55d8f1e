#!/usr/bin/python3
"""Stands in for the Plasma shell and xfconf on a private bus, for the wallpaper tests.

Usage: fake_desktop_bus.py BUS_ADDRESS LOG. Each call is appended to LOG as a JSON list;
prints "ready" once both names are owned.
"""
import json
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
log = open(sys.argv[2], "a")


def record(*items):
    log.write(json.dumps(items) + "\n")
    log.flush()


class Plasma(dbus.service.Object):
    @dbus.service.method("org.kde.PlasmaShell", in_signature="s", out_signature="")
    def evaluateScript(self, script):
        record("evaluateScript", str(script))


class Xfconf(dbus.service.Object):
    # Two monitors as xfdesktop names them, one of them with a style already.
    @dbus.service.method("org.xfce.Xfconf", in_signature="ss", out_signature="a{sv}")
    def GetAllProperties(self, channel, base):
        return {
            "/backdrop/screen0/monitorHDMI-1/workspace0/last-image": "/old.png",
            "/backdrop/screen0/monitorHDMI-1/workspace0/image-style": dbus.Int32(5),
            "/backdrop/screen0/monitoreDP-1/workspace1/last-image": "/old.png",
        }

    @dbus.service.method("org.xfce.Xfconf", in_signature="ssv", out_signature="")
    def SetProperty(self, channel, prop, value):
        record("SetProperty", str(channel), str(prop), value)


names = [dbus.service.BusName(n, bus) for n in ("org.kde.plasmashell", "org.xfce.Xfconf")]
Plasma(bus, "/PlasmaShell")
Xfconf(bus, "/org/xfce/Xfconf")
print("ready", flush=True)
GLib.MainLoop().run()
