"""Tests of the running TA from the Python client, started by fpta_run.

Usage: fpta_client_test.py nonsecure|allowed_ta|other_ta
The run name says how fpta_run registered this process before it connected.
"""

import hashlib
import hmac
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fpta_root import root_file, set_clock_ms, write_root_file  # noqa: E402
from fpta_client import FpTaClient, NON_SECURE_PORT, SECURE_PORT  # noqa: E402
import native_unittest  # noqa: E402  (testing/python, on PYTHONPATH)



def init_ta(client):
    """Puts a QSR2650 without a finger on bus 2 and initialises the TA (once per process)."""
    write_root_file("fpchip", "bus 2 id 2650\nbus 2 rev 001500\nbus 2 finger none\n")
    reply = client.call(0)
    assert reply.result in (0, -511), reply.result


def make_token(key, challenge, secure_user_id):
    body = struct.pack("<BQQQ", 0, challenge, secure_user_id, 0x5555) + struct.pack(">IQ", 2, 0)
    return body + hmac.new(key, body, hashlib.sha256).digest()


class NonSecureFraming(unittest.TestCase):
    def setUp(self):
        self.client = FpTaClient(NON_SECURE_PORT)

    def tearDown(self):
        self.client.close()

    def test_other_tag_is_echoed(self):
        self.client.send(b"\x07\x00\x00\x00")
        self.assertEqual(self.client.receive(), b"\x07\x00\x00\x00")

    def test_under_four_bytes_closes(self):
        self.client.send(b"\x02\x00\x00")
        self.assertIsNone(self.client.receive())
        log = root_file("stderr.log").decode()
        match = re.search(r"fpKelnTa LOGE (\d+): invalid message of size \(3\)", log)
        self.assertIsNotNone(match, log)
        self.assertGreater(int(match.group(1)), 0)

    def test_bad_lengths_give_506(self):
        reply = self.client.call_raw(FpTaClient.request(2, [5, 6], length=3065, response_length=77))
        self.assertEqual(reply.result, -506)
        self.assertEqual(reply.response_length, 77)
        self.assertEqual([reply.word(0), reply.word(1), reply.word(2)], [2, 5, 6])
        reply = self.client.call_raw(FpTaClient.request(2, [5], length=9))
        self.assertEqual(reply.result, -506)

    def test_ids_reach_their_rows(self):
        # Whatever the response length word said, no reply claims more than the area.
        for command in range(45):
            reply = self.client.call_raw(FpTaClient.request(command, [0], response_length=0xBEEF))
            self.assertIsNotNone(reply, command)
            self.assertEqual(reply.word(0), 0x80000000 + command)
            self.assertLessEqual(reply.response_length, 3056, command)
        for command in (45, 0xFFFFFFFF):
            reply = self.client.call_raw(FpTaClient.request(command, response_length=0x4242))
            self.assertEqual(reply.result, -512)
            self.assertEqual(reply.response_length, 0x4242)

    def test_short_request_after_another_clients_long_one_reads_zeros(self):
        # Ta-config (39) takes words 1 to 3; get-TEE-info (30) shows word 2 as its word 56.
        init_ta(self.client)
        other = FpTaClient(NON_SECURE_PORT)
        self.assertEqual(other.call(39, [0] + [0xA5A5A5A5] * 699).result, 0)
        self.assertEqual(other.call(30).word(56), 0xA5A5A5A5)
        other.close()
        self.assertEqual(self.client.call(39, [0]).result, 0)
        reply = self.client.call(30)
        self.assertEqual(reply.response_length, 232)
        self.assertEqual(reply.word(56), 0)

    def test_hang_up_with_message_answers_first(self):
        self.client.send(FpTaClient.request(2, [1]))
        self.client.shutdown_write()
        self.assertEqual(len(self.client.receive()), 3064)
        self.assertIsNone(self.client.receive())

    def test_secure_port_refuses_non_secure_clients(self):
        secure = FpTaClient(SECURE_PORT)
        secure.send(b"\x05\x00\x00\x00")
        self.assertIsNone(secure.receive())
        secure.close()


