#!/usr/bin/python3
"""The installer-service test server: HTTPS on 127.0.0.1, serving the paths the installer
reports to, recording every request as one JSON line, with fault modes for tests.

Paths: POST /v1/logAnalytics, /v1/logUserActivity, /v1/isInEmbargoedCountry, /v1/token;
PUT /v1/reportError; the product-analytics page GET /static/ipm/product-analytics/index.html and
the events it posts, POST /static/ipm/product-analytics/events. Anything else is 404 (and
recorded).

Standard library only (http.server, ssl); the certificates are made with the openssl command.
"""

import argparse
import base64
import hashlib
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

FAULTS = ("none", "down", "slow", "garbage", "non-utf8", "empty", "token-nokey", "token-empty",
          "endless")
ANALYTICS_PAGE = "/static/ipm/product-analytics/index.html"
ANALYTICS_EVENTS = "/static/ipm/product-analytics/events"
ANALYTICS_MODES = ("normal", "no-trackevent", "no-ack", "hang")
ANALYTICS_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "product-analytics",
                                "index.html")


def make_ca(folder):
    """Creates (once) a test CA and a server certificate for 127.0.0.1 and localhost in folder.
    Returns (cert, key) of the server; the CA certificate is folder/ca.pem."""
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    if os.path.exists(pem) and os.path.exists(key) and os.path.exists(ca_pem):
        return pem, key

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "30",
        "-subj", "/CN=launchweave test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-new", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w", encoding="ascii") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-out", pem, "-days", "30", "-extfile", ext)
    return pem, key


