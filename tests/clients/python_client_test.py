"""The Python module velorin, blocking and asyncio, with the system's Python against
`velorin serve` on velorin-sim. Every message either client sends or receives is checked
against docs/protocol/'s schemas, and for a clear card number.

    python_client_test.py BIN_DIR SOURCE_DIR     (PYTHONPATH: clients/python and tests/clients)
"""

import asyncio
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

import velorin
import velorin.aio
from velorin import protocol
from protocol_check import ProtocolCheck
from service_fixture import CLEAR_NUMBER, SIM_PORT, Service

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]
check = ProtocolCheck(SOURCE_DIR)

# Every line both clients write and read passes the check, except the fake service's below.
_request_line, _decode_line = protocol.request_line, protocol.decode_line
unchecked = threading.local()


def checked_request_line(*args):
    line = _request_line(*args)
    if not getattr(unchecked, "on", False):
        check.request(json.loads(line))
    return line


def checked_decode_line(line):
    message = _decode_line(line)
    if not getattr(unchecked, "on", False):
        check.incoming(message)
    return message


protocol.request_line, protocol.decode_line = checked_request_line, checked_decode_line

MASKED_TRACK2 = ";4111********1111=2812?"
# Errors of the service and the library that a script meets, by request.
REFUSED = [
    ("send to a port not served", "send", {"port": 99, "command": "0003"}, 9104),
    ("subscribe to a port not served", "subscribe", {"port": 42}, 9104),
    ("an operation the service lacks", "reboot", {}, 9101),
    ("send without its command", "send", {"port": SIM_PORT}, 9100),
]
# A short back-off, so that a reconnection after the service's restart comes at once.
QUICK = {"reconnect": True, "min_delay": 0.05, "max_delay": 0.2}


