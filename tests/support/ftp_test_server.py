"""A fault-injecting FTP server for tests, built on pyftpdlib.

Run it as: /usr/bin/python3 ftp_test_server.py CONFIG.json

It serves the configured root on 127.0.0.1 (or ::1) on a free port, prints
"READY <port>" once it listens, and ends when its standard input reaches end
of file (the parent closed it or died) or on SIGTERM.

Configuration keys (all optional but "root"):

  root               folder served as "/"
  user, password     the account, with full write permission ("tester"/"secret")
  anonymous          also let "anonymous" in, read-only (false)
  ipv6               listen on ::1 instead of 127.0.0.1 (false)
  command_log        file to append "<connection> <command line>" to, one line
                     per received command, the argument of PASS as "****"
  canned_lists       {absolute remote path: base64 bytes}: LIST of that path
                     sends these bytes instead of the real listing; CWD
                     enters such a path even where no folder is, and the
                     server offers no MLST, so that clients use LIST
  hidden_facts       MLST facts (such as "modify") that FEAT does not offer and
                     MLSD and MLST never give, as on servers that lack them
  without_mlst       offer no MLST in FEAT and answer MLSD and MLST as
                     unknown commands, as LIST-only servers do (false)
  dos_listing        LIST lines in the MS-DOS form of IIS ("12-19-26  09:05PM
                     <DIR>  name"), in which a link shows as what it leads
                     to; implies without_mlst (false)
  mlst_of_links      MLST of a link describes the link itself (its own
                     unique fact, type=OS.unix=slink), as Pure-FTPd does;
                     a bare MLST in it and MLSD still describe what links
                     lead to (false)
  local_times        give MDTM and the MLSD and MLST facts in the server's
                     local time (its TZ), as LIST does, the way vsftpd with
                     use_localtime=YES does; MFMT still reads UTC (false)
  failing_eprt       EPRT connects to the client's port, leaves that connection
                     open and unused, and answers "425 Can't open data
                     connection." (false)
  list_options_as_names  take the argument of "LIST -a" (and -l, -la, -al)
                     for a path, as servers without ls options do (false)
  refused_commands   command names answered "<refusal_code> Command not implemented."
                     and left out of the FEAT reply
  refusal_code       the code for refused commands (502)
  pasv_address       IPv4 loopback address the PASV reply names instead of the
                     one the passive listener really listens on
  passive_ports      [first, last]: passive listeners take these ports, bound
                     with SO_REUSEADDR, so that connections in TIME_WAIT from
                     earlier transfers never run them out (any free port)
  broken_downloads   {after_bytes, times, suffix, drop_control}: a RETR's data
                     connection closes after after_bytes bytes and the control
                     connection answers 426; with drop_control the control
                     connection closes too, without a reply
  broken_uploads     {after_bytes, times, suffix}: a STOR's data connection
                     closes after after_bytes bytes received, answered 426
  stalled_downloads  {after_bytes, times, suffix}: a RETR sends after_bytes
                     bytes, then nothing, with the data connection left open
  stalled_listings   {after_bytes, times, suffix}: the same for LIST and MLSD
  broken_listings    {after_bytes, times, suffix}: a LIST's or MLSD's data connection
                     closes after after_bytes bytes, answered 426
  trickled_listings  {after_bytes, times, suffix, interval_ms}: a LIST or MLSD
                     sends after_bytes bytes, then one byte every interval_ms
                     milliseconds (1000) to the end of the listing
  failed_stores      {code, times}: a STOR takes all the data, then is
                     answered "<code> Requested action aborted." instead of 226
  full_disk          {after_stores, code}: once after_stores STORs have been
                     accepted, every later STOR is answered "<code> Insufficient
                     storage space." (552 unless given) before any data
  canned_files       {absolute remote path: base64 bytes}: RETR of that path
                     sends these bytes, whether or not such a file exists
  silent_commands    command names that never get a reply
  dropped_command    {command, occurrence}: the control connection closes,
                     without a reply, when that command arrives (only on its
                     occurrence-th arrival when given)
  garbage            {command, data, repeat, limit}: instead of the reply to
                     command (or of the greeting when command is empty or
                     missing) send the base64 bytes data, then the base64
                     bytes repeat again and again up to limit bytes in all
                     (64 MiB); the connection then stays open and silent
  trickle            {command, data, repeat, interval_ms, count}: instead of
                     the reply to command (or of the greeting when command is
                     empty or missing) send the base64 bytes data, then the
                     base64 bytes repeat once every interval_ms milliseconds
                     (20), count times (500), then close the connection
  canned_replies     {command name: line}: that command is answered with the
                     line instead of being carried out
  login_at_user      USER of the account logs in at once ("230"), as for
                     accounts without a password; a PASS after it is
                     answered "503 User already authenticated." (false)
  pass_reply         the line PASS is answered with instead of logging in,
                     "{arg}" in it replaced by PASS's argument and "{ARG}" by
                     the argument in upper case
  max_logins         after that many successful logins a new connection is
                     answered "421 Too many connections." and closed
  connections_per_address  at most that many connections from one address at
                     once; the next gets "421 Too many connections from the
                     same IP address." and is closed
  stalled_data_connections  EPSV and PASV name a port whose connects never
                     complete (its queue is full and the system drops them),
                     as behind a firewall that swallows them; the commands
                     that follow are answered as usual
  failed_retrs       that many first RETRs are answered "550 File unavailable."
  tls                {certfile, implicit, stall_handshake, after_auth}: FTP over TLS with
                     the certificate chain and key in certfile (PEM), TLS
                     required on the control and data connections; implicit:
                     TLS from the first byte instead of after AUTH TLS;
                     stall_handshake: AUTH TLS is answered (or, implicit, the
                     connection taken) and then nothing more is sent;
                     after_auth: base64 bytes sent in clear text in the same
                     write as the 234 reply to AUTH TLS, before the handshake
  byte_names         names travel as the bytes they are on disk, in listings,
                     commands and replies alike, as on servers that know no
                     code page; otherwise bytes that are no UTF-8 are
                     replaced (false)

In a transfer fault, times limits it to the first that many matching
transfers (every one when missing) and suffix to paths ending with it;
transfers shorter than after_bytes complete normally. Every count runs over
the whole life of the server, across connections. A command that several
rules name is dropped before it is ignored, ignored before it gets garbage,
gets garbage before it trickles, and trickles before it is refused.

MLSD, MLST and MDTM give times in UTC, as RFC 3659 has it; LIST gives the
server's local time, as ls does.
"""

