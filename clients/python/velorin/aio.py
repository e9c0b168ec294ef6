"""The asyncio client, of the same shape as velorin.Client:

    reader = await velorin.aio.connect(reconnect=True)
    await reader.subscribe()
    async for event in reader.events():
        ...

Requests may overlap (each waits for its own reply); events are kept in order for
next_event() and events(). Time-outs are in seconds.
"""

from __future__ import annotations

import asyncio
import itertools
from typing import Any, AsyncIterator, Optional, Sequence

from . import protocol
from .errors import ConnectionClosed, VelorinError
from .protocol import Message, Port

__all__ = ["Client", "connect"]

_Streams = tuple[asyncio.StreamReader, asyncio.StreamWriter]


async def _open(path: str) -> _Streams:
    try:
        return await asyncio.open_unix_connection(path, limit=2 * protocol.MAX_LINE)
    except OSError as error:
        raise protocol.connect_error(path, error) from None


async def connect(path: Optional[str] = None, *, reconnect: bool = False, min_delay: float = 0.25,
                  max_delay: float = 10.0) -> Client:
    """A connected Client (path: default_path() when None); ConnectionClosed, naming the socket,
    when no service listens there. reconnect, min_delay and max_delay as for velorin.Client."""
    path = path or protocol.default_path()
    reader, writer = await _open(path)
    return Client(path, reader, writer, reconnect=reconnect, min_delay=min_delay, max_delay=max_delay)


