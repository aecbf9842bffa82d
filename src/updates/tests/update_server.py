#!/usr/bin/env python3
"""A versions endpoint for the update checker's tests, on loopback.

    update_server.py --dir DIR --key KEY [--tls]

Prints "PORT <n>" once it listens on 127.0.0.1. Every request is appended to DIR/requests.jsonl
(method, path, headers in order, body length). GET /api/versions with the header X-API-KEY equal
to KEY is answered from DIR/answer.json, read at each request:
{"status": 200, "body": "<text>", "delay": <seconds before answering>, "drip": <seconds between the
body's bytes, 0 for all at once>}; a wrong or missing key gets
401. With --tls the server speaks HTTPS with a self-signed certificate made at start by openssl,
which a verifying client refuses. The server ends on SIGTERM.
"""

import argparse
import http.server
import json
import os
import signal
import ssl
import subprocess
import sys
import threading
import time

LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def record(self):
        length = int(self.headers.get("Content-Length") or 0)
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body_length": length,
        }
        with LOCK, open(os.path.join(self.server.dir, "requests.jsonl"), "a") as log:
            log.write(json.dumps(entry) + "\n")

    def send(self, status, body, drip=0):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not drip:
            self.wfile.write(data)
            return
        for byte in data:
            self.wfile.write(bytes([byte]))
            self.wfile.flush()
            time.sleep(drip)

    def do_GET(self):
        self.record()
        if self.path != "/api/versions":
            self.send(404, '{"error":"not found"}')
            return
        if self.headers.get("X-API-KEY") != self.server.key:
            self.send(401, '{"error":"unauthorized"}')
            return
        with open(os.path.join(self.server.dir, "answer.json")) as file:
            answer = json.load(file)
        time.sleep(answer.get("delay", 0))
        try:
            self.send(answer["status"], answer["body"], answer.get("drip", 0))
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_POST = do_GET


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--tls", action="store_true")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.dir = args.dir
    server.key = args.key
    if args.tls:
        cert = os.path.join(args.dir, "cert.pem")
        key = os.path.join(args.dir, "key.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
             "-keyout", key, "-out", cert],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
