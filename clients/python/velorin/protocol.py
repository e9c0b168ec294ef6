"""What both clients share: where the socket is, and how a line becomes a message."""

import json
import os

from .errors import ConnectionClosed, VelorinError

PROTOCOL_VERSION = 1
# The service's cap on one line; a line longer than this is not the service's.
MAX_LINE = 65536


def default_path():
    """$XDG_RUNTIME_DIR/velorin/serve.sock, where the service listens for this user."""
    runtime = os.environ.get("XDG_RUNTIME_DIR") or f"/run/user/{os.getuid()}"
    return os.path.join(runtime, "velorin", "serve.sock")


def request_line(request_id, op, fields):
    """One request as the bytes of its line. Fields whose value is None are left out, so the
    service's defaults apply."""
    message = {"v": PROTOCOL_VERSION, "id": request_id, "op": op}
    message.update({name: value for name, value in fields.items() if value is not None})
    return json.dumps(message, separators=(",", ":")).encode() + b"\n"


def decode_line(line):
    """A line of the service as a dict."""
    try:
        message = json.loads(line)
    except ValueError as error:
        raise VelorinError(0, f"The service sent a line that is not JSON: {error}") from None
    if not isinstance(message, dict):
        raise VelorinError(0, "The service sent a line that is not a JSON object")
    return message


def is_event(message):
    return isinstance(message.get("event"), str)


def reply_result(message):
    """A reply's result, or its error raised."""
    if message.get("ok"):
        return message.get("result", {})
    error = message.get("error") or {}
    raise VelorinError(error.get("number", 0), error.get("text", "Request failed"))


def closing_error(message):
    """An error event without a port: the service closes the connection after it."""
    return message.get("event") == "error" and "port" not in message


def closed_error(last):
    """What a request that waited for an answer raises when the connection ends: the error the
    service announced before closing (last), if any."""
    if last is not None:
        return ConnectionClosed(last.get("number", 0), last.get("text", ""))
    return ConnectionClosed(0, "The service closed the connection")
