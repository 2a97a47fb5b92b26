"""A StatusNotifierWatcher of our own on the session bus, and a reader of
registered items and their com.canonical.dbusmenu menus. Used by the
status-bar test and the panel screenshot script (python3-dbus, python3-gi)."""
import os
import threading
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


class Watcher(dbus.service.Object):
    """Owns org.kde.StatusNotifierWatcher and records every registration."""

    def __init__(self, bus):
        self.items = []  # (bus name, object path)
        self.owned_name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Items name either their bus name or their object path on the sender.
        item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.items.append(item)
        self.StatusNotifierItemRegistered(item[0] + item[1])

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([n + p for n, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


class Host:
    """Runs the watcher on its own GLib loop thread; reads items over a
    second, plain connection so blocking calls never wait on that loop."""

    def __init__(self):
        dbus.mainloop.glib.threads_init()
        loop_bus = dbus.SessionBus(mainloop=dbus.mainloop.glib.DBusGMainLoop())
        self.watcher = Watcher(loop_bus)
        self.loop = GLib.MainLoop()
        threading.Thread(target=self.loop.run, daemon=True).start()
        self.bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])

    def close(self):
        self.loop.quit()

    def wait_item(self, count=1, timeout=20.0):
        deadline = time.time() + timeout
        while time.time() < deadline and len(self.watcher.items) < count:
            time.sleep(0.1)
        if len(self.watcher.items) < count:
            raise AssertionError("no status-bar item registered")
        return Item(self.bus, *self.watcher.items[count - 1])

    def name_alive(self, name):
        return bool(self.bus.name_has_owner(name))


class Item:
    def __init__(self, bus, name, path):
        self.bus, self.name, self.path = bus, name, path
        self.obj = bus.get_object(name, path)

    def props(self):
        return self.obj.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)

    def menu(self):
        return self.bus.get_object(self.name, self.props()["Menu"])

    def layout(self):
        """The menu as nested dicts: {id, label, enabled, toggle, checked, children}."""
        _, root = self.menu().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        return convert(root)

    def click(self, item_id):
        self.menu().Event(dbus.Int32(item_id), "clicked", dbus.Int32(0, variant_level=1),
                          dbus.UInt32(int(time.time())), dbus_interface=MENU)


def convert(node):
    ident, props, children = node
    return {
        "id": int(ident),
        "label": str(props.get("label", "")),
        "type": str(props.get("type", "standard")),
        "enabled": bool(props.get("enabled", True)),
        "visible": bool(props.get("visible", True)),
        "toggle": str(props.get("toggle-type", "")),
        "checked": int(props.get("toggle-state", 0)) == 1,
        "children": [convert(c) for c in children if bool(c[1].get("visible", True))],
    }


def find(layout, label):
    """The first item with this label, depth first."""
    for child in layout["children"]:
        if child["label"] == label:
            return child
        found = find(child, label)
        if found:
            return found
    return None


def outline(layout, indent=""):
    """One text line per item, for assertions and failure messages."""
    lines = []
    for c in layout["children"]:
        if c["type"] == "separator":
            lines.append(indent + "-")
            continue
        mark = ("[x] " if c["checked"] else "[ ] ") if c["toggle"] == "checkmark" else ""
        lines.append(indent + ("> " if c["children"] else "") + mark + c["label"] + ("" if c["enabled"] else " (off)"))
        lines += outline(c, indent + "  ")
    return lines
