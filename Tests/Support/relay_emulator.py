#!/usr/bin/python3
"""The relay emulator: HTTPS file services and secure WebSocket doors on loopback.

A test tool. It plays the relay service's download host (the signed door list),
each door's /health endpoint, the doors' device sockets with the admission check,
and the printer's end of the tunnel: a Noise IK responder written with
python3-dissononce, an implementation nobody here wrote.

    relay_emulator.py --config CONFIG.json --ready READY.json --certs DIR

DIR holds good.pem/good.key (signed by the test CA, for localhost, 127.0.0.1 and ::1),
wronghost.pem/.key (signed by the CA for another name) and untrusted.pem/.key
(self-signed). When every listener is up, READY.json maps each listener's name
to its port. Requests are appended to DIR/../requests.jsonl (path without the
query, user agent, host header; for a device socket whose ticket is made from an
invitation's code, "invite": true), so tests can check what arrived without any
ticket reaching a file. Every join a printer end admits is appended to
DIR/../joins.jsonl ({"printer", "device": the device's public key in hex, "name": the
name its hello gave}), so a test can tell the printer emulator who joined. DIR/../verdicts.json, when present,
maps a device's public key (hex) to the verdict of its next welcomes (a printer
that blocked it: 6); it is read at every hello.

CONFIG: {"https": [listener...], "doors": [door...], "printers": {id: printer}}
  listener: {"name", "host", "port" (default: any free one), "cert", "routes": {path: route}}
  route: {"status", "body" | "bodyHex", "headers": {..}, "rawHex", "delayMs",
          "hang", "closeEmpty", "failFirst", "chunks": [hex...]}
  door: {"name", "host", "port", "cert", "behaviour": "admit" | "refuse" | "close" |
         "silent" | "script", "status", "closeCode", "script": [action...],
         "health": {"kind": "json" | "text" | "status" | "slow" | "failFirst",
                    "colo", "paused", "status", "delayMs"}}
  action: {"send": hex} {"sendSize": n} {"text": s} {"close": code | null}
          {"recv": n} (then sends the byte count as 8 bytes LE) {"holdMs": n}
  printer: {"staticKey": hex, "codes": [hex], "devices": [hex public key],
            "name", "serial", "verdict" (default: Joined with a code, else Ok),
            "laterSerial" (the serial of every welcome but a joining one: a printer
            that claims another's serial once it is joined),
            "until", "now" (the printer's clock; default this computer's),
            "welcomeHex" (the welcome's bytes as they stand, for malformed ones),
            "bridge": {"host", "port"} (a TCP printer; else an echo),
            "places": n (devices connected at once; one more is closed with 4429),
            "maxDevices": n (the joined list; a join beyond it is closed with 4429),
            "latencyMs": n (added before every message to the device),
            "fault": fault, "stopReadingAfter": n (messages from the device; then
            the printer end reads nothing more and the socket fills up),
            "dropAfterBytes": n (plaintext bytes from the device; then the TCP
            connection is cut without a close frame)}
  fault: one thing done to the message to the device after "after" (default 0) were
         sent as they should be: {"kind": "forge" (one bit flipped) | "replay" (the
         previous message again) | "reorder" (the message sealed in two halves, the
         second sent first) | "short" (15 bytes) | "zero" (an empty message) |
         "emptyPlain" (a sealed empty message first; nothing breaks) | "big" (a message
         of 1 MiB + 1 byte) | "close" (the socket closed with "code")}. After any
         fault but "emptyPlain" nothing more goes to the device.
A device whose invitation code is accepted joins: its key is added to "devices".
"""
import argparse
import asyncio
import hashlib
import json
import os
import ssl
import struct
import time

import http

import websockets
from websockets.exceptions import ConnectionClosed
from websockets.frames import Close

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.private import PrivateKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.sha256 import SHA256Hash
from dissononce.processing.handshakepatterns.interactive.IK import IKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState

args = None
requests_file = None
joins_file = None
verdicts_file = None
hits = {}
connected = {}  # printer id -> devices connected now


def record(listener, path, headers, invite=False):
    entry = {"listener": listener, "path": path.split("?")[0],
             "userAgent": headers.get("User-Agent", headers.get("user-agent", "")),
             "host": headers.get("Host", headers.get("host", ""))}
    if invite:
        entry["invite"] = True
    with open(requests_file, "a") as f:
        f.write(json.dumps(entry) + "\n")


