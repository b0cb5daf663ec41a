#!/usr/bin/python3
"""The PC side of remotebench, against the real program started as a process.

Each test gives the program its own phone file system ($FT_ROOT), its own socket-name
prefix and a scaled clock, listens on the abstract name "eng_remotebench_sck" (prefixed),
accepts the program's connection, reads the 13-byte greeting and then sends one frame per
request, waiting for each reply: the little-endian result word and that many bytes.

Arguments: the remotebench program, then the two test plug-ins (sub-command 7), the fake
Bluetooth module and the fake GPS module.
"""

import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import native_unittest  # testing/python, on PYTHONPATH

PROGRAM = PLUGIN_A = PLUGIN_B = BT_MODULE = GPS_MODULE = None
_counter = [0]


def input_event_format(program):
    """struct input_event as the program reads it: the time as two longs, then type, code and
    value. A 32-bit program (ELF class 1, as the phone's) has 4-byte longs, so 16-byte records;
    writing the 24-byte x86-64 record there shifts every later record, and a key can be lost
    when the program reads between two writes."""
    with open(program, "rb") as f:
        header = f.read(5)
    return "<iiHHi" if header[4] == 1 else "<qqHHi"


def frame(sub_cmd, payload=b"", frame_type=ord("8"), length=None):
    n = 8 + len(payload) if length is None else length
    return bytes([0x7E, 0, 0, 0, n & 0xFF, (n >> 8) & 0xFF, frame_type, sub_cmd]) + bytes(payload)


