#!/usr/bin/env python3
"""One swipe end to end without a window: velorin-sim as COM1 in a private ports folder,
velorin-shell hosting a reader control on it, and the card's fields printed.

Usage: swipe_once.py BIN_DIR [SAMPLE]   (BIN_DIR holds velorin-sim and velorin-shell)
Exits 0 when the swipe arrived and every field could be read, 1 otherwise.
"""
import json
import os
import selectors
import shutil
import subprocess
import sys
import tempfile
import time

WAIT_SECONDS = 10

CARD_PROPERTIES = [
    "CardData", "CardDataMasked", "DeviceSerialNum", "DUKPTKSN", "SessionID", "FSignStatus",
    "FSignLen", "Track1Length", "Track1LengthMasked", "Track2Length", "Track2LengthMasked",
    "Track3Length", "Track3LengthMasked",
]


class Failure(Exception):
    pass


class LineProcess:
    """A child that talks in lines on its standard input and output."""

    def __init__(self, name, argv, env=None):
        self.name = name
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.pending = b""

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def read_line(self, deadline):
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                raise Failure(f"{self.name} did not answer within {WAIT_SECONDS} seconds")
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise Failure(f"{self.name} ended unexpectedly (status {self.process.wait()})")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def wait_for(self, accept):
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            line = self.read_line(deadline)
            if accept(line):
                return line

    def stop(self, last_line=None):
        if self.process.poll() is None:
            try:
                if last_line:
                    self.send(last_line)
                self.process.stdin.close()
                self.process.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


class Shell(LineProcess):
    def __init__(self, argv, env):
        super().__init__("velorin-shell", argv, env)
        self.next_id = 0
        self.events = []

    def request(self, op, **fields):
        self.next_id += 1
        self.send(json.dumps({"id": self.next_id, "op": op, **fields}))
        while True:
            reply = json.loads(self.wait_for(lambda line: True))
            if reply.get("id") == self.next_id:
                break
            if "event" in reply:
                self.events.append(reply)
        if not reply.get("ok"):
            error = reply.get("error", {})
            raise Failure(f"{op} {fields.get('name', '')}: error {error.get('number')}: "
                          f"{error.get('description')}")
        return plain(reply.get("result"))


def plain(typed):
    """The value inside the shell's typed form, {"String": "..."} -> "..."."""
    if isinstance(typed, dict) and len(typed) == 1:
        return next(iter(typed.values()))
    return typed


def shown(value):
    if isinstance(value, bool):
        return "True" if value else "False"
    if value is None:
        return ""
    return str(value).replace("\r", "\\r")


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    bin_dir = sys.argv[1]
    sample = sys.argv[2] if len(sys.argv) == 3 else ""
    work = tempfile.mkdtemp(prefix="velorin-demo-")
    ports = os.path.join(work, "ports")
    sim = shell = None
    try:
        sim = LineProcess("velorin-sim", [os.path.join(bin_dir, "velorin-sim"), "--ports-dir",
                                          ports, "--com", "1"])
        device = sim.wait_for(lambda line: line.startswith("device ")).split(" ", 1)[1]
        sim.wait_for(lambda line: line == "port COM1")
        print(f"Virtual reader: COM1 -> {device} (ports folder {ports})")

        shell = Shell([os.path.join(bin_dir, "velorin-shell")],
                      dict(os.environ, VELORIN_PORTS_DIR=ports))
        shell.request("put", name="DevicePort", value=1)
        shell.request("put", name="DeviceOpen", value=True)
        if not shell.request("get", name="DeviceOpen"):
            raise Failure("COM1 did not open")

        sim.send(("swipe " + sample).strip())
        if sim.wait_for(lambda line: line == "ok" or line.startswith("error")) != "ok":
            raise Failure(f"velorin-sim has no sample {sample!r}")
        deadline = time.monotonic() + WAIT_SECONDS
        while not any(e["event"] == "OnDataReceived" for e in shell.events):
            if time.monotonic() > deadline:
                raise Failure("no OnDataReceived within the wait")
            shell.request("pump", ms=100)
        message = next(e for e in shell.events if e["event"] == "OnDataReceived")
        print(f"OnDataReceived: {shown(plain(message['args'][0]))}")

        width = max(len(name) for name in CARD_PROPERTIES + ["GetTrack(1)"])
        for name in CARD_PROPERTIES:
            print(f"  {name:<{width}}  {shown(shell.request('get', name=name))}")
        for track in (1, 2, 3):
            value = shell.request("call", name="GetTrack", args=[track])
            print(f"  {'GetTrack(%d)' % track:<{width}}  {shown(value)}")
        shell.request("put", name="DeviceOpen", value=False)
        return 0
    except (Failure, OSError, ValueError) as error:
        print(f"swipe_once: {error}", file=sys.stderr)
        return 1
    finally:
        if shell:
            shell.stop()
        if sim:
            sim.stop("quit")
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
