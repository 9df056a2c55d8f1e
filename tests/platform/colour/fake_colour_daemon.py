#!/usr/bin/python3
"""Stands in for the colour daemon on a private bus, for the monitor profile tests.

Usage: fake_colour_daemon.py BUS_ADDRESS OUTPUT=PROFILE_FILE... Each argument is one
display device with its output name and the file of its default profile; prints "ready"
once the name is owned.
"""
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
PROPS = "org.freedesktop.DBus.Properties"


class WithProperties(dbus.service.Object):
    def __init__(self, path, interface, props):
        super().__init__(bus, path)
        self.interface = interface
        self.props = props

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props if interface == self.interface else {}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[name]


class Manager(dbus.service.Object):
    def __init__(self, devices):
        super().__init__(bus, "/org/freedesktop/ColorManager")
        self.devices = devices

    @dbus.service.method("org.freedesktop.ColorManager", in_signature="s", out_signature="ao")
    def GetDevicesByKind(self, kind):
        return self.devices if kind == "display" else []


keep = []
devices = []
for i, arg in enumerate(sys.argv[2:]):
    output, _, filename = arg.partition("=")
    device = dbus.ObjectPath("/org/freedesktop/ColorManager/devices/d%d" % i)
    profile = dbus.ObjectPath("/org/freedesktop/ColorManager/profiles/p%d" % i)
    keep.append(WithProperties(device, "org.freedesktop.ColorManager.Device", {
        "Kind": "display",
        "Metadata": dbus.Dictionary({"XRANDR_name": output}, signature="ss"),
        "Profiles": dbus.Array([profile], signature="o"),
    }))
    keep.append(WithProperties(profile, "org.freedesktop.ColorManager.Profile", {"Filename": filename}))
    devices.append(device)
keep.append(Manager(devices))
name = dbus.service.BusName("org.freedesktop.ColorManager", bus)
print("ready", flush=True)
GLib.MainLoop().run()
