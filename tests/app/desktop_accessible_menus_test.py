#!/usr/bin/python3
"""The real tarnwell on a real X desktop with an AT-SPI bus (Xvfb, openbox,
trayer): the job list's menu, opened from the keyboard (the Menu key and
Shift+F10), and the tray menu are found by walking the application's
accessible tree, with their items' names, their parent listing them, and an
item activated through its accessible action carries out its command; so is
the remote browser's menu, on a real FTP server's listing.

Usage: desktop_accessible_menus_test.py TARNWELL_PROGRAM TARNWELL_SYNC_PROGRAM
Exits 77 (skipped) when a piece of the desktop is not installed."""

import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile

from desktop import BUS_LAUNCHER, WAIT, Desktop, fail, skip, wait_for

TOOLS = ("Xvfb", "openbox", "xdotool", "dbus-daemon")
WINDOW_TITLE = "Tarnwell v1.2"
JOB_ITEMS = ("立即执行", "删除任务", "编辑属性", "运行记录", "浏览该站")
BROWSER_ITEMS = ("下载同步", "上传同步")
TRAY_ITEMS = ("界面框架", "退出程序", "关于软件")
FTP_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "ftp_test_server.py")


class Tree:
    """The accessible tree of one application, read afresh at every look (no cached children)."""

    def __init__(self, pyatspi, name):
        self.pyatspi = pyatspi
        self.name = name

    def application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == self.name:
                app.clear_cache()
                return app
        return None

    def walk(self, node, depth=0):
        yield node
        # Deep enough for menus under the window; list cells are not walked into.
        if depth >= 6 or node.getRole() in (self.pyatspi.ROLE_TABLE, self.pyatspi.ROLE_TREE_TABLE,
                                            self.pyatspi.ROLE_TREE, self.pyatspi.ROLE_LIST):
            return
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is not None:
                yield from self.walk(child, depth + 1)

    def find(self, test):
        try:
            app = self.application()
            if app is None:
                return None
            for node in self.walk(app):
                if test(node):
                    return node
        except Exception:  # an object that went away while it was walked: look again
            return None
        return None

    def showing_menu_with(self, items):
        def matches(node):
            if node.getRole() not in (self.pyatspi.ROLE_POPUP_MENU, self.pyatspi.ROLE_MENU):
                return False
            if not node.getState().contains(self.pyatspi.STATE_SHOWING):
                return False
            return all(item_named(node, text) is not None for text in items)
        return self.find(matches)


def item_named(menu, text):
    for index in range(menu.childCount):
        item = menu.getChildAtIndex(index)
        # A tray item's name carries its shortcut after a tab.
        if item is not None and item.name.split("\t")[0].strip() == text:
            return item
    return None


def check_parent(menu, what):
    """The tree reads the same upwards: the menu's parent lists it where the menu says."""
    parent = menu.parent
    if parent is None or parent.name != "tarnwell":
        fail("%s's parent is %r, not the application" % (what, parent.name if parent else None))
    index = menu.getIndexInParent()
    if index < 0 or parent.getChildAtIndex(index) != menu:
        fail("%s is not its parent's child %d" % (what, index))


