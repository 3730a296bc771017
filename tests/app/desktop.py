"""A real X desktop for the window's tests: Xvfb, openbox, trayer's XEmbed
status area where it is installed and, when asked, a session bus carrying the
AT-SPI bus. Failures and skips end the test with its exit code."""

import os
import shutil
import subprocess
import sys
import time

SKIP = 77
WAIT = 30.0
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def fail(reason):
    print("FAIL: " + reason)
    sys.exit(1)


def wait_for(what, check, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    fail("timed out waiting until " + what)


def skip_without(tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        skip("the desktop pieces " + ", ".join(missing) + " are not installed")


class Desktop:
    def __init__(self, accessibility=False):
        self.processes = []
        self.env = dict(os.environ)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env["DISPLAY"] = ":" + self.first_line(["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x800x24",
                                                     "-nolisten", "tcp"], "Xvfb did not start")
        self.env["QT_QPA_PLATFORM"] = "xcb"
        if accessibility:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.first_line(
                ["dbus-daemon", "--session", "--nofork", "--print-address={fd}"], "the session bus did not start")
            self.start([BUS_LAUNCHER, "--launch-immediately"])
        else:
            # No session bus: Qt takes the XEmbed status area, not a StatusNotifier host.
            self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.start(["openbox"])
        self.has_tray = shutil.which("trayer") is not None
        if self.has_tray:
            self.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                        "--SetDockType", "true", "--transparent", "false"])
            wait_for("trayer is up", lambda: self.output(["xdotool", "search", "--class", "trayer"]))

    def first_line(self, command, failure):
        read_end, write_end = os.pipe()
        command = [part.replace("{fd}", str(write_end)) for part in command]
        self.processes.append(subprocess.Popen(command, pass_fds=(write_end,), env=self.env,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_end)
        with os.fdopen(read_end) as output:
            line = output.readline().strip()
        if not line:
            fail(failure)
        return line

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def output(self, command):
        result = subprocess.run(command, env=self.env, capture_output=True, text=True)
        return result.stdout.strip() if result.returncode == 0 else ""

    def run(self, *command):
        subprocess.run(list(command), env=self.env, check=True, capture_output=True)

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
