#!/usr/bin/python3
"""A polkit authentication agent for one process, for tests.

Run as root: polkit_agent.py ANSWER DELAY USER COMMAND...
Starts COMMAND as USER (it waits for a line on standard input), registers as
the agent for that process, then lets it go. Each question polkit asks is
answered after DELAY seconds: "grant" as the first identity polkit offers,
"refuse" as a dismissed dialog. Prints "QUESTION <action>" per question and
the command's own output, and ends with the command's exit status.
"""

import os
import pwd
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

AGENT_PATH = "/org/tarnwell/test/Agent"


def start_time(pid):
    with open("/proc/%d/stat" % pid) as handle:
        fields = handle.read().rsplit(")", 1)[1].split()
    return int(fields[19])


class Agent(dbus.service.Object):
    def __init__(self, bus, authority, answer, delay):
        super().__init__(bus, AGENT_PATH)
        self.authority = authority
        self.answer = answer
        self.delay = delay

    @dbus.service.method("org.freedesktop.PolicyKit1.AuthenticationAgent", in_signature="sssa{ss}sa(sa{sv})",
                         out_signature="", async_callbacks=("reply", "error"))
    def BeginAuthentication(self, action, message, icon, details, cookie, identities, reply, error):
        print("QUESTION", action, flush=True)

        def respond():
            if self.answer == "grant":
                self.authority.AuthenticationAgentResponse2(dbus.UInt32(0), cookie, identities[0])
                reply()
            else:
                error(dbus.exceptions.DBusException("dismissed", name="org.freedesktop.PolicyKit1.Error.Cancelled"))
            return False

        GLib.timeout_add_seconds(self.delay, respond)

    @dbus.service.method("org.freedesktop.PolicyKit1.AuthenticationAgent", in_signature="s", out_signature="")
    def CancelAuthentication(self, cookie):
        print("CANCELLED", flush=True)


def main():
    answer, delay, user = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    command = sys.argv[4:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    authority = dbus.Interface(bus.get_object("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority"),
                               "org.freedesktop.PolicyKit1.Authority")
    Agent(bus, authority, answer, delay)
    account = pwd.getpwnam(user)
    child = subprocess.Popen(command, user=account.pw_uid, group=account.pw_gid, extra_groups=[],
                             stdin=subprocess.PIPE, cwd="/", env={"PATH": "/usr/bin:/bin", "HOME": account.pw_dir,
                                                    "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "")})
    subject = ("unix-process", {"pid": dbus.UInt32(child.pid, variant_level=1),
                                "start-time": dbus.UInt64(start_time(child.pid), variant_level=1),
                                "uid": dbus.Int32(account.pw_uid, variant_level=1)})
    authority.RegisterAuthenticationAgent(subject, "en_US.UTF-8", AGENT_PATH)
    child.stdin.write(b"go\n")
    child.stdin.close()
    loop = GLib.MainLoop()
    status = []

    def ended(pid, code):
        status.append(os.waitstatus_to_exitcode(code))
        loop.quit()

    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, ended)
    loop.run()
    return status[0]


if __name__ == "__main__":
    sys.exit(main())
