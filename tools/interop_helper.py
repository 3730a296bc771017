"""Helpers of tools/interop, run with Debian's /usr/bin/python3.

  inetd PORT COMMAND...   listens on 127.0.0.1:PORT and runs COMMAND for each
                          connection with the socket as its standard input and
                          output, as inetd does; ends when its standard input
                          reaches end of file or on SIGTERM
  features HOST PORT USER prints the FEAT lines of the server on HOST:PORT
                          (the password comes from TARNWELL_PASSWORD; HOST
                          may be an IPv6 address in brackets)
  compare SOURCE COPY [--times] [--ignore NAME]...
                          prints the differences between two trees (links in
                          SOURCE followed), one line; exits 1 when there are any
  stamp PATH SECONDS      sets PATH's modification time (seconds since 1970)
  twisted ROOT USER       serves ROOT to USER (the password comes from
                          TARNWELL_PASSWORD) with Twisted's FTP server on
                          127.0.0.1, which shows a link to a folder as a
                          plain folder and answers PWD with the link's path;
                          prints "READY <port>", ends when its standard input
                          reaches end of file
  loops ROOT              prints the paths under ROOT that pass through two
                          links of a loop ("self" or "up"), one a line
"""

import ftplib
import os
import selectors
import signal
import socket
import subprocess
import sys


def inetd(port, command):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # no zombies from ended sessions
    watch = selectors.DefaultSelector()
    watch.register(listener, selectors.EVENT_READ)
    watch.register(sys.stdin, selectors.EVENT_READ)
    print("READY %d" % port, flush=True)
    while True:
        for key, _ in watch.select():
            if key.fileobj is sys.stdin:
                if not os.read(sys.stdin.fileno(), 4096):
                    return 0
                continue
            connection, _ = listener.accept()
            subprocess.Popen(command, stdin=connection, stdout=connection, stderr=subprocess.DEVNULL,
                             close_fds=True, start_new_session=False)
            connection.close()


def features(host, port, user):
    client = ftplib.FTP()
    client.connect(host.strip("[]"), port, timeout=10)
    client.login(user, os.environ.get("TARNWELL_PASSWORD", ""))
    try:
        reply = client.sendcmd("FEAT")
    except ftplib.error_perm:
        reply = ""
    client.quit()
    for line in reply.splitlines()[1:-1]:
        print(line.strip())
    return 0


def files_of(root):
    """Relative path -> (is_dir, size, mtime) for every entry, links followed."""
    entries = {}
    for folder, dirs, files in os.walk(root, followlinks=True):
        for name in dirs + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            try:
                info = os.stat(path)
            except OSError:
                continue
            entries[relative] = (os.path.isdir(path), info.st_size, info.st_mtime)
    return entries


def same_content(a, b):
    with open(a, "rb") as first, open(b, "rb") as second:
        while True:
            x = first.read(1 << 16)
            y = second.read(1 << 16)
            if x != y:
                return False
            if not x:
                return True


def compare(source, copy, times, ignored):
    want = files_of(source)
    have = files_of(copy) if os.path.isdir(copy) else {}
    missing, content, clock, extra = [], [], [], []
    for relative, (is_dir, size, mtime) in sorted(want.items()):
        if os.path.basename(relative) in ignored:
            continue
        if relative not in have or have[relative][0] != is_dir:
            missing.append(relative)
        elif not is_dir:
            if have[relative][1] != size or not same_content(os.path.join(source, relative), os.path.join(copy, relative)):
                content.append(relative)
            elif times and abs(have[relative][2] - mtime) >= 1:
                clock.append("%s %+d s" % (relative, round(have[relative][2] - mtime)))
    for relative in sorted(set(have) - set(want)):
        extra.append(relative)
    parts = []
    for label, items in (("missing", missing), ("differs", content), ("time", clock), ("extra", extra)):
        if items:
            shown = ", ".join(items[:4]) + (", ..." if len(items) > 4 else "")
            parts.append("%s %d: %s" % (label, len(items), shown))
    print("; ".join(parts))
    return 1 if parts else 0


def twisted(root, user):
    from twisted.cred import checkers, portal
    from twisted.internet import protocol, reactor, stdio
    from twisted.protocols import ftp
    from twisted.python import filepath

    class Realm(ftp.BaseFTPRealm):
        def getHomeDirectory(self, avatarId):
            return filepath.FilePath(root)

    class StopAtEnd(protocol.Protocol):
        def connectionLost(self, reason):
            reactor.stop()

    checker = checkers.InMemoryUsernamePasswordDatabaseDontUse()
    checker.addUser(user, os.environ.get("TARNWELL_PASSWORD", ""))
    factory = ftp.FTPFactory(portal.Portal(Realm(root), [checker]))
    listening = reactor.listenTCP(0, factory, interface="127.0.0.1")
    stdio.StandardIO(StopAtEnd())
    print("READY %d" % listening.getHost().port, flush=True)
    reactor.run()
    return 0


def loops(root):
    for folder, dirs, files in os.walk(root):
        parts = os.path.relpath(folder, root).split(os.sep)
        if sum(1 for part in parts if part in ("self", "up")) >= 2:
            print(os.path.relpath(folder, root))
    return 0


def main(argv):
    if len(argv) >= 4 and argv[1] == "inetd":
        return inetd(int(argv[2]), argv[3:])
    if len(argv) == 5 and argv[1] == "features":
        return features(argv[2], int(argv[3]), argv[4])
    if len(argv) >= 4 and argv[1] == "compare":
        rest = argv[4:]
        ignored = {rest[i + 1] for i, value in enumerate(rest[:-1]) if value == "--ignore"}
        return compare(argv[2], argv[3], "--times" in rest, ignored)
    if len(argv) == 4 and argv[1] == "twisted":
        return twisted(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "loops":
        return loops(argv[2])
    if len(argv) == 4 and argv[1] == "stamp":
        os.utime(argv[2], (float(argv[3]), float(argv[3])), follow_symlinks=False)
        return 0
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
