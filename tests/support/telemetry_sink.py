#!/usr/bin/env python3
"""A stand-in statistics service on 127.0.0.1.

Usage: telemetry_sink.py RECORD_FILE [STATUS ...]
Binds port 0 and prints the port on the first line of standard output. Each
POST gets the next scripted status (200 once they run out); 199 is sent as a
bare informational reply followed by a closed connection; "H" before a status
holds that reply for 1.5 s. Just before each reply goes out a line is appended
to RECORD_FILE.replied. Every body goes to
RECORD_FILE as one JSON line: {"status", "body", "json_ok", "sorted",
"timestamps_ok"}, checked with the standard library's json and datetime.
"""
import datetime
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

record_path = sys.argv[1]
statuses = sys.argv[2:]
lock = threading.Lock()


def keys_sorted(pairs):
    keys = [k for k, _ in pairs]
    if keys != sorted(keys, key=lambda k: k.encode("utf-8")):
        raise ValueError("keys out of order: %r" % keys)
    return dict(pairs)


def check(body):
    result = {"json_ok": False, "sorted": False, "timestamps_ok": False}
    try:
        json.loads(body)
        result["json_ok"] = True
        doc = json.loads(body, object_pairs_hook=keys_sorted)
        result["sorted"] = True
        for event in doc.get("batch", []):
            datetime.datetime.fromisoformat(event["timestamp"])
        result["timestamps_ok"] = True
    except Exception as err:  # noqa: BLE001 - recorded for the test
        result["error"] = str(err)
    return result


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        with lock:
            scripted = statuses.pop(0) if statuses else "200"
            hold = scripted.startswith("H")
            status = int(scripted.lstrip("H"))
            entry = {"status": status, "body": body, "content_type": self.headers.get("Content-Type", "")}
            entry.update(check(body))
            with open(record_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
        if hold:
            time.sleep(1.5)
        with open(record_path + ".replied", "a", encoding="utf-8") as f:
            f.write("%d\n" % status)
        if status < 200:
            self.wfile.write(b"HTTP/1.1 %d Informational\r\n\r\n" % status)
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