def context(cert):
    if cert == "none":
        return None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(args.certs, cert + ".pem"), os.path.join(args.certs, cert + ".key"))
    return ctx


def first_time(key):
    hits[key] = hits.get(key, 0) + 1
    return hits[key] == 1


# ---- HTTPS file services ---------------------------------------------------------

async def serve_file(listener, reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except Exception:
        writer.close()
        return
    lines = head.decode("latin-1").split("\r\n")
    path = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "/"
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip()] = v.strip()
    record(listener["name"], path, headers)
    route = listener.get("routes", {}).get(path.split("?")[0], {"status": 404, "body": "not here"})
    try:
        if route.get("delayMs"):
            await asyncio.sleep(route["delayMs"] / 1000)
        if route.get("hang"):
            await asyncio.sleep(3600)
        if route.get("closeEmpty"):
            return
        if "rawHex" in route:
            writer.write(bytes.fromhex(route["rawHex"]))
        elif "chunks" in route:
            writer.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            for chunk in route["chunks"]:
                writer.write(bytes.fromhex(chunk))
                await writer.drain()
                await asyncio.sleep(0.01)
        else:
            status = route.get("status", 200)
            if route.get("failFirst") and first_time((listener["name"], path)):
                status = 500
            body = bytes.fromhex(route["bodyHex"]) if "bodyHex" in route else route.get("body", "").encode()
            extra = "".join(f"{k}: {v}\r\n" for k, v in route.get("headers", {}).items())
            writer.write(f"HTTP/1.1 {status} X\r\nContent-Length: {len(body)}\r\n{extra}\r\n".encode() + body)
        await writer.drain()
        if route.get("holdMs"):
            await asyncio.sleep(route["holdMs"] / 1000)
    except Exception:
        pass
    finally:
        writer.close()


# ---- Doors -----------------------------------------------------------------------

def ticket(label, printer_id, proof):
    return hashlib.sha256(label + printer_id.encode() + proof).digest()[:16]


def b64url_decode(text):
    import base64
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def admitted(path):
    """The printer a device socket may reach and whether it joins with a code, or None
    when its ticket is not valid."""
    if not path.startswith("/device/") or "?t=" not in path:
        return None
    printer_id, query = path[len("/device/"):].split("?t=", 1)
    printer = config.get("printers", {}).get(printer_id)
    if printer is None:
        return None
    try:
        given = b64url_decode(query)
    except Exception:
        return None
    for code in printer.get("codes", []):
        if ticket(b"KEL-OPEN/1|inv|", printer_id, bytes.fromhex(code)) == given:
            return printer_id, printer, True
    for device in printer.get("devices", []):
        if ticket(b"KEL-OPEN/1|dev|", printer_id, bytes.fromhex(device)) == given:
            return printer_id, printer, False
    return None


def full(printer_id, printer, joins):
    """Whether the relay turns the device away with 4429: every place is taken, or a
    join would make the joined list longer than allowed."""
    if "places" in printer and connected.get(printer_id, 0) >= printer["places"]:
        return True
    return joins and "maxDevices" in printer and len(printer.get("devices", [])) >= printer["maxDevices"]


async def health(door):
    h = door.get("health", {"kind": "json"})
    kind = h.get("kind", "json")
    if kind == "slow" or h.get("delayMs"):
        await asyncio.sleep(h.get("delayMs", 10000) / 1000)
    if kind == "text":
        return http.HTTPStatus.OK, [("Content-Type", "text/plain")], b"all good"
    if kind == "status":
        return http.HTTPStatus(h.get("status", 503)), [], b"{}"
    if kind == "failFirst" and first_time((door["name"], "/health")):
        return http.HTTPStatus.INTERNAL_SERVER_ERROR, [], b"{}"
    body = {"ok": True}
    if "colo" in h:
        body["colo"] = h["colo"]
    if "paused" in h:
        body["paused"] = h["paused"]
    return http.HTTPStatus.OK, [("Content-Type", "application/json")], json.dumps(body).encode()


def door_process(door):
    async def process(path, headers):
        ticket_of = admitted(path)
        record(door["name"], path, headers, ticket_of is not None and ticket_of[2])
        if path.split("?")[0] == "/health":
            return await health(door)
        behaviour = door.get("behaviour", "admit")
        if behaviour == "refuse":
            return http.HTTPStatus(door.get("status", 429)), [], b"refused"
        if behaviour == "silent":
            await asyncio.sleep(3600)
        if behaviour == "admit" and admitted(path) is None:
            return http.HTTPStatus.FORBIDDEN, [], b"bad ticket"
        return None
    return process