import base64
import ipaddress
import json
import logging
import os
import posixpath
import signal
import socket
import stat
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import ActiveDTP, DTPHandler, FTPHandler
from pyftpdlib.ioloop import RetryError
from pyftpdlib.log import logger
from pyftpdlib.servers import FTPServer

FULL_PERMISSIONS = "elradfmwMT"
DEFAULT_GARBAGE_LIMIT = 64 * 1024 * 1024
GARBAGE_CHUNK = 64 * 1024
LS_OPTIONS = ("-a", "-l", "-al", "-la")
# Commands that open a data connection: each one replaces the plan of the last.
DATA_COMMANDS = ("RETR", "STOR", "APPE", "STOU", "LIST", "NLST", "MLSD")

TOP_KEYS = {
    "root", "user", "password", "anonymous", "ipv6", "command_log",
    "canned_lists", "refused_commands", "refusal_code", "pasv_address", "passive_ports",
    "broken_downloads", "broken_uploads", "stalled_downloads",
    "stalled_listings", "silent_commands", "dropped_command", "garbage",
    "max_logins", "failed_retrs", "without_mlst", "list_options_as_names",
    "trickle", "pass_reply", "broken_listings", "failed_stores",
    "canned_files", "tls", "byte_names", "connections_per_address", "failing_eprt",
    "stalled_data_connections", "local_times", "dos_listing", "mlst_of_links", "login_at_user",
    "trickled_listings", "canned_replies", "full_disk", "hidden_facts",
}
TRANSFER_KEYS = {"after_bytes", "times", "suffix"}


class ConfigError(Exception):
    pass


def checked_section(config, key, allowed):
    section = config.get(key)
    if section is None:
        return None
    if not isinstance(section, dict):
        raise ConfigError("%s must be an object" % key)
    unknown = set(section) - allowed
    if unknown:
        raise ConfigError("unknown keys in %s: %s" % (key, ", ".join(sorted(unknown))))
    return section


def checked_count(value, what, minimum=0):
    if value is None:
        return None
    if not isinstance(value, int) or isinstance(value, bool) or value < minimum:
        raise ConfigError("%s must be a whole number of at least %d" % (what, minimum))
    return value


def command_names(config, key):
    return {name.upper() for name in config.get(key, [])}


