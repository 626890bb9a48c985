#!/usr/bin/python3
"""A drag source in another program, as a file manager is one: a small window at the given
screen position that offers the given files as text/uri-list when a drag starts on it.
Prints "ready" once it is on the screen and "end" with the drop's outcome afterwards.

    drag_source.py X Y FILE...
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y = int(sys.argv[1]), int(sys.argv[2])
uris = [GLib.filename_to_uri(p, None) for p in sys.argv[3:]]

# A pop-up window is placed exactly where asked, with or without a window manager.
win = Gtk.Window(type=Gtk.WindowType.POPUP)
win.set_default_size(120, 120)
win.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="Datei"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))


def ended(_w, _c, result=None):
    print("end", "failed" if result is not None else "done", flush=True)
    GLib.timeout_add(500, Gtk.main_quit)


box.connect("drag-end", ended)
box.connect("drag-failed", ended)
win.connect("map-event", lambda *_: print("ready", flush=True))
win.show_all()
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()
