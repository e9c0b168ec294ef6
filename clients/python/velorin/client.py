"""The blocking client."""

import collections
import itertools
import select
import socket
import time

from . import protocol
from .errors import ConnectionClosed, VelorinError


class Client:
    """A connection to the service's Unix socket (path: default_path() when None).

    Each request waits for its reply and returns the reply's result, or raises VelorinError.
    Events that arrive meanwhile are kept, in order, for next_event() and events(). One thread
    at a time.
    """

    def __init__(self, path=None):
        self.path = path or protocol.default_path()
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._socket.connect(self.path)
        except OSError as error:
            self._socket.close()
            raise ConnectionClosed(0, f"Cannot connect to {self.path}: {error.strerror}") from None
        self._buffer = b""
        self._events = collections.deque()
        self._ids = itertools.count(1)
        self._closing = None  # the error event the service sent before closing
        self._ended = False

    def close(self):
        self._socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def hello(self, client=None):
        """service, version, protocol, send (whether this client may send), ports."""
        return self.request("hello", client=client)

    def ports(self):
        """One dict per served reader: port, device, state, and error when it is not open."""
        return self.request("ports")["ports"]

    def subscribe(self, port="all"):
        """Events of that reader (a port number) or of every reader ("all") from now on;
        returns the port numbers subscribed."""
        return self.request("subscribe", port=port)["subscribed"]

    def unsubscribe(self, port="all"):
        return self.request("unsubscribe", port=port)["subscribed"]

    def send(self, port, command, length=True, timeout=None):
        """The reader's answer to the command; length: whether the length field goes before it;
        timeout: milliseconds (None: the reader's own)."""
        return self.request("send", port=port, command=command, length=length, timeout=timeout)["answer"]

    def scan(self, timeout=None):
        """found (a port where a reader answered, or 0) and steps; timeout in ms per port."""
        return self.request("scan", timeout=timeout)

    def status(self):
        return self.request("status")

    def request(self, op, **fields):
        """Any request: its reply's result, or VelorinError raised."""
        request_id = next(self._ids)
        try:
            self._socket.sendall(protocol.request_line(request_id, op, fields))
        except OSError as error:
            raise ConnectionClosed(0, f"The connection failed: {error.strerror}") from None
        while True:
            message = self._read(None)
            if message.get("id") == request_id and not protocol.is_event(message):
                return protocol.reply_result(message)
            if protocol.is_event(message):
                self._events.append(message)

    def next_event(self, timeout=None):
        """The next event (a dict with "event"), waiting at most timeout seconds (None: until
        one comes); None when none came in time. Raises ConnectionClosed once the connection
        has ended and every event before the end was taken."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._events:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            try:
                message = self._read(left)
            except TimeoutError:
                return None
            if protocol.is_event(message):
                self._events.append(message)
        return self._events.popleft()

    def events(self):
        """Every event as it comes; ends when the service closes the connection."""
        while True:
            try:
                yield self.next_event()
            except ConnectionClosed:
                return

    def _read(self, timeout):
        """The next message; TimeoutError when none is whole within timeout seconds."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while b"\n" not in self._buffer:
            if self._ended:
                raise protocol.closed_error(self._closing)
            if len(self._buffer) > protocol.MAX_LINE:
                raise VelorinError(0, f"The service sent a line longer than {protocol.MAX_LINE} bytes")
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self._socket], [], [], left)[0]:
                    raise TimeoutError
            chunk = self._socket.recv(65536)
            if not chunk:
                self._ended = True
                continue
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        message = protocol.decode_line(line)
        if protocol.closing_error(message):
            self._closing = message
        return message
