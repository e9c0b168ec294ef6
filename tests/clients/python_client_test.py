"""The Python module velorin, blocking and asyncio, with the system's Python against
`velorin serve` on velorin-sim. Every message either client sends or receives is checked
against docs/protocol/'s schemas, and for a clear card number.

    python_client_test.py BIN_DIR SOURCE_DIR     (PYTHONPATH: clients/python and tests/clients)
"""

import asyncio
import json
import sys
import unittest

import velorin
import velorin.aio
from velorin import protocol
from protocol_check import ProtocolCheck
from service_fixture import CLEAR_NUMBER, SIM_PORT, Service

BIN_DIR, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]
check = ProtocolCheck(SOURCE_DIR)

# Every line both clients write and read passes the check.
_request_line, _decode_line = protocol.request_line, protocol.decode_line


def checked_request_line(*args):
    line = _request_line(*args)
    check.request(json.loads(line))
    return line


def checked_decode_line(line):
    message = _decode_line(line)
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

        self.assertEqual(self.client.send(SIM_PORT, "0003").rstrip("\r"), "OK")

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

                await asyncio.get_running_loop().run_in_executor(None, self.service.swipe_clear_tracks)
                event = await client.next_event(timeout=30)
                self.assertEqual(event["swipe"]["track2Masked"], MASKED_TRACK2)

                # The service going away ends the events and fails what is asked after.
                await asyncio.get_running_loop().run_in_executor(None, self.service.stop_service)
                self.assertEqual([event async for event in client.events()], [])
                with self.assertRaises(velorin.ConnectionClosed):
                    await client.status()

        asyncio.run(asyncio.wait_for(conversation(), 120))


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    print("protocol check: valid:", check.summary())
    ok = result.wasSuccessful() and check.counts.get("event-swipe", 0) >= 3
    sys.exit(0 if ok else 1)