def welcome(printer, verdict):
    if "welcomeHex" in printer:
        return bytes.fromhex(printer["welcomeHex"])
    name = printer.get("name", "Emulated printer").encode()
    serial = printer.get("serial", "VT0000001")
    if verdict != 1:
        serial = printer.get("laterSerial", serial)
    serial = serial.encode()
    now = printer.get("now", int(time.time()) & 0xFFFFFFFF)
    return (bytes([verdict]) + struct.pack("<II", printer.get("until", 0), now)
            + bytes([len(name)]) + name + bytes([len(serial)]) + serial)


def hello_has_code(hello):
    """Whether the device's hello carries an invitation code (it joins)."""
    if len(hello) < 4:
        return False
    n = hello[2]
    return len(hello) >= 4 + n and hello[3 + n] == 1


def hello_name(hello):
    """The device's name as its hello carries it."""
    if len(hello) < 3 or len(hello) < 3 + hello[2]:
        return ""
    return bytes(hello[3:3 + hello[2]]).decode("utf-8", "replace")


class Down:
    """The printer end's messages to the device, with the printer's latency and fault."""

    def __init__(self, ws, tx, printer):
        self.ws = ws
        self.tx = tx
        self.latency = printer.get("latencyMs", 0) / 1000
        self.fault = printer.get("fault")
        self.sent = 0
        self.last = None
        self.broken = False

    def seal(self, data):
        self.last = self.tx.encrypt_with_ad(b"", data)
        return self.last

    async def send(self, data):
        if self.broken:
            return
        if self.latency:
            await asyncio.sleep(self.latency)
        fault = self.fault if self.fault and self.sent == self.fault.get("after", 0) else None
        self.sent += 1
        if fault is None:
            await self.ws.send(self.seal(data))
            return
        kind = fault["kind"]
        self.broken = kind != "emptyPlain"
        if kind == "emptyPlain":
            await self.ws.send(self.seal(b""))
            await self.ws.send(self.seal(data))
        elif kind == "forge":
            forged = bytearray(self.seal(data))
            forged[len(forged) // 2] ^= 0x01
            await self.ws.send(bytes(forged))
        elif kind == "replay":
            await self.ws.send(self.last if self.last is not None else self.seal(data))
        elif kind == "reorder":
            first = self.seal(data[:len(data) // 2])
            second = self.seal(data[len(data) // 2:])
            await self.ws.send(second)
            await self.ws.send(first)
        elif kind == "short":
            await self.ws.send(bytes(range(15)))
        elif kind == "zero":
            await self.ws.send(b"")
        elif kind == "big":
            await self.ws.send(bytes((1 << 20) + 1))
        elif kind == "close":
            await self.ws.close(code=fault["code"])


class Up:
    """The device's messages, opened, with the printer's stop-reading and drop rules."""

    def __init__(self, ws, rx, printer):
        self.ws = ws
        self.rx = rx
        self.stop_after = printer.get("stopReadingAfter")
        self.drop_after = printer.get("dropAfterBytes")
        self.count = 0
        self.bytes = 0

    async def __aiter__(self):
        while self.stop_after is None or self.count < self.stop_after:
            try:
                message = await self.ws.recv()
            except ConnectionClosed:
                return
            if not isinstance(message, bytes):
                continue
            self.count += 1
            plain = self.rx.decrypt_with_ad(b"", message)
            self.bytes += len(plain)
            if self.drop_after is not None and self.bytes >= self.drop_after:
                self.ws.transport.abort()
                return
            yield plain
        await asyncio.sleep(3600)  # read nothing more: the device's writes back up


async def bridge(up, down, address):
    """Carries the tunnel's plaintext to a TCP printer (the printer emulator) and back."""
    reader, writer = await asyncio.open_connection(address["host"], address["port"])

    async def to_printer():
        async for plain in up:
            writer.write(plain)
            await writer.drain()
        writer.close()

    async def to_device():
        while True:
            data = await reader.read(65520)
            if not data:
                await down.ws.close()
                return
            await down.send(data)

    await asyncio.gather(to_printer(), to_device(), return_exceptions=True)


async def printer_end(ws, printer_id, printer):
    """The printer's end of the tunnel: a Noise IK responder, then a bridge to the
    printer given as "bridge" {"host", "port"}, or else an echo of every message."""
    hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), SHA256Hash()), X25519DH())
    static = X25519DH().generate_keypair(PrivateKey(bytes.fromhex(printer["staticKey"])))
    hs.initialize(IKHandshakePattern(), False, b"KEL-VANTREL-REMOTE/1|" + printer_id.encode(), s=static)
    message1 = await ws.recv()
    hello = bytearray()
    hs.read_message(bytes(message1), hello)
    device = hs.rs.data.hex()
    message2 = bytearray()
    verdict = printer.get("verdict", 1 if hello_has_code(hello) else 0)
    try:
        with open(verdicts_file) as f:
            verdict = json.load(f).get(device, verdict)
    except (OSError, ValueError):
        pass
    rx, tx = hs.write_message(welcome(printer, verdict), message2)
    await ws.send(bytes(message2))
    if verdict == 1 and device not in printer.setdefault("devices", []):
        printer["devices"].append(device)
        with open(joins_file, "a") as f:
            f.write(json.dumps({"printer": printer_id, "device": device, "name": hello_name(hello)}) + "\n")
    up, down = Up(ws, rx, printer), Down(ws, tx, printer)
    if "bridge" in printer:
        await bridge(up, down, printer["bridge"])
        return
    async for plain in up:
        await down.send(plain)


async def run_script(ws, script):
    for action in script:
        if "send" in action:
            await ws.send(bytes.fromhex(action["send"]))
        elif "sendSize" in action:
            await ws.send(bytes(action["sendSize"]))
        elif "text" in action:
            await ws.send(action["text"])
        elif "holdMs" in action:
            await asyncio.sleep(action["holdMs"] / 1000)
        elif "recv" in action:
            total = 0
            for _ in range(action["recv"]):
                total += len(await ws.recv())
            await ws.send(struct.pack("<Q", total))
        elif "close" in action:
            if action["close"] is None:
                await close_without_status(ws)
            else:
                await ws.close(code=action["close"])
            return
    await ws.wait_closed()


async def close_without_status(ws):
    """A close frame with no payload: the peer sees no status (1005)."""
    await ws.write_close_frame(Close(1005, ""), b"")
    await ws.wait_closed()


def door_handler(door):
    async def handler(ws, path):
        try:
            behaviour = door.get("behaviour", "admit")
            if behaviour == "close":
                code = door.get("closeCode")
                await (close_without_status(ws) if code is None else ws.close(code=code))
            elif behaviour == "script":
                await run_script(ws, door.get("script", []))
            else:
                printer_id, printer, joins = admitted(path)
                if full(printer_id, printer, joins):
                    await ws.close(code=4429)
                    return
                connected[printer_id] = connected.get(printer_id, 0) + 1
                try:
                    await printer_end(ws, printer_id, printer)
                finally:
                    connected[printer_id] -= 1
        except ConnectionClosed:
            pass
    return handler


async def main():
    ports = {}
    servers = []
    for listener in config.get("https", []):
        server = await asyncio.start_server(lambda r, w, l=listener: serve_file(l, r, w),
                                            listener.get("host", "127.0.0.1"), listener.get("port", 0),
                                            ssl=context(listener.get("cert", "good")))
        servers.append(server)
        ports[listener["name"]] = server.sockets[0].getsockname()[1]
    for door in config.get("doors", []):
        server = await websockets.serve(door_handler(door), door.get("host", "127.0.0.1"), door.get("port", 0),
                                        ssl=context(door.get("cert", "good")),
                                        process_request=door_process(door),
                                        max_size=None, max_queue=1, ping_interval=None)
        servers.append(server)
        ports[door["name"]] = list(server.sockets)[0].getsockname()[1]
    with open(args.ready + ".tmp", "w") as f:
        json.dump(ports, f)
    os.rename(args.ready + ".tmp", args.ready)
    await asyncio.Future()


parser = argparse.ArgumentParser()
parser.add_argument("--config", required=True)
parser.add_argument("--ready", required=True)
parser.add_argument("--certs", required=True)
args = parser.parse_args()
config = json.load(open(args.config))
requests_file = os.path.join(os.path.dirname(args.ready), "requests.jsonl")
joins_file = os.path.join(os.path.dirname(args.ready), "joins.jsonl")
verdicts_file = os.path.join(os.path.dirname(args.ready), "verdicts.json")
asyncio.run(main())