def window_named(desktop, pid, title):
    found = desktop.output(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^" + title + "$"])
    return found.split()[0] if found else None


def main():
    if len(sys.argv) != 3:
        fail("usage: desktop_accessible_menus_test.py TARNWELL_PROGRAM TARNWELL_SYNC_PROGRAM")
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if not os.access(BUS_LAUNCHER, os.X_OK):
        missing.append(BUS_LAUNCHER + " (at-spi2-core)")
    for module, package in (("pyatspi", "python3-pyatspi"), ("pyftpdlib", "python3-pyftpdlib")):
        if importlib.util.find_spec(module) is None:
            missing.append("%s (%s)" % (module, package))
    if missing:
        skip("the desktop pieces " + ", ".join(missing) + " are not installed")
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, "tarnwell")
        shutil.copy(sys.argv[1], program)
        machine_id = os.path.join(folder, "machine-id")
        with open(machine_id, "w") as machine:
            machine.write("0123456789abcdef0123456789abcdef\n")
        settings = os.path.join(folder, "config", "Bellwick Inc")
        os.makedirs(settings)
        with open(os.path.join(settings, "tarnwell.ini"), "w") as ini:
            ini.write("[Settings]\nMini2Tray=1\nUpdateServer=\n")
        runtime = os.path.join(folder, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = {"XDG_CONFIG_HOME": os.path.join(folder, "config"), "XDG_RUNTIME_DIR": runtime,
               "TARNWELL_RUNTIME_DIR": runtime, "TARNWELL_MACHINE_ID_FILE": machine_id}
        # The job's site, for its 浏览该站 and the browser's menu.
        served = os.path.join(folder, "served")
        os.makedirs(os.path.join(served, "pub"))
        config = os.path.join(folder, "server.json")
        with open(config, "w") as server_config:
            json.dump({"root": served}, server_config)
        server = subprocess.Popen(["/usr/bin/python3", FTP_SERVER, config], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        desktop = None
        try:
            ready = server.stdout.readline().split()
            if len(ready) != 2 or ready[0] != "READY":
                fail("the FTP test server did not start")
            subprocess.run([sys.argv[2], "--job-file", os.path.join(folder, "tarnwell.INI"), "add", "--host", "127.0.0.1",
                            "--port", ready[1], "--user", "tester", "--remote", "/pub", "--local",
                            os.path.join(folder, "local"), "--down", "--interval", "1h"],
                           env=dict(os.environ, TARNWELL_PASSWORD="secret", **env), check=True, capture_output=True)
            desktop = Desktop(accessibility=True)
            # pyatspi finds the AT-SPI bus through the session bus it is imported with.
            os.environ["DISPLAY"] = desktop.env["DISPLAY"]
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = desktop.env["DBUS_SESSION_BUS_ADDRESS"]
            import pyatspi
            tree = Tree(pyatspi, "tarnwell")
            env.update(desktop.env)
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
            tarnwell = subprocess.Popen([program], env=env)
            desktop.processes.append(tarnwell)
            window = wait_for("the main window is shown", lambda: window_named(desktop, tarnwell.pid, WINDOW_TITLE))
            desktop.run("xdotool", "windowactivate", "--sync", window)
            job_list = wait_for("the job list is in the accessible tree",
                                lambda: tree.find(lambda node: node.name == "任务列表"))

            # To the job list by keyboard alone, then its first row.
            def job_list_focused():
                if job_list.getState().contains(pyatspi.STATE_FOCUSED):
                    return True
                desktop.run("xdotool", "key", "--window", window, "Tab")
                return False
            wait_for("Tab reaches the job list", job_list_focused)
            desktop.run("xdotool", "key", "--window", window, "Home")

            for keys in ("Menu", "shift+F10"):
                desktop.run("xdotool", "key", "--window", window, keys)
                menu = wait_for("the job menu that " + keys + " opens is in the accessible tree with its items",
                                lambda: tree.showing_menu_with(JOB_ITEMS))
                check_parent(menu, "the job menu")
                desktop.run("xdotool", "key", "Escape")
                wait_for("Escape closes the job menu", lambda: tree.showing_menu_with(JOB_ITEMS) is None)

            # An item chosen from outside carries out its command: 运行记录 opens the job's runs.
            desktop.run("xdotool", "key", "--window", window, "Menu")
            menu = wait_for("the job menu opens again", lambda: tree.showing_menu_with(JOB_ITEMS))
            item_named(menu, "运行记录").queryAction().doAction(0)
            detail = wait_for("运行记录 chosen through its accessible action opens the job's runs",
                              lambda: window_named(desktop, tarnwell.pid, "运行记录 - Tarnwell"))
            wait_for("the job menu closes once its item is chosen", lambda: tree.showing_menu_with(JOB_ITEMS) is None)
            desktop.run("xdotool", "windowactivate", "--sync", detail)
            desktop.run("xdotool", "key", "Escape")
            wait_for("Escape closes the job's runs", lambda: not window_named(desktop, tarnwell.pid, "运行记录 - Tarnwell"))

            # 浏览该站 chosen from outside lists the job's site; the browser's menu is there too.
            desktop.run("xdotool", "key", "--window", window, "Menu")
            menu = wait_for("the job menu opens once more", lambda: tree.showing_menu_with(JOB_ITEMS))
            item_named(menu, "浏览该站").queryAction().doAction(0)
            browser = tree.find(lambda node: node.name == "远程目录")
            wait_for("浏览该站 chosen through its accessible action lists the job's site",
                     lambda: any(browser.getChildAtIndex(index).name == "pub" for index in range(browser.childCount)))

            def browser_focused():
                if browser.getState().contains(pyatspi.STATE_FOCUSED):
                    return True
                desktop.run("xdotool", "key", "--window", window, "Tab")
                return False
            wait_for("Tab reaches the browser", browser_focused)
            desktop.run("xdotool", "key", "--window", window, "Home", "shift+F10")
            menu = wait_for("the browser's menu is in the accessible tree with its items",
                            lambda: tree.showing_menu_with(BROWSER_ITEMS))
            check_parent(menu, "the browser's menu")
            desktop.run("xdotool", "key", "Escape")
            wait_for("Escape closes the browser's menu", lambda: tree.showing_menu_with(BROWSER_ITEMS) is None)

            if not desktop.has_tray:
                print("PASS (trayer is not installed: the tray menu was not checked)")
                return

            # The tray menu, once minimising has hidden the window: the icon is then the program's only shown window.
            def tray_icon():
                shown = desktop.output(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(tarnwell.pid),
                                        "--name", ""]).split()
                return shown[0] if len(shown) == 1 and shown[0] != window else None
            desktop.run("xdotool", "windowminimize", window)
            icon = wait_for("minimising hides the window to the status area", tray_icon)
            desktop.run("xdotool", "mousemove", "--window", icon, "8", "8", "click", "3")
            tray_menu = wait_for("the tray menu is in the accessible tree with its items",
                                 lambda: tree.showing_menu_with(TRAY_ITEMS))
            check_parent(tray_menu, "the tray menu")
            item_named(tray_menu, "退出程序").queryAction().doAction(0)
            try:
                code = tarnwell.wait(WAIT)
            except subprocess.TimeoutExpired:
                fail("退出程序 chosen through its accessible action did not end the program")
            if code != 0:
                fail("退出程序 ended the program with exit %d" % code)
            print("PASS")
        finally:
            if desktop:
                desktop.close()
            server.stdin.close()
            server.wait()


if __name__ == "__main__":
    main()
