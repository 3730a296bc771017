#!/usr/bin/python3
"""The real tarnwell on a real X desktop (Xvfb, openbox, trayer's XEmbed status
area): minimising and closing hide the window while the program goes on with
its icon, a double click on the icon brings the window back, and the tray
menu's 退出程序 ends the program.

Usage: desktop_tray_test.py TARNWELL_PROGRAM
Exits 77 (skipped) when a piece of the desktop is not installed."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from desktop import WAIT, Desktop, fail, skip_without, wait_for

TOOLS = ("Xvfb", "openbox", "trayer", "xdotool", "xwininfo")


def viewable_windows(desktop, pid):
    found = desktop.output(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", ""])
    return found.split()


def window_name(desktop, window):
    return desktop.output(["xdotool", "getwindowname", window])


def main_window(desktop, pid):
    for window in viewable_windows(desktop, pid):
        if window_name(desktop, window).startswith("Tarnwell v"):
            return window
    return None


def tray_icon(desktop, pid):
    # The only window of the program that is shown while its main window is hidden.
    windows = viewable_windows(desktop, pid)
    if main_window(desktop, pid) or len(windows) != 1:
        return None
    return windows[0]


def main():
    if len(sys.argv) != 2:
        fail("usage: desktop_tray_test.py TARNWELL_PROGRAM")
    skip_without(TOOLS)
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, "tarnwell")
        shutil.copy(sys.argv[1], program)
        with open(os.path.join(folder, "machine-id"), "w") as machine:
            machine.write("0123456789abcdef0123456789abcdef\n")
        settings = os.path.join(folder, "config", "Bellwick Inc")
        os.makedirs(settings)
        with open(os.path.join(settings, "tarnwell.ini"), "w") as ini:
            ini.write("[Settings]\nMini2Tray=1\nUpdateServer=\n")
        runtime = os.path.join(folder, "runtime")
        os.makedirs(runtime, mode=0o700)
        desktop = Desktop()
        try:
            env = dict(desktop.env)
            env.update({"XDG_CONFIG_HOME": os.path.join(folder, "config"), "XDG_RUNTIME_DIR": runtime,
                        "TARNWELL_RUNTIME_DIR": runtime,
                        "TARNWELL_MACHINE_ID_FILE": os.path.join(folder, "machine-id")})
            tarnwell = subprocess.Popen([program], env=env)
            desktop.processes.append(tarnwell)
            window = wait_for("the main window is shown", lambda: main_window(desktop, tarnwell.pid))

            def icon_while_running(how):
                if tarnwell.poll() is not None:
                    fail(how + " ended the program (exit %d)" % tarnwell.returncode)
                return tray_icon(desktop, tarnwell.pid)

            def hidden_with_icon(how):
                icon = wait_for(how + " hides the window to the status area", lambda: icon_while_running(how))
                # Still running a while later, its icon still there.
                time.sleep(1.0)
                if tarnwell.poll() is not None:
                    fail(how + " ended the program (exit %d)" % tarnwell.returncode)
                if tray_icon(desktop, tarnwell.pid) != icon:
                    fail("the icon left the status area after " + how)
                return icon

            def restore(icon):
                desktop.run("xdotool", "mousemove", "--window", icon, "8", "8", "click", "--repeat", "2",
                            "--delay", "80", "1")
                return wait_for("a double click on the icon brings the window back",
                                lambda: main_window(desktop, tarnwell.pid))

            desktop.run("xdotool", "windowminimize", window)
            window = restore(hidden_with_icon("minimising"))
            desktop.run("xdotool", "windowactivate", "--sync", window)
            # Typed as a keyboard types it: keys sent to a window bypass the window
            # manager's grabs and, seen here, left the status area deaf to clicks.
            desktop.run("xdotool", "key", "alt+F4")
            icon = hidden_with_icon("the close box")

            # The tray menu: 界面框架, 退出程序, 关于软件, with a separator between each two;
            # 退出程序 is in its middle.
            desktop.run("xdotool", "mousemove", "--window", icon, "8", "8", "click", "3")
            menu = wait_for("the tray menu opens", lambda: [window for window in viewable_windows(desktop, tarnwell.pid)
                                                           if window != icon])[0]
            geometry = desktop.output(["xdotool", "getwindowgeometry", "--shell", menu])
            size = dict(line.split("=") for line in geometry.splitlines())
            time.sleep(0.5)
            desktop.run("xdotool", "mousemove", "--window", menu, str(int(size["WIDTH"]) // 2),
                        str(int(size["HEIGHT"]) // 2), "click", "1")
            try:
                code = tarnwell.wait(WAIT)
            except subprocess.TimeoutExpired:
                fail("退出程序 did not end the program")
            if code != 0:
                fail("退出程序 ended the program with exit %d" % code)
            print("PASS")
        finally:
            desktop.close()


if __name__ == "__main__":
    main()