class Phone:
    """One run of the program on a private phone file system."""

    def __init__(self, setup=None):
        self.root = tempfile.mkdtemp(prefix="rb_pc_")
        _counter[0] += 1
        self.prefix = "rbpc_%d_%d_" % (os.getpid(), _counter[0])
        # The power files: the program's shutdown releases its wake lock through them.
        for power_file in ("/sys/power/wake_lock", "/sys/power/wake_unlock", "/sys/power/state"):
            self.write(power_file, "")
        if setup:
            setup(self)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind("\0" + self.prefix + "eng_remotebench_sck")
        self.server.listen(1)
        # A bound on the whole exchange, so a lost reply fails the test instead of hanging it.
        self.server.settimeout(120)
        env = dict(os.environ)
        env.update({"FT_ROOT": self.root, "FT_SOCKET_PREFIX": self.prefix, "FT_TIME_SCALE": "0.001",
                    "PLATFORM_LOG_FILE": self.path("/log.txt")})
        # The program's standard output is the test's: a sanitizer build writes its reports
        # there, and the test run fails on them even when they come after the last exchange.
        self.process = subprocess.Popen(EMULATOR + [PROGRAM], env=env, stderr=subprocess.DEVNULL)
        self.conn = None
        self.accept()

    def path(self, phone_path):
        return self.root + phone_path

    def write(self, phone_path, data):
        os.makedirs(os.path.dirname(self.path(phone_path)), exist_ok=True)
        with open(self.path(phone_path), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)

    def accept(self):
        if self.conn:
            self.conn.close()
        self.conn, _ = self.server.accept()
        self.conn.settimeout(120)
        greeting = self.read_exactly(13)
        assert greeting == b"ImRemotebench", greeting

    def read_exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.conn.recv(n - len(data))
            if not chunk:
                raise ConnectionError("connection closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def reply(self):
        (result,) = struct.unpack("<i", self.read_exactly(4))
        assert result <= 2048, result
        return result, self.read_exactly(result) if result > 0 else b""

    def ask(self, sub_cmd, payload=b""):
        self.conn.sendall(frame(sub_cmd, payload))
        return self.reply()

    def send_raw(self, data):
        self.conn.sendall(data)
        return self.reply()

    def alive(self):
        return self.process.poll() is None

    def releases(self):
        """How often the wake lock was released so far."""
        with open(self.path("/sys/power/wake_unlock"), "rb") as f:
            return f.read().count(b"wl_remotebench")

    def stop(self):
        """Stops the program the way the platform does: a SIGHUP runs its shutdown
        (test_Deinit, which releases the wake lock) and the next SIGHUP takes the default
        action. It must still run when stopped and end by that signal: one that ended before,
        or ends otherwise (a sanitizer's exit code after a report, a crash), fails the test.
        Every wait is bounded and only turns a hung program into a failure."""
        status = self.process.poll()
        if status is not None:
            raise AssertionError("remotebench ended before it was stopped, status %d" % status)
        released = self.releases()
        self.process.send_signal(signal.SIGHUP)  # our own child, by its handle
        deadline = time.monotonic() + 60
        while self.releases() == released:
            status = self.process.poll()
            if status is not None:
                raise AssertionError("remotebench ended during its shutdown, status %d" % status)
            if time.monotonic() > deadline:
                self.process.kill()
                raise AssertionError("remotebench's shutdown did not release the wake lock")
            time.sleep(0.005)
        self.process.send_signal(signal.SIGHUP)
        try:
            status = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("remotebench did not end on the second SIGHUP")
        if status != -signal.SIGHUP:
            raise AssertionError("remotebench ended with status %d, not by SIGHUP" % status)

    def close(self):
        if self.conn:
            self.conn.close()
        self.server.close()
        try:
            self.stop()
        finally:
            self.process.wait()
            shutil.rmtree(self.root, ignore_errors=True)


class PcClientTest(unittest.TestCase):
    def start(self, setup=None):
        phone = Phone(setup)
        self.addCleanup(phone.close)
        return phone

    def test_protocol_answers(self):
        phone = self.start()
        self.assertEqual(phone.ask(4), (-1, b""))      # an empty slot: FF FF FF FF
        self.assertEqual(phone.ask(0x20), (-1, b""))   # beyond the table
        result, text = phone.ask(0, b"\x00")
        self.assertEqual(text, b"Remotebench Version: RemoteBench for android 2.3 v0.3.1")
        self.assertEqual(result, len(text))            # without its zero
        self.assertEqual(phone.ask(3, b"\x05"), (1, b"\x02"))
        self.assertEqual(phone.ask(3, b"\x0b"), (1, b"\x01"))
        self.assertEqual(phone.ask(3, b"\x15"), (1, b"\x02"))
        self.assertEqual(phone.ask(1, b"\x02"), (6, bytes([0xFF, 0xFF, 0, 0, 0, 0])))  # no key
        self.assertEqual(phone.ask(1, b"\x01"), (0, b""))
        self.assertEqual(phone.ask(1, b"\x03"), (0, b""))
        self.assertEqual(phone.ask(1, b"\x02"), (6, bytes([0xFF, 0xFF, 0, 0, 0, 0])))  # after inputClose
        self.assertTrue(phone.alive())
        # The built-in font serves the screen: FreeType is never loaded.
        with open("/proc/%d/maps" % phone.process.pid) as maps:
            mapped = maps.read().lower()
        self.assertNotIn("freetype", mapped)
        self.assertNotIn("libft2", mapped)

    def test_keys_and_interactive_tests_without_an_operator(self):
        def setup(p):
            p.write("/dev/input/event0", "input keys\nkey 114 115 116 330\n")

        phone = self.start(setup)
        # Made when key input opened the device, outside the phone's directories.
        control = phone.path("/.input_control/dev/input/event0.control")

        def press(code):
            fd = os.open(control, os.O_WRONLY | os.O_NONBLOCK)
            record = struct.pack(input_event_format(PROGRAM), 0, 0, 1, code, 1)  # EV_KEY, pressed
            os.write(fd, record)
            os.close(fd)

        self.assertEqual(phone.ask(1, b"\x01"), (0, b""))
        press(330)  # the touch key is never queued
        press(114)
        # The reader thread queues the key on its own time: ask until it is there (a key that
        # never comes fails the test instead of asking forever).
        deadline = time.monotonic() + 120
        while True:
            result, data = phone.ask(1, b"\x02")
            if data != bytes([0xFF, 0xFF, 0, 0, 0, 0]):
                break
            self.assertLess(time.monotonic(), deadline, "the pressed key was never queued")
        self.assertEqual((result, data), (6, bytes([0xFF, 0xFF, 0x00, 0x72, 0x00, 0x00])))
        self.assertEqual(phone.ask(1, b"\x02"), (6, bytes([0xFF, 0xFF, 0, 0, 0, 0])))
        self.assertEqual(phone.ask(1, b"\x03"), (0, b""))
        # Interactive tests without a key answer "again" after their 10 s (scaled).
        self.assertEqual(phone.ask(11, b"\x20\x01"), (1, b"\x02"))
        self.assertEqual(phone.ask(10, bytes([0x20, 0x00, 0x02, 0x00])), (1, b"\x02"))

    def test_battery_temperature(self):
        phone = self.start()
        for text, answer in (("250", "fff50000"), ("30", "ff190000"), ("4", "fe000000"), ("-50", "c8000000")):
            phone.write("/sys/class/power_supply/battery/temp", text)
            self.assertEqual(phone.ask(12, b"\x0a"), (4, bytes.fromhex(answer)), text)

    def test_fm_i2c_and_pcm(self):
        def setup(p):
            p.write("/dev/fm", "fm\nlayout remotebench\nstation 875 42\nstation 975 90\n")
            p.write("/system/lib/modules/remotebench.ko", "k" * 100)
            p.write("/dev/remotebench", "i2c-test-driver\n1 0x36 0x0f 0x5a\n")
            os.makedirs(p.path("/dev/pipe"), exist_ok=True)
            os.mkfifo(p.path("/dev/pipe/mmi.audio.ctrl"))
            p.audio = os.open(p.path("/dev/pipe/mmi.audio.ctrl"), os.O_RDWR | os.O_NONBLOCK)

        phone = self.start(setup)
        self.addCleanup(os.close, phone.audio)
        self.assertEqual(phone.ask(13, bytes([1, 0x00, 0x03, 0x6B])), (4, bytes([0, 0, 0, 42])))  # 875
        self.assertEqual(phone.ask(13, bytes([1, 0x00, 0x03, 0x6A])), (-1, b""))                 # 874
        self.assertEqual(phone.ask(13, b"\x02"), (0, b""))
        self.assertEqual(phone.ask(13, b"\x20"), (0, b""))
        self.assertEqual(phone.ask(3, b"\x15"), (7, bytes([0, 0x03, 0xCF, 0, 0, 0, 90])))
        self.assertEqual(phone.ask(17, bytes([0x36, 0x0F, 0x01, 0x00])), (2, b"\x00\x5a"))
        os.read(phone.audio, 65536)
        self.assertEqual(phone.ask(11, bytes([0x00, 0x02, 0x01, 0x12, 0xAB, 0xFF])), (0, b""))
        self.assertIn(b"pcm_channels=2;pcm_datasize=2;pcm_data=12ab", os.read(phone.audio, 65536))

    def test_plugins_bluetooth_and_gps(self):
        def setup(p):
            os.makedirs(p.path("/vendor/lib/remotebench"))
            shutil.copy(PLUGIN_A, p.path("/vendor/lib/remotebench/a.so"))
            shutil.copy(PLUGIN_B, p.path("/vendor/lib/remotebench/b.so"))
            os.makedirs(p.path("/hal"))
            shutil.copy(BT_MODULE, p.path("/hal/bluetooth.so"))
            shutil.copy(GPS_MODULE, p.path("/hal/gps.so"))
            p.write("/fake_bt/script", "device 11:22:33:44:55:66 -60 phone\n")
            p.write("/fake_gps/script", "sv 20.7 23.4 25.0 28.9 31.1 35.5 38.2 41.2\n")

        phone = self.start(setup)
        result, data = phone.ask(7, b"\x09")
        self.assertEqual(result, 5)                    # b.so, loaded last, answers
        self.assertEqual(data[0:2], b"AB")             # both were called
        self.assertEqual(phone.ask(15, b"\x01"), (0, b""))
        self.assertEqual(phone.ask(15, b"\x01"), (-1, b""))
        self.assertEqual(phone.ask(15, b"\x02"), (-1, b""))  # starts the search
        self.assertEqual(phone.ask(15, b"\x02"), (0, b""))
        self.assertEqual(phone.ask(15, b"\x05"), (10, bytes.fromhex("66554433221" "1c4ffffff")))
        self.assertEqual(phone.ask(22, b"\x05"), (1, b"\x00"))
        self.assertEqual(phone.ask(22, b"\x01"), (0, b""))
        self.assertEqual(phone.ask(22, b"\x02"), (0, b""))
        # The start may wait for the worker's initialisation: ask until the report is in.
        while True:
            result, data = phone.ask(22, b"\x05")
            if result == 9:
                break
        self.assertEqual(data, bytes([8, 20, 23, 25, 28, 31, 35, 38, 41]))
        self.assertEqual(phone.ask(22, b"\x04"), (0, b""))

    def test_malformed_traffic(self):
        phone = self.start()
        for n in range(1, 8):
            self.assertEqual(phone.send_raw(frame(3, b"\x05")[:n]), (-1, b""), n)
        self.assertEqual(phone.send_raw(frame(3, b"\x05", length=2000)), (1, b"\x02"))  # length beyond the count
        self.assertEqual(phone.send_raw(frame(3, b"\x05", frame_type=0x41)), (1, b"\x02"))  # logged, served
        # Two frames in one write are one request; a frame split over two writes is two.
        self.assertEqual(phone.send_raw(frame(3, b"\x05") + frame(1, b"\x02")), (1, b"\x02"))
        whole = frame(3, b"\x05")
        self.assertEqual(phone.send_raw(whole[:5]), (-1, b""))
        self.assertEqual(phone.send_raw(whole[5:]), (-1, b""))
        # Every sub-command with truncated and random payloads (the tests that wait for the
        # operator without limit are left out: nobody presses a key here).
        rng = random.Random(35)
        blocking = {(2, 0x20), (12, 0x20)}
        for sub_cmd in range(32):
            payloads = [bytes(rng.randrange(256) for _ in range(n)) for n in range(0, 6)]
            payloads += [bytes(rng.randrange(256) for _ in range(rng.randrange(6, 64))) for _ in range(4)]
            for payload in payloads:
                if payload and (sub_cmd, payload[0]) in blocking:
                    continue
                result, data = phone.ask(sub_cmd, payload)
                self.assertGreaterEqual(result, -1)
                self.assertEqual(len(data), max(result, 0))
        self.assertTrue(phone.alive())
        self.assertEqual(phone.ask(3, b"\x05"), (1, b"\x02"))

    def test_server_close_brings_a_reconnect(self):
        phone = self.start()
        self.assertEqual(phone.ask(3, b"\x05"), (1, b"\x02"))
        phone.accept()   # closes our end, then takes the new connection and its greeting
        self.assertEqual(phone.ask(3, b"\x05"), (1, b"\x02"))

    def test_debug_file_over_512_kib_is_emptied_at_open(self):
        def setup(p):
            p.write("/data/remotebench.log", b"x" * (512 * 1024 + 1))
            p.write("/data/small/keep", "")

        phone = self.start(setup)
        self.assertEqual(phone.ask(0, b"\x01"), (0, b""))   # debug file on
        self.assertEqual(phone.ask(3, b"\x05"), (1, b"\x02"))
        with open(phone.path("/data/remotebench.log"), "rb") as f:
            text = f.read()
        self.assertLess(len(text), 512 * 1024)
        self.assertNotIn(b"xxxx", text)
        self.assertIn(b"D ", text)


if __name__ == "__main__":
    # Where the program is built for another processor, the words of the emulator that runs it.
    EMULATOR = os.environ.get("NATIVE_TEST_EMULATOR", "").split()
    PROGRAM, PLUGIN_A, PLUGIN_B, BT_MODULE, GPS_MODULE = sys.argv[1:6]
    native_unittest.main(argv=[sys.argv[0]] + sys.argv[6:])
