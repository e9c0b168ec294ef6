"""The errors the clients raise."""


class VelorinError(Exception):
    """A failed request, or an error the service reported: its number and text.

    The numbers are the library's (1011 no answer, 8002 port not open, ...) and the service's
    (9100 to 9108, docs/protocol.md). Number 0 is the client's own (ConnectionClosed).
    """

    def __init__(self, number, text):
        super().__init__(number, text)
        self.number = number
        self.text = text

    def __str__(self):
        return f"{self.number}: {self.text}" if self.number else self.text


class ConnectionClosed(VelorinError, ConnectionError):
    """The connection to the service ended. When the service said why first (a client too slow,
    a message too large), that error's number and text; otherwise number 0."""
