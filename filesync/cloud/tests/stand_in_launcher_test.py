"""The stand-in launcher (filesync_cloud_stand_in_launcher, path in STAND_IN_LAUNCHER):
its first line gives the ports and the certificate, TLS to its port verifies against
that certificate only, each command line gets one answer line, a bad line an error
answer, and closing its input stops the stand-in and removes its directory.
Standard library only; run by CTest.
"""

import json
import os
import ssl
import subprocess
import unittest
import http.client

LAUNCHER = os.environ.get("STAND_IN_LAUNCHER", "")
# Where the launcher is built for another processor, the words of the emulator that runs it.
EMULATOR = os.environ.get("NATIVE_TEST_EMULATOR", "").split()


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(LAUNCHER, os.X_OK), LAUNCHER)
        self.process = subprocess.Popen(EMULATOR + [LAUNCHER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop)
        self.ready = json.loads(self.process.stdout.readline())

    def stop(self):
        # Both pipes are closed even when the launcher already stopped on its own (quit):
        # closing its input is what stops it otherwise, and a second close does nothing.
        self.process.stdin.close()
        self.process.wait()
        self.process.stdout.close()

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def test_tls_with_the_run_certificate_commands_and_the_end_of_input(self):
        certificate = self.ready["certificate"]
        self.assertTrue(os.path.isfile(certificate))
        self.assertGreater(self.ready["tls_port"], 0)
        self.assertGreater(self.ready["plain_port"], 0)
        self.assertEqual(self.command('{"cmd": "serve_files", "largest_change_id": 7}'),
                         {"ok": True})
        self.assertEqual(self.command(json.dumps(
            {"cmd": "edit_file", "id": "f", "fields": {"title": "\U0001F600"}})),
            {"change_id": 8})
        self.assertIn("error", self.command("not json"))
        self.assertIn("error", self.command('{"no": "cmd"}'))

        context = ssl.create_default_context(cafile=certificate)
        connection = http.client.HTTPSConnection("127.0.0.1", self.ready["tls_port"],
                                                 context=context)
        connection.request("GET", "/torvy/v2/files/f")
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(json.loads(response.read())["title"], "\U0001F600")
        connection.close()
        # A context that does not trust the run's certificate is refused.
        other = http.client.HTTPSConnection("127.0.0.1", self.ready["tls_port"],
                                            context=ssl.create_default_context())
        with self.assertRaises(ssl.SSLError):
            other.request("GET", "/torvy/v2/files/f")
        other.close()
        # Only the trusted request reached the stand-in.
        self.assertEqual(len(self.command('{"cmd": "requests"}')["requests"]), 1)

        self.process.stdin.close()
        self.assertEqual(self.process.wait(), 0)
        self.assertFalse(os.path.exists(os.path.dirname(certificate)))

    def test_quit_is_answered_then_stops(self):
        certificate = self.ready["certificate"]
        self.assertEqual(self.command('{"cmd": "quit"}'), {"ok": True})
        self.assertEqual(self.process.wait(), 0)
        self.assertFalse(os.path.exists(os.path.dirname(certificate)))


if __name__ == "__main__":
    unittest.main()
