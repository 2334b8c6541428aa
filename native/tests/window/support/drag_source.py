"""A window to drag from: files as text/uri-list, or plain text. Prints "ready" once it is on
screen at the top left corner.
Usage: drag_source.py --uris URI... | --text TEXT"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

mode, values = sys.argv[1], sys.argv[2:]

window = Gtk.Window(title="drag source")
window.set_default_size(160, 160)
window.move(0, 0)
area = Gtk.EventBox()
area.add(Gtk.Label(label="drag me"))
window.add(area)

area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
if mode == "--uris":
    area.drag_source_add_uri_targets()
else:
    area.drag_source_add_text_targets()


def give_data(widget, context, data, info, time):
    if mode == "--uris":
        data.set_uris(values)
    else:
        data.set_text(values[0], -1)


def announce(*_):
    print("ready", flush=True)
    return False


area.connect("drag-data-get", give_data)
window.connect("map-event", announce)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
