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
  {"cmd": "serve_files", "largest_change_id": n}  from now on the stand-in's own files
                                        answer requests that find no scripted answer
  {"cmd": "edit_file", "id": i, "fields": {...}, "content_b64": "...", "delete": false}
                                        another client's edit of file i: its fields
                                        merged in (a new file when i is unknown), the
                                        version raised, the change logged; or a deletion
  {"cmd": "files"}                      every file's metadata, size and SHA-256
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
While it serves its files, a request without a scripted answer is answered from them:
"GET .../files/generateIds" hands out fresh ids; "GET .../changes" answers the change
log from its "startChangeId" (without one, or when "fields" leaves the items out: the
largest change id alone); a batch
answers each of its parts in turn; "POST .../files" creates the file of the body (under
the body's "id", else a fresh one), "PATCH" or "PUT .../files/<id>" merges the body into
the file (404 for an unknown one) and applies the "addParents" and "removeParents" of its
query to the file's parents, "POST .../files/<id>/trash" and "/untrash" set its
"labels"."trashed", "DELETE .../files/<id>" removes it; each change goes into the log.
Anything else still gets 599.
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
# The stand-in's own files, once "serve_files" was asked: id -> metadata as the service
# writes it, id -> content bytes, and the change log.
serving_files = False
files = {}
contents = {}
change_log = []
largest_change_id = 0
generated_ids = 0


def log_change(file_id, deleted):
    global largest_change_id
    largest_change_id += 1
    change = {"kind": "change", "id": str(largest_change_id), "fileId": file_id}
    if deleted:
        change["deleted"] = True
    else:
        change["file"] = json.loads(json.dumps(files[file_id]))
    change_log.append(change)


def edit_file(file_id, fields, content=None):
    """Merges `fields` into the file (a new one when unknown), raises its version and
    logs the change; the new metadata."""
    meta = files.setdefault(file_id, {"kind": "file", "id": file_id, "version": "0"})
    for name, value in fields.items():
        if name == "labels" and isinstance(value, dict):
            if not isinstance(meta.get("labels"), dict):
                meta["labels"] = {}
            meta["labels"].update(value)
        elif name == "labels" and value is None:
            pass  # the client's "no label changes": the labels stay as they are
        elif name != "id":
            meta[name] = value
    meta["version"] = str(int(meta.get("version", "0")) + 1)
    if content is not None:
        contents[file_id] = content
        meta["fileSize"] = str(len(content))
    log_change(file_id, False)
    return meta


def delete_file(file_id):
    files.pop(file_id, None)
    contents.pop(file_id, None)
    log_change(file_id, True)


def next_generated_id():
    global generated_ids
    generated_ids += 1
    return "srv-%d" % generated_ids


def json_answer(status, value):
    return {"status": status, "reason": "OK" if status == 200 else "Error",
            "headers": [["Content-Type", "application/json"]],
            "body_b64": base64.b64encode(json.dumps(value).encode("utf-8")).decode("ascii")}


def error_answer(status, reason):
    return json_answer(status, {"error": {"code": status, "errors": [{"reason": reason}]}})


def answer_from_files(method, target, body):
    """The answer of one request from the stand-in's files, or None when it names none
    of them. Called under the lock."""
    split = urllib.parse.urlsplit(target)
    path = split.path.rstrip("/")
    query = urllib.parse.parse_qs(split.query)
    if path.endswith("/files/generateIds"):
        count = int(query.get("maxResults", ["1"])[0])
        return json_answer(200, {"ids": [next_generated_id() for _ in range(count)]})
    if path.endswith("/changes") and method == "GET":
        page = {"largestChangeId": str(largest_change_id)}
        wanted = query.get("fields", ["items"])[0]
        if "startChangeId" in query and "items" in wanted:
            start = int(query["startChangeId"][0])
            page["items"] = [c for c in change_log if int(c["id"]) >= start]
        return json_answer(200, page)
    match = re.search(r"/files(?:/([^/]+))?(?:/(trash|untrash))?$", path)
    if match is None:
        return None
    file_id, action = match.group(1), match.group(2)
    try:
        fields = json.loads(body.decode("utf-8")) if body.strip() else {}
    except ValueError:
        return error_answer(400, "parseError")
    if file_id is None:
        if method != "POST":
            return None
        return json_answer(200, edit_file(fields.get("id") or next_generated_id(), fields))
    if file_id not in files:
        return error_answer(404, "notFound")
    if action is not None and method == "POST":
        return json_answer(200, edit_file(file_id, {"labels": {"trashed": action == "trash"}}))
    if method in ("PATCH", "PUT"):
        return json_answer(200, edit_file(file_id, with_parent_moves(file_id, fields, query)))
    if method == "DELETE":
        delete_file(file_id)
        return {"status": 204, "reason": "No Content", "headers": [], "body_b64": ""}
    if method == "GET":
        return json_answer(200, files[file_id])
    return None


def with_parent_moves(file_id, fields, query):
    """`fields` with the "addParents" and "removeParents" of an update's query applied to
    the file's parents, as the service moves a file; `fields` itself when it names none."""
    def ids(name):
        return [p for value in query.get(name, []) for p in value.split(",") if p]
    added, removed = ids("addParents"), ids("removeParents")
    if not added and not removed:
        return fields
    parents = [p for p in fields.get("parents", files[file_id].get("parents", []))
               if p.get("id") not in removed]
    for parent_id in added:
        if all(p.get("id") != parent_id for p in parents):
            parents.append({"id": parent_id})
    moved = dict(fields)
    moved["parents"] = parents
    return moved


def answer_batch_from_files(parts):
    inner = []
    for part in parts:
        method, _, rest = part.get("request_line", "").partition(" ")
        target = rest.rpartition(" ")[0] or rest
        answer = answer_from_files(method, target,
                                   base64.b64decode(part.get("request_body_b64", "")))
        inner.append(answer or {"status": 599, "reason": "Unscripted", "headers": []})
    return {"status": 200, "reason": "OK", "batch": inner}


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
            answer = answers.pop(0) if answers else None
            if answer is None and serving_files:
                parts = received[-1]["parts"]
                if parts:
                    answer = answer_batch_from_files(parts)
                else:
                    answer = answer_from_files(self.command, self.path, body)
            if answer is None:
                answer = {"status": 599, "reason": "Unscripted"}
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
    global released, serving_files, largest_change_id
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
        elif kind == "serve_files":
            with lock:
                serving_files = True
                largest_change_id = command["largest_change_id"]
            reply({"ok": True})
        elif kind == "edit_file":
            with lock:
                if command.get("delete"):
                    delete_file(command["id"])
                else:
                    content = (base64.b64decode(command["content_b64"])
                               if "content_b64" in command else None)
                    edit_file(command["id"], command.get("fields", {}), content)
                reply({"change_id": largest_change_id})
        elif kind == "files":
            with lock:
                reply({"files": {file_id: {"metadata": meta,
                                           "size": len(contents.get(file_id, b"")),
                                           "sha256": hashlib.sha256(
                                               contents.get(file_id, b"")).hexdigest()}
                                 for file_id, meta in files.items()}})
        elif kind == "quit":
            reply({"ok": True})
            break
    # The serving threads are daemons: leaving now closes every socket without waiting
    # for their poll intervals.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
