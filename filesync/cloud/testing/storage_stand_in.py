#!/usr/bin/env python3
"""A stand-in of the storage service for the REST client's tests.

Serves HTTP/1.1 over TLS (and plain HTTP on a second port) on ephemeral 127.0.0.1
ports. The test drives it through JSON lines on standard input, one answer line on
standard output for each command:

  {"cmd": "script", "answers": [...]}   queue answers, used in order by the requests
  {"cmd": "requests"}                   every request received so far
  {"cmd": "wait_requests", "count": n}  block until n requests have arrived
  {"cmd": "release"}                    let held answers go
  {"cmd": "session_cut", "path": p, "after": n}  the next PUT to session p keeps only
                                        its first n body bytes and is not answered
  {"cmd": "sessions"}                   size, SHA-256 and completion of every session
  {"cmd": "quit"}

An answer: {"status": 200, "reason": "OK", "headers": [[name, value], ...],
"body_b64": "...", "close_mid_body": false, "hold": false, "echo": false}; "echo"
answers with the request line as the body. A request without a
scripted answer gets 599. A multipart body is also parsed with the email package, an
independent MIME parser, into "parts": [{"headers": [...], "body_b64": "..."}]; a part
that holds an HTTP request ("application/http") also gets its "request_line",
"request_headers", "request_body_b64" and, for a multipart request body, its own
"request_parts". Every part also carries "sha256", the lower-case hex SHA-256 of its
decoded body, computed by the server itself.

An answer with "batch": [inner answers] answers a multipart batch: each inner answer
(status, reason, headers, body_b64) becomes one HTTP response, and the whole is a
"multipart/mixed" body written by the email package (its own quoted boundary), sent
with that Content-Type.
A request whose path contains "/upload/session/" is not scripted: it reaches a
resumable upload session kept by that path. A PUT appends its body at the offset of
its "Content-Range" ("bytes a-b/total"; none: offset 0, total its length) when that
offset is the session's size (else 400); the session answers 200 with a file JSON once
it holds `total` bytes, else 308 with "Range: bytes=0-<last>". A POST with
"Content-Range: bytes */*" asks the status: 200 when complete, else 308 with "Range"
(none while empty).
Standard library only.
"""

import argparse
import base64
import email.encoders
import hashlib
import email.mime.application
import email.mime.multipart
import email.parser
import email.policy
import http.server
import json
import os
import socketserver
import re
import ssl
import sys
import threading
import urllib.parse

def parse_http_request(data):
    """Request line, headers and body of a raw HTTP/1.1 request."""
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append([name.strip(), value.strip()])
    return lines[0], headers, body


def parse_multipart(content_type, body):
    """The parts of a multipart body as the email package reads them, or None."""
    if not content_type.lower().startswith("multipart/"):
        return None
    head = b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n"
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    if not message.is_multipart():
        return []
    parts = []
    for part in message.iter_parts():
        payload = part.get_payload(decode=True) or b""
        entry = {"headers": [[k, str(v)] for k, v in part.items()],
                 "body_b64": base64.b64encode(payload).decode("ascii"),
                 "sha256": hashlib.sha256(payload).hexdigest()}
        if part.get_content_type() == "application/http" and payload:
            line, headers, request_body = parse_http_request(payload)
            entry["request_line"] = line
            entry["request_headers"] = headers
            entry["request_body_b64"] = base64.b64encode(request_body).decode("ascii")
            inner_type = next((v for k, v in headers if k.lower() == "content-type"), "")
            entry["request_parts"] = parse_multipart(inner_type, request_body) or []
        parts.append(entry)
    return parts


def batch_answer(inner_answers):
    """Content-Type and body of a multipart/mixed batch answer written by the email
    package, one application/http part per inner answer."""
    outer = email.mime.multipart.MIMEMultipart("mixed")
    for inner in inner_answers:
        payload = base64.b64decode(inner.get("body_b64", ""))
        text = "HTTP/1.1 %d %s\r\n" % (inner.get("status", 200), inner.get("reason", "OK"))
        for name, value in inner.get("headers", []):
            text += "%s: %s\r\n" % (name, value)
        text += "Content-Length: %d\r\n\r\n" % len(payload)
        part = email.mime.application.MIMEApplication(
            text.encode("latin-1") + payload, "http", _encoder=email.encoders.encode_noop)
        del part["MIME-Version"]
        outer.attach(part)
    generated = outer.as_bytes(policy=email.policy.HTTP)
    _, _, body = generated.partition(b"\r\n\r\n")
    return outer["Content-Type"], body


lock = threading.Condition()
answers = []
received = []
released = 0
sessions = {}  # path -> {"data": bytearray, "total": int or None, "cut": int or None}