class Recorder:
    """Appends one JSON object per request to a file (or nowhere)."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def record(self, entry):
        if not self.path:
            return
        line = json.dumps(entry, ensure_ascii=True) + "\n"
        with self.lock, open(self.path, "a", encoding="ascii") as f:
            f.write(line)
            f.flush()


def tokenized(url, secret):
    token = hashlib.sha256((secret + url).encode("utf-8", "surrogateescape")).hexdigest()[:32]
    return url + ("&" if "?" in url else "?") + "token=" + token


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ServiceTestServer/1.0"

    def log_message(self, fmt, *args):  # quiet unless asked
        if self.server.options.verbose:
            sys.stderr.write("service-test-server: " + (fmt % args) + "\n")

    def do_POST(self):
        self.handle_request()

    def do_PUT(self):
        self.handle_request()

    def do_GET(self):
        self.handle_request()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def handle_request(self):
        options = self.server.options
        body = self.read_body()
        split = urlsplit(self.path)
        try:
            text = body.decode("utf-8")
        except UnicodeDecodeError:
            text = None
        self.server.recorder.record({
            "time": time.time(),
            "method": self.command,
            "path": split.path,
            "query": split.query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": text,
            "body_base64": base64.b64encode(body).decode("ascii"),
        })
        fault = options.fault
        if split.path == ANALYTICS_PAGE and self.command == "GET":
            self.send_analytics_page()
            return
        if fault == "slow":
            self.hold_answer()
        if fault == "endless":
            self.send_endless_answer(split.path)
            return
        if fault == "garbage":
            self.wfile.write(b"\x00\x17garbage, not HTTP \xff\xfe\r\n\r\n")
            self.close_connection = True
            return
        status, answer = self.answer(split.path, body, fault)
        self.send_response(status)
        self.send_header("Content-Type", "application/xml" if status == 200 else "text/plain")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def send_endless_answer(self, path):
        """Endless mode: a well-formed start, then more of it until the client hangs up."""
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Connection", "close")
        self.end_headers()
        start = (b'{"tokenizedUrl":"https://127.0.0.1/planted"' if path == "/v1/token"
                 else b"<RegionRestrictionsResult><country>US</country>")
        filler = b"<more/>" * 4096
        try:
            self.wfile.write(start)
            while True:
                self.wfile.write(filler)
        except (ConnectionError, ssl.SSLError, TimeoutError, OSError):
            pass
        self.close_connection = True

    def send_analytics_page(self):
        """The product-analytics page in the mode of --analytics-page; "hang" answers only after
        --delay seconds, like a page that never completes loading."""
        mode = self.server.options.analytics_page
        if mode == "hang":
            time.sleep(self.server.options.delay)
        with open(ANALYTICS_SOURCE, encoding="utf-8") as f:
            page = f.read().replace("{{MODE}}", mode).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def hold_answer(self):
        """Slow mode: waits --delay seconds, or with --release FILE until that file exists (at
        most --delay seconds); then records an "answered" event before answering, so a test can
        tell whether its client was still waiting."""
        options = self.server.options
        deadline = time.monotonic() + options.delay
        while time.monotonic() < deadline:
            if options.release and os.path.exists(options.release):
                break
            time.sleep(0.05)
        if options.release:
            self.server.recorder.record({"event": "answered", "path": urlsplit(self.path).path})

    def answer(self, path, body, fault):
        options = self.server.options
        known = {"/v1/logAnalytics": "POST", "/v1/logUserActivity": "POST",
                 "/v1/isInEmbargoedCountry": "POST", "/v1/token": "POST",
                 "/v1/reportError": "PUT", ANALYTICS_EVENTS: "POST"}
        if path not in known:
            return 404, b"not found\n"
        if known[path] != self.command:
            return 405, b"method not allowed\n"
        if fault == "empty":
            return 200, b""
        if path == "/v1/isInEmbargoedCountry":
            if fault == "non-utf8":
                return 200, b"<country>\xe9\xff</country><isEmbargo>tr\xfeue</isEmbargo>"
            country = options.country
            embargo = "true" if country in options.embargoed else "false"
            return 200, ("<RegionRestrictionsResult><country>%s</country><isEmbargo>%s"
                         "</isEmbargo></RegionRestrictionsResult>" % (country, embargo)).encode()
        if path == "/v1/token":
            if fault == "non-utf8":
                return 200, b'{"tokenizedUrl":"https://127.0.0.1/\xff\xfe"}'
            if fault == "token-nokey":
                return 200, b'{"error":"unknown product"}'
            if fault == "token-empty":
                return 200, b'{"tokenizedUrl":""}'
            if options.token_answer is not None:
                return 200, options.token_answer.encode("utf-8")
            url = body.decode("utf-8", "surrogateescape")
            return 200, json.dumps({"tokenizedUrl": tokenized(url, options.secret)},
                                  separators=(",", ":")).encode(
                "utf-8", "surrogateescape")
        return 200, b"<result>ok</result>"

    def handle_one_request(self):
        # Send-only clients hang up once their request is out; that is not an error here.
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, TimeoutError):
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, options, context):
        self.options = options
        self.recorder = Recorder(options.record)
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        sock.settimeout(30)
        if self.options.fault == "down":
            # Accepts and hangs up at once, like a service whose back end is gone.
            sock.close()
            raise ConnectionAbortedError("down")
        try:
            return self.context.wrap_socket(sock, server_side=True), addr
        except (ssl.SSLError, OSError):
            sock.close()
            raise ConnectionAbortedError("handshake failed")

    def handle_error(self, request, client_address):
        if self.options.verbose:
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to bind (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0,
                        help="port; 0 picks a free one. The port is printed on the first line")
    parser.add_argument("--record", help="append every request to FILE as a JSON line")
    parser.add_argument("--cert", help="server certificate (PEM)")
    parser.add_argument("--key", help="server private key (PEM)")
    parser.add_argument("--make-ca", metavar="DIR",
                        help="make (or reuse) a test CA and server certificate in DIR; "
                             "clients trust DIR/ca.pem")
    parser.add_argument("--country", default="US",
                        help="country the region check attributes to clients (default US)")
    parser.add_argument("--embargoed", default="",
                        help="comma-separated embargoed countries, e.g. CU,KP")
    parser.add_argument("--fault", choices=FAULTS, default="none", help="fault mode")
    parser.add_argument("--delay", type=float, default=10.0,
                        help="seconds the slow mode waits before answering (default 10)")
    parser.add_argument("--release", metavar="FILE",
                        help="slow mode: answer as soon as FILE exists (at most --delay seconds)")
    parser.add_argument("--token-answer", help="fixed raw answer of /v1/token")
    parser.add_argument("--secret", default="launchweave", help="secret of the download tokens")
    parser.add_argument("--analytics-page", choices=ANALYTICS_MODES, default="normal",
                        help="the product-analytics page: normal, no-trackevent, no-ack, or "
                             "hang (answers after --delay seconds)")
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args()
    options.embargoed = {c.strip().upper() for c in options.embargoed.split(",") if c.strip()}

    if options.make_ca:
        cert, key = make_ca(options.make_ca)
    elif options.cert and options.key:
        cert, key = options.cert, options.key
    else:
        parser.error("give --cert and --key, or --make-ca DIR")

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server((options.host, options.port), options, context)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