class ProtocolUnitTest(unittest.TestCase):
    """The pure core both clients share."""

    def test_timeouts_are_seconds_and_go_out_as_milliseconds(self):
        for seconds, wire in [(None, None), (2, 2000), (0.1, 100), (0, 0), (0.0001, 1), (1.2345, 1235)]:
            with self.subTest(seconds=seconds):
                self.assertEqual(protocol.milliseconds(seconds), wire)
        for bad, kind in [(-1, ValueError), (float("inf"), ValueError), (float("nan"), ValueError), ("2", TypeError),
                          (True, TypeError)]:
            with self.subTest(bad=bad), self.assertRaises(kind):
                protocol.milliseconds(bad)

    def test_the_default_socket_is_the_services_and_only_that(self):
        # The service's rule: $XDG_RUNTIME_DIR when absolute, else no default at all (no guess
        # such as /run/user/UID, which may be no socket of this user's session).
        saved = os.environ.get("XDG_RUNTIME_DIR")
        try:
            os.environ["XDG_RUNTIME_DIR"] = "/run/user/4242"
            self.assertEqual(protocol.default_path(), "/run/user/4242/velorin/serve.sock")
            for unusable in [None, "", "run/user/4242"]:
                with self.subTest(runtime=unusable):
                    if unusable is None:
                        os.environ.pop("XDG_RUNTIME_DIR", None)
                    else:
                        os.environ["XDG_RUNTIME_DIR"] = unusable
                    with self.assertRaises(velorin.ConnectionClosed) as raised:
                        protocol.default_path()
                    self.assertIn("XDG_RUNTIME_DIR", str(raised.exception))
                    with self.assertRaises(velorin.ConnectionClosed):
                        velorin.Client()
        finally:
            if saved is None:
                os.environ.pop("XDG_RUNTIME_DIR", None)
            else:
                os.environ["XDG_RUNTIME_DIR"] = saved

    def test_backoff_doubles_to_its_cap_with_jitter_and_resets(self):
        for name, fraction, waits in [
            ("no jitter drawn", 1.0, [0.25, 0.5, 1.0, 2.0, 4.0, 5.0, 5.0]),
            ("the least jitter", 0.0, [0.125, 0.25, 0.5, 1.0, 2.0, 2.5, 2.5]),
            ("between", 0.5, [0.1875, 0.375, 0.75, 1.5, 3.0, 3.75, 3.75]),
        ]:
            with self.subTest(name):
                backoff = protocol.Backoff(0.25, 5.0, lambda: fraction)
                self.assertEqual([backoff.next() for _ in waits], waits)
                backoff.reset()
                self.assertEqual(backoff.next(), waits[0])
        for low, high in [(0, 1), (2, 1), (-1, 1)]:
            with self.subTest(low=low, high=high), self.assertRaises(ValueError):
                protocol.Backoff(low, high)

    def test_subscriptions_restored(self):
        for name, steps, restored in [
            ("ports in order", [("asked", 7), ("asked", 5)], [5, 7]),
            ("all covers the ports", [("asked", 5), ("asked", "all")], ["all"]),
            ("a refused port is forgotten", [("asked", 5), ("asked", 42), ("refused", 42)], [5]),
            ("leaving one of all keeps the rest", [("asked", "all"), ("left", 5, [6, 7])], [6, 7]),
            ("leaving all forgets every one", [("asked", 5), ("asked", "all"), ("left", "all", [])], []),
        ]:
            with self.subTest(name):
                subscriptions = protocol.Subscriptions()
                for step, *arguments in steps:
                    getattr(subscriptions, step)(*arguments)
                self.assertEqual(subscriptions.to_restore(), restored)

    def test_replies_of_any_shape_give_a_result_or_a_velorin_error(self):
        for name, message, outcome in [
            ("a result", {"id": 1, "ok": True, "result": {"answer": "OK"}}, {"answer": "OK"}),
            ("no result", {"id": 1, "ok": True}, {}),
            ("an error", {"id": 1, "ok": False, "error": {"number": 1011, "text": "No answer"}}, (1011, "No answer")),
            ("an error as a text", {"id": 1, "ok": False, "error": "e"}, (0, "e")),
            ("an error as a number", {"id": 1, "ok": False, "error": 5}, (0, "Request failed")),
            ("a number of the wrong type", {"id": 1, "ok": False, "error": {"number": "1", "text": 7}},
             (0, "Request failed")),
            ("a number that is a boolean", {"id": 1, "ok": False, "error": {"number": True, "text": "t"}}, (0, "t")),
            ("no error", {"id": 1, "ok": False}, (0, "Request failed")),
            ("ok not a boolean", {"id": 1, "ok": "yes", "result": {}}, (0, "Request failed")),
            ("a result that is a list", {"id": 1, "ok": True, "result": [1]}, (0, "not a JSON object")),
        ]:
            with self.subTest(name):
                if isinstance(outcome, dict):
                    self.assertEqual(protocol.reply_result(message), outcome)
                    continue
                with self.assertRaises(velorin.VelorinError) as raised:
                    protocol.reply_result(message)
                self.assertEqual(raised.exception.number, outcome[0])
                self.assertIn(outcome[1], raised.exception.text)

    def test_lines_not_of_the_protocol_are_named(self):
        for name, line, accepted in [
            ("an event", b'{"v":1,"event":"swipe","port":5}', True),
            ("a reply", b'{"v":1,"id":3,"ok":true}', True),
            ("a reply without id", b'{"v":1,"id":null,"ok":false}', True),
            ("a text id", b'{"v":1,"id":"a","ok":true}', True),
            ("a list id", b'{"v":1,"id":[1],"ok":true}', False),
            ("an object id", b'{"v":1,"id":{},"ok":true}', False),
            ("a boolean id, which Python takes for 1", b'{"v":1,"id":true,"ok":true}', False),
            ("a fractional id", b'{"v":1,"id":1.5,"ok":true}', False),
            ("a reply without ok", b'{"v":1,"id":1}', False),
            ("not JSON", b"OK\r", False),
            ("not an object", b"[1]", False),
        ]:
            with self.subTest(name):
                if accepted:
                    self.assertIsInstance(_decode_line(line), dict)
                else:
                    with self.assertRaises(velorin.VelorinError):
                        _decode_line(line)


class FakeService:
    """A Unix socket that answers every line with the next of its lines, then closes: the
    replies of the wrong shape a service could send, or (no lines) a refused connection."""

    def __init__(self, replies, accept_and_drop=False):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "serve.sock")
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen()
        self.replies = list(replies)
        self.accept_and_drop = accept_and_drop
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        connection, _ = self.server.accept()
        with connection:
            if self.accept_and_drop:
                # As the service refuses another user's connection: an abort, before anything.
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                return
            stream = connection.makefile("rb")
            for reply in self.replies:
                if not stream.readline():
                    return
                connection.sendall(reply + b"\n")
            stream.readline()

    def close(self):
        self.server.close()
        self.thread.join(10)
        self.folder.cleanup()


