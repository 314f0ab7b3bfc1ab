#!/usr/bin/env python3
"""Python's own http.server over TLS: a release site that knows no byte ranges.

    plain_https_server.py SITE_DIR --port PORT --cert PEM --key KEY --token TEXT
                          [--log FILE] [--rate BYTES_PER_SECOND]

Serves the files below SITE_DIR on 127.0.0.1:PORT with http.server's
SimpleHTTPRequestHandler as it is: HTTP/1.0, one answer per connection, every GET
answered 200 with the whole file whatever its Range header asks. "/.site-check"
answers TOKEN, so that a caller knows it reached this server and not another one that
held the port. --rate sends each body at that pace (so that a download lasts long
enough to be interrupted); --log gets a line per answer, as scripts/servers.sh's apache
writes them: "REQUEST LINE|STATUS|RANGE|-|-|MS", RANGE being the request's Range header
or "-" and MS the time it came in milliseconds since the epoch (this server sends no
Content-Encoding and no Content-Range).
"""

import argparse
import functools
import http.server
import ssl
import sys
import threading
import time

BLOCK = 65536


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # http.server's own default, said here because it is the point
    timeout = 60  # a client that went away without a word must not hold a thread forever

    def setup(self):
        # The TLS handshake on the connection's own thread, so that a slow or killed
        # client does not hold up the accepting one.
        self.request.settimeout(self.timeout)
        self.request.do_handshake()
        super().setup()

    def do_GET(self):
        if self.path == "/.site-check":
            body = self.server.token.encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def copyfile(self, source, outputfile):
        rate = self.server.rate
        if not rate:
            super().copyfile(source, outputfile)
            return
        start, sent = time.monotonic(), 0
        while block := source.read(BLOCK):
            outputfile.write(block)
            sent += len(block)
            ahead = sent / rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)

    def log_request(self, code="-", size="-"):
        # Told as the answer starts, right after the request came.
        self.server.note(f"{self.requestline}|{getattr(code, 'value', code)}|{self.headers.get('Range', '-')}|-|-|"
                         f"{time.time_ns() // 1_000_000}")

    def log_message(self, format, *args):  # errors only; requests go to --log
        pass


class Server(http.server.ThreadingHTTPServer):
    def __init__(self, address, handler, token, log, rate):
        super().__init__(address, handler)
        self.token, self.log, self.rate = token, log, rate
        self.lock = threading.Lock()

    def note(self, line):
        if self.log:
            with self.lock:
                self.log.write(line + "\n")
                self.log.flush()

    def handle_error(self, request, client_address):
        # A client that closes or is killed mid-answer is what the tests do on purpose.
        if not isinstance(sys.exc_info()[1], (OSError, ssl.SSLError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("site")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--log")
    parser.add_argument("--rate", type=int, default=0)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    log = open(args.log, "a", encoding="utf-8") if args.log else None
    server = Server(("127.0.0.1", args.port), functools.partial(Handler, directory=args.site), args.token, log,
                    args.rate)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
