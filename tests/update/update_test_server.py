#!/usr/bin/python3
"""A local update server for the tests: update_test_server.py ROOT

Answers POSTs with ROOT/answer.json ({"status", "body", "delay_ms", "stall",
"endless"}; "{base}" in the body becomes this server's address; endless: the
body, then bytes without end (256 MiB at most), with no Content-Length), serves ROOT/files/NAME
at /files/NAME (?mode=nolength: no Content-Length; ?mode=short: the full
length announced, half the bytes sent), and at /endless?length=N bytes
without end, N announced when given. It appends every request to
ROOT/requests.jsonl with the number of requests under way when it came, and
for each endless answer the bytes it got out before the client left to
ROOT/sent.jsonl.
Prints "READY <port>" and serves on 127.0.0.1 until its input ends.
"""

import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STALL_LIMIT_S = 60
ENDLESS_CHUNK = 64 * 1024
# An endless answer ends here if the client never leaves: far beyond any
# bound of the client, and still within what a test machine can hold.
ENDLESS_LIMIT = 256 * 1024 * 1024

root = sys.argv[1]
stopping = threading.Event()
lock = threading.Lock()
active = 0


def log_request(entry, name="requests.jsonl"):
    with lock:
        with open(os.path.join(root, name), "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):
        pass

    def handle_one(self, body):
        global active
        with lock:
            active += 1
            under_way = active
        try:
            log_request({
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "active": under_way,
            })
            if self.command == "POST":
                self.answer_check()
            else:
                self.serve_file()
        finally:
            with lock:
                active -= 1

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.handle_one(self.rfile.read(length))

    def do_GET(self):
        self.handle_one(b"")

    def answer_check(self):
        with open(os.path.join(root, "answer.json"), encoding="utf-8") as f:
            answer = json.load(f)
        if answer.get("stall"):
            stopping.wait(STALL_LIMIT_S)
            return
        time.sleep(answer.get("delay_ms", 0) / 1000.0)
        base = "http://127.0.0.1:%d" % self.server.server_address[1]
        body = answer.get("body", "").replace("{base}", base).encode("utf-8")
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", "text/xml")
        if answer.get("endless"):
            self.end_headers()
            self.send_endless(body)
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_endless(self, start):
        sent = 0
        chunk = start + b"x" * ENDLESS_CHUNK
        try:
            while sent < ENDLESS_LIMIT and not stopping.is_set():
                self.wfile.write(chunk)
                sent += len(chunk)
                chunk = b"x" * ENDLESS_CHUNK
        except OSError:
            pass
        log_request({"path": self.path, "sent": sent}, "sent.jsonl")
        self.close_connection = True

    def serve_file(self):
        url = urllib.parse.urlsplit(self.path)
        mode = urllib.parse.parse_qs(url.query).get("mode", [""])[0]
        if url.path == "/endless":
            length = urllib.parse.parse_qs(url.query).get("length", [""])[0]
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if length:
                self.send_header("Content-Length", length)
            self.end_headers()
            self.send_endless(b"")
            return
        name = os.path.basename(url.path)
        path = os.path.join(root, "files", name)
        if not url.path.startswith("/files/") or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode != "nolength":
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2] if mode == "short" else data)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    stopping.set()
    server.shutdown()


if __name__ == "__main__":
    main()
