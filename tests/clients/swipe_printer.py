"""The Python client as a till uses it: subscribes, then writes each swipe's value exactly as
the client hands it over, one JSON line each, for tests/tools/serve/payment_data_test.cpp to
compare with what the reader sent.

    PYTHONPATH=clients/python python3 swipe_printer.py SOCKET
"""
import json
import sys

import velorin

with velorin.Client(sys.argv[1], client="swipe-printer") as reader:
    reader.subscribe("all")
    print("ready", flush=True)
    try:
        for event in reader.events():
            if event.get("event") == "swipe":
                sys.stdout.write(json.dumps(event["swipe"], separators=(",", ":")) + "\n")
                sys.stdout.flush()
    except velorin.ConnectionClosed:
        pass