# What a service might send back to a request of id 1, and how the request fails.
WRONG_REPLIES = [
    ("an id that is a list", b'{"v":1,"id":[1],"ok":true}', velorin.ConnectionClosed, "whose id is not"),
    ("an error that is a text", b'{"v":1,"id":1,"ok":false,"error":"e"}', velorin.VelorinError, "e"),
    ("a result that is a list", b'{"v":1,"id":1,"ok":true,"result":[]}', velorin.VelorinError, "not a JSON object"),
    ("ports that are not a list", b'{"v":1,"id":1,"ok":true,"result":{"ports":5}}', velorin.VelorinError,
     "without its ports"),
    ("not JSON", b"hello", velorin.ConnectionClosed, "not JSON"),
    ("an event that names no kind", b'{"v":1,"event":5}', velorin.ConnectionClosed, "neither an event nor a reply"),
]


class WrongServiceTest(unittest.TestCase):
    """Replies of the wrong shape fail the request with a VelorinError, never another
    exception, and the client neither hangs nor loses its receiving."""

    def setUp(self):
        unchecked.on = True

    def tearDown(self):
        unchecked.on = False

    def test_blocking_client(self):
        for name, reply, kind, text in WRONG_REPLIES:
            with self.subTest(name):
                service = FakeService([reply])
                try:
                    with velorin.Client(service.path) as client:
                        with self.assertRaises(kind) as raised:
                            client.ports()
                        self.assertIn(text, raised.exception.text)
                finally:
                    service.close()

    def test_asyncio_client(self):
        async def ask(path):
            async with await velorin.aio.connect(path) as client:
                with self.assertRaises(kind) as raised:
                    await asyncio.wait_for(client.ports(), 10)
                self.assertIn(text, raised.exception.text)
                # The client has either ended (and says so) or still answers: it never hangs.
                if isinstance(raised.exception, velorin.ConnectionClosed):
                    with self.assertRaises(velorin.ConnectionClosed):
                        await asyncio.wait_for(client.status(), 10)
                    self.assertEqual([e async for e in client.events()], [])

        for name, reply, kind, text in WRONG_REPLIES:
            with self.subTest(name):
                service = FakeService([reply])
                try:
                    asyncio.run(ask(service.path))
                finally:
                    service.close()

    def test_no_service_and_a_refused_connection_name_the_socket(self):
        missing = os.path.join(tempfile.gettempdir(), "velorin-none", "serve.sock")
        for name, make, words in [
            ("no socket", lambda: None, ["No velorin serve listens at " + missing, "systemctl --user start velorin"]),
            ("refused", lambda: FakeService([], accept_and_drop=True), ["serves only the user it runs as"]),
        ]:
            service = make()
            path = service.path if service else missing
            try:
                with self.subTest(name, client="blocking"):
                    with self.assertRaises(velorin.ConnectionClosed) as raised:
                        with velorin.Client(path) as client:
                            client.hello()
                    for word in words:
                        self.assertIn(word, raised.exception.text)
                    self.assertIsInstance(raised.exception, ConnectionError)
                if service:
                    service.close()
                    service = make()
                    path = service.path

                async def ask():
                    async with await velorin.aio.connect(path) as client:
                        await asyncio.wait_for(client.hello(), 10)

                with self.subTest(name, client="asyncio"):
                    with self.assertRaises(velorin.ConnectionClosed) as raised:
                        asyncio.run(ask())
                    for word in words:
                        self.assertIn(word, raised.exception.text)
            finally:
                if service:
                    service.close()


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("runuser"), "needs root, to run the service as another user")
class AnotherUsersServiceTest(unittest.TestCase):
    """The service of another user refuses this one's connection, and both clients say so."""

    def test_refused_by_another_users_service(self):
        service = Service(BIN_DIR, SOURCE_DIR, user="nobody").start()
        try:
            with self.assertRaises(velorin.ConnectionClosed) as raised:
                with velorin.Client(service.socket_path) as client:
                    client.hello()
            self.assertIn("serves only the user it runs as", raised.exception.text)

            async def ask():
                async with await velorin.aio.connect(service.socket_path) as client:
                    await asyncio.wait_for(client.hello(), 10)

            with self.assertRaises(velorin.ConnectionClosed) as raised:
                asyncio.run(ask())
            self.assertIn("serves only the user it runs as", raised.exception.text)
            self.assertIn("refused a unix socket connection", service.serve_log())
        finally:
            service.stop()


class ServiceCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service(BIN_DIR, SOURCE_DIR).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()


class BlockingClientTest(ServiceCase):
    def setUp(self):
        self.client = velorin.Client(self.service.socket_path)

    def tearDown(self):
        self.client.close()

    def test_hello_ports_subscribe_swipe_send(self):
        hello = self.client.hello("python test")
        self.assertEqual((hello["service"], hello["protocol"], hello["send"]), ("velorin", 1, True))
        self.assertIn(SIM_PORT, hello["ports"])
        self.assertEqual([(p["port"], p["state"]) for p in self.client.ports()], [(SIM_PORT, "open")])
        self.assertEqual(self.client.subscribe(), [SIM_PORT])

        self.service.swipe_clear_tracks()
        event = self.client.next_event(timeout=30)
        self.assertEqual((event["event"], event["port"]), ("swipe", SIM_PORT))
        self.assertEqual(event["swipe"]["track2Masked"], MASKED_TRACK2)
        self.assertEqual(event["swipe"]["maskedNumber"], "4111********1111")
        self.assertNotIn(CLEAR_NUMBER, event["swipe"]["message"])
        # The lengths and the masked names as the reader's message gives them.
        lengths = [event["swipe"][key] for key in ("track1Length", "track2Length", "track3Length",
                                                   "track2LengthMasked", "fluxsignLength")]
        self.assertEqual(lengths, [56, 24, 24, len(MASKED_TRACK2), 80])
        self.assertEqual((event["swipe"]["firstNameMasked"], event["swipe"]["lastNameMasked"]), ("CARD", "TEST"))

        self.assertEqual(self.client.send(SIM_PORT, "0003").rstrip("\r"), "OK")

    def test_a_scan_of_named_ports_tells_each_as_it_goes(self):
        result = self.client.scan(0.5, ports=[SIM_PORT, 9])
        self.assertEqual([(s["port"], s["step"]) for s in result["steps"]], [(SIM_PORT, "skipped"), (9, "skipped")])
        told = [self.client.next_event(timeout=0), self.client.next_event(timeout=0)]
        self.assertEqual([(e["event"], e["port"], e["step"]) for e in told],
                         [("scan", SIM_PORT, "skipped"), ("scan", 9, "skipped")])

    def test_send_timeout_is_seconds(self):
        self.service.sim("silent")
        try:
            with self.assertRaises(velorin.VelorinError) as raised:
                self.client.send(SIM_PORT, "0003", timeout=0.1)
        finally:
            self.service.sim("answer")
        self.assertEqual(raised.exception.number, 1011)
        self.assertIn("100 ms", raised.exception.text)

    def test_a_late_answer_is_its_requests_and_the_next_send_gets_its_own(self):
        self.service.sim("reply 0003|LATE\\r")
        self.service.sim("delay 420")
        try:
            with self.assertRaises(velorin.VelorinError) as raised:
                self.client.send(SIM_PORT, "0003", timeout=0.3)
            self.service.sim("reply 0004|OWN\\r")
            self.service.sim("delay 0")
            self.assertEqual(self.client.send(SIM_PORT, "0004"), "0004|OWN\r")
        finally:
            self.service.sim("reply OK\\r")
            self.service.sim("delay 0")
        self.assertEqual(raised.exception.number, 1011)
        self.assertIsNotNone(raised.exception.request)
        late = self.client.next_event(timeout=5)
        self.assertIsNotNone(late, "the late answer was not told")
        self.assertEqual((late["event"], late.get("late"), late.get("request"), late["text"]),
                         ("message", True, raised.exception.request, "0003|LATE\r"))

    def test_events_that_come_during_a_request_are_kept(self):
        self.client.subscribe(SIM_PORT)
        self.service.sim("swipe amex")
        # The swipe is on the link before the command's answer, so its event comes before the
        # reply; the client keeps it for next_event.
        self.assertEqual(self.client.send(SIM_PORT, "0003").rstrip("\r"), "OK")
        event = self.client.next_event(timeout=0)
        self.assertIsNotNone(event, "the swipe event that came before the reply was lost")
        self.assertEqual(event["swipe"]["maskedNumber"][:4], "3782")
        self.assertIsNone(self.client.next_event(timeout=0.1))

    def test_refused_requests_raise_their_numbers(self):
        for name, op, fields, number in REFUSED:
            with self.subTest(name):
                with self.assertRaises(velorin.VelorinError) as raised, check.wrong_requests():
                    self.client.request(op, **fields)
                self.assertEqual(raised.exception.number, number, raised.exception.text)
                self.assertTrue(raised.exception.text)
        # The connection serves on after each.
        self.assertEqual(self.client.ports()[0]["port"], SIM_PORT)

    def test_unsubscribed_client_gets_no_swipe(self):
        self.assertEqual(self.client.subscribe(), [SIM_PORT])
        self.assertEqual(self.client.unsubscribe(), [])
        self.service.sim("swipe")
        self.client.send(SIM_PORT, "0003")  # after the swipe on the link
        self.assertIsNone(self.client.next_event(timeout=0))


