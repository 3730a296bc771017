#!/usr/bin/python3
"""A stand-in for the systemd manager's D-Bus interface, for tests.

Starts a private dbus-daemon, takes the name org.freedesktop.systemd1 on it
and offers only the manager methods the program calls, over unit files in
one folder; polkit's authority beside it answers as told. Prints "READY <bus address>" when it serves, then one line
"CALL <method> <arguments as JSON>" per call. Ends, with its bus, at the end
of standard input (the test closed it or died) or on SIGTERM.
"""

import argparse
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

MANAGER_PATH = "/org/freedesktop/systemd1"
MANAGER_INTERFACE = "org.freedesktop.systemd1.Manager"
PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties"
UNIT_INTERFACE = "org.freedesktop.systemd1.Unit"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Refused(dbus.exceptions.DBusException):
    def __init__(self, name, message):
        super().__init__(message, name=name)


def access_denied(method):
    return Refused("org.freedesktop.DBus.Error.AccessDenied", "Access denied to " + method)


def no_such_unit(name):
    return Refused("org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded." % name)


def file_not_found(name):
    return Refused("org.freedesktop.DBus.Error.FileNotFound", "No such file or directory: " + name)


def unit_path(name):
    escaped = "".join(c if c.isalnum() else "_%02x" % ord(c) for c in name)
    return MANAGER_PATH + "/unit/" + escaped


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    if isinstance(value, str):
        return str(value)
    return value


def log_call(method, *arguments):
    print("CALL", method, json.dumps(plain(arguments), ensure_ascii=False), flush=True)


class Unit(dbus.service.Object):
    def __init__(self, bus, manager, name):
        super().__init__(bus, unit_path(name))
        self.manager = manager
        self.name = name

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        log_call("Get", interface, prop)
        if interface != UNIT_INTERFACE or prop != "ActiveState":
            raise Refused("org.freedesktop.DBus.Error.UnknownProperty", "Unknown property " + prop)
        return dbus.String(self.manager.active_state(self.name), variant_level=1)


class Manager(dbus.service.Object):
    def __init__(self, bus, options):
        super().__init__(bus, MANAGER_PATH)
        self.bus = bus
        self.options = options
        self.folder = options.unit_folder
        self.enabled = set(options.enabled)
        self.running = set(options.running)
        self.loaded = set(options.loaded) | self.running
        self.stop_polls = {}
        self.units = {}

    def check(self, method):
        if method in self.options.deny:
            raise access_denied(method)

    def has_file(self, name):
        return os.path.isfile(os.path.join(self.folder, name))

    def active_state(self, name):
        if name in self.stop_polls:
            if self.options.never_stops or self.stop_polls[name] > 0:
                self.stop_polls[name] -= 1
                return "deactivating"
            del self.stop_polls[name]
            self.running.discard(name)
        return "active" if name in self.running else "inactive"

    def unit_object(self, name):
        if name not in self.units:
            self.units[name] = Unit(self.bus, self, name)
        return dbus.ObjectPath(unit_path(name))

    @dbus.service.method(MANAGER_INTERFACE, in_signature="s", out_signature="s")
    def GetUnitFileState(self, name):
        log_call("GetUnitFileState", name)
        self.check("GetUnitFileState")
        if not self.has_file(name):
            raise file_not_found(name)
        return "enabled" if name in self.enabled else "disabled"

    @dbus.service.method(MANAGER_INTERFACE, in_signature="asbb", out_signature="ba(sss)")
    def EnableUnitFiles(self, names, runtime, force):
        log_call("EnableUnitFiles", names, runtime, force)
        self.check("EnableUnitFiles")
        for name in names:
            if not self.has_file(name):
                raise file_not_found(name)
        changes = []
        for name in names:
            self.enabled.add(name)
            changes.append(("symlink", "/etc/systemd/system/multi-user.target.wants/" + name,
                            os.path.join(self.folder, name)))
        return True, changes

    @dbus.service.method(MANAGER_INTERFACE, in_signature="asb", out_signature="a(sss)")
    def DisableUnitFiles(self, names, runtime):
        log_call("DisableUnitFiles", names, runtime)
        self.check("DisableUnitFiles")
        changes = []
        for name in names:
            if name in self.enabled:
                self.enabled.discard(name)
                changes.append(("unlink", "/etc/systemd/system/multi-user.target.wants/" + name, ""))
        return changes

    @dbus.service.method(MANAGER_INTERFACE, in_signature="", out_signature="")
    def Reload(self):
        log_call("Reload")
        self.check("Reload")
        self.loaded = {name for name in os.listdir(self.folder) if self.has_file(name)} | self.running

    @dbus.service.method(MANAGER_INTERFACE, in_signature="ss", out_signature="o")
    def StopUnit(self, name, mode):
        log_call("StopUnit", name, mode)
        self.check("StopUnit")
        if name not in self.loaded:
            raise no_such_unit(name)
        if self.options.refuse_stop:
            raise Refused("org.freedesktop.systemd1.OnlyByDependency",
                          "Operation refused, unit %s may be requested by dependency only." % name)
        if name in self.running:
            self.stop_polls[name] = self.options.stop_pending
        return dbus.ObjectPath(MANAGER_PATH + "/job/1")

    @dbus.service.method(MANAGER_INTERFACE, in_signature="s", out_signature="o")
    def GetUnit(self, name):
        log_call("GetUnit", name)
        self.check("GetUnit")
        if name not in self.loaded:
            raise no_such_unit(name)
        return self.unit_object(name)