class TransferFault:
    """One fault of data transfers: what happens after how many bytes."""

    def __init__(self, section, name, action):
        self.action = action
        self.after_bytes = checked_count(section.get("after_bytes", 0), name + ".after_bytes")
        self.times_left = checked_count(section.get("times"), name + ".times", 1)
        self.suffix = section.get("suffix", "")
        self.interval = checked_count(section.get("interval_ms", 1000), name + ".interval_ms", 1) / 1000.0

    def claim(self, path):
        if self.times_left == 0 or not path.endswith(self.suffix):
            return False
        if self.times_left is not None:
            self.times_left -= 1
        return True


class Garbage:
    """Bytes sent where a reply is due, optionally an endless stream of them."""

    def __init__(self, section):
        # None stands for the greeting, which no received command can match.
        self.command = section.get("command", "").upper() or None
        self.data = base64.b64decode(section.get("data", ""))
        unit = base64.b64decode(section.get("repeat", ""))
        self.chunk = unit * max(1, GARBAGE_CHUNK // max(1, len(unit))) if unit else b""
        self.limit = checked_count(section.get("limit", DEFAULT_GARBAGE_LIMIT), "garbage.limit")
        if not self.data and not self.chunk:
            raise ConfigError("garbage needs data or repeat")

    def producer(self):
        return BoundedStream(self.data, self.chunk, self.limit)


class Trickle:
    """Bytes sent where a reply is due, a piece at a time, then the end."""

    def __init__(self, section):
        self.command = section.get("command", "").upper() or None
        self.data = base64.b64decode(section.get("data", ""))
        self.repeat = base64.b64decode(section.get("repeat", ""))
        self.interval = checked_count(section.get("interval_ms", 20), "trickle.interval_ms", 1) / 1000.0
        self.count = checked_count(section.get("count", 500), "trickle.count")
        if not self.data and not self.repeat:
            raise ConfigError("trickle needs data or repeat")


class BoundedStream:
    """An asynchat producer: data, then chunk after chunk, limit bytes in all."""

    def __init__(self, data, chunk, limit):
        self.pending = data[:limit]
        self.chunk = chunk
        self.left = limit - len(self.pending)

    def more(self):
        if self.pending:
            piece, self.pending = self.pending, b""
            return piece
        piece = self.chunk[:self.left]
        self.left -= len(piece)
        return piece


class Scenario:
    """Everything this server run does differently from a plain FTP server."""

    def __init__(self, config):
        unknown = set(config) - TOP_KEYS
        if unknown:
            raise ConfigError("unknown keys: %s" % ", ".join(sorted(unknown)))
        self.canned_lists = {
            posixpath.normpath("/" + path.strip("/")): base64.b64decode(data)
            for path, data in config.get("canned_lists", {}).items()
        }
        self.refused_commands = command_names(config, "refused_commands")
        self.refusal_code = checked_count(config.get("refusal_code", 502), "refusal_code", 100)
        self.silent_commands = command_names(config, "silent_commands")
        self.max_logins = checked_count(config.get("max_logins"), "max_logins")
        self.failed_retrs_left = checked_count(config.get("failed_retrs", 0), "failed_retrs")
        self.without_mlst = bool(config.get("without_mlst", False)) or bool(self.canned_lists)
        self.list_options_as_names = bool(config.get("list_options_as_names", False))
        self.failing_eprt = bool(config.get("failing_eprt", False))
        self.stalled_data = bool(config.get("stalled_data_connections", False))
        self.full_listener = None
        self.byte_names = bool(config.get("byte_names", False))
        self.local_times = bool(config.get("local_times", False))
        self.dos_listing = bool(config.get("dos_listing", False))
        self.mlst_of_links = bool(config.get("mlst_of_links", False))
        self.login_at_user = bool(config.get("login_at_user", False))
        self.without_mlst = self.without_mlst or self.dos_listing
        self.hidden_facts = {str(fact).lower() for fact in config.get("hidden_facts", [])}
        self.canned_files = {
            posixpath.normpath("/" + path.strip("/")): base64.b64decode(data)
            for path, data in config.get("canned_files", {}).items()
        }
        failed_stores = checked_section(config, "failed_stores", {"code", "times"})
        self.failed_store_code = None
        self.failed_stores_left = None
        if failed_stores is not None:
            self.failed_store_code = checked_count(failed_stores.get("code", 451), "failed_stores.code", 400)
            self.failed_stores_left = checked_count(failed_stores.get("times"), "failed_stores.times", 1)
        full_disk = checked_section(config, "full_disk", {"after_stores", "code"})
        self.full_disk_code = None
        self.stores_before_full = None
        if full_disk is not None:
            self.full_disk_code = checked_count(full_disk.get("code", 552), "full_disk.code", 400)
            self.stores_before_full = checked_count(full_disk.get("after_stores", 0), "full_disk.after_stores")
        self.logins = 0
        self.connections = 0

        self.transfer_faults = {"RETR": [], "STOR": [], "LIST": []}
        broken = checked_section(config, "broken_downloads", TRANSFER_KEYS | {"drop_control"})
        if broken is not None:
            action = "drop" if broken.get("drop_control", False) else "break"
            self.transfer_faults["RETR"].append(TransferFault(broken, "broken_downloads", action))
        for key, command, action in (("stalled_downloads", "RETR", "stall"),
                                     ("broken_uploads", "STOR", "break"),
                                     ("stalled_listings", "LIST", "stall"),
                                     ("broken_listings", "LIST", "break"),
                                     ("trickled_listings", "LIST", "trickle")):
            section = checked_section(config, key, TRANSFER_KEYS | {"interval_ms"})
            if section is not None:
                self.transfer_faults[command].append(TransferFault(section, key, action))
        # Both listings share one fault and its count.
        self.transfer_faults["MLSD"] = self.transfer_faults["LIST"]

        dropped = checked_section(config, "dropped_command", {"command", "occurrence"})
        self.dropped_command = None
        self.dropped_occurrence = None
        self.dropped_seen = 0
        if dropped is not None:
            if not dropped.get("command"):
                raise ConfigError("dropped_command needs a command")
            self.dropped_command = dropped["command"].upper()
            self.dropped_occurrence = checked_count(dropped.get("occurrence"), "dropped_command.occurrence", 1)

        garbage = checked_section(config, "garbage", {"command", "data", "repeat", "limit"})
        self.garbage = Garbage(garbage) if garbage is not None else None
        trickle = checked_section(config, "trickle", {"command", "data", "repeat", "interval_ms", "count"})
        self.trickle = Trickle(trickle) if trickle is not None else None
        self.pass_reply = config.get("pass_reply")
        self.canned_replies = {name.upper(): line for name, line in config.get("canned_replies", {}).items()}

    def stalled_port(self, host):
        # A listener of backlog 0 that holds one unaccepted connection of its
        # own: the system drops every further SYN, so connects hang.
        if self.full_listener is None:
            family = socket.AF_INET6 if ":" in host else socket.AF_INET
            listener = socket.socket(family, socket.SOCK_STREAM)
            listener.bind((host, 0))
            listener.listen(0)
            filler = socket.socket(family, socket.SOCK_STREAM)
            filler.connect(listener.getsockname()[:2])
            self.full_listener = (listener, filler)
        return self.full_listener[0].getsockname()[1]

    def next_connection_number(self):
        self.connections += 1
        return self.connections

    def count_login(self):
        self.logins += 1

    def logins_exhausted(self):
        return self.max_logins is not None and self.logins >= self.max_logins

    def drops(self, command):
        if command != self.dropped_command:
            return False
        self.dropped_seen += 1
        return self.dropped_occurrence in (None, self.dropped_seen)

    def garbage_for(self, command):
        if self.garbage is not None and self.garbage.command == command:
            return self.garbage
        return None

    def trickle_for(self, command):
        if self.trickle is not None and self.trickle.command == command:
            return self.trickle
        return None

    def claim_failed_retr(self):
        if self.failed_retrs_left == 0:
            return False
        self.failed_retrs_left -= 1
        return True

    def claim_store_room(self):
        """The code that refuses a STOR for want of room, or None while there is room."""
        if self.full_disk_code is None:
            return None
        if self.stores_before_full > 0:
            self.stores_before_full -= 1
            return None
        return self.full_disk_code

    def claim_failed_store(self):
        if self.failed_store_code is None or self.failed_stores_left == 0:
            return None
        if self.failed_stores_left is not None:
            self.failed_stores_left -= 1
        return self.failed_store_code

    def plan(self, command, path):
        for fault in self.transfer_faults.get(command, ()):
            if fault.claim(path):
                return fault
        return None


class CommandLog:
    def __init__(self, path):
        # Line buffering: a test reads a command's line as soon as its reply arrived.
        self.file = open(path, "a", encoding="utf-8", errors="replace", buffering=1)

    def write(self, number, command, line):
        if command == "PASS":
            line = line.split(" ")[0] + " ****"
        self.file.write("%d %s\n" % (number, line.replace("\r", "\\r").replace("\n", "\\n")))

    def close(self):
        self.file.close()


class FaultyDTPHandler(DTPHandler):
    """A data channel that carries out the fault planned for its transfer."""

    def __init__(self, sock, cmd_channel):
        self.plan = None
        self.stalled = False
        self.trickle_paused = False
        super().__init__(sock, cmd_channel)

    def take_plan(self):
        self.plan = self.cmd_channel.next_plan
        self.cmd_channel.next_plan = None

    def close(self):
        answer = self.cmd_channel.store_answer
        if answer is not None and self.receive and not self._closed and self._resp and self._resp[0].startswith("226"):
            self.cmd_channel.store_answer = None
            self._resp = ("%d Requested action aborted." % answer, logger.debug)
        super().close()

    def push(self, data):
        self.take_plan()
        super().push(data)

    def push_with_producer(self, producer):
        self.take_plan()
        super().push_with_producer(producer)

    def enable_receiving(self, type, cmd):
        self.take_plan()
        super().enable_receiving(type, cmd)

    def use_sendfile(self):
        # sendfile() bypasses send(), where the bytes of a faulty transfer are counted.
        return self.plan is None and super().use_sendfile()

    def remaining(self):
        return self.plan.after_bytes - self.get_transmitted_bytes()

    def send(self, data):
        if self.plan is None:
            return super().send(data)
        if self.plan.action == "trickle" and self.remaining() <= 0:
            return self.send_trickled(data)
        sent = super().send(data[:self.remaining()]) if self.remaining() > 0 else 0
        self.carry_out_when_due()
        return sent

    def send_trickled(self, data):
        if self.trickle_paused:
            return 0
        sent = super().send(data[:1])
        # No write events until the pause is over, so the loop does not spin.
        self.trickle_paused = True
        self.modify_ioloop_events(self.ioloop.READ)
        self.call_later(self.plan.interval, self.resume_trickle)
        return sent

    def resume_trickle(self):
        if not self._closed:
            self.trickle_paused = False
            self.modify_ioloop_events(self.ioloop.WRITE)

    def recv(self, buffer_size):
        if self.plan is not None and self.receive:
            buffer_size = min(buffer_size, self.remaining())
        return super().recv(buffer_size)

    def handle_read(self):
        if self.stalled:
            # Only watch for the client going away; what it sends is dropped.
            try:
                self.recv(self.ac_in_buffer_size)
            except RetryError:
                pass
            return
        if self.plan is None or self.remaining() > 0:
            super().handle_read()
        self.carry_out_when_due()

    handle_read_event = handle_read

    def readable(self):
        return self.stalled or super().readable()

    def writable(self):
        return not self.stalled and super().writable()

    def carry_out_when_due(self):
        if self.plan is None or self.plan.action == "trickle" or self.stalled or self._closed or self.remaining() > 0:
            return
        if self.plan.action == "stall":
            # Read events only: the loop neither spins nor sends, yet sees the client leave.
            self.stalled = True
            self.modify_ioloop_events(self.ioloop.READ)
        elif self.plan.action == "drop":
            self._resp = ()
            self.cmd_channel.close()
        else:
            self._resp = ("426 Connection closed; transfer aborted.", logger.debug)
            self.close()


class UtcFactsFilesystem(AbstractedFS):
    """Gives MLSD and MLST facts in UTC while LIST keeps local time."""

    def format_list(self, basedir, listing, ignore_err=True):
        channel = self.cmd_channel
        if not channel.scenario.dos_listing:
            yield from super().format_list(basedir, listing, ignore_err)
            return
        clock = time.gmtime if channel.use_gmt_times else time.localtime
        for basename in listing:
            try:
                # stat, not lstat: IIS shows a link as what it leads to.
                info = os.stat(os.path.join(basedir, basename))
            except OSError:
                continue
            stamp = time.strftime("%m-%d-%y  %I:%M%p", clock(info.st_mtime))
            size = "%-14s" % "<DIR>" if stat.S_ISDIR(info.st_mode) else "%14d" % info.st_size
            line = "%s %s %s\r\n" % (stamp, size, basename)
            yield line.encode("utf8", channel.unicode_errors)

    def format_mlsx(self, *args, **kwargs):
        channel = self.cmd_channel
        if channel.scenario.local_times:
            yield from super().format_mlsx(*args, **kwargs)
            return
        channel.use_gmt_times = True
        try:
            lines = super().format_mlsx(*args, **kwargs)
            # The generator picks its time function on its first step.
            first = next(lines, None)
        finally:
            channel.use_gmt_times = False
        if first is not None:
            yield first
            yield from lines


class HandedOverActiveDTP(ActiveDTP):
    """A PORT connector that forgets itself once it has handed its socket on.

    pyftpdlib closes the last connector again at the next PORT; by then its
    file descriptor may belong to another client's data connection, which
    that close takes off the loop, so the other transfer is never read.
    """

    def handle_connect(self):
        super().handle_connect()
        if self.cmd_channel._dtp_connector is self:
            self.cmd_channel._dtp_connector = None


class FaultyFTPHandler(FTPHandler):
    """The control connection: logs each command and injects the scenario's faults."""

    dtp_handler = FaultyDTPHandler
    active_dtp = HandedOverActiveDTP
    abstracted_fs = UtcFactsFilesystem
    use_gmt_times = False
    auth_failed_timeout = 0
    scenario = None
    command_log = None

    def __init__(self, conn, server, ioloop=None):
        if self.scenario.byte_names:
            # Listings and commands map undecodable bytes to surrogates and back.
            self.unicode_errors = "surrogateescape"
        self.number = self.scenario.next_connection_number()
        self.next_plan = None
        self.store_answer = None
        self.muted = False
        self.stale_connections = []
        super().__init__(conn, server, ioloop)
        hidden = self.scenario.hidden_facts
        self._available_facts = [fact for fact in self._available_facts if fact not in hidden]
        self._current_facts = [fact for fact in self._current_facts if fact not in hidden]

    def handle(self):
        garbage = self.scenario.garbage_for(None)
        trickle = self.scenario.trickle_for(None)
        if self.scenario.logins_exhausted():
            self.respond("421 Too many connections.")
            self.close_when_done()
        elif garbage is not None:
            self.send_garbage(garbage)
        elif trickle is not None:
            self.send_trickle(trickle)
        else:
            super().handle()

    def on_login(self, username):
        self.scenario.count_login()

    def ftp_USER(self, line):
        if not self.scenario.login_at_user or self.authenticated or not self.authorizer.has_user(line):
            return super().ftp_USER(line)
        self.username = line
        self.handle_auth_success(self.authorizer.get_home_dir(line), "", self.authorizer.get_msg_login(line))

    def send_garbage(self, garbage):
        self.muted = True
        self.push_with_producer(garbage.producer())

    def send_trickle(self, trickle):
        self.muted = True
        if trickle.data:
            self.push_bytes(trickle.data)
        self.trickle_piece(trickle, trickle.count)

    def trickle_piece(self, trickle, left):
        if self._closed:
            return
        if left == 0 or not trickle.repeat:
            self.close_when_done()
            return
        self.call_later(trickle.interval, self.trickle_next, trickle, left)

    def trickle_next(self, trickle, left):
        if not self._closed:
            self.push_bytes(trickle.repeat)
            self.trickle_piece(trickle, left - 1)

    def push(self, s):
        if not self.scenario.byte_names:
            return super().push(s)
        # Replies quote paths (PWD, CWD, errors), which may hold such bytes.
        return super(FTPHandler, self).push(s.encode("utf8", self.unicode_errors))

    def push_bytes(self, data):
        # push() takes text; a producer carries bytes as they are.
        self.push_with_producer(BoundedStream(data, b"", len(data)))

    def pre_process_command(self, line, cmd, arg):
        # A bare MLST describes the folder the session is in, whatever led there.
        self.mlst_named_a_path = bool(arg)
        if self.command_log is not None:
            self.command_log.write(self.number, cmd, line)
        if self.muted or self._closed:
            return
        if self.scenario.drops(cmd):
            self.close()
            return
        if cmd in self.scenario.silent_commands:
            return
        garbage = self.scenario.garbage_for(cmd)
        trickle = self.scenario.trickle_for(cmd)
        if garbage is not None:
            self.send_garbage(garbage)
        elif trickle is not None:
            self.send_trickle(trickle)
        elif cmd in self.scenario.canned_replies:
            self.respond(self.scenario.canned_replies[cmd])
        elif cmd == "PASS" and self.scenario.pass_reply is not None:
            reply = self.scenario.pass_reply.replace("{arg}", arg).replace("{ARG}", arg.upper())
            self.respond(reply)
        elif cmd in self.scenario.refused_commands:
            self.respond("%d Command not implemented." % self.scenario.refusal_code)
        elif self.scenario.without_mlst and cmd in ("MLSD", "MLST"):
            self.respond('500 Command "%s" not understood.' % cmd)
        elif self.scenario.stalled_data and cmd in ("EPSV", "PASV"):
            self.name_stalled_port(cmd)
        elif self.scenario.failing_eprt and cmd == "EPRT":
            self.connect_and_fail(arg)
        elif self.scenario.list_options_as_names and cmd == "LIST" and arg.lower() in LS_OPTIONS:
            # "./" keeps pyftpdlib from reading the name as an option.
            super().pre_process_command("LIST ./" + arg, cmd, "./" + arg)
        else:
            super().pre_process_command(line, cmd, arg)

    def name_stalled_port(self, cmd):
        host = self.socket.getsockname()[0]
        port = self.scenario.stalled_port(host)
        if cmd == "EPSV":
            self.respond("229 Entering extended passive mode (|||%d|)." % port)
        else:
            numbers = host.replace(".", ",")
            self.respond("227 Entering passive mode (%s,%d,%d)." % (numbers, port >> 8, port & 0xFF))

    def connect_and_fail(self, arg):
        # As servers that connect at EPRT do when something fails after the connect.
        fields = arg.split(arg[:1]) if arg else []
        try:
            self.stale_connections.append(socket.create_connection((fields[2], int(fields[3])), timeout=2))
        except (IndexError, ValueError, OSError):
            pass
        self.respond("425 Can't open data connection.")

    def ftp_FEAT(self, line):
        # pyftpdlib offers every command it knows; this server offers none it refuses.
        hidden = set(self.scenario.refused_commands)
        if self.scenario.without_mlst:
            hidden |= {"MLSD", "MLST"}
        saved = self.proto_cmds
        self.proto_cmds = {name: value for name, value in saved.items() if name not in hidden}
        try:
            return super().ftp_FEAT(line)
        finally:
            self.proto_cmds = saved

    def ftp_MLST(self, path):
        # path is the file system's path here, links not followed.
        if not (self.scenario.mlst_of_links and self.mlst_named_a_path and os.path.islink(path)):
            return super().ftp_MLST(path)
        info = os.lstat(path)
        line = self.fs.fs2ftp(path)
        facts = "type=OS.unix=slink:;unique=%xg%x;" % (info.st_dev, info.st_ino)
        self.push("250-Listing %s\r\n %s %s\r\n250 End MLST.\r\n" % (line, facts, line))
        return None

    def ftp_MDTM(self, path):
        if self.scenario.local_times:
            return super().ftp_MDTM(path)
        self.use_gmt_times = True
        try:
            return super().ftp_MDTM(path)
        finally:
            self.use_gmt_times = False

    def ftp_MFMT(self, path, timeval):
        # MFMT always reads its argument as UTC; its reply should say the same.
        self.use_gmt_times = True
        try:
            return super().ftp_MFMT(path, timeval)
        finally:
            self.use_gmt_times = False

    def process_command(self, cmd, *args, **kwargs):
        if cmd == "RETR" and self.scenario.claim_failed_retr():
            self.respond("550 File unavailable.")
            return
        if cmd == "STOR":
            full = self.scenario.claim_store_room()
            if full is not None:
                self.respond("%d Insufficient storage space." % full)
                return
            self.store_answer = self.scenario.claim_failed_store()
        if cmd in DATA_COMMANDS:
            self.next_plan = self.scenario.plan(cmd, args[0])
        super().process_command(cmd, *args, **kwargs)

    def ftp_CWD(self, path):
        virtual = self.fs.fs2ftp(path)
        if virtual not in self.scenario.canned_lists:
            return super().ftp_CWD(path)
        self.fs.cwd = virtual
        self.respond('250 "%s" is the current directory.' % virtual)
        return path
    def ftp_RETR(self, file):
        canned = self.scenario.canned_files.get(self.fs.fs2ftp(file))
        if canned is None:
            return super().ftp_RETR(file)
        self.push_dtp_data(canned, cmd="RETR")
        return file

    def ftp_LIST(self, path):
        canned = self.scenario.canned_lists.get(self.fs.fs2ftp(path))
        if canned is None:
            return super().ftp_LIST(path)
        self.push_dtp_data(canned, cmd="LIST")
        return path


class ParentWatch:
    """Ends the server when standard input reaches its end."""

    def __init__(self, ioloop):
        self._fileno = sys.stdin.fileno()
        ioloop.register(self._fileno, self, ioloop.READ)

    def readable(self):
        return True

    def writable(self):
        return False

    def handle_read_event(self):
        if not os.read(self._fileno, 4096):
            raise SystemExit(0)

    def handle_close(self):
        raise SystemExit(0)

    def handle_error(self):
        raise SystemExit(0)

    def close(self):
        pass


def checked_passive_ports(config):
    ports = config.get("passive_ports")
    if ports is None:
        return None
    if (not isinstance(ports, list) or len(ports) != 2
            or not all(isinstance(port, int) and not isinstance(port, bool) for port in ports)
            or not 1024 <= ports[0] <= ports[1] <= 65535):
        raise ConfigError("passive_ports must be [first, last] with 1024 <= first <= last <= 65535")
    return range(ports[0], ports[1] + 1)


def checked_pasv_address(config):
    text = config.get("pasv_address")
    if text is None:
        return None
    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        raise ConfigError("pasv_address %r is not an IP address" % text)
    if address.version != 4 or not address.is_loopback:
        raise ConfigError("pasv_address %s is not an IPv4 loopback address" % text)
    return text


def tls_handler(section):
    """The control handler class for FTP over TLS, with the same faults."""
    # Imported here: pyftpdlib offers TLS only where pyOpenSSL is installed.
    from pyftpdlib.handlers import SSLConnection, TLS_DTPHandler, TLS_FTPHandler

    class FaultyTlsDTPHandler(FaultyDTPHandler, TLS_DTPHandler):
        # The TLS layer's read events drive its handshake before any read.
        handle_read_event = SSLConnection.handle_read_event

    class FaultyTlsFTPHandler(FaultyFTPHandler, TLS_FTPHandler):
        dtp_handler = FaultyTlsDTPHandler
        tls_control_required = True
        tls_data_required = True
        certfile = section["certfile"]
        implicit = bool(section.get("implicit", False))
        stall_handshake = bool(section.get("stall_handshake", False))
        after_auth = base64.b64decode(section.get("after_auth", ""))

        def handle(self):
            if self.implicit and self.stall_handshake:
                self.muted = True
                return
            if self.implicit:
                self.secure_connection(self.ssl_context)
            super().handle()

        def ftp_AUTH(self, line):
            if self.after_auth:
                # One write: the clear bytes reach the client with the 234.
                self.push_bytes(("234 AUTH %s successful.\r\n" % line.upper()).encode() + self.after_auth)
                self.secure_connection(self.ssl_context)
                return None
            if not self.stall_handshake:
                return super().ftp_AUTH(line)
            self.respond("234 AUTH %s successful." % line.upper())
            self.muted = True
            return None

    return FaultyTlsFTPHandler


def build_server(config):
    scenario = Scenario(config)
    tls = checked_section(config, "tls", {"certfile", "implicit", "stall_handshake", "after_auth"})
    handler = FaultyFTPHandler
    if tls is not None:
        if not tls.get("certfile"):
            raise ConfigError("tls needs a certfile")
        handler = tls_handler(tls)
    authorizer = DummyAuthorizer()
    try:
        authorizer.add_user(config.get("user", "tester"), config.get("password", "secret"),
                            config["root"], perm=FULL_PERMISSIONS)
        if config.get("anonymous", False):
            authorizer.add_anonymous(config["root"])
    except KeyError:
        raise ConfigError("root is missing")
    except ValueError as error:
        raise ConfigError(str(error))
    handler.authorizer = authorizer
    handler.scenario = scenario
    handler.masquerade_address = checked_pasv_address(config)
    handler.passive_ports = checked_passive_ports(config)
    if config.get("command_log"):
        handler.command_log = CommandLog(config["command_log"])
    host = "::1" if config.get("ipv6", False) else "127.0.0.1"
    server = FTPServer((host, 0), handler)
    if config.get("connections_per_address") is not None:
        server.max_cons_per_ip = checked_count(config["connections_per_address"], "connections_per_address", 1)
    return server


def main(argv):
    if len(argv) != 2:
        print("usage: ftp_test_server.py CONFIG.json", file=sys.stderr)
        return 2
    logging.basicConfig(level=logging.WARNING, format="ftp_test_server: %(message)s")
    try:
        with open(argv[1], encoding="utf-8") as file:
            config = json.load(file)
        if not isinstance(config, dict):
            raise ConfigError("the configuration must be a JSON object")
        server = build_server(config)
    except (ConfigError, OSError, ValueError, TypeError, AttributeError, ImportError) as error:
        print("ftp_test_server: %s" % error, file=sys.stderr)
        return 2
    try:
        ParentWatch(server.ioloop)
    except PermissionError:
        # epoll refuses regular files and /dev/null, whose end would never be seen.
        print("ftp_test_server: standard input must be a pipe or a terminal", file=sys.stderr)
        return 2

    # SIGTERM keeps its default, an immediate end: a Python handler runs only
    # between bytecodes, so a signal landing just before epoll_wait would wait there.
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    print("READY %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)
    if server.handler.command_log is not None:
        server.handler.command_log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
