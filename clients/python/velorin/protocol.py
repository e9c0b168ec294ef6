"""What both clients share: where the socket is, how a line becomes a message, what a reply
holds, the back-off between attempts to connect and the subscriptions made again on each
connection. Pure: no sockets here."""

from __future__ import annotations

import errno
import json
import math
import os
import random
from typing import Any, Callable, Iterable, Optional, Union

from .errors import ConnectionClosed, VelorinError

PROTOCOL_VERSION = 1
# The service's cap on one line; a line longer than this is not the service's.
MAX_LINE = 65536

Message = dict[str, Any]
Port = Union[int, str]  # a port number, or "all"
RequestId = Union[int, str, None]


def default_path() -> str:
    """$XDG_RUNTIME_DIR/velorin/serve.sock, where the service listens for this user: the rule
    velorin serve follows. ConnectionClosed when XDG_RUNTIME_DIR is not set to an absolute path
    (no login session): there is no default socket then, and a guessed one could be another
    program's."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if not os.path.isabs(runtime):
        raise ConnectionClosed(0, "XDG_RUNTIME_DIR is not set to an absolute path (no login "
                                  "session?): give the service's socket path")
    return os.path.join(runtime, "velorin", "serve.sock")


def milliseconds(seconds: Optional[float], name: str = "timeout") -> Optional[int]:
    """A time-out given in seconds, as Python's own socket and asyncio take them, in the
    protocol's milliseconds; None stays None (the service's default). A positive time-out never
    becomes 0 ms."""
    if seconds is None:
        return None
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"{name} must be a number of seconds, not {type(seconds).__name__}")
    if not math.isfinite(seconds) or seconds < 0:
        raise ValueError(f"{name} must be a finite number of seconds, 0 or more, not {seconds}")
    return math.ceil(seconds * 1000)


def request_line(request_id: int, op: str, fields: dict[str, Any]) -> bytes:
    """One request as the bytes of its line. Fields whose value is None are left out, so the
    service's defaults apply."""
    message = {"v": PROTOCOL_VERSION, "id": request_id, "op": op}
    message.update({name: value for name, value in fields.items() if value is not None})
    return json.dumps(message, separators=(",", ":")).encode() + b"\n"


def decode_line(line: bytes) -> Message:
    """A line of the service as a dict: an event (a text "event") or a reply ("ok" true or
    false, and an "id" that is a whole number, a text or null). Anything else is not this protocol: VelorinError, after
    which a client can no longer tell which reply answers what, and ends the connection."""
    try:
        message = json.loads(line)
    except ValueError as error:
        raise VelorinError(0, f"The service sent a line that is not JSON: {error}") from None
    if not isinstance(message, dict):
        raise VelorinError(0, "The service sent a line that is not a JSON object")
    if is_event(message):
        return message
    if not isinstance(message.get("ok"), bool):
        raise VelorinError(0, "The service sent a line that is neither an event nor a reply")
    request_id = message.get("id")
    if isinstance(request_id, bool) or not isinstance(request_id, (int, str, type(None))):
        raise VelorinError(0, f"The service sent a reply whose id is not a request's: {json.dumps(request_id)}")
    return message


def is_event(message: Message) -> bool:
    return isinstance(message.get("event"), str)


def reply_id(message: Message) -> RequestId:
    """The id of a reply that decode_line accepted."""
    return message.get("id")


def _error_of(value: Any) -> VelorinError:
    """A reply's or an event's error, whatever shape it came in."""
    if isinstance(value, str):
        return VelorinError(0, value or "Request failed")
    if not isinstance(value, dict):
        return VelorinError(0, "Request failed")
    number, text = value.get("number"), value.get("text")
    number = number if isinstance(number, int) and not isinstance(number, bool) else 0
    return VelorinError(number, text if isinstance(text, str) and text else "Request failed")


