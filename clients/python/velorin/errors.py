"""The errors the clients raise: one family, VelorinError, each with a number and a text."""

from __future__ import annotations

from typing import Any


class VelorinError(Exception):
    """A failed request, or an error the service reported: its number and text.

    The numbers are the library's (1011 no answer, 8002 port not open, ...) and the service's
    (9100 to 9108, docs/protocol.md). Number 0 is the client's own: no service to talk to, the
    connection ended, or the service sent what this protocol does not allow.
    """

    number: int
    text: str
    # For a failed request: its id. An answer that comes after its time-out (1011) is the event
    # {"event": "message", "late": True, "request": <this id>, "text": ...}.
    request: Any = None

    def __init__(self, number: int, text: str) -> None:
        super().__init__(number, text)
        self.number = number
        self.text = text

    def __str__(self) -> str:
        return f"{self.number}: {self.text}" if self.number else self.text


class ConnectionClosed(VelorinError, ConnectionError):
    """There is no connection to the service: none could be made (the text names the socket and
    what to do), or it ended. When the service said why first (a client too slow, a message too
    large), that error's number and text; otherwise number 0."""
