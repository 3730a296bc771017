"""Checks latency_proxy.py against the pyftpdlib test server.

Run it as: /usr/bin/python3 latency_proxy_check.py [RTT_MS]   (default 100)

Through a proxy with that round trip it checks that a command costs at least
one round trip and a download at least three (EPSV, the connect, RETR); that
files come through byte-equal both ways, over EPSV and over PASV, with two
sessions open at once; and that PORT is refused with a 500-series reply.
It prints what it measured and "proxy check passed", or what failed and
ends with status 1. Everything it starts ends with it.
"""

import ftplib
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_SERVER = os.path.join(HERE, "..", "tests", "support", "ftp_test_server.py")
PROXY = os.path.join(HERE, "latency_proxy.py")
USER, PASSWORD = "proxycheck", "proxycheck-secret"
START_SECONDS = 20


class EpsvFTP(ftplib.FTP):
    """ftplib asks PASV of an IPv4 server; this one asks EPSV."""

    def makepasv(self):
        return ftplib.parse229(self.sendcmd("EPSV"), self.sock.getpeername())


def start(command, name):
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if line.startswith("READY "):
            return process, int(line.split()[1])
        if not line and process.poll() is not None:
            break
    process.kill()
    raise SystemExit("%s did not start" % name)


def stop(process):
    process.stdin.close()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def login(kind, port):
    client = kind(timeout=30)
    client.connect("127.0.0.1", port)
    client.login(USER, PASSWORD)
    return client


def fetch(client, name):
    parts = []
    client.retrbinary("RETR " + name, parts.append)
    return b"".join(parts)


def fetch_plainly(client, name):
    """EPSV, the connect and RETR, without the TYPE that ftplib sends before each transfer."""
    host, port = client.makepasv()
    parts = []
    with socket.create_connection((host, port), timeout=30) as data:
        reply = client.sendcmd("RETR " + name)
        if not reply.startswith("1"):
            raise ftplib.error_reply(reply)
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            parts.append(chunk)
    client.voidresp()
    return b"".join(parts)


def run_checks(root, port, rtt):
    failures = []

    def expect(condition, what):
        print(("  ok    " if condition else "  FAIL  ") + what)
        if not condition:
            failures.append(what)

    payload = os.urandom(3 * 1024 * 1024 + 17)
    with open(os.path.join(root, "served.bin"), "wb") as served:
        served.write(payload)

    first = login(EpsvFTP, port)
    second = login(ftplib.FTP, port)

    started = time.monotonic()
    for _ in range(3):
        first.voidcmd("NOOP")
    per_command = (time.monotonic() - started) / 3
    expect(per_command >= rtt, "a command costs at least one round trip (%.1f ms)" % (per_command * 1000))

    small = os.urandom(4096)
    with open(os.path.join(root, "small.bin"), "wb") as served:
        served.write(small)
    first.voidcmd("TYPE I")
    started = time.monotonic()
    fetched = fetch_plainly(first, "small.bin")
    download = time.monotonic() - started
    expect(fetched == small and download >= 3 * rtt,
           "a download of 4 KiB costs at least three round trips (%.1f ms)" % (download * 1000))
    expect(fetch(first, "served.bin") == payload, "a download over EPSV comes through byte-equal")

    expect(fetch(second, "served.bin") == payload, "a download over PASV in a second session comes through byte-equal")

    sent = os.urandom(2 * 1024 * 1024 + 5)
    first.storbinary("STOR sent-epsv.bin", BytesReader(sent))
    second.storbinary("STOR sent-pasv.bin", BytesReader(sent))
    for name in ("sent-epsv.bin", "sent-pasv.bin"):
        with open(os.path.join(root, name), "rb") as stored:
            expect(stored.read() == sent, "an upload (%s) arrives byte-equal" % name)

    try:
        reply = first.sendcmd("PORT 127,0,0,1,4,1")
    except ftplib.error_perm as refusal:
        reply = str(refusal)
    expect(reply.startswith("5"), "PORT is refused with a 500-series reply (%s)" % reply.strip())
    expect(first.sendcmd("NOOP").startswith("200"), "the session goes on after the refusal")

    big = os.urandom(1024 * 1024) * 64
    with open(os.path.join(root, "big.bin"), "wb") as served:
        served.write(big)
    started = time.monotonic()
    expect(fetch(second, "big.bin") == big, "64 MiB come through byte-equal")
    rate = len(big) / (time.monotonic() - started) / (1024 * 1024)
    print("  (64 MiB at %.0f MiB/s through the proxy)" % rate)

    for client in (first, second):
        client.quit()
    return failures


class BytesReader:
    def __init__(self, data):
        self.data = data
        self.offset = 0

    def read(self, size):
        chunk = self.data[self.offset:self.offset + size]
        self.offset += len(chunk)
        return chunk


def main():
    rtt_ms = float(sys.argv[1]) if len(sys.argv) > 1 else 100.0
    python = sys.executable or "/usr/bin/python3"
    with tempfile.TemporaryDirectory(prefix="latency-proxy-check.") as work:
        root = os.path.join(work, "root")
        os.mkdir(root)
        config = os.path.join(work, "server.json")
        with open(config, "w") as out:
            json.dump({"root": root, "user": USER, "password": PASSWORD}, out)
        server, server_port = start([python, TEST_SERVER, config], "the test server")
        try:
            proxy, proxy_port = start([python, PROXY, str(rtt_ms), str(server_port)], "the proxy")
            try:
                print("Proxy check, %g ms round trip, 127.0.0.1:%d -> %d" % (rtt_ms, proxy_port, server_port))
                failures = run_checks(root, proxy_port, rtt_ms / 1000)
            except (OSError, EOFError, ftplib.Error) as error:
                failures = ["the session failed: %s" % error]
                print("  FAIL  " + failures[0])
            finally:
                stop(proxy)
        finally:
            stop(server)
    if failures:
        print("proxy check failed: %d of the checks" % len(failures))
        return 1
    print("proxy check passed")
    return 0


if __name__ == "__main__":
    socket.setdefaulttimeout(60)
    sys.exit(main())
