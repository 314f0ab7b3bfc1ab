#!/usr/bin/env python3
"""A release site over HTTPS on 127.0.0.1 that misbehaves on request, for scripts/soak.

    soak_server.py SITE_DIR --cert PEM --key KEY --control FILE --port-file FILE
                   [--log FILE] [--token TEXT]

Serves the files below SITE_DIR (GET and HEAD, "Range: bytes=a-b", "a-" and "-n") with
the given certificate, on a free port that it writes to --port-file once it listens.
"/.soak-check" answers TOKEN, so that a caller knows it reached this server and not
another one that held the port before.

The faults come from the control file, read again on every request, so that the soak can
change them between runs without restarting the server. It is JSON:

    {"id": "run-2", "rules": [{"fault": "reset", "on": "object", "nth": 3, "times": 1,
                               "at": 0.4}, ...]}

Requests are counted per kind ("manifest", "sig", "object", "range": an object request
with a Range header, "any") from 1, afresh whenever "id" changes. A rule applies to the
requests of its kind numbered nth to nth + times - 1; with "same": true, to request nth
and then to the next times - 1 requests for the same path (so that one object fails
attempt after attempt while others pass). The first rule that applies wins.
    reset    sends the headers and the fraction "at" of the body, then resets the connection
    stall    sends the fraction "at" of the body ("at" < 0: not even the headers), then
             sends nothing until the client gives up or "max" seconds (default 150) passed
    corrupt  serves the body with a few bytes changed (an empty body gets one byte)
    status   answers "status" (default 503) with a short body
    norange  answers a range request with 200 and the whole body
Every request and every fault applied is a line of the log.
"""

import argparse
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse

CHUNK = 65536


class Abort(Exception):
    """The handler dropped its connection on purpose: nothing more is said on it."""