class Client:
    def __init__(self, path: str, reader: asyncio.StreamReader, writer: asyncio.StreamWriter, *,
                 reconnect: bool = False, min_delay: float = 0.25, max_delay: float = 10.0) -> None:
        self.path = path
        self._streams: Optional[_Streams] = (reader, writer)
        self._reconnect = reconnect
        self._backoff = protocol.Backoff(min_delay, max_delay)
        self._subscriptions = protocol.Subscriptions()
        self._ids = itertools.count(1)
        self._pending: dict[int, asyncio.Future[Message]] = {}
        self._events: asyncio.Queue[Optional[Message]] = asyncio.Queue()
        self._closed = False
        self._ended: Optional[ConnectionClosed] = None  # the error that ended the client, once it has
        self._restoring: Optional[asyncio.Task[None]] = None
        self._heard = False  # whether the service said anything on this connection
        self._task = asyncio.get_running_loop().create_task(self._run())

    @property
    def connected(self) -> bool:
        return self._streams is not None

    async def close(self) -> None:
        self._closed = True
        streams = self._streams
        self._task.cancel()
        try:
            await self._task
        except asyncio.CancelledError:
            pass
        self._finish(ConnectionClosed(0, "The client was closed"))
        if streams is not None:
            streams[1].close()
            try:
                await streams[1].wait_closed()
            except OSError:
                pass

    async def __aenter__(self) -> Client:
        return self

    async def __aexit__(self, *_: Any) -> None:
        await self.close()

    async def hello(self, client: Optional[str] = None) -> Message:
        return await self.request("hello", client=client)

    async def ports(self) -> list[Message]:
        return protocol.result_field(await self.request("ports"), "ports", list)

    async def subscribe(self, port: Port = "all") -> list[int]:
        self._subscriptions.asked(port)
        try:
            return protocol.result_field(await self.request("subscribe", port=port), "subscribed", list)
        except ConnectionClosed:
            raise
        except VelorinError:
            self._subscriptions.refused(port)
            raise

    async def unsubscribe(self, port: Port = "all") -> list[int]:
        subscribed = protocol.result_field(await self.request("unsubscribe", port=port), "subscribed", list)
        self._subscriptions.left(port, subscribed)
        return subscribed

    async def send(self, port: int, command: str, length: bool = True, timeout: Optional[float] = None) -> str:
        """The reader's answer; timeout: seconds to wait for it (None: the reader's own)."""
        result = await self.request("send", port=port, command=command, length=length,
                                    timeout=protocol.milliseconds(timeout))
        return protocol.result_field(result, "answer", str)

    async def scan(self, timeout: Optional[float] = None, ports: Optional[Sequence[int]] = None) -> Message:
        """found and steps; timeout: seconds per port; ports: those alone (port numbers). Each
        port tried is also told as it goes, as a "scan" event."""
        return await self.request("scan", timeout=protocol.milliseconds(timeout),
                                  ports=None if ports is None else list(ports))

    async def status(self) -> Message:
        return await self.request("status")

    async def request(self, op: str, **fields: Any) -> Message:
        """Any request: its reply's result, or VelorinError raised. Durations in fields go to
        the service as they are: milliseconds. Without a connection (the client waits to
        connect again) ConnectionClosed at once."""
        if self._ended is not None:
            raise self._ended
        if self._streams is None:
            raise ConnectionClosed(0, f"Not connected to {self.path}: connecting again")
        writer = self._streams[1]
        request_id = next(self._ids)
        future: asyncio.Future[Message] = asyncio.get_running_loop().create_future()
        self._pending[request_id] = future
        try:
            writer.write(protocol.request_line(request_id, op, fields))
            try:
                await writer.drain()
            except OSError as error:
                raise protocol.failed_error(self.path, error.strerror or str(error), not self._heard) from None
            return protocol.reply_result(await future)
        finally:
            self._pending.pop(request_id, None)

    async def next_event(self, timeout: Optional[float] = None) -> Optional[Message]:
        """The next event; None when none came within timeout seconds (None: no limit). Raises
        ConnectionClosed once the client has ended (the connection, or with reconnect=True
        close()) and every event before was taken."""
        if self._events.empty() and self._ended is not None:
            raise self._ended
        try:
            event = await asyncio.wait_for(self._events.get(), timeout)
        except asyncio.TimeoutError:
            return None
        if event is None:  # the end, put back for the next caller
            self._events.put_nowait(None)
            assert self._ended is not None
            raise self._ended
        return event

    async def events(self) -> AsyncIterator[Message]:
        while True:
            try:
                yield await self.next_event()  # type: ignore[misc]  # None only with a timeout
            except ConnectionClosed:
                return

    async def _run(self) -> None:
        """Reads each connection to its end; with reconnect, connects again and restores the
        subscriptions, until close()."""
        while True:
            assert self._streams is not None
            ended = await self._receive(self._streams[0])
            self._streams[1].close()
            self._streams = None
            self._fail_pending(ended)
            if not self._reconnect:
                self._finish(ended)
                return
            while self._streams is None:
                await asyncio.sleep(self._backoff.next())
                try:
                    self._streams = await _open(self.path)
                except ConnectionClosed:
                    continue
            self._backoff.reset()
            self._restoring = asyncio.get_running_loop().create_task(self._restore())

    async def _restore(self) -> None:
        for port in self._subscriptions.to_restore():
            try:
                await self.request("subscribe", port=port)
            except ConnectionClosed:
                return  # this connection ended too; the next one tries again
            except VelorinError:
                self._subscriptions.refused(port)

    async def _receive(self, reader: asyncio.StreamReader) -> ConnectionClosed:
        """Hands each message of one connection to its place; what ended it."""
        closing: Optional[Message] = None
        self._heard = False
        try:
            while True:
                line = await reader.readline()
                if not line.endswith(b"\n"):
                    if not self._heard:
                        return protocol.failed_error(self.path, "closed", True)
                    return protocol.closed_error(closing)
                message = protocol.decode_line(line)
                self._heard = True
                if protocol.is_event(message):
                    if protocol.closing_error(message):
                        closing = message
                    self._events.put_nowait(message)
                    continue
                future = self._pending.get(protocol.reply_id(message))  # type: ignore[arg-type]
                if future is not None and not future.done():
                    future.set_result(message)
        except (OSError, ValueError) as failure:
            if closing is not None:
                return protocol.closed_error(closing)
            reason = failure.strerror if isinstance(failure, OSError) and failure.strerror else str(failure)
            return protocol.failed_error(self.path, reason, not self._heard)
        except VelorinError as fault:
            # Past a line of another protocol, which reply answers what is unknown.
            return ConnectionClosed(0, fault.text)

    def _fail_pending(self, error: ConnectionClosed) -> None:
        for future in self._pending.values():
            if not future.done():
                future.set_exception(error)

    def _finish(self, error: ConnectionClosed) -> None:
        if self._ended is None:
            self._ended = error
            self._events.put_nowait(None)
        self._fail_pending(self._ended)
