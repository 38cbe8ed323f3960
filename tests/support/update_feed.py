#!/usr/bin/env python3
"""A stand-in update manifest server over https on 127.0.0.1.

Usage: update_feed.py CERT KEY MANIFEST PORT
Serves GET /brindor/latest.json with the bytes of the file MANIFEST, read
anew for every request (the test rewrites it between checks); any other path
is 404, except GET /files/<name>, which serves the file <name> of the folder
"files" beside MANIFEST. PORT 0 lets the kernel choose. Prints the port on the first line of
standard output once it listens, and appends one line per request to
MANIFEST + ".log".
"""
import os
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

cert, key, manifest, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(manifest + ".log", "a") as log:
            log.write(self.path + "\n")
        files = os.path.join(os.path.dirname(manifest), "files")
        name = self.path[len("/files/"):] if self.path.startswith("/files/") else ""
        if name and "/" not in name and os.path.isfile(os.path.join(files, name)):
            with open(os.path.join(files, name), "rb") as f:
                body, status = f.read(), 200
        elif self.path != "/brindor/latest.json":
            body, status = b"not found", 404
        else:
            with open(manifest, "rb") as f:
                body, status = f.read(), 200
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
