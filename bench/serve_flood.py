#!/usr/bin/env python3
"""The memory of `velorin serve` while a client floods it and reads nothing.

    bench/serve_flood.py build/bin/velorin [--seconds 10]

For each flood (125-byte pings, which Qt answers with pongs by itself; binary frames, which the
service answers with an error; requests, each answered), a fresh service is started on a free
port with a reader that is not there (the flood needs none), one client connects over the
WebSocket with a small receive buffer, and sends masked frames as fast as the service takes
them, never reading. Printed per flood: the service's VmRSS before, its highest during the
flood, what the client had sent, and whether (and after how many bytes) the service cut it.
Exit status 1 when a flood kept going without the client being cut.
"""
import argparse
import base64
import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def frame(opcode, payload):
    mask = b"\x11\x22\x33\x44"
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    length = len(payload)
    header = bytes([0x80 | opcode])
    if length < 126:
        header += bytes([0x80 | length])
    else:
        header += bytes([0x80 | 126]) + length.to_bytes(2, "big")
    return header + mask + masked


FLOODS = {
    "ping": frame(0x9, b"p" * 125),
    "binary": frame(0x2, b"b" * 125),
    "request": frame(0x1, json.dumps({"v": 1, "id": 1, "op": "ports"}).encode()),
}


def flood(velorin, kind, seconds):
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o700)
        env = dict(os.environ, VELORIN_PORTS_DIR=folder, VELORIN_DETECT_PORTS="0",
                   XDG_RUNTIME_DIR=folder, XDG_CONFIG_HOME=folder)
        serve = subprocess.Popen([velorin, "serve", "--port", "COM1", "--listen", "0", "--json"],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            port = json.loads(serve.stdout.readline())["webSocketPort"]
            client = socket.socket()
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.connect(("127.0.0.1", port))
            key = base64.b64encode(os.urandom(16)).decode()
            client.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n".encode())
            answer = b""
            while b"\r\n\r\n" not in answer:
                answer += client.recv(1)
            time.sleep(0.2)
            before = rss_kib(serve.pid)
            highest = before
            burst = FLOODS[kind] * 512
            client.setblocking(False)
            sent = 0
            cut = None
            end = time.monotonic() + seconds
            last = 0.0
            while time.monotonic() < end and cut is None:
                try:
                    sent += client.send(burst)
                except BlockingIOError:
                    select.select([], [client], [], 0.05)
                except OSError:
                    cut = sent
                if time.monotonic() - last > 0.05:
                    highest = max(highest, rss_kib(serve.pid))
                    last = time.monotonic()
            highest = max(highest, rss_kib(serve.pid))
            client.close()
            return before, highest, sent, cut
        finally:
            serve.terminate()
            serve.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("velorin")
    parser.add_argument("--seconds", type=float, default=10)
    arguments = parser.parse_args()
    print(f"{'flood':8} {'RSS before':>12} {'RSS highest':>12} {'sent':>12}  cut")
    kept_going = False
    for kind in FLOODS:
        before, highest, sent, cut = flood(arguments.velorin, kind, arguments.seconds)
        kept_going |= cut is None
        print(f"{kind:8} {before / 1024:9.1f} MB {highest / 1024:9.1f} MB {sent / 2**20:9.1f} MB  "
              + (f"after {cut / 2**20:.1f} MB" if cut is not None else "no"))
    return 1 if kept_going else 0


if __name__ == "__main__":
    sys.exit(main())
