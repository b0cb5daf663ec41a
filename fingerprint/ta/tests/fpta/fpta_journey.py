"""Both halves of a journey through the deliverable TA from the stdlib client.

Usage: fpta_journey.py enrol|authenticate <chip id> <chip revision> <finger> <matches>
The C++ journey fixture runs 'enrol' against a fresh TA, restarts the TA on the same storage
and runs 'authenticate'. 'enrol' places fresh touches of the synthetic finger on the
simulated chip one by one, captures and enrols them to 100, ends, stores and lists the fids;
'authenticate' loads the group and authenticates unseen touches, of which at least
<matches> must match. Tokens are minted and checked twice, with Python's hmac and with
`openssl dgst -sha256 -mac HMAC`, under the keymaster key file; both must agree. Exit code 0
when every check holds.
"""

import hashlib
import hmac
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fpta_root import root_file, set_clock_ms, write_root_file  # noqa: E402
from fpta_client import FpTaClient  # noqa: E402

OPERATION_ID = 0x1122334455667788


class JourneyError(Exception):
    pass


def check(condition, what):
    if not condition:
        raise JourneyError(what)


def openssl_hmac(key, data):
    out = subprocess.run(["openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + key.hex()],
                         input=data, stdout=subprocess.PIPE, check=True).stdout.decode()
    return bytes.fromhex(out.strip().rsplit("= ", 1)[1])


def both_macs(key, body):
    mac = hmac.new(key, body, hashlib.sha256).digest()
    check(hmac.compare_digest(mac, openssl_hmac(key, body)), "hmac and openssl dgst disagree")
    return mac


class Journey:
    def __init__(self, chip_id, revision, finger, matches):
        self.matches = matches
        self.chip = "bus 2 id %s\nbus 2 rev %s\n" % (chip_id, revision)
        self.finger = finger
        self.key = root_file("keymaster/auth_token_key")
        self.client = FpTaClient()

    def call(self, command, words=(), want=None):
        reply = self.client.call(command, words)
        check(reply is not None, "no reply to %d" % command)
        check(reply.response_length <= 3056, "reply to %d too long" % command)
        if want is not None:
            check(reply.result == want, "command %d gave %d, not %d" % (command, reply.result, want))
        return reply

    def touch(self, pose):
        write_root_file("fpchip", self.chip + "bus 2 finger %d %d\n" % (self.finger, pose))
        result = self.call(8).result
        write_root_file("fpchip", self.chip + "bus 2 finger none\n")
        return result

    def open(self):
        self.call(0, want=0)
        self.call(2, [0], want=0)
        self.call(34, want=0)

    def enrol(self):
        self.open()
        check(self.call(14).word(6) == 0, "the group is not empty")
        set_clock_ms(9000)
        pre = self.call(3, want=0)
        challenge = pre.word(2) | pre.word(3) << 32
        body = struct.pack("<BQQQ", 0, challenge, 0x0A0B0C0D, 0x5555) + struct.pack(">IQ", 2, 0)
        token = body + both_macs(self.key, body)
        words = [len(token)] + list(struct.unpack("<18I", token + bytes(3)))
        self.call(24, words, want=0)
        self.call(9, want=0)
        progress = 0
        pose = 0
        while progress < 100 and pose < 60:
            if self.touch(pose) == 0:
                step = self.call(10, want=0)
                check(step.response_length == 36, "enrol step length")
                progress = step.word(2)
            pose += 1
        check(progress == 100, "enrolment stopped at %d" % progress)
        end = self.call(32, want=0)
        fid = end.word(1)
        check(fid != 0, "no fid")
        self.call(24, words, want=-501)  # the enrolment spent its challenge
        self.call(5, want=0)
        fids = self.call(14)
        check(fids.word(6) == 1 and fids.word(1) == fid, "the stored fids")
        write_root_file("journey_fid", "%d\n" % fid)

    def authenticate(self):
        self.open()
        fid = int(root_file("journey_fid"))
        fids = self.call(14)
        check(fids.word(6) == 1 and fids.word(1) == fid, "the loaded fids")
        db_id = self.call(25, want=0).data[8:16]
        set_clock_ms(50000)
        self.call(11, [0, OPERATION_ID & 0xFFFFFFFF, OPERATION_ID >> 32], want=0)
        matches = 0
        for pose in range(100, 104):
            check(self.touch(pose) == 0, "capture of pose %d" % pose)
            auth = self.call(12, want=0)
            check(auth.response_length == 109, "authenticate length")
            token = auth.data[36:36 + 69]
            decision = struct.unpack_from("<i", auth.data, 4)[0]
            if decision == 1:
                matches += 1
                check(auth.word(7) == fid, "the matched fid")
                check(struct.unpack_from("<Q", token, 1)[0] == OPERATION_ID, "challenge")
                check(token[17:25] == db_id, "authenticator id")
                check(token[25:29] == b"\x00\x00\x00\x02", "type")
                check(struct.unpack_from(">Q", token, 29)[0] > 0, "timestamp")
                check(hmac.compare_digest(token[37:], both_macs(self.key, token[:37])), "token MAC")
            else:
                check(decision <= 0 and auth.word(7) == 0 and token[0] == 0, "a no-match carries nothing")
        check(matches >= self.matches, "%d matches, fewer than %d" % (matches, self.matches))
        self.call(13, want=0)


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in ("enrol", "authenticate"):
        print(__doc__, file=sys.stderr)
        return 2
    journey = Journey(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    try:
        getattr(journey, sys.argv[1])()
    except JourneyError as e:
        print("fpta_journey.py %s: %s" % (sys.argv[1], e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