class Authority(dbus.service.Object):
    """polkit's CheckAuthorization: grants, refuses, never answers, or knows no action but systemd's."""

    def __init__(self, bus, options):
        super().__init__(bus, "/org/freedesktop/PolicyKit1/Authority")
        self.options = options

    @dbus.service.method("org.freedesktop.PolicyKit1.Authority", in_signature="(sa{sv})sa{ss}us",
                         out_signature="(bba{ss})", async_callbacks=("reply", "error"))
    def CheckAuthorization(self, subject, action, details, flags, cancellation, reply, error):
        log_call("CheckAuthorization", subject[0], action, int(flags))
        if self.options.systemd_actions_only and not action.startswith("org.freedesktop.systemd1."):
            error(Refused("org.freedesktop.PolicyKit1.Error.Failed", "Action %s is not registered" % action))
        elif self.options.consent == "grant":
            reply((True, False, {}))
        elif self.options.consent == "refuse":
            reply((False, False, {"polkit.dismissed": "true"}))

    @dbus.service.method("org.freedesktop.PolicyKit1.Authority", in_signature="s", out_signature="")
    def CancelCheckAuthorization(self, cancellation):
        log_call("CancelCheckAuthorization")


def start_bus(folder):
    config = os.path.join(folder, "bus.conf")
    with open(config, "w") as handle:
        handle.write(BUS_CONFIG.format(folder=folder))
    libc = ctypes.CDLL(None, use_errno=True)
    # The bus ends with us, however we end.
    daemon = subprocess.Popen(
        ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address"],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=lambda: libc.prctl(1, signal.SIGKILL))
    address = daemon.stdout.readline().decode().strip()
    if not address:
        raise SystemExit("dbus-daemon did not start")
    return daemon, address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unit-folder", required=True)
    parser.add_argument("--enabled", action="append", default=[], help="a unit enabled at the start")
    parser.add_argument("--running", action="append", default=[], help="a unit running at the start")
    parser.add_argument("--loaded", action="append", default=[], help="a unit loaded at the start")
    parser.add_argument("--deny", action="append", default=[], help="a method refused as access denied")
    parser.add_argument("--refuse-stop", action="store_true", help="StopUnit refuses")
    parser.add_argument("--stop-pending", type=int, default=0, help="status queries that see deactivating")
    parser.add_argument("--never-stops", action="store_true", help="a stopped unit stays deactivating")
    parser.add_argument("--no-manager", action="store_true", help="only the bus, nobody owns the name")
    parser.add_argument("--consent", choices=["grant", "refuse", "never"], default="grant",
                        help="polkit's answer to a question for consent")
    parser.add_argument("--systemd-actions-only", action="store_true", help="polkit knows no action of ours")
    options = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    with tempfile.TemporaryDirectory(prefix="standin-bus-") as folder:
        daemon, address = start_bus(folder)
        try:
            bus = dbus.bus.BusConnection(address)
            if not options.no_manager:
                manager = Manager(bus, options)
                if bus.request_name("org.freedesktop.systemd1", dbus.bus.NAME_FLAG_DO_NOT_QUEUE) \
                        != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
                    raise SystemExit("the name org.freedesktop.systemd1 is taken")
                authority = Authority(bus, options)
                bus.request_name("org.freedesktop.PolicyKit1", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
            GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                              lambda fd, condition: stdin_event(fd, loop))
            GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
            print("READY", address, flush=True)
            loop.run()
        finally:
            daemon.terminate()
            daemon.wait()
    return 0


def stdin_event(fd, loop):
    if not os.read(fd, 4096):
        loop.quit()
        return False
    return True


if __name__ == "__main__":
    sys.exit(main())