def reply_result(message: Message) -> Message:
    """A reply's result, or its error raised."""
    if message.get("ok") is True:
        result = message.get("result", {})
        if not isinstance(result, dict):
            raise VelorinError(0, "The service sent a reply whose result is not a JSON object")
        return result
    error = _error_of(message.get("error"))
    error.request = message.get("id")
    raise error


def result_field(result: Message, name: str, kind: type) -> Any:
    """result[name], which must be of that kind."""
    value = result.get(name)
    if not isinstance(value, kind) or isinstance(value, bool) and kind is not bool:
        raise VelorinError(0, f"The service sent a reply without its {name}")
    return value


def closing_error(message: Message) -> bool:
    """An error event without a port: the service closes the connection after it."""
    return message.get("event") == "error" and "port" not in message


def closed_error(last: Optional[Message]) -> ConnectionClosed:
    """What a request that waited for an answer raises when the connection ends: the error the
    service announced before closing (last), if any."""
    if last is not None:
        error = _error_of(last)
        return ConnectionClosed(error.number, error.text)
    return ConnectionClosed(0, "The service closed the connection")


def connect_error(path: str, error: OSError) -> ConnectionClosed:
    """A connection to the socket that could not be made, with what to do about it."""
    reason = error.strerror or str(error)
    if error.errno in (errno.ENOENT, errno.ECONNREFUSED):
        return ConnectionClosed(0, f"No velorin serve listens at {path} ({reason}): start it with "
                                "'systemctl --user start velorin' or 'velorin serve'")
    if error.errno == errno.EACCES:
        return ConnectionClosed(0, f"Cannot connect to {path} ({reason}): the socket is another user's; "
                                "start velorin serve as this user")
    return ConnectionClosed(0, f"Cannot connect to {path}: {reason}")


def failed_error(path: str, reason: str, refused: bool) -> ConnectionClosed:
    """A connection that failed (reset, broken pipe, closed). One the service ended before it said
    anything is, unless the service was stopping, one it refused: it serves only its own user."""
    if refused:
        return ConnectionClosed(0, f"velorin serve at {path} closed the connection before answering ({reason}): "
                                "it serves only the user it runs as (start velorin serve as this user), "
                                "unless it was stopping")
    return ConnectionClosed(0, f"The connection to {path} failed: {reason}")


class Backoff:
    """The waits between attempts to connect, as velorin.js has them: the first min_delay
    seconds, doubled after each failed attempt up to max_delay, and each drawn at random
    between half and all of that, so that every till of a shop does not retry at the same
    instant after the service restarts. reset() once connected."""

    def __init__(self, min_delay: float = 0.25, max_delay: float = 10.0,
                 random_fraction: Callable[[], float] = random.random) -> None:
        if not 0 < min_delay <= max_delay:
            raise ValueError(f"the delays must be 0 < min_delay <= max_delay, not {min_delay}, {max_delay}")
        self.min_delay = min_delay
        self.max_delay = max_delay
        self._random = random_fraction
        self._step = min_delay

    def next(self) -> float:
        step = self._step
        self._step = min(step * 2, self.max_delay)
        return step * (0.5 + 0.5 * self._random())

    def reset(self) -> None:
        self._step = self.min_delay


class Subscriptions:
    """What the user subscribed (port numbers and "all"), kept across connections so that each
    new one subscribes them again."""

    def __init__(self) -> None:
        self._ports: set[Port] = set()

    def asked(self, port: Port) -> None:
        self._ports.add(port)

    def refused(self, port: Port) -> None:
        self._ports.discard(port)

    def left(self, port: Port, subscribed: Iterable[int]) -> None:
        """After an unsubscribe: leaving one port of "all" leaves the others as numbers."""
        if port == "all":
            self._ports.clear()
            return
        self._ports.discard(port)
        if "all" in self._ports:
            self._ports = set(subscribed)

    def to_restore(self) -> list[Port]:
        if "all" in self._ports:
            return ["all"]
        return sorted(port for port in self._ports if isinstance(port, int))