class Faults:
    """The control file's rules and the per-kind request counters of its current id."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.id = None
        self.counts = {}
        self.aimed = {}

    def pick(self, kinds, path):
        try:
            with open(self.path, encoding="utf-8") as f:
                control = json.load(f)
        except (OSError, ValueError):
            control = {"id": None, "rules": []}
        with self.lock:
            if control.get("id") != self.id:
                self.id = control.get("id")
                self.counts = {}
                self.aimed = {}  # rule's index -> [the path it hit first, how often it hit]
            numbers = {}
            for kind in kinds:
                self.counts[kind] = self.counts.get(kind, 0) + 1
                numbers[kind] = self.counts[kind]
            for i, rule in enumerate(control.get("rules", [])):
                n = numbers.get(rule.get("on"))
                if n is None:
                    continue
                first, times = rule.get("nth", 1), rule.get("times", 1)
                if not rule.get("same"):
                    if first <= n < first + times:
                        return rule, numbers
                    continue
                aimed = self.aimed.get(i)
                if aimed is None and n == first:
                    self.aimed[i] = [path, 1]
                    return rule, numbers
                if aimed is not None and aimed[0] == path and aimed[1] < times:
                    aimed[1] += 1
                    return rule, numbers
        return None, numbers


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "soak"
    sys_version = ""

    def log_message(self, format, *args):  # the server's own log has one line per request
        pass

    def note(self, text):
        self.server.note(f"{self.client_address[1]} {self.command} {self.path} {text}")

    def handle(self):
        try:
            super().handle()
        except (Abort, OSError, ssl.SSLError):
            self.close_connection = True

    def finish(self):
        try:
            super().finish()
        except (OSError, ssl.SSLError):
            pass

    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        self.serve(head=False)

    def serve(self, head):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if path == "/.soak-check":
            return self.answer(200, self.server.token.encode(), head)
        kinds = ["any"]
        if path == "/releases/manifest.json":
            kinds.append("manifest")
        elif path == "/releases/manifest.json.sig":
            kinds.append("sig")
        elif path.startswith("/releases/objects/"):
            kinds.append("object")
            if self.headers.get("Range"):
                kinds.append("range")
        rule, numbers = self.server.faults.pick(kinds, path)
        counted = " ".join(f"{k}#{numbers[k]}" for k in kinds)

        parts = [p for p in path.split("/") if p]
        if any(p in (".", "..") for p in parts):
            self.note(f"{counted} -> 404 (outside the site)")
            return self.answer(404, b"not found\n", head)
        file = os.path.join(self.server.site, *parts)
        try:
            with open(file, "rb") as f:
                body = f.read()
        except OSError:
            self.note(f"{counted} -> 404")
            return self.answer(404, b"not found\n", head)

        fault = rule["fault"] if rule else None
        status, start, end = 200, 0, len(body)
        wanted = self.headers.get("Range")
        if wanted and fault != "norange":
            span = parse_range(wanted, len(body))
            if span == "unsatisfiable":
                self.note(f"{counted} range {wanted} -> 416")
                return self.answer(416, b"", head, {"Content-Range": f"bytes */{len(body)}"})
            if span:
                status, (start, end) = 206, span
        piece = body[start:end]
        headers = {"Content-Type": "application/octet-stream"}
        if status == 206:
            headers["Content-Range"] = f"bytes {start}-{end - 1}/{len(body)}"
        told = f"{counted}{' range ' + wanted if wanted else ''}"

        if fault == "status":
            code = int(rule.get("status", 503))
            self.note(f"{told} -> FAULT status {code}")
            return self.answer(code, b"soak: a fault on purpose\n", head)
        if fault == "corrupt":
            piece = corrupt(piece)
            self.note(f"{told} -> {status} FAULT corrupt ({len(piece)} bytes)")
            return self.answer(status, piece, head, headers)
        if fault in ("reset", "stall"):
            at = float(rule.get("at", 0.5))
            if fault == "stall" and at < 0:
                self.note(f"{told} -> FAULT stall before the headers")
                self.stall(float(rule.get("max", 150)))
            sent = min(len(piece), int(len(piece) * at))
            self.send_head(status, len(piece), headers)
            self.wfile.write(piece[:sent])
            if fault == "reset":
                self.note(f"{told} -> {status} FAULT reset after {sent} of {len(piece)} bytes")
                self.reset()
            self.note(f"{told} -> {status} FAULT stall after {sent} of {len(piece)} bytes")
            self.stall(float(rule.get("max", 150)))
        if fault == "norange" and wanted:
            self.note(f"{told} -> 200 FAULT norange (whole body, {len(piece)} bytes)")
        else:
            self.note(f"{told} -> {status} ({len(piece)} bytes)")
        self.answer(status, piece, head, headers)

    def send_head(self, status, length, headers):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def answer(self, status, body, head, headers=None):
        self.send_head(status, len(body), headers or {})
        if head:
            return
        for i in range(0, len(body), CHUNK):
            self.wfile.write(body[i:i + CHUNK])

    def reset(self):
        # Linger 0 makes close() send a TCP reset instead of TLS's close_notify and a FIN:
        # the client sees the connection break mid-body, as when a proxy drops it.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        raise Abort()

    def stall(self, limit):
        # Nothing more is sent until the client closes its side (its time-out) or the
        # limit passes; then the connection is reset.
        deadline = time.monotonic() + limit
        sock = self.connection
        while time.monotonic() < deadline and not self.server.stopping.is_set():
            readable, _, _ = select.select([sock], [], [], 0.5)
            if not readable:
                continue
            try:
                if not sock.recv(4096):
                    break
            except ssl.SSLWantReadError:
                continue
            except (OSError, ssl.SSLError):
                break
        self.note("stall ended")
        self.reset()


def parse_range(text, size):
    """(start, end) for one "bytes=" range, "unsatisfiable", or None to serve it all."""
    if not text.startswith("bytes=") or "," in text:
        return None
    first, dash, last = text[6:].strip().partition("-")
    if not dash:
        return None
    try:
        if first == "":
            n = int(last)
            return (max(0, size - n), size) if n > 0 else "unsatisfiable"
        start = int(first)
        end = int(last) + 1 if last else size
    except ValueError:
        return None
    if start >= size or end <= start:
        return "unsatisfiable"
    return start, min(end, size)


def corrupt(piece):
    if not piece:
        return b"x"
    changed = bytearray(piece)
    for i in {0, len(piece) // 2, len(piece) - 1}:
        changed[i] ^= 0x5A
    return bytes(changed)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, site, context, faults, log, token):
        super().__init__(("127.0.0.1", 0), Handler)
        self.site = site
        self.context = context
        self.faults = faults
        self.token = token
        self.log = log
        self.log_lock = threading.Lock()
        self.stopping = threading.Event()

    def note(self, text):
        if not self.log:
            return
        line = f"{time.time():.3f} {text}\n"
        with self.log_lock, open(self.log, "a", encoding="utf-8") as f:
            f.write(line)

    def finish_request(self, request, client_address):
        # The TLS handshake happens on the connection's own thread, so a slow client
        # never holds up the accept loop.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            tls.close()

    def handle_error(self, request, client_address):
        self.note(f"{client_address[1]} error: {sys.exc_info()[1]!r}")


def main():
    parser = argparse.ArgumentParser(description="A faulty HTTPS release site for scripts/soak.")
    parser.add_argument("site")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log")
    parser.add_argument("--token", default="soak")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(os.path.abspath(args.site), context, Faults(args.control), args.log, args.token)
    port = server.server_address[1]
    # Written whole, then renamed: a reader never sees half a number.
    with open(args.port_file + ".tmp", "w", encoding="ascii") as f:
        f.write(f"{port}\n")
    os.replace(args.port_file + ".tmp", args.port_file)
    server.note(f"listening on 127.0.0.1:{port}")
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping.set()


if __name__ == "__main__":
    main()