# A script as a user writes it: prints each swipe's masked number, one a line.
PRINTING_SCRIPT = """
import sys, velorin
with velorin.Client(sys.argv[1], reconnect=True, min_delay=0.05, max_delay=0.2) as reader:
    reader.subscribe()
    print("subscribed", flush=True)
    for event in reader.events():
        if event["event"] == "swipe":
            print(event["swipe"]["maskedNumber"], flush=True)
"""


class RestartTest(unittest.TestCase):
    """Swipes go on reaching a script across the service's stop and start, as
    `systemctl --user restart velorin` does."""

    def setUp(self):
        self.service = Service(BIN_DIR, SOURCE_DIR).start()

    def tearDown(self):
        self.service.stop()

    def restart(self):
        self.service.stop_service()
        self.service.start_service()

    def test_a_printing_script_keeps_printing(self):
        script = subprocess.Popen([sys.executable, "-c", PRINTING_SCRIPT, self.service.socket_path],
                                  stdout=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
        try:
            self.assertEqual(script.stdout.readline().strip(), "subscribed")
            # Each swipe after a restart reaches the script: the first four digits tell which.
            for sample, first in [("visa", "4111"), ("amex", "3782"), ("mastercard", "5")]:
                self.service.sim(f"swipe {sample}")
                self.assertTrue(script.stdout.readline().startswith(first), sample)
                self.restart()
                self.service.wait_for_subscribers(1)
            self.assertIsNone(script.poll(), "the script ended")
        finally:
            script.kill()
            script.wait()
            script.stdout.close()

    def test_asyncio_fails_what_was_in_flight_and_resubscribes(self):
        async def conversation():
            loop = asyncio.get_running_loop()
            async with await velorin.aio.connect(self.service.socket_path, **QUICK) as client:
                self.assertEqual(await client.subscribe(), [SIM_PORT])
                # A request in flight when the service goes fails; none is sent twice.
                self.service.sim("silent")
                in_flight = loop.create_task(client.send(SIM_PORT, "0003", timeout=30))
                await loop.run_in_executor(None, self.service.wait_for_queued, 1)
                await loop.run_in_executor(None, self.restart)
                with self.assertRaises(velorin.ConnectionClosed):
                    await in_flight
                self.service.sim("answer")
                await loop.run_in_executor(None, self.service.wait_for_subscribers, 1)
                self.assertTrue(client.connected)
                await loop.run_in_executor(None, self.service.sim, "swipe")
                event = await client.next_event(timeout=30)
                self.assertEqual((event["event"], event["swipe"]["maskedNumber"]), ("swipe", "4111********1111"))
                self.assertEqual(await client.send(SIM_PORT, "0003"), "OK\r")
            with self.assertRaises(velorin.ConnectionClosed):
                await client.status()

        asyncio.run(asyncio.wait_for(conversation(), 120))

    def test_blocking_request_after_a_restart_connects_again(self):
        with velorin.Client(self.service.socket_path, **QUICK) as client:
            self.assertEqual(client.subscribe(SIM_PORT), [SIM_PORT])
            self.restart()
            # The connection that ended is noticed by the next request, which connects again and
            # subscribes again first.
            self.assertEqual(client.send(SIM_PORT, "0003"), "OK\r")
            self.assertEqual(self.service.status()["readers"][0]["subscribers"], 1)
            self.service.sim("swipe amex")
            self.assertEqual(client.next_event(timeout=30)["swipe"]["maskedNumber"][:4], "3782")
            # No service at all: the request says so, and the one after it connects.
            self.service.stop_service()
            with self.assertRaises(velorin.ConnectionClosed) as raised:
                client.ports()
            self.assertIn("No velorin serve listens at", raised.exception.text)
            self.service.start_service()
            self.assertEqual(client.ports()[0]["port"], SIM_PORT)

    def test_without_reconnect_the_events_end(self):
        async def conversation():
            async with await velorin.aio.connect(self.service.socket_path) as client:
                await client.subscribe()
                await asyncio.get_running_loop().run_in_executor(None, self.service.stop_service)
                self.assertEqual([event async for event in client.events()], [])
                with self.assertRaises(velorin.ConnectionClosed):
                    await client.status()

        with velorin.Client(self.service.socket_path) as client:
            client.subscribe()
            asyncio.run(asyncio.wait_for(conversation(), 120))
            self.assertEqual(list(client.events()), [])
            # Nor does a request connect again, even to a service that is back.
            self.service.start_service()
            with self.assertRaises(velorin.ConnectionClosed) as raised:
                client.status()
            self.assertIn("has ended", raised.exception.text)


class AsyncioClientTest(ServiceCase):
    def test_requests_overlap_and_events_flow(self):
        async def conversation():
            async with await velorin.aio.connect(self.service.socket_path) as client:
                hello = await client.hello("asyncio test")
                self.assertEqual((hello["service"], hello["ports"]), ("velorin", [SIM_PORT]))
                self.assertEqual(await client.subscribe(), [SIM_PORT])
                # Requests in flight at once each get their own reply.
                answer, ports, status = await asyncio.gather(client.send(SIM_PORT, "0003"), client.ports(),
                                                             client.status())
                self.assertEqual(answer.rstrip("\r"), "OK")
                self.assertEqual(ports[0]["port"], SIM_PORT)
                self.assertEqual(status["readers"][0]["subscribers"], 1)
                with self.assertRaises(velorin.VelorinError) as raised:
                    await client.send(99, "0003")
                self.assertEqual(raised.exception.number, 9104)
                scanned = await client.scan(0.5, ports=[9])
                self.assertEqual(scanned["found"], 0)
                told = await client.next_event(timeout=30)
                self.assertEqual((told["event"], told["port"], told["step"]), ("scan", 9, "skipped"))

                await asyncio.get_running_loop().run_in_executor(None, self.service.swipe_clear_tracks)
                event = await client.next_event(timeout=30)
                self.assertEqual(event["swipe"]["track2Masked"], MASKED_TRACK2)

        asyncio.run(asyncio.wait_for(conversation(), 120))


# Messages whose JSON is longer than a line may be: the longest a reader sends, and line noise,
# every byte of which JSON writes as six. Both come cut to the line, marked truncated, and the
# connection goes on.
LONG_MESSAGES = [
    ("the longest message", "A" * 65534),
    ("line noise", "\x01" * 30000),
]


class LongMessagesTest(ServiceCase):
    def sim_sends(self, text):
        path = self.service.work / "long.txt"
        path.write_bytes(text.encode("latin-1"))
        self.service.sim(f"swipe @{path}")

    def assert_cut(self, event, text):
        self.assertEqual((event["event"], event["port"], event.get("truncated")), ("message", SIM_PORT, True))
        self.assertGreater(len(event["text"]), 1000)
        self.assertTrue(text.startswith(event["text"]))
        line = json.dumps(event, separators=(",", ":"), ensure_ascii=False).encode()
        self.assertLessEqual(len(line), protocol.MAX_LINE)

    def test_blocking_client(self):
        with velorin.Client(self.service.socket_path) as client:
            client.subscribe(SIM_PORT)
            for name, text in LONG_MESSAGES:
                with self.subTest(name):
                    self.sim_sends(text)
                    self.assert_cut(client.next_event(timeout=30), text)
                    self.assertEqual(client.send(SIM_PORT, "0003").rstrip("\r"), "OK")

    def test_asyncio_client(self):
        async def conversation():
            async with await velorin.aio.connect(self.service.socket_path) as client:
                await client.subscribe(SIM_PORT)
                for name, text in LONG_MESSAGES:
                    with self.subTest(name):
                        await asyncio.get_running_loop().run_in_executor(None, self.sim_sends, text)
                        self.assert_cut(await client.next_event(timeout=30), text)
                        self.assertEqual((await client.send(SIM_PORT, "0003")).rstrip("\r"), "OK")

        asyncio.run(asyncio.wait_for(conversation(), 120))


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    print("protocol check: valid:", check.summary())
    ok = result.wasSuccessful() and check.counts.get("event-swipe", 0) >= 3
    sys.exit(0 if ok else 1)
