#!/usr/bin/env python3
"""A stand-in report intake service and object storage over HTTPS on 127.0.0.1.

Usage: intake_peer.py RECORD_FILE CERT_FILE KEY_FILE SCRIPT_FILE
Binds port 0 and prints the port on the first line of standard output.
SCRIPT_FILE holds a JSON list of replies, one per request in order:
{"status": 200, "headers": {name: value} or [[name, value], ...], "body": "text", "body_bytes": n}
("{port}" in a body becomes the port; body_bytes sends that many "x"
instead of a body). Once the script runs out every request gets 200 "{}".
Each request goes to RECORD_FILE as one JSON line: method, path, the headers
in order, the body's length and SHA-256, and for multipart/form-data the
fields and the file as Python's email parser reads them back.
"""
import hashlib
import json
import ssl
import sys
import threading
from email import policy
from email.parser import BytesParser
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

record_path, cert_path, key_path, script_path = sys.argv[1:5]
with open(script_path, encoding="utf-8") as f:
    script = json.load(f)
lock = threading.Lock()
port = 0


def parse_form(content_type, body):
    msg = BytesParser(policy=policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    fields, files = [], []
    for part in msg.iter_parts():
        name = part.get_param("name", header="content-disposition")
        payload = part.get_payload(decode=True) or b""
        filename = part.get_filename()
        if filename is None:
            fields.append([name, payload.decode("utf-8", "replace")])
        else:
            files.append({"name": name, "filename": filename, "content_type": part.get_content_type(),
                          "size": len(payload), "sha256": hashlib.sha256(payload).hexdigest()})
    return {"fields": fields, "files": files, "boundary": msg.get_boundary()}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = b""
        try:
            while len(body) < length:
                chunk = self.rfile.read(length - len(body))
                if not chunk:
                    break
                body += chunk
        except Exception:  # noqa: BLE001 - the client gave up mid-body
            pass
        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body_len": len(body), "complete": len(body) == length,
                 "body_sha256": hashlib.sha256(body).hexdigest()}
        content_type = self.headers.get("Content-Type", "")
        if content_type.startswith("multipart/form-data") and len(body) == length:
            try:
                entry["form"] = parse_form(content_type, body)
            except Exception as err:  # noqa: BLE001 - recorded for the test
                entry["form_error"] = str(err)
        elif content_type == "application/json":
            entry["body"] = body.decode("utf-8", "replace")
        with lock:
            with open(record_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
            step = script.pop(0) if script else {"status": 200, "body": "{}"}
        if len(body) != length:
            self.close_connection = True
            return
        if "body_bytes" in step:
            out = b"x" * step["body_bytes"]
        else:
            out = step.get("body", "").replace("{port}", str(port)).encode("utf-8")
        self.send_response(step["status"])
        headers = step.get("headers", [])
        for name, value in headers.items() if isinstance(headers, dict) else headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)


def main():
    global port
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_path, key_path)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    print(port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
