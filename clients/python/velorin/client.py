"""The blocking client."""

from __future__ import annotations

import collections
import itertools
import select
import socket
import time
from typing import Any, Iterator, Optional, Sequence

from . import protocol
from .errors import ConnectionClosed, VelorinError
from .protocol import Message, Port


class Client:
    """A connection to the service's Unix socket (path: default_path() when None).

    Each request waits for its reply and returns the reply's result, or raises VelorinError.
    Events that arrive meanwhile are kept, in order, for next_event() and events(). Time-outs
    are in seconds. One thread at a time.

    With reconnect=True a connection that ends (the service restarted) is made again, after
    min_delay seconds doubled at each failed attempt up to max_delay, with jitter, and what was
    subscribed is subscribed again: events() goes on. A request whose connection ended raises
    ConnectionClosed (it may or may not have reached the reader); the next one connects again.
    """

    def __init__(self, path: Optional[str] = None, *, reconnect: bool = False, min_delay: float = 0.25,
                 max_delay: float = 10.0, client: Optional[str] = None) -> None:
        self.path = path or protocol.default_path()
        self._reconnect = reconnect
        self._backoff = protocol.Backoff(min_delay, max_delay)
        self._client_name = client
        self._subscriptions = protocol.Subscriptions()
        self._events: collections.deque[Message] = collections.deque()
        self._ids = itertools.count(1)
        self._socket: Optional[socket.socket] = None
        self._closed = False
        self._connect()

    def close(self) -> None:
        self._closed = True
        self._disconnect()

    def __enter__(self) -> Client:
        return self

    def __exit__(self, *_: Any) -> None:
        self.close()

    @property
    def connected(self) -> bool:
        return self._socket is not None

    def hello(self, client: Optional[str] = None) -> Message:
        """service, version, protocol, send (whether this client may send), ports."""
        return self.request("hello", client=client or self._client_name)

    def ports(self) -> list[Message]:
        """One dict per served reader: port, device, state, and error when it is not open."""
        return protocol.result_field(self.request("ports"), "ports", list)

    def subscribe(self, port: Port = "all") -> list[int]:
        """Events of that reader (a port number) or of every reader ("all") from now on;
        returns the port numbers subscribed. Kept for the connections to come (reconnect=True),
        unless the service refuses it."""
        self._subscriptions.asked(port)
        try:
            return protocol.result_field(self.request("subscribe", port=port), "subscribed", list)
        except ConnectionClosed:
            raise
        except VelorinError:
            self._subscriptions.refused(port)
            raise

    def unsubscribe(self, port: Port = "all") -> list[int]:
        subscribed = protocol.result_field(self.request("unsubscribe", port=port), "subscribed", list)
        self._subscriptions.left(port, subscribed)
        return subscribed

    def send(self, port: int, command: str, length: bool = True, timeout: Optional[float] = None) -> str:
        """The reader's answer to the command; length: whether the length field goes before it;
        timeout: seconds to wait for the answer (None: the reader's own)."""
        result = self.request("send", port=port, command=command, length=length,
                              timeout=protocol.milliseconds(timeout))
        return protocol.result_field(result, "answer", str)

    def scan(self, timeout: Optional[float] = None, ports: Optional[Sequence[int]] = None) -> Message:
        """found (a port where a reader answered, or 0) and steps; timeout: seconds per port;
        ports: those alone (port numbers). Each port tried is also told as it goes, as a "scan"
        event kept for next_event()."""
        return self.request("scan", timeout=protocol.milliseconds(timeout),
                            ports=None if ports is None else list(ports))

    def status(self) -> Message:
        return self.request("status")

    def request(self, op: str, **fields: Any) -> Message:
        """Any request: its reply's result, or VelorinError raised. Durations in fields go to
        the service as they are: milliseconds."""
        if self._socket is not None and self._reconnect:
            self._notice_end()
        if self._socket is None:
            if not self._reconnect:
                raise ConnectionClosed(0, "The client was closed" if self._closed
                                       else f"The connection to {self.path} has ended")
            self._connect()
        request_id = next(self._ids)
        self._write(protocol.request_line(request_id, op, fields))
        while True:
            message = self._read(None)
            if protocol.is_event(message):
                self._events.append(message)
            elif protocol.reply_id(message) in (request_id, None):
                # A reply without id answers a request the service could not read: this one.
                return protocol.reply_result(message)

    def next_event(self, timeout: Optional[float] = None) -> Optional[Message]:
        """The next event (a dict with "event"), waiting at most timeout seconds (None: until
        one comes); None when none came in time. Raises ConnectionClosed once the connection
        has ended and every event before the end was taken (with reconnect=True: only when
        close() was called)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._events:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            try:
                message = self._read(left)
            except TimeoutError:
                return None
            except ConnectionClosed:
                if not self._reconnect or self._closed:
                    raise
                if not self._connect_again(deadline):
                    return None
                continue
            if protocol.is_event(message):
                self._events.append(message)
        return self._events.popleft()

    def events(self) -> Iterator[Message]:
        """Every event as it comes; ends when the connection ends (with reconnect=True: when
        the client is closed)."""
        while True:
            try:
                event = self.next_event()
            except ConnectionClosed:
                return
            if event is not None:
                yield event

    def _connect(self) -> None:
        """A connection, and what was subscribed subscribed again; ConnectionClosed when there
        is no service to connect to."""
        if self._closed:
            raise ConnectionClosed(0, "The client was closed")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(self.path)
        except OSError as error:
            sock.close()
            raise protocol.connect_error(self.path, error) from None
        self._socket = sock
        self._buffer = b""
        self._heard = False
        self._closing: Optional[Message] = None  # the error event the service sent before closing
        self._ended = False
        for port in self._subscriptions.to_restore():
            try:
                self.request("subscribe", port=port)
            except ConnectionClosed:
                raise
            except VelorinError:
                self._subscriptions.refused(port)  # that reader is no longer served

    def _connect_again(self, deadline: Optional[float]) -> bool:
        """Connects again, waiting between attempts; False when the deadline came first."""
        while not self._closed:
            delay = self._backoff.next()
            if deadline is not None and time.monotonic() + delay > deadline:
                time.sleep(max(0.0, deadline - time.monotonic()))
                return False
            time.sleep(delay)
            try:
                self._connect()
            except ConnectionClosed:
                self._disconnect()
                continue
            self._backoff.reset()
            return True
        raise ConnectionClosed(0, "The client was closed")

    def _disconnect(self) -> None:
        if self._socket is None:
            return
        self._socket.close()
        self._socket = None
        # The events that came before the end are still the user's.
        *lines, self._buffer = self._buffer.split(b"\n")
        for line in lines:
            try:
                message = protocol.decode_line(line)
            except VelorinError:
                break
            if protocol.is_event(message):
                self._events.append(message)

    def _notice_end(self) -> None:
        """Takes what waits on the socket without waiting, so that a connection the service
        ended meanwhile is let go before a request is written to it."""
        assert self._socket is not None
        try:
            while select.select([self._socket], [], [], 0)[0]:
                chunk = self._socket.recv(65536)
                if not chunk:
                    self._disconnect()
                    return
                self._buffer += chunk
        except OSError:
            self._disconnect()

    def _write(self, line: bytes) -> None:
        assert self._socket is not None
        try:
            self._socket.sendall(line)
        except OSError as error:
            self._disconnect()
            raise protocol.failed_error(self.path, error.strerror or str(error), not self._heard) from None

    def _read(self, timeout: Optional[float]) -> Message:
        """The next message; TimeoutError when none is whole within timeout seconds;
        ConnectionClosed once the connection has ended (and the socket is let go)."""
        if self._socket is None:
            raise ConnectionClosed(0, "The client was closed" if self._closed else "Not connected")
        deadline = None if timeout is None else time.monotonic() + timeout
        while b"\n" not in self._buffer:
            if self._ended:
                self._disconnect()
                raise protocol.closed_error(self._closing)
            if len(self._buffer) > protocol.MAX_LINE:
                self._disconnect()
                raise ConnectionClosed(0, f"The service sent a line longer than {protocol.MAX_LINE} bytes")
            try:
                if deadline is not None:
                    left = deadline - time.monotonic()
                    if left <= 0 or not select.select([self._socket], [], [], left)[0]:
                        raise TimeoutError
                chunk = self._socket.recv(65536)
            except OSError as error:
                if isinstance(error, TimeoutError):
                    raise
                self._disconnect()
                raise protocol.failed_error(self.path, error.strerror or str(error), not self._heard) from None
            if not chunk:
                self._ended = True
                if not self._heard:
                    self._disconnect()
                    raise protocol.failed_error(self.path, "closed", True)
                continue
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        try:
            message = protocol.decode_line(line)
        except VelorinError as error:
            # Past a line of another protocol, which reply answers what is unknown.
            self._disconnect()
            raise ConnectionClosed(0, error.text) from None
        self._heard = True
        if protocol.closing_error(message):
            self._closing = message
        return message
