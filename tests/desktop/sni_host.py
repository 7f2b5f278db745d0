#!/usr/bin/python3
"""A minimal StatusNotifierItem host, for testing the Linux tray for real: it
takes the watcher's name on the session bus, starts the program, waits for
its item to register, reads the item's menu over com.canonical.dbusmenu the
way a desktop's tray does, chooses "Quit" and waits for the program to end.
Prints one JSON object: the menu ("-" for a separator, "[disabled] " before
a disabled item, "[x] " or "[ ] " before a check item), after each item
chosen with --click LABEL (in order, before Quit) the menu and the titles of
the display's windows once either changed, the program's exit status (null
when it did not end in time), what the host saw on the way, and the end of
the program's output. With --shot FILE (and GTK's introspection data
installed) it first draws the menu as a GTK tray host does and saves a
picture of it as PNG.

Run inside a session bus and a display:
    xvfb-run -a dbus-run-session -- sni_host.py [--shot FILE] [--click LABEL]... \
        path/to/zent-share [args...]
"""
import json
import re
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio, GLib

SHOT = None
CLICKS = []
while sys.argv[1] in ("--shot", "--click"):
    if sys.argv[1] == "--shot":
        SHOT = sys.argv[2]
    else:
        CLICKS.append(sys.argv[2])
    del sys.argv[1:3]

WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>
"""

# How long the program has to register its item and, once Quit is chosen, to end.
DEADLINE_S = 60

loop = GLib.MainLoop()
result = {"menu": None, "after": {}, "status": None, "seen": [], "output": ""}
items = []
started = time.monotonic()


def note(event):
    result["seen"].append("%.1f s: %s" % (time.monotonic() - started, event))


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (where,) = params.unpack()
        # An item names its object path (its bus name is the caller) or its bus name.
        items.append((sender, where if where.startswith("/") else "/StatusNotifierItem"))
        note("item registered: " + where)
        GLib.timeout_add(300, read_menu, conn)
    invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    return {
        "RegisteredStatusNotifierItems": GLib.Variant("as", [s + p for s, p in items]),
        "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
        "ProtocolVersion": GLib.Variant("i", 0),
    }[prop]


def call(conn, name, path, iface, method, args, reply):
    return conn.call_sync(name, path, iface, method, args, GLib.VariantType(reply),
                          Gio.DBusCallFlags.NONE, 5000, None).unpack()


def layout(conn, sender, menu_path):
    """The menu as shown, and each label's item id."""
    _, (_, _, children) = call(conn, sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    menu, ids = [], {}
    for child_id, props, _ in children:
        if props.get("type") == "separator":
            menu.append("-")
            continue
        label = props.get("label", "").replace("_", "")
        ids[label] = child_id
        mark = ""
        if props.get("toggle-type") == "checkmark":
            mark = "[x] " if props.get("toggle-state") == 1 else "[ ] "
        menu.append(("" if props.get("enabled", True) else "[disabled] ") + mark + label)
    return menu, ids


def window_titles():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return sorted(set(re.findall(r'^\s+0x[0-9a-f]+ "(.*)":', tree, re.M)))


def click(conn, sender, menu_path, item_id):
    call(conn, sender, menu_path, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)), "()")


def read_menu(conn):
    sender, path = items[-1]
    try:
        (menu_path,) = call(conn, sender, path, "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")
        menu, ids = layout(conn, sender, menu_path)
    except GLib.Error as e:
        # The item may register before its menu is exported: look again.
        note("menu not readable yet: " + e.message)
        return True
    quit_id = ids.get("Quit")
    if quit_id is None:
        return True  # the menu is still being built: look again
    result["menu"] = menu

    def choose_then_quit():
        # Each chosen item's effect: a mark that moves or a window that
        # opens, waited for (bounded) before the next.
        shown = menu
        for label in CLICKS:
            windows = window_titles()
            click(conn, sender, menu_path, ids[label])
            note("chose " + label)
            deadline = time.monotonic() + 20
            now_menu, now_windows = shown, windows
            while time.monotonic() < deadline and now_menu == shown and now_windows == windows:
                time.sleep(0.1)
                now_menu, now_windows = layout(conn, sender, menu_path)[0], window_titles()
            result["after"][label] = {"menu": now_menu, "windows": now_windows}
            shown = now_menu
        try:
            click(conn, sender, menu_path, quit_id)
            note("chose Quit")
        except GLib.Error as e:
            # The program may end before it answers the click.
            note("Quit chosen, no answer: " + e.message)
        return False

    # The picture shows the menu as the program first built it.
    if SHOT:
        show_menu(menu, choose_then_quit)
    else:
        choose_then_quit()
    return False


def show_menu(menu, then):
    """Pops the menu up as a GTK host draws it and saves the screen around it."""
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk
    Gtk.init([])
    anchor = Gtk.Window(type=Gtk.WindowType.POPUP)
    anchor.move(16, 16)
    anchor.resize(1, 1)
    anchor.show()
    popup = Gtk.Menu()
    for entry in menu:
        if entry == "-":
            item = Gtk.SeparatorMenuItem()
        else:
            label = entry.removeprefix("[disabled] ")
            if label[:4] in ("[x] ", "[ ] "):
                item = Gtk.CheckMenuItem(label=label[4:])
                item.set_active(label.startswith("[x] "))
            else:
                item = Gtk.MenuItem(label=label)
            item.set_sensitive(not entry.startswith("[disabled] "))
        popup.append(item)
    popup.show_all()
    rect = Gdk.Rectangle()
    rect.x, rect.y, rect.width, rect.height = 0, 0, 1, 1
    popup.popup_at_rect(anchor.get_window(), rect, Gdk.Gravity.SOUTH_WEST,
                        Gdk.Gravity.NORTH_WEST, None)

    def save():
        window = popup.get_toplevel().get_window()
        x, y = window.get_origin()[1:]
        width, height = window.get_width(), window.get_height()
        root = Gdk.get_default_root_window()
        margin = 12
        Gdk.pixbuf_get_from_window(root, max(0, x - margin), max(0, y - margin),
                                   width + 2 * margin, height + 2 * margin).savev(SHOT, "png", [], [])
        popup.popdown()
        then()
        return False

    GLib.timeout_add(700, save)


def on_bus(conn, name):
    conn.register_object("/StatusNotifierWatcher",
                         Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0],
                         on_call, on_get, None)


output = tempfile.TemporaryFile()


def on_name(conn, name):
    program = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=output,
                               stderr=subprocess.STDOUT)
    note("program started")

    def check():
        if program.poll() is None:
            return True
        result["status"] = program.returncode
        note("program ended with %d" % program.returncode)
        loop.quit()
        return False

    def give_up():
        note("gave up after %d s: the program still runs" % DEADLINE_S)
        program.kill()
        program.wait()
        loop.quit()
        return False

    GLib.timeout_add(100, check)
    GLib.timeout_add_seconds(DEADLINE_S, give_up)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
loop.run()
output.seek(0)
result["output"] = output.read()[-4000:].decode(errors="replace")
print(json.dumps(result))
