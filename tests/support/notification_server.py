#!/usr/bin/python3
# A desktop notification service for tests, run inside `dbus-run-session` on
# a private session bus:
#
#   dbus-run-session -- /usr/bin/python3 notification_server.py READY RECORD [--no-service | --stall]
#
# It writes the bus address to READY once it serves (with --no-service it only
# holds the bus open, so the name org.freedesktop.Notifications has no owner),
# appends one JSON line per Notify call to RECORD, and ends when its standard
# input closes. With --stall it records each Notify call but never answers
# it, as a hung notification daemon does.
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, record, stall):
        super().__init__(bus, PATH)
        self.record = record
        self.stall = stall
        self.last_id = 0
        self.unanswered = []

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout,
               reply, error):
        self.last_id += 1
        line = json.dumps({"app": str(app_name), "icon": str(app_icon), "summary": str(summary),
                           "body": str(body)}, ensure_ascii=False)
        with open(self.record, "a", encoding="utf-8") as f:
            f.write(line + "\n")
            f.flush()
            os.fsync(f.fileno())
        if self.stall:
            self.unanswered.append(reply)  # held, never called
            return
        reply(dbus.UInt32(self.last_id))

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test-notifications", "mizarel-tests", "1.0", "1.2")

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, 3)

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass


def main():
    ready, record = sys.argv[1], sys.argv[2]
    serve = "--no-service" not in sys.argv[3:]
    stall = "--stall" in sys.argv[3:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = None
    if serve:
        keep = (dbus.service.BusName(NAME, bus), Notifications(bus, record, stall))
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN | GLib.IO_ERR, lambda *a: loop.quit() or False)
    with open(ready + ".tmp", "w") as f:
        f.write(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    os.rename(ready + ".tmp", ready)
    loop.run()
    del keep


if __name__ == "__main__":
    main()