def read_chunked(rfile):
    body = b""
    while True:
        size_line = rfile.readline()
        size = int(size_line.split(b";")[0].strip(), 16)
        if size == 0:
            while rfile.readline() not in (b"\r\n", b"\n", b""):
                pass
            return body
        body += rfile.read(size)
        rfile.readline()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def record(self, body):
        received.append({
            "port": self.server.kind,
            "request_line": self.requestline,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body).decode("ascii"),
            "parts": parse_multipart(self.headers.get("Content-Type", ""), body),
        })
        lock.notify_all()

    def write_raw(self, head, payload):
        """Writes the answer head and payload, then closes the connection."""
        self.close_connection = True
        try:
            self.wfile.write(head.encode("latin-1") + payload)
            self.wfile.flush()
        except OSError:
            pass

    def send_plain(self, status, reason, headers, payload=b""):
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        for name, value in headers:
            head += "%s: %s\r\n" % (name, value)
        head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(payload)
        self.write_raw(head, payload)

    def handle_session(self, path):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length)
        content_range = self.headers.get("Content-Range", "")
        with lock:
            session = sessions.setdefault(path, {"data": bytearray(), "total": None, "cut": None})
            self.record(body)
            data = session["data"]
            if self.command == "PUT":
                start, total = 0, length
                match = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", content_range)
                if match:
                    start, total = int(match.group(1)), int(match.group(3))
                if start != len(data):
                    answer = (400, "Bad Request", [], b'{"error":{"message":"offset"}}')
                else:
                    session["total"] = total
                    if session["cut"] is not None:
                        data.extend(body[:session["cut"]])
                        session["cut"] = None
                        answer = None  # the connection drops mid-body
                    else:
                        data.extend(body)
                        answer = ()
            else:
                answer = ()
            if answer == ():
                if session["total"] is not None and len(data) >= session["total"]:
                    digest = hashlib.sha256(bytes(data)).hexdigest()
                    file = {"id": path.rsplit("/", 1)[-1], "title": "uploaded",
                            "fileSize": str(len(data)), "sha256Checksum": digest}
                    answer = (200, "OK", [["Content-Type", "application/json"]],
                              json.dumps(file).encode("ascii"))
                elif data:
                    answer = (308, "Resume Incomplete", [["Range", "bytes=0-%d" % (len(data) - 1)]], b"")
                else:
                    answer = (308, "Resume Incomplete", [], b"")
        if answer is None:
            self.close_connection = True
            return
        self.send_plain(*answer)

    def handle_any(self):
        path = urllib.parse.urlsplit(self.path).path
        if "/upload/session/" in path:
            self.handle_session(path)
            return
        encoding = self.headers.get("Transfer-Encoding", "")
        if encoding.lower() == "chunked":
            body = read_chunked(self.rfile)
        else:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0") or "0"))
        with lock:
            self.record(body)
            answer = answers.pop(0) if answers else {"status": 599, "reason": "Unscripted"}
            if answer.get("hold"):
                ticket = released
                lock.wait_for(lambda: released > ticket)
        payload = base64.b64decode(answer.get("body_b64", ""))
        if answer.get("echo"):
            payload = self.requestline.encode("latin-1")
        headers = list(answer.get("headers", []))
        if "batch" in answer:
            content_type, payload = batch_answer(answer["batch"])
            headers.append(["Content-Type", content_type])
        head = "HTTP/1.1 %d %s\r\n" % (answer.get("status", 200), answer.get("reason", "OK"))
        names = set()
        for name, value in headers:
            head += "%s: %s\r\n" % (name, value)
            names.add(name.lower())
        declared = len(payload) * 2 + 10 if answer.get("close_mid_body") else len(payload)
        if "content-length" not in names:
            head += "Content-Length: %d\r\n" % declared
        head += "Connection: close\r\n\r\n"
        self.write_raw(head, payload)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that refused the certificate, or went away


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    options = parser.parse_args()

    tls = Server(("127.0.0.1", 0), Handler)
    tls.kind = "tls"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    # The handshake runs in the request's own thread, so a refused one hangs nothing.
    tls.socket = context.wrap_socket(tls.socket, server_side=True,
                                     do_handshake_on_connect=False)
    plain = Server(("127.0.0.1", 0), Handler)
    plain.kind = "plain"
    for server in (tls, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def reply(message):
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()

    reply({"tls_port": tls.server_address[1], "plain_port": plain.server_address[1]})
    global released
    for line in sys.stdin:
        command = json.loads(line)
        kind = command["cmd"]
        if kind == "script":
            with lock:
                answers.extend(command["answers"])
            reply({"ok": True})
        elif kind == "requests":
            with lock:
                reply({"requests": list(received)})
        elif kind == "wait_requests":
            with lock:
                lock.wait_for(lambda: len(received) >= command["count"])
            reply({"ok": True})
        elif kind == "release":
            with lock:
                released += 1
                lock.notify_all()
            reply({"ok": True})
        elif kind == "session_cut":
            with lock:
                session = sessions.setdefault(command["path"],
                                              {"data": bytearray(), "total": None, "cut": None})
                session["cut"] = command["after"]
            reply({"ok": True})
        elif kind == "sessions":
            with lock:
                reply({"sessions": {path: {"size": len(session["data"]),
                                           "sha256": hashlib.sha256(bytes(session["data"])).hexdigest(),
                                           "complete": session["total"] is not None and
                                                       len(session["data"]) >= session["total"]}
                                    for path, session in sessions.items()}})
        elif kind == "quit":
            reply({"ok": True})
            break
    # The serving threads are daemons: leaving now closes every socket without waiting
    # for their poll intervals.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
