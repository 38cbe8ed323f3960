#!/usr/bin/env python3
"""A loopback HTTPS peer for the vocabulary calls' tests.

Usage: https_peer.py PORT CERT KEY RECORD_FILE
Listens on 127.0.0.1:PORT with the certificate, prints "ready" on the first
line of standard output, and records every request as one JSON line in
RECORD_FILE: {"path", "headers": [[name, value], ...] in the order sent,
"body_hex"}; every accepted connection adds a line to "connections.log" beside
it. What it answers depends on the path:
  /script... what "answer.json" beside RECORD_FILE says: {"status", "body"
           (the text sent), "hold"}; with hold true it waits (at most 60 s)
           for a file "release" there before it answers
  /html    503 with an HTML page
  /silent  nothing, ever (the client's time-out ends it)
  /reset   part of a status line, then a reset connection
  /cut     a whole head promising 100 bytes, 5 of them, then a reset
  others   200 with {"ok": true, "path": PATH}
"""
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, cert, key, record_path = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
folder = os.path.dirname(record_path)
lock = threading.Lock()


def reset(connection):
    # Linger 0: close sends a reset, not an orderly end.
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with lock:
            with open(record_path, "a", encoding="utf-8") as f:
                f.write(json.dumps({"path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                                    "body_hex": body.hex()}) + "\n")
        if self.path.startswith("/script"):
            self.scripted()
        elif self.path == "/silent":
            time.sleep(3600)
        elif self.path == "/reset":
            self.wfile.write(b"HTTP/1.1 200 O")
            self.wfile.flush()
            reset(self.connection)
            self.close_connection = True
        elif self.path == "/cut":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"ok\"")
            self.wfile.flush()
            time.sleep(0.2)
            reset(self.connection)
            self.close_connection = True
        elif self.path == "/html":
            self.answer(503, "text/html", b"<html><body>Service Unavailable</body></html>")
        else:
            self.answer(200, "application/json", json.dumps({"ok": True, "path": self.path}).encode())

    def scripted(self):
        with open(os.path.join(folder, "answer.json"), encoding="utf-8") as f:
            script = json.load(f)
        if script.get("hold"):
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(folder, "release")) and time.monotonic() < deadline:
                time.sleep(0.01)
        self.answer(script["status"], "application/json", script["body"].encode())

    def answer(self, status, content_type, payload):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        # The handshake runs in the request's thread, so one stalled client holds up no other.
        connection, address = self.socket.accept()
        with lock:
            with open(os.path.join(folder, "connections.log"), "a", encoding="utf-8") as f:
                f.write("accepted\n")
        return context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = Server(("127.0.0.1", port), Handler)
print("ready", flush=True)
server.serve_forever()
