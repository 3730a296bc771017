"""An FTP proxy that makes 127.0.0.1 behave like a distant server.

Run it as: /usr/bin/python3 latency_proxy.py RTT_MS UPSTREAM_PORT [UPSTREAM_HOST]

It listens on a free port of 127.0.0.1, prints "READY <port>" once it does,
and passes every control connection on to the FTP server at UPSTREAM_HOST
(127.0.0.1) and UPSTREAM_PORT. Everything it passes on, in either direction,
leaves half a round trip after it arrived, in the order it arrived, so a
command and its reply cost one round trip (RTT_MS milliseconds) while bulk
data still flows at full speed behind that delay.

Passive replies (227 and 229) are rewritten to name a listener of the proxy,
one per reply, which passes the data connection on to the server's port in
the same way. Those listeners take ports below the system's ephemeral range,
bound with SO_REUSEADDR: a busy machine's thousands of connections in
TIME_WAIT leave no ephemeral port free to bind, but do not block these. A connect() to 127.0.0.1 returns at once, where a real one
costs a round trip; the server sees each connection one and a half round
trips after the client opened it, when the handshake's last packet would
reach it, so a transfer costs what it would (EPSV, the connect, RETR: three
round trips), whether the client waits for its connect or sends on.

The proxy sees the commands, so AUTH (TLS would hide the passive replies),
PORT and EPRT (active mode) are passed on as an unknown command, which the
server refuses with a 500-series reply; clients then stay on plain passive
connections.

With --stream first it passes each connection on as bytes, reading no
commands and opening no data listeners: for a protocol on one connection
(SSH), where the FTP rewriting would hold back every byte after the last
line break.

It ends when its standard input reaches end of file or on SIGTERM.
"""

import asyncio
import errno
import itertools
import random
import re
import signal
import socket
import sys

CHUNK = 256 * 1024
# Bytes waiting in one direction before the reading side stops reading.
QUEUE_LIMIT = 32 * 1024 * 1024
# A passive listener that no client connects to is closed after this long.
DATA_ACCEPT_SECONDS = 60
REFUSED_VERBS = {b"AUTH", b"PORT", b"EPRT", b"LPRT"}
REFUSED_STAND_IN = b"XREFUSED-BY-LATENCY-PROXY\r\n"
PASV_NUMBERS = re.compile(rb"(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)")
EPSV_PORT = re.compile(rb"\(([^\d])\1\1(\d+)\1\)")
# How many ports below the ephemeral range the data listeners cycle through.
DATA_PORT_SPAN = 8000


