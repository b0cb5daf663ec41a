#!/usr/bin/env python3
"""A fake WPA supplicant control interface for the factory test's Wi-Fi layer.

    fake_supplicant.py --socket PATH --results FILE --ready FILE [--fail COMMAND]...

Serves the supplicant's datagram control protocol on the Unix socket PATH: "PING" gets
"PONG\\n", "ATTACH" and "DETACH" get "OK\\n", "IFNAME=wlan0 SCAN_RESULTS" gets the content of
FILE, a command given with --fail gets "FAIL\\n" and any other command "OK\\n". Every command
is appended to FILE + ".log". The ready file is written once the socket is bound; the fake
ends when the socket file is removed or after --limit seconds.
"""
import argparse
import os
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--fail", action="append", default=[])
    parser.add_argument("--limit", type=float, default=30.0)
    args = parser.parse_args()
    if os.path.exists(args.socket):
        os.unlink(args.socket)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    server.bind(args.socket)
    server.settimeout(0.2)
    with open(args.ready, "w", encoding="utf-8") as f:
        f.write("ready\n")
    log = open(args.results + ".log", "a", encoding="utf-8")
    deadline = time.monotonic() + args.limit
    while time.monotonic() < deadline and os.path.exists(args.socket):
        try:
            data, peer = server.recvfrom(4096)
        except socket.timeout:
            continue
        command = data.decode("utf-8", "replace")
        log.write(command + "\n")
        log.flush()
        if command == "PING":
            reply = "PONG\n"
        elif command in args.fail:
            reply = "FAIL\n"
        elif command == "IFNAME=wlan0 SCAN_RESULTS":
            with open(args.results, encoding="utf-8") as f:
                reply = f.read()
        else:
            reply = "OK\n"
        if peer:
            server.sendto(reply.encode("utf-8"), peer)
    return 0


if __name__ == "__main__":
    sys.exit(main())
