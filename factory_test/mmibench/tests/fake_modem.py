#!/usr/bin/env python3
"""A fake modem on pseudo-terminals for the factory test program.

For each channel path given it opens a pseudo-terminal and writes the device description
"pty <slave>" to that path, so the program opens the slave as its serial port. It then
answers AT commands from a table until every channel is closed or the time limit passes:

    fake_modem.py --answers answers.txt --ready ready_file CHANNEL_PATH...

The answers file holds lines "COMMAND<TAB>ANSWER" where ANSWER uses "\\n" between lines;
a line "CHANNEL:COMMAND<TAB>ANSWER" (CHANNEL the base name of a channel path, such as
stty_w4) answers that command on that channel only, before the common line. Commands missing
from it are answered "ERROR". The ready file is written once every
channel description exists.
"""
import argparse
import os
import pty
import select
import sys
import time


def load_answers(path):
    answers = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            command, _, answer = line.partition("\t")
            answers[command] = answer.replace("\\n", "\r\n")
    return answers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answers", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--limit", type=float, default=30.0)
    parser.add_argument("channels", nargs="+")
    args = parser.parse_args()
    answers = load_answers(args.answers)
    masters = {}
    for path in args.channels:
        master, slave = pty.openpty()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("pty %s\n" % os.ttyname(slave))
        masters[master] = (path, b"", slave)
    with open(args.ready, "w", encoding="utf-8") as f:
        f.write("ready\n")
    deadline = time.monotonic() + args.limit
    log = open(args.ready + ".log", "w", encoding="utf-8")
    while masters and time.monotonic() < deadline:
        readable, _, _ = select.select(list(masters), [], [], 0.2)
        for master in readable:
            path, pending, slave = masters[master]
            try:
                data = os.read(master, 1024)
            except OSError:
                data = b""
            if not data:
                continue
            pending += data
            while b"\r" in pending:
                command, _, pending = pending.partition(b"\r")
                text = command.decode("utf-8", "replace").strip()
                log.write("%s %s\n" % (os.path.basename(path), text))
                log.flush()
                channel = os.path.basename(path)
                answer = answers.get(channel + ":" + text, answers.get(text, "ERROR"))
                os.write(master, ("\r\n" + answer + "\r\n").encode("utf-8"))
            masters[master] = (path, pending, slave)
    return 0


if __name__ == "__main__":
    sys.exit(main())