class Tokens(unittest.TestCase):
    """Tokens through the command path, checked with hmac under the fixture's key."""

    def setUp(self):
        self.key = root_file("keymaster/auth_token_key")
        self.client = FpTaClient(NON_SECURE_PORT)
        init_ta(self.client)

    def tearDown(self):
        self.client.close()

    def challenge(self, at_ms):
        set_clock_ms(at_ms)
        reply = self.client.call(3)
        self.assertEqual(reply.result, 0)
        return reply.word(2) | reply.word(3) << 32

    def authorize(self, token, at_ms, length=None):
        set_clock_ms(at_ms)
        length = len(token) if length is None else length
        padded = token + bytes(-len(token) % 4)
        words = [length] + list(struct.unpack("<%dI" % (len(padded) // 4), padded))
        return self.client.call(24, words).result

    def test_ten_minute_lifetime(self):
        challenge = self.challenge(10000)
        token = make_token(self.key, challenge, 5)
        self.assertEqual(self.authorize(token, 10000 + 600000), 0)
        self.assertEqual(self.authorize(token, 10000 + 600001), -502)

    def test_wrong_challenge_and_lengths(self):
        challenge = self.challenge(20000)
        self.assertEqual(self.authorize(make_token(self.key, challenge ^ 1, 5), 20000), -501)
        token = make_token(self.key, challenge, 5)
        self.assertEqual(self.authorize(token, 20000, length=68), -501)
        self.assertEqual(self.authorize(token, 20000, length=69), 0)

    def test_replaced_challenge_refuses(self):
        challenge = self.challenge(30000)
        token = make_token(self.key, challenge, 0x77)
        self.assertEqual(self.authorize(token, 30000), 0)
        # An end without an enrolment stores nothing and keeps the challenge.
        end = self.client.call(32)
        self.assertNotEqual(end.result, 0)
        self.assertEqual(end.word(1), 0)
        self.assertEqual(self.authorize(token, 30000), 0)
        self.assertNotEqual(self.challenge(30000), challenge)
        self.assertEqual(self.authorize(token, 30000), -501)

    def test_no_result_token_without_a_match(self):
        # A signed token needs a matching touch: fpta_journey.py checks one.
        set_clock_ms(0x010203)
        self.assertEqual(self.client.call(2, [0]).result, 0)
        self.assertEqual(self.client.call(11, [0, 0x44332211, 0x88776655]).result, -509)
        reply = self.client.call(12)
        self.assertEqual(reply.response_length, 109)
        self.assertEqual(reply.word(7), 0)
        self.assertEqual(reply.data[36:36 + 69], bytes(69))


class AllowedTrustedApplication(unittest.TestCase):
    def test_first_word_is_echoed(self):
        client = FpTaClient(SECURE_PORT)
        client.send(b"\x05\x00\x00\x00\x01")
        self.assertEqual(client.receive(), b"\x05\x00\x00\x00")
        client.send(b"\x02\x00\x00\x00")
        self.assertEqual(client.receive(), b"")
        client.close()

    def test_non_secure_port_refuses_trusted_applications(self):
        client = FpTaClient(NON_SECURE_PORT)
        client.send(b"\x07\x00\x00\x00")
        self.assertIsNone(client.receive())
        client.close()


class OtherTrustedApplication(unittest.TestCase):
    def test_dropped_after_accept(self):
        client = FpTaClient(SECURE_PORT)
        client.send(b"\x05\x00\x00\x00")
        self.assertIsNone(client.receive())
        client.close()
        self.assertIn("access denied for client uuid", root_file("stderr.log").decode())


RUNS = {
    "nonsecure": [NonSecureFraming, Tokens],
    "allowed_ta": [AllowedTrustedApplication],
    "other_ta": [OtherTrustedApplication],
}

if __name__ == "__main__":
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(c) for c in RUNS[sys.argv[1]])
    sys.exit(native_unittest.run_suite(suite))
