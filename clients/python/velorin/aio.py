"""The asyncio client, of the same shape as velorin.Client:

    reader = await velorin.aio.connect()
    await reader.subscribe()
    async for event in reader.events():
        ...

Requests may overlap (each waits for its own reply); events are kept in order for
next_event() and events().
"""

import asyncio
import itertools

from . import protocol
from .errors import ConnectionClosed, VelorinError

__all__ = ["Client", "connect"]


async def connect(path=None):
    """A connected Client (path: default_path() when None)."""
    path = path or protocol.default_path()
    try:
        reader, writer = await asyncio.open_unix_connection(path, limit=2 * protocol.MAX_LINE)
    except OSError as error:
        raise ConnectionClosed(0, f"Cannot connect to {path}: {error.strerror}") from None
    return Client(path, reader, writer)


class Client:
    def __init__(self, path, reader, writer):
        self.path = path
        self._reader = reader
        self._writer = writer
        self._ids = itertools.count(1)
        self._pending = {}  # id → future
        self._events = asyncio.Queue()
        self._closing = None
        self._ended = None  # the error that ended the connection, once it has
        self._task = asyncio.get_running_loop().create_task(self._receive())

    async def close(self):
        self._writer.close()
        self._task.cancel()
        try:
            await self._task
        except asyncio.CancelledError:
            pass
        if self._ended is None:
            self._ended = ConnectionClosed(0, "The client was closed")
        for future in self._pending.values():
            if not future.done():
                future.set_exception(self._ended)
        try:
            await self._writer.wait_closed()
        except OSError:
            pass

    async def __aenter__(self):
        return self

    async def __aexit__(self, *_):
        await self.close()

    async def hello(self, client=None):
        return await self.request("hello", client=client)

    async def ports(self):
        return (await self.request("ports"))["ports"]

    async def subscribe(self, port="all"):
        return (await self.request("subscribe", port=port))["subscribed"]

    async def unsubscribe(self, port="all"):
        return (await self.request("unsubscribe", port=port))["subscribed"]

    async def send(self, port, command, length=True, timeout=None):
        result = await self.request("send", port=port, command=command, length=length, timeout=timeout)
        return result["answer"]

    async def scan(self, timeout=None):
        return await self.request("scan", timeout=timeout)

    async def status(self):
        return await self.request("status")

    async def request(self, op, **fields):
        if self._ended is not None:
            raise self._ended
        request_id = next(self._ids)
        future = asyncio.get_running_loop().create_future()
        self._pending[request_id] = future
        try:
            self._writer.write(protocol.request_line(request_id, op, fields))
            await self._writer.drain()
            return protocol.reply_result(await future)
        finally:
            self._pending.pop(request_id, None)

    async def next_event(self, timeout=None):
        """The next event; None when none came within timeout seconds (None: no limit). Raises
        ConnectionClosed once the connection has ended and every event before was taken."""
        if self._events.empty() and self._ended is not None:
            raise self._ended
        try:
            event = await asyncio.wait_for(self._events.get(), timeout)
        except asyncio.TimeoutError:
            return None
        if event is None:  # the end, put back for the next caller
            self._events.put_nowait(None)
            raise self._ended
        return event

    async def events(self):
        while True:
            try:
                yield await self.next_event()
            except ConnectionClosed:
                return

    async def _receive(self):
        error = None
        try:
            while True:
                line = await self._reader.readline()
                if not line.endswith(b"\n"):
                    break
                message = protocol.decode_line(line)
                if protocol.is_event(message):
                    if protocol.closing_error(message):
                        self._closing = message
                    self._events.put_nowait(message)
                    continue
                future = self._pending.get(message.get("id"))
                if future is not None and not future.done():
                    future.set_result(message)
        except (OSError, ValueError, VelorinError) as failure:
            error = failure
        self._ended = protocol.closed_error(self._closing)
        if error is not None and self._closing is None:
            self._ended = ConnectionClosed(0, f"The connection failed: {error}")
        for future in self._pending.values():
            if not future.done():
                future.set_exception(self._ended)
        self._events.put_nowait(None)