def data_ports():
    """Endless ports below the ephemeral range, from a random start."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ranges:
            lowest_ephemeral = int(ranges.read().split()[0])
    except (OSError, ValueError, IndexError):
        lowest_ephemeral = 32768
    last = lowest_ephemeral - 1
    first = max(1024, last - DATA_PORT_SPAN + 1)
    ports = list(range(first, last + 1))
    start = random.randrange(len(ports))
    return itertools.cycle(ports[start:] + ports[:start])


class Link:
    """The delays of one direction and of a connect."""

    def __init__(self, rtt):
        self.rtt = rtt
        self.half = rtt / 2

    def server_sees_connect(self):
        return self.rtt * 1.5

    def release(self, when):
        return when + self.half


class DelayedPipe:
    """Copies one direction of a connection, each chunk leaving at its release time."""

    def __init__(self, reader, sock, release, on_broken, transform=None):
        self.reader = reader
        self.sock = sock
        self.release = release
        self.on_broken = on_broken
        self.transform = transform
        self.queue = asyncio.Queue()
        self.queued = 0
        self.room = asyncio.Event()
        self.room.set()

    async def read(self):
        loop = asyncio.get_running_loop()
        try:
            while True:
                data = await self.reader.read(CHUNK)
                if not data:
                    break
                # A wire adds no delayed ACK of its own: without this a server that
                # sends 150 and 226 as two segments waits 40 ms for the proxy's ACK.
                self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
                when = self.release(loop.time())
                if self.transform is not None:
                    data = await self.transform(data)
                if data:
                    await self.put(when, data)
        except (ConnectionError, OSError):
            pass
        if self.transform is not None:
            tail = await self.transform(None)
            if tail:
                await self.put(self.release(loop.time()), tail)
        await self.queue.put((self.release(loop.time()), None))

    async def put(self, when, data):
        await self.room.wait()
        self.queued += len(data)
        if self.queued >= QUEUE_LIMIT:
            self.room.clear()
        await self.queue.put((when, data))

    async def write(self, writer_ready):
        loop = asyncio.get_running_loop()
        try:
            writer = await writer_ready
            while True:
                when, data = await self.queue.get()
                wait = when - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                self.queued -= len(data)
                if self.queued < QUEUE_LIMIT:
                    self.room.set()
                await writer.drain()
        except (ConnectionError, OSError):
            # Nothing more can be delivered: end both sides, so the readers stop too.
            self.on_broken()


class LineFilter:
    """Cuts a stream into lines for a callback; a last partial line comes at the end."""

    def __init__(self, on_line):
        self.on_line = on_line
        self.pending = b""

    async def __call__(self, data):
        if data is None:
            rest, self.pending = self.pending, b""
            return await self.on_line(rest) if rest else b""
        self.pending += data
        out = []
        while True:
            end = self.pending.find(b"\n")
            if end < 0:
                break
            line, self.pending = self.pending[:end + 1], self.pending[end + 1:]
            out.append(await self.on_line(line))
        return b"".join(out)


async def relay(link, client_reader, client_writer, host, port, client_filter=None, server_filter=None):
    """Passes one accepted connection on to host:port until both sides have ended."""
    writers = [client_writer]

    def close_all():
        for writer in writers:
            writer.close()

    async def open_server():
        await asyncio.sleep(link.server_sees_connect())
        reader, writer = await asyncio.open_connection(host, port)
        writers.append(writer)
        return reader, writer

    async def server_writer():
        return (await upstream)[1]

    async def client_writer_now():
        return client_writer

    upstream = asyncio.ensure_future(open_server())
    to_server = DelayedPipe(client_reader, client_writer.get_extra_info("socket"), link.release, close_all, client_filter)
    tasks = [asyncio.ensure_future(to_server.read()), asyncio.ensure_future(to_server.write(server_writer()))]
    try:
        try:
            server_reader, writer = await upstream
        except OSError:
            return
        to_client = DelayedPipe(server_reader, writer.get_extra_info("socket"), link.release, close_all, server_filter)
        tasks += [asyncio.ensure_future(to_client.read()), asyncio.ensure_future(to_client.write(client_writer_now()))]
        await asyncio.gather(*tasks)
    finally:
        for task in tasks:
            task.cancel()
        upstream.cancel()
        close_all()


class ControlSession:
    def __init__(self, rtt, upstream_host, upstream_port, ports):
        self.link = Link(rtt)
        self.ports = ports
        self.upstream_host = upstream_host
        self.upstream_port = upstream_port
        self.listeners = []

    async def run(self, reader, writer):
        try:
            await relay(self.link, reader, writer, self.upstream_host, self.upstream_port,
                        LineFilter(self.command), LineFilter(self.reply))
        finally:
            for listener in self.listeners:
                listener.close()

    async def command(self, line):
        verb = line.split(b" ", 1)[0].strip().upper()
        return REFUSED_STAND_IN if verb in REFUSED_VERBS else line

    async def reply(self, line):
        if line.startswith(b"227 "):
            numbers = PASV_NUMBERS.search(line)
            if numbers:
                port = int(numbers.group(5)) * 256 + int(numbers.group(6))
                ours = await self.data_listener(port)
                return b"227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (ours // 256, ours % 256)
        elif line.startswith(b"229 "):
            found = EPSV_PORT.search(line)
            if found:
                ours = await self.data_listener(int(found.group(2)))
                return b"229 Entering Extended Passive Mode (|||%d|)\r\n" % ours
        return line

    async def data_listener(self, server_port):
        """A listener on a free port that passes one connection on to server_port."""
        taken = []

        async def accepted(reader, writer):
            if taken:
                writer.close()
                return
            taken.append(writer)
            listener.close()
            await relay(self.link, reader, writer, self.upstream_host, server_port)

        listener = None
        for _ in range(DATA_PORT_SPAN):
            try:
                listener = await asyncio.start_server(accepted, "127.0.0.1", next(self.ports), reuse_address=True)
                break
            except OSError as error:
                # Another listener has it (this proxy's or another program's): the next one.
                if error.errno != errno.EADDRINUSE:
                    raise
        if listener is None:
            listener = await asyncio.start_server(accepted, "127.0.0.1", 0)
        self.listeners.append(listener)
        asyncio.get_running_loop().call_later(DATA_ACCEPT_SECONDS, listener.close)
        return listener.sockets[0].getsockname()[1]


async def serve(rtt, upstream_host, upstream_port, stream):
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, lambda: stop.done() or stop.set_result(None))
    loop.add_reader(sys.stdin.fileno(), lambda: stdin_readable(stop))
    sessions = set()
    ports = data_ports()

    async def accepted(reader, writer):
        task = asyncio.current_task()
        sessions.add(task)
        try:
            if stream:
                await relay(Link(rtt), reader, writer, upstream_host, upstream_port)
            else:
                await ControlSession(rtt, upstream_host, upstream_port, ports).run(reader, writer)
        finally:
            sessions.discard(task)

    server = await asyncio.start_server(accepted, "127.0.0.1", 0)
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    await stop
    server.close()
    for task in list(sessions):
        task.cancel()


def stdin_readable(stop):
    try:
        data = sys.stdin.buffer.raw.read(4096)
    except OSError:
        data = b""
    if not data and not stop.done():
        stop.set_result(None)


def main():
    arguments = sys.argv[1:]
    stream = arguments[:1] == ["--stream"]
    if stream:
        arguments = arguments[1:]
    if len(arguments) not in (2, 3):
        print("usage: latency_proxy.py [--stream] RTT_MS UPSTREAM_PORT [UPSTREAM_HOST]", file=sys.stderr)
        return 64
    try:
        rtt_ms = float(arguments[0])
        upstream_port = int(arguments[1])
    except ValueError:
        print("RTT_MS and UPSTREAM_PORT must be numbers", file=sys.stderr)
        return 64
    if not 0 <= rtt_ms <= 10000 or not 0 < upstream_port < 65536:
        print("RTT_MS must be 0 to 10000 and UPSTREAM_PORT 1 to 65535", file=sys.stderr)
        return 64
    upstream_host = arguments[2] if len(arguments) == 3 else "127.0.0.1"
    asyncio.run(serve(rtt_ms / 1000, upstream_host, upstream_port, stream))
    return 0


if __name__ == "__main__":
    sys.exit(main())
