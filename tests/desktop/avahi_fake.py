#!/usr/bin/python3
"""A recording stand-in for the Avahi daemon's D-Bus interface: it takes the
name org.freedesktop.Avahi on the bus at ADDRESS, answers the calls the
program makes to announce itself, and appends each call to LOG as one JSON
line ({"method": ..., "args": [...]}). Its host name is "zent-test-pc.local".
With --collide the first Commit is followed by the group's StateChanged
signal to the collision state, as when another host on the network holds the
name. Prints "ready" once it owns the name.

Usage: avahi_fake.py ADDRESS LOG [--collide]
"""
import json
import sys

from gi.repository import Gio, GLib

HOST = "zent-test-pc.local"
STATE_REGISTERING, STATE_COLLISION = 1, 3

XML = """
<node>
<interface name="org.freedesktop.Avahi.Server">
  <method name="GetHostNameFqdn"><arg type="s" direction="out"/></method>
  <method name="EntryGroupNew"><arg type="o" direction="out"/></method>
  <method name="GetAlternativeServiceName">
    <arg type="s" direction="in"/><arg type="s" direction="out"/>
  </method>
</interface>
<interface name="org.freedesktop.Avahi.EntryGroup">
  <method name="AddService">
    <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="q" direction="in"/><arg type="aay" direction="in"/>
  </method>
  <method name="Commit"/>
  <method name="Reset"/>
  <signal name="StateChanged"><arg type="i"/><arg type="s"/></signal>
</interface>
</node>
"""

address, log_path = sys.argv[1], sys.argv[2]
collide = "--collide" in sys.argv[3:]
node = Gio.DBusNodeInfo.new_for_xml(XML)
server_iface, group_iface = node.interfaces
commits = 0
groups = 0


def record(method, args):
    with open(log_path, "a") as f:
        f.write(json.dumps({"method": method, "args": args}) + "\n")


def on_call(conn, sender, path, iface, method, params, invocation):
    global commits, groups
    args = params.unpack()
    if method == "AddService":
        # The TXT records arrive as byte strings.
        args = list(args[:8]) + [[bytes(t).decode() for t in args[8]]]
    record(method, list(args))
    if method == "GetHostNameFqdn":
        invocation.return_value(GLib.Variant("(s)", (HOST,)))
    elif method == "EntryGroupNew":
        groups += 1
        group = "/Client1/EntryGroup%d" % groups
        conn.register_object(group, group_iface, on_call, None, None)
        invocation.return_value(GLib.Variant("(o)", (group,)))
    elif method == "GetAlternativeServiceName":
        invocation.return_value(GLib.Variant("(s)", (args[0] + " #2",)))
    elif method == "Commit":
        commits += 1
        invocation.return_value(None)
        state = STATE_COLLISION if collide and commits == 1 else STATE_REGISTERING
        conn.emit_signal(None, path, iface, "StateChanged", GLib.Variant("(is)", (state, "")))
    else:
        invocation.return_value(None)


conn = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
    Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
conn.register_object("/", server_iface, on_call, None, None)
loop = GLib.MainLoop()


def acquired(*_):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(conn, "org.freedesktop.Avahi", Gio.BusNameOwnerFlags.NONE,
                               acquired, lambda *_: loop.quit())
loop.run()
