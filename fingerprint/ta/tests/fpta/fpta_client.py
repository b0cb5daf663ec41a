"""A stdlib client of the fingerprint TA over the Trusty stand-in's ports.

One SOCK_SEQPACKET connection to a port under the stand-in root ($FPTA_ROOT/ipc/<port>),
with the non-secure port's framing: a request is tag 2, data length, response length and
the command data (little-endian 32-bit words); a reply is 3064 bytes: result, response
length, 3056 response bytes.
"""

import os
import select
import socket
import struct

SECURE_PORT = "com.android.trusty.fpsensor.secure"
NON_SECURE_PORT = "com.android.trusty.fpsensor"
REPLY_BYTES = 3064
TAG = 2


class Reply:
    def __init__(self, packet):
        self.result, self.response_length = struct.unpack_from("<iI", packet, 0)
        self.data = packet[8:]

    def word(self, i):
        return struct.unpack_from("<I", self.data, 4 * i)[0]


class FpTaClient:
    def __init__(self, port=NON_SECURE_PORT, root=None):
        root = root or os.environ["FPTA_ROOT"]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.connect(os.path.join(root, "ipc", port))

    def close(self):
        self.sock.close()

    def send(self, packet):
        """False when the TA has already closed the channel."""
        try:
            self.sock.send(packet)
            return True
        except (BrokenPipeError, ConnectionResetError):
            return False

    def receive(self):
        """The next packet (possibly empty), or None once the TA closed the channel."""
        try:
            packet = self.sock.recv(8192)
        except ConnectionResetError:  # closed with our message unread
            return None
        if packet:
            return packet
        poller = select.poll()
        poller.register(self.sock, select.POLLRDHUP)
        events = poller.poll(0)
        if events and events[0][1] & (select.POLLRDHUP | select.POLLHUP):
            return None
        return packet

    def shutdown_write(self):
        self.sock.shutdown(socket.SHUT_WR)

    @staticmethod
    def request(command, words=(), length=None, response_length=0):
        data = struct.pack("<I", command) + b"".join(struct.pack("<I", w) for w in words)
        if length is None:
            length = len(data)
        return struct.pack("<III", TAG, length, response_length) + data

    def call_raw(self, packet):
        if not self.send(packet):
            return None
        reply = self.receive()
        if reply is None or len(reply) != REPLY_BYTES:
            return None
        return Reply(reply)

    def call(self, command, words=()):
        return self.call_raw(self.request(command, words))
