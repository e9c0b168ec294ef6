"""The client of ``velorin serve`` for Python scripts, over the service's Unix socket.

    import velorin
    with velorin.Client(reconnect=True) as reader:
        reader.subscribe()
        for event in reader.events():
            if event["event"] == "swipe":
                print(event["swipe"]["track2Masked"])

``velorin.aio`` has the same client for asyncio. Time-outs are in seconds. Every failure is a
VelorinError (number, text). The protocol is docs/protocol.md; standard library only.
"""

from .client import Client
from .errors import ConnectionClosed, VelorinError
from .protocol import PROTOCOL_VERSION, Backoff, default_path

__all__ = ["Backoff", "Client", "ConnectionClosed", "VelorinError", "PROTOCOL_VERSION", "default_path"]
__version__ = "50.1.0"
