"""Checks messages of the protocol against the JSON Schemas of docs/protocol/ (Debian's
python3-jsonschema), and that no text of them holds a clear card number.

As a program: protocol_check.py SOURCE_DIR FILE, where FILE holds one record per line,
{"out": request} (with "wrong": true when wrong on purpose) or {"in": reply or event}, in the order a client saw them (the JavaScript
client's tests write it)."""

import contextlib
import json
import pathlib
import sys

import jsonschema

from service_fixture import CLEAR_NUMBER


class ProtocolCheck:
    def __init__(self, source_dir):
        folder = pathlib.Path(source_dir) / "docs" / "protocol"
        self.schemas = {path.stem: json.loads(path.read_text()) for path in folder.glob("*.json")}
        self.ops = {}  # request id → op, to check a reply's result
        self.counts = {}
        self.refusing = False

    def _validate(self, message, name, schema=None):
        jsonschema.validate(message, schema or self.schemas[name], cls=jsonschema.Draft202012Validator)
        self.counts[name] = self.counts.get(name, 0) + 1

    def request(self, message):
        """A request; one the test makes wrong on purpose (refused) is not checked."""
        if not self.refusing:
            self._validate(message, "request-" + message["op"])
        self.ops[message.get("id")] = message["op"]

    @contextlib.contextmanager
    def wrong_requests(self):
        """Requests made within are wrong on purpose, to be refused."""
        self.refusing = True
        try:
            yield
        finally:
            self.refusing = False

    def incoming(self, message):
        """A reply (its result checked against its request's op) or an event."""
        assert CLEAR_NUMBER not in json.dumps(message), "a clear card number left the service"
        if "event" in message:
            self._validate(message, "event-" + message["event"])
            return
        self._validate(message, "reply")
        op = self.ops.get(message["id"])
        if message["ok"] and op:
            self._validate(message["result"], "reply/" + op, self.schemas["reply"]["$defs"][op])

    def summary(self):
        return ", ".join(f"{count} {name}" for name, count in sorted(self.counts.items()))


def main(source_dir, records):
    check = ProtocolCheck(source_dir)
    for line in pathlib.Path(records).read_text().splitlines():
        record = json.loads(line)
        if "out" in record:
            with check.wrong_requests() if record.get("wrong") else contextlib.nullcontext():
                check.request(record["out"])
        else:
            check.incoming(record["in"])
    if not check.counts:
        sys.exit("protocol check: no message to check")
    print("protocol check: valid:", check.summary())


if __name__ == "__main__":
    main(*sys.argv[1:])
