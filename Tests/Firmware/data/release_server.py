#!/usr/bin/python3
"""A download service for the release tests: Python's http.server behind ssl on 127.0.0.1.

    release_server.py --root DIR --switches SWITCHES.json --ready READY --certs CERTS --log LOG.jsonl

Serves the files under DIR by their path (GET only), with the test CA's certificate
CERTS/good.pem. Every request is appended to LOG.jsonl as {"path", "headers"}. When it
listens it writes its port into READY.

SWITCHES.json is read again for every request: {path: switch}, where a switch is
  {"status": n}          answer with that status and a short body
  {"secondFile": name}   from the second request of the path on, serve that file instead
  {"extra": n}           append n bytes to the body (announced in Content-Length)
  {"trickle": n}         send the body n bytes per write
  {"stall": n}           send the head and n bytes of the body, then nothing (until closed)
  {"cut": n}             announce the whole length, send n bytes, close
  {"noLength": true}     no Content-Length: the body runs to the end of the connection
"""
import argparse
import http.server
import json
import os
import ssl
import threading
import time

args = None
lock = threading.Lock()
counts = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        with lock:
            counts[path] = counts.get(path, 0) + 1
            n = counts[path]
            with open(args.log, "a") as log:
                log.write(json.dumps({"path": path, "headers": dict(self.headers.items())}) + "\n")
        try:
            with open(args.switches) as f:
                switches = json.load(f) or {}
        except (OSError, ValueError):
            switches = {}
        sw = switches.get(path, {})
        if "status" in sw:
            body = b"no"
            self.send_response(sw["status"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        name = sw["secondFile"] if "secondFile" in sw and n >= 2 else path.lstrip("/")
        full = os.path.realpath(os.path.join(args.root, name))
        if not full.startswith(os.path.realpath(args.root) + os.sep) or not os.path.isfile(full):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not sw:
            # A plain file goes out as it is read, so large packages never sit in memory.
            self.send_response(200)
            self.send_header("Content-Length", str(os.path.getsize(full)))
            self.end_headers()
            with open(full, "rb") as f:
                while True:
                    piece = f.read(1 << 20)
                    if not piece:
                        break
                    self.wfile.write(piece)
            return
        with open(full, "rb") as f:
            body = f.read()
        body += b"x" * sw.get("extra", 0)
        self.send_response(200)
        if not sw.get("noLength"):
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        if "stall" in sw:
            self.wfile.write(body[: sw["stall"]])
            self.wfile.flush()
            time.sleep(60)
            return
        if "cut" in sw:
            self.wfile.write(body[: sw["cut"]])
            self.wfile.flush()
            self.close_connection = True
            return
        step = sw.get("trickle", 0) or len(body) or 1
        for i in range(0, len(body), step):
            self.wfile.write(body[i : i + step])
            self.wfile.flush()
        if sw.get("noLength"):
            self.close_connection = True


def main():
    global args
    p = argparse.ArgumentParser()
    for name in ("--root", "--switches", "--ready", "--certs", "--log"):
        p.add_argument(name, required=True)
    args = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.certs, "good.pem"), os.path.join(args.certs, "good.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.ready + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.ready + ".tmp", args.ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
