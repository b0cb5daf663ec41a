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
"body_b64": "...", "close_mid_body": false, "cut_own_answer": false, "hold": false,
"echo": false}; "echo" answers with the request line as the body. "close_mid_body" with
"cut_own_answer" answers a GET met while serving files with the files' own answer,
only the first half of its body sent (its whole length declared), then the connection
closed; other requests get the scripted body, cut. A request without a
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

The service model kept with the files (additions; none of the above changes):
  - Every edit (the client's, another client's, an upload's) raises the file's "version",
    gives it a new "etag" and, unless the edit sets one, a "modifiedDate" from the
    service clock (one second a mutation from 2026-01-01T00:00:00Z, so dates order as the
    changes do). New content becomes a new head revision ("headRevisionId", "fileSize",
    "sha256Checksum", "md5Checksum"); earlier revisions stay downloadable.
  - "addParents" and "removeParents" (comma-separated ids) of a create or update move the
    file. An id in a path travels escaped ("/" as %2F) and is unescaped once the path is
    split, so ids holding "/", "?" or "%" work.
  - "GET .../files" is files.list: "q" parsed by stand_in_query.py (and, or, not,
    parentheses and every term of the client's translation; 400 "invalidQuery" for a
    text that does not parse), in creation order, "maxResults" a page (default 100),
    "nextPageToken" while more remain.
  - "GET .../files/<id>?alt=media" downloads the content ("revisionId" for an earlier
    revision): 200 whole, 206 with "Content-Range" for a "Range" (a-b, a-, -n), 416 past
    the end.
  - "GET /d/<id>=s<size>..." (the thumbnail host's path) answers the thumbnail of the
    file's head revision, "thumbnail:" and the SHA-256 of its content (image/png); 404
    "notFound" for an unknown file or one without content.
  - Every edit sets "hasThumbnail": true exactly for a file (not a folder) whose head
    revision holds content, and then its "thumbnailLink" (the thumbnail host's path of
    the file on the stand-in's first port); otherwise false and no link.
  - Uploads: ".../upload/.../files[/<id>]?uploadType=resumable" (POST creates, PUT or
    PATCH updates; the body is the metadata) opens a session at "/upload/session/up-<n>"
    answered in "Location"; once the session holds all its bytes the file is created or
    updated with the metadata and content (one change logged, 404 when the file was
    deleted meanwhile) and the session answers that file. "uploadType=multipart"
    (metadata part, content part) writes the file at once.
Controls (additions):
  {"cmd": "if_match", "on": true}       a mutation whose "If-Match" (also inside a batch)
                                        is not the file's etag gets 412 "conditionNotMet"
                                        and changes nothing (default off: never checked)
  {"cmd": "batch_part_fault", "part": i, "status": 401, "reason": "authError"}
                                        part i of the next batch answered from the files
                                        gets that error and is not applied
  {"cmd": "hold", "count": n}           the next n answers (scripted, from the files or of
                                        a session) wait for a "release"
  {"cmd": "slow", "count": n}           the next n answers send their head and half their
                                        body, then the rest after a "release"
  {"cmd": "wait_held", "count": n}      block until n answers wait for a release
  {"cmd": "endless_pages", "on": true}  every files.list and changes page carries a fresh
                                        "nextPageToken" (pages past the end are empty)
  {"cmd": "awkward_ids", "on": true}    generated ids hold "/", "?" and "%"
  {"cmd": "cut_next_upload", "after": n}  the next PUT to any session keeps n bytes and
                                        drops its connection (as "session_cut")
  {"cmd": "refuse", "id": i, "status": 403, "reason": "domainPolicy", "upload": true}
                                        the next upload to file i ("upload": true; also a
                                        create with content naming i) or the next
                                        metadata mutation of file i (false) gets that
                                        error, once, and changes nothing
  {"cmd": "refusals"}                   the refusals not yet used
  {"cmd": "thumbnail_fault", "status": 500, "reason": "backendError", "cut": false}
                                        the next thumbnail download answered from the
                                        files gets that error or, with "cut", its drawing
                                        cut mid-body (half sent, the whole length
                                        declared); faults queue, each used once
  {"cmd": "thumbnail_fault", "clear": true}  drops the faults not yet used; answers
                                        {"dropped": n}
  {"cmd": "offline", "on": true}        connections to both ports are refused (each port
                                        stays bound, not listening); "on": false serves
                                        again on the same ports
  {"cmd": "changes"}                    the change log and the largest change id
  {"cmd": "revisions", "id": i}         id, size and SHA-256 of every revision of file i
"serve_files" also takes "root_id", the id of the user's root folder, which the filter's
'root' names besides "root". Without --cert the stand-in serves only its plain port
(its first line then gives "tls_port": 0).
Standard library only.
"""

import argparse
import base64
import datetime
import email.encoders
import hashlib
import email.mime.application
import email.mime.multipart
import email.parser
import email.policy
import http.server
import json
import os
import socket
import socketserver
import re
import ssl
import sys
import threading
import urllib.parse

import stand_in_query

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
# The service model's extras: every stored content revision by file id (a list of
# {"id", "content"}), the service's clock (seconds; one tick per mutation, so dates
# order as the changes do), and the controls.
revisions = {}
service_seconds = 1767225600  # 2026-01-01T00:00:00Z
root_id = "root"
# The scheme, host and port that a file's "thumbnailLink" names (the first port's).
thumbnail_origin = ""
controls = {"if_match": False, "endless_pages": False, "awkward_ids": False,
            "batch_part_faults": [], "hold": 0, "slow": 0, "cut_next_upload": None,
            "refusals": [], "thumbnail_faults": []}
holding = 0  # answers waiting for a "release"
upload_sessions = 0


def service_date():
    """The service clock as an RFC 3339 date, moved on one second."""
    global service_seconds
    service_seconds += 1
    moment = datetime.datetime.fromtimestamp(service_seconds, datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.000Z")


def etag_of(meta):
    return '"%s-%s"' % (meta.get("version", "0"),
                        hashlib.sha1(meta["id"].encode("utf-8", "surrogatepass")).hexdigest()[:8])


def log_change(file_id, deleted):
    global largest_change_id
    largest_change_id += 1
    change = {"kind": "change", "id": str(largest_change_id), "fileId": file_id}
    if deleted:
        change["deleted"] = True
    else:
        change["file"] = json.loads(json.dumps(files[file_id]))
    change_log.append(change)


def edit_file(file_id, fields, content=None, add_parents=(), remove_parents=()):
    """Merges `fields` into the file (a new one when unknown), applies the parent ids to
    add and remove, raises its version, sets its etag and modification date (unless the
    fields give one) and logs the change; the new metadata. New content becomes a new
    head revision with its size and SHA-256."""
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
    if add_parents or remove_parents:
        parents = [p for p in meta.get("parents") or []
                   if not (isinstance(p, dict) and p.get("id") in remove_parents)]
        known = {p.get("id") for p in parents if isinstance(p, dict)}
        parents.extend({"id": p} for p in add_parents if p not in known)
        meta["parents"] = parents
    meta["version"] = str(int(meta.get("version", "0")) + 1)
    meta["etag"] = etag_of(meta)
    if "modifiedDate" not in fields:
        meta["modifiedDate"] = service_date()
    if content is not None:
        contents[file_id] = content
        meta["fileSize"] = str(len(content))
        history = revisions.setdefault(file_id, [])
        revision = "%s-r%d" % (file_id, len(history) + 1)
        history.append({"id": revision, "content": content})
        meta["headRevisionId"] = revision
        meta["sha256Checksum"] = hashlib.sha256(content).hexdigest()
        meta["md5Checksum"] = hashlib.md5(content).hexdigest()
    mark_thumbnail(meta)
    log_change(file_id, False)
    return meta


FOLDER_MIME_TYPE = "application/vnd.zarnex-apps.folder"


def mark_thumbnail(meta):
    """What the service says of a file's thumbnail: "hasThumbnail" true for a file whose
    head revision holds content, with the link the thumbnail host draws it at; folders
    and files without content have none. The service owns both fields, whatever an edit
    sent."""
    drawn = meta.get("mimeType") != FOLDER_MIME_TYPE and bool(contents.get(meta["id"]))
    meta["hasThumbnail"] = drawn
    meta.pop("thumbnailLink", None)
    if drawn:
        meta["thumbnailLink"] = "%s/d/%s=s220" % (
            thumbnail_origin, urllib.parse.quote(meta["id"], safe=""))


def delete_file(file_id):
    files.pop(file_id, None)
    contents.pop(file_id, None)
    revisions.pop(file_id, None)
    log_change(file_id, True)


def next_generated_id():
    global generated_ids
    generated_ids += 1
    if controls["awkward_ids"]:
        return "srv/%d?50%%" % generated_ids
    return "srv-%d" % generated_ids


def json_answer(status, value):
    return {"status": status, "reason": "OK" if status == 200 else "Error",
            "headers": [["Content-Type", "application/json"]],
            "body_b64": base64.b64encode(json.dumps(value).encode("utf-8")).decode("ascii")}


def error_answer(status, reason):
    return json_answer(status, {"error": {"code": status, "errors": [{"reason": reason}]}})


def header_value(headers, name):
    return next((v for k, v in headers or [] if k.lower() == name.lower()), None)


def list_files(query):
    """One files.list page: the files passing the "q" filter, in creation order,
    "maxResults" a page (default 100) from the offset in "pageToken"."""
    text = query.get("q", [""])[0]
    try:
        tree = stand_in_query.parse(text) if text.strip() else None
    except stand_in_query.QueryError as error:
        return json_answer(400, {"error": {"code": 400, "message": str(error),
                                           "errors": [{"reason": "invalidQuery"}]}})
    token = query.get("pageToken", ["p0"])[0]
    if not re.fullmatch(r"p\d+", token):
        return error_answer(400, "invalidPageToken")
    offset = int(token[1:])
    size = max(1, int(query.get("maxResults", ["100"])[0]))
    context = stand_in_query.Context(files, root_id, contents=contents)
    passing = [meta for meta in files.values()
               if tree is None or stand_in_query.matches(tree, meta, context)]
    page = {"kind": "torvy#fileList", "items": passing[offset:offset + size]}
    if offset + size < len(passing) or controls["endless_pages"]:
        page["nextPageToken"] = "p%d" % (offset + size)
    return json_answer(200, page)


def download(file_id, query, headers):
    """The content of a file (or of its "revisionId"): 200 whole, 206 for a "Range" of
    "bytes=a-b", "bytes=a-" or "bytes=-n", 416 for a range past the end."""
    content = contents.get(file_id, b"")
    wanted = query.get("revisionId", [None])[0]
    if wanted is not None:
        found = [r for r in revisions.get(file_id, []) if r["id"] == wanted]
        if not found:
            return error_answer(404, "revisionNotFound")
        content = found[0]["content"]
    asked = header_value(headers, "Range")
    if asked is None:
        return {"status": 200, "reason": "OK", "body": content,
                "headers": [["Content-Type", "application/octet-stream"]]}
    match = re.fullmatch(r"bytes=(\d*)-(\d*)", asked.strip())
    if match is None or (match.group(1) == "" and match.group(2) == ""):
        return error_answer(400, "badRange")
    if match.group(1) == "":
        first, last = max(0, len(content) - int(match.group(2))), len(content) - 1
    else:
        first = int(match.group(1))
        last = min(int(match.group(2)), len(content) - 1) if match.group(2) else len(content) - 1
    if first >= len(content) or last < first:
        return {"status": 416, "reason": "Range Not Satisfiable", "body": b"",
                "headers": [["Content-Range", "bytes */%d" % len(content)]]}
    return {"status": 206, "reason": "Partial Content", "body": content[first:last + 1],
            "headers": [["Content-Type", "application/octet-stream"],
                        ["Content-Range", "bytes %d-%d/%d" % (first, last, len(content))]]}


def open_upload(method, file_id, query, fields, body, headers, origin):
    """An upload to the files: a resumable session opened (answered with its "Location";
    its completion writes the file, see complete_upload) or a multipart upload written at
    once."""
    global upload_sessions
    if file_id is not None and file_id not in files:
        return error_answer(404, "notFound")
    kind = query["uploadType"][0]
    if kind == "resumable":
        upload_sessions += 1
        path = "/upload/session/up-%d" % upload_sessions
        sessions[path] = {"data": bytearray(), "total": None, "cut": None,
                          "target": {"file_id": file_id, "fields": fields, "query": query}}
        return {"status": 200, "reason": "OK", "headers": [["Location", origin + path]],
                "body_b64": ""}
    parts = parse_multipart(header_value(headers, "Content-Type") or "", body) or []
    if kind != "multipart" or len(parts) != 2:
        return error_answer(400, "badContent")
    try:
        fields = json.loads(base64.b64decode(parts[0]["body_b64"]).decode("utf-8") or "{}")
    except ValueError:
        return error_answer(400, "parseError")
    return json_answer(200, write_upload({"file_id": file_id, "fields": fields, "query": query},
                                         base64.b64decode(parts[1]["body_b64"])))


def write_upload(target, content):
    """Creates or updates the file an upload names with its metadata and content; the
    new metadata."""
    fields = target["fields"] if isinstance(target["fields"], dict) else {}
    file_id = target["file_id"] or fields.get("id") or next_generated_id()
    query = target["query"]
    return edit_file(file_id, fields, content, *parent_changes(query))


def parent_changes(query):
    def ids(name):
        return [i for i in query.get(name, [""])[0].split(",") if i]
    return ids("addParents"), ids("removeParents")


def stale_etag(file_id, headers):
    """Whether the request's "If-Match" names another version than the file's, while
    the stand-in checks them."""
    wanted = header_value(headers, "If-Match")
    return (controls["if_match"] and wanted is not None and wanted != "*" and
            wanted != files[file_id].get("etag"))


def refusal_for(file_id, upload):
    """The error answer a "refuse" control asks for this request on `file_id` (an upload
    or a metadata mutation), used once; None when there is none."""
    for refusal in controls["refusals"]:
        if refusal["id"] == file_id and refusal["upload"] == upload:
            controls["refusals"].remove(refusal)
            return error_answer(refusal["status"], refusal["reason"])
    return None


def thumbnail_of(content):
    """The thumbnail the service draws of `content`: "thumbnail:" and its SHA-256."""
    return b"thumbnail:" + hashlib.sha256(content).hexdigest().encode("ascii")


def thumbnail_answer(file_id):
    """A file's thumbnail, of its head revision: 404 "notFound" for an unknown file or
    one without content."""
    content = contents.get(file_id)
    if file_id not in files or not content:
        return error_answer(404, "notFound")
    return {"status": 200, "reason": "OK", "headers": [["Content-Type", "image/png"]],
            "body_b64": base64.b64encode(thumbnail_of(content)).decode("ascii")}


def answer_from_files(method, target, body, headers=None, origin=""):
    """The answer of one request from the stand-in's files, or None when it names none
    of them. `headers` are the request's, `origin` the scheme, host and port it reached.
    Called under the lock."""
    split = urllib.parse.urlsplit(target)
    path = split.path.rstrip("/")
    query = urllib.parse.parse_qs(split.query)
    thumbnail = re.fullmatch(r"/d/([^/=]+)=s\d+[^/]*", path)
    if thumbnail is not None and method == "GET":
        answer = thumbnail_answer(urllib.parse.unquote(thumbnail.group(1)))
        if controls["thumbnail_faults"]:
            fault = controls["thumbnail_faults"].pop(0)
            if fault["cut"]:
                return dict(answer, cut_at_half=True)
            return error_answer(fault["status"], fault["reason"])
        return answer
    if path.endswith("/files/generateIds"):
        count = int(query.get("maxResults", ["1"])[0])
        return json_answer(200, {"ids": [next_generated_id() for _ in range(count)]})
    if path.endswith("/changes") and method == "GET":
        page = {"largestChangeId": str(largest_change_id)}
        wanted = query.get("fields", ["items"])[0]
        if "startChangeId" in query and "items" in wanted:
            start = int(query["startChangeId"][0])
            page["items"] = [c for c in change_log if int(c["id"]) >= start]
        if controls["endless_pages"]:
            page["nextPageToken"] = "c%d" % next_endless_token()
        return json_answer(200, page)
    match = re.search(r"/files(?:/([^/]+))?(?:/(trash|untrash))?$", path)
    if match is None:
        return None
    # The id travels escaped ("/" as %2F), so it is unescaped only once the path is split.
    file_id = urllib.parse.unquote(match.group(1)) if match.group(1) is not None else None
    action = match.group(2)
    if "uploadType" in query and "/upload/" in path and method in ("POST", "PUT", "PATCH"):
        try:
            fields = json.loads(body.decode("utf-8")) if body.strip() and \
                query["uploadType"][0] == "resumable" else {}
        except ValueError:
            return error_answer(400, "parseError")
        refused = refusal_for(file_id or fields.get("id"), True)
        if refused is None and file_id is None and query["uploadType"][0] == "multipart":
            # A create with content names its id in the metadata part.
            parts = parse_multipart(header_value(headers, "Content-Type") or "", body) or []
            try:
                named = json.loads(base64.b64decode(parts[0]["body_b64"])).get("id") if parts else None
            except (ValueError, AttributeError):
                named = None
            refused = refusal_for(named, True) if named else None
        return refused or open_upload(method, file_id, query, fields, body, headers, origin)
    if file_id is None and method == "GET":
        return list_files(query)
    try:
        fields = json.loads(body.decode("utf-8")) if body.strip() else {}
    except ValueError:
        return error_answer(400, "parseError")
    if file_id is None:
        if method != "POST":
            return None
        return json_answer(200, edit_file(fields.get("id") or next_generated_id(), fields,
                                          None, *parent_changes(query)))
    if file_id not in files:
        return error_answer(404, "notFound")
    if method != "GET" and stale_etag(file_id, headers):
        return error_answer(412, "conditionNotMet")
    if method != "GET":
        refused = refusal_for(file_id, False)
        if refused is not None:
            return refused
    if action is not None and method == "POST":
        return json_answer(200, edit_file(file_id, {"labels": {"trashed": action == "trash"}}))
    if method in ("PATCH", "PUT"):
        return json_answer(200, edit_file(file_id, fields, None, *parent_changes(query)))
    if method == "DELETE":
        delete_file(file_id)
        return {"status": 204, "reason": "No Content", "headers": [], "body_b64": ""}
    if method == "GET" and query.get("alt", [""])[0] == "media":
        return download(file_id, query, headers)
    if method == "GET":
        return json_answer(200, files[file_id])
    return None


endless_tokens = 0


def next_endless_token():
    global endless_tokens
    endless_tokens += 1
    return endless_tokens


def answer_batch_from_files(parts, origin=""):
    inner = []
    faults = {f["part"]: f for f in controls["batch_part_faults"]}
    controls["batch_part_faults"] = []
    for index, part in enumerate(parts):
        if index in faults:
            fault = faults[index]
            inner.append(error_answer(fault.get("status", 401), fault.get("reason", "authError")))
            continue
        method, _, rest = part.get("request_line", "").partition(" ")
        target = rest.rpartition(" ")[0] or rest
        answer = answer_from_files(method, target,
                                   base64.b64decode(part.get("request_body_b64", "")),
                                   part.get("request_headers", []), origin)
        if answer is not None and "body" in answer:
            answer["body_b64"] = base64.b64encode(answer.pop("body")).decode("ascii")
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


def wait_for_release():
    """Waits, under the lock, for the next "release" command."""
    global holding
    ticket = released
    holding += 1
    lock.notify_all()
    lock.wait_for(lambda: released > ticket)
    holding -= 1


def wait_if_held(answer, may_be_slow=True):
    """Holds an answer the script or the "hold" control asks to hold until a "release";
    whether it is to be sent slowly (see "slow"). Called under the lock."""
    if controls["hold"] > 0:
        controls["hold"] -= 1
        answer["hold"] = True
    if answer.get("hold"):
        wait_for_release()
    if may_be_slow and controls["slow"] > 0:
        controls["slow"] -= 1
        return True
    return False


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

    def origin(self):
        scheme = "https" if self.server.kind == "tls" else "http"
        return "%s://127.0.0.1:%d" % (scheme, self.server.server_address[1])

    def handle_session(self, path):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length)
        content_range = self.headers.get("Content-Range", "")
        with lock:
            session = sessions.setdefault(path, {"data": bytearray(), "total": None, "cut": None})
            self.record(body)
            data = session["data"]
            if self.command == "PUT" and controls["cut_next_upload"] is not None:
                session["cut"] = controls["cut_next_upload"]
                controls["cut_next_upload"] = None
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
                complete = session["total"] is not None and len(data) >= session["total"]
                if complete and "target" in session:
                    # A session opened on the files: its content lands once, in the file.
                    if "file" not in session:
                        target = session["target"]
                        if target["file_id"] is not None and target["file_id"] not in files:
                            session["file"] = None
                        else:
                            session["file"] = json.loads(json.dumps(
                                write_upload(target, bytes(data))))
                    if session["file"] is None:
                        answer = (404, "Not Found", [["Content-Type", "application/json"]],
                                  b'{"error":{"code":404,"errors":[{"reason":"notFound"}]}}')
                    else:
                        answer = (200, "OK", [["Content-Type", "application/json"]],
                                  json.dumps(session["file"]).encode("ascii"))
                elif complete:
                    digest = hashlib.sha256(bytes(data)).hexdigest()
                    file = {"id": path.rsplit("/", 1)[-1], "title": "uploaded",
                            "fileSize": str(len(data)), "sha256Checksum": digest}
                    answer = (200, "OK", [["Content-Type", "application/json"]],
                              json.dumps(file).encode("ascii"))
                elif data:
                    answer = (308, "Resume Incomplete", [["Range", "bytes=0-%d" % (len(data) - 1)]], b"")
                else:
                    answer = (308, "Resume Incomplete", [], b"")
            if answer is not None:
                wait_if_held({}, may_be_slow=False)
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
            if (answer is not None and answer.get("close_mid_body")
                    and answer.get("cut_own_answer") and serving_files
                    and self.command == "GET"):
                # A read whose connection drops mid-body: the client gets a prefix of
                # the real answer, never other bytes.
                own = answer_from_files(self.command, self.path, body,
                                        list(self.headers.items()), self.origin())
                answer = dict(own, cut_at_half=True)
            if answer is None and serving_files:
                parts = received[-1]["parts"]
                # A batch's parts hold requests; a multipart upload's hold metadata and
                # content.
                if parts and any("request_line" in part for part in parts):
                    answer = answer_batch_from_files(parts, self.origin())
                else:
                    answer = answer_from_files(self.command, self.path, body,
                                               list(self.headers.items()), self.origin())
            if answer is None:
                answer = {"status": 599, "reason": "Unscripted"}
            slow = wait_if_held(answer)
        if "body" in answer:
            payload = answer["body"]
        else:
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
        if answer.get("cut_at_half"):
            declared = len(payload)
            payload = payload[:len(payload) // 2]
        if "content-length" not in names:
            head += "Content-Length: %d\r\n" % declared
        head += "Connection: close\r\n\r\n"
        if slow:
            # A slow answer: its head and the first half of its body, then the rest once
            # released.
            half = len(payload) // 2
            try:
                self.wfile.write(head.encode("latin-1") + payload[:half])
                self.wfile.flush()
            except OSError:
                pass
            with lock:
                wait_for_release()
            head, payload = "", payload[half:]
        self.write_raw(head, payload)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that refused the certificate, or went away


class Listener:
    """One serving port that can go offline: its listening socket is closed and the port
    is held by a socket that is bound but not listening, so connections are refused and
    the port stays ours; online again, that socket listens and serves."""

    def __init__(self, kind, context):
        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.kind = kind
        self.context = context
        self.holder = None
        self.wrap()
        self.serve()

    def wrap(self):
        if self.context is not None:
            # The handshake runs in the request's own thread, so a refused one hangs nothing.
            self.server.socket = self.context.wrap_socket(self.server.socket, server_side=True,
                                                          do_handshake_on_connect=False)

    def serve(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def port(self):
        return self.server.server_address[1]

    def go_offline(self):
        if self.holder is not None:
            return
        self.server.shutdown()
        self.server.socket.close()
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", self.port()))
        self.holder = holder

    def go_online(self):
        if self.holder is None:
            return
        self.holder.listen(self.server.request_queue_size)
        self.server.socket = self.holder
        self.holder = None
        self.wrap()
        self.serve()


def main():
    global released, serving_files, largest_change_id, root_id, thumbnail_origin
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", help="the TLS port's certificate; without it, no TLS port")
    parser.add_argument("--key")
    options = parser.parse_args()

    listeners = []
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        listeners.append(Listener("tls", context))
    listeners.append(Listener("plain", None))

    def reply(message):
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()

    thumbnail_origin = "%s://127.0.0.1:%d" % ("https" if options.cert else "http",
                                              listeners[0].port())
    reply({"tls_port": listeners[0].port() if options.cert else 0,
           "plain_port": listeners[-1].port()})
    for line in sys.stdin:
        command = json.loads(line)
        kind = command["cmd"]
        if kind in ("if_match", "endless_pages", "awkward_ids"):
            with lock:
                controls[kind] = bool(command.get("on", True))
            reply({"ok": True})
        elif kind == "batch_part_fault":
            with lock:
                controls["batch_part_faults"].append(
                    {"part": command.get("part", 0), "status": command.get("status", 401),
                     "reason": command.get("reason", "authError")})
            reply({"ok": True})
        elif kind in ("hold", "slow"):
            with lock:
                controls[kind] = int(command.get("count", 1))
            reply({"ok": True})
        elif kind == "wait_held":
            with lock:
                lock.wait_for(lambda: holding >= command.get("count", 1))
            reply({"ok": True, "holding": holding})
        elif kind == "refuse":
            with lock:
                controls["refusals"].append(
                    {"id": command["id"], "upload": bool(command.get("upload", False)),
                     "status": command.get("status", 403),
                     "reason": command.get("reason", "forbidden")})
            reply({"ok": True})
        elif kind == "thumbnail_fault":
            with lock:
                if command.get("clear"):
                    dropped = len(controls["thumbnail_faults"])
                    controls["thumbnail_faults"] = []
                    reply({"dropped": dropped})
                else:
                    controls["thumbnail_faults"].append(
                        {"status": command.get("status", 500),
                         "reason": command.get("reason", "backendError"),
                         "cut": bool(command.get("cut", False))})
                    reply({"ok": True})
        elif kind == "refusals":
            with lock:
                reply({"refusals": list(controls["refusals"])})
        elif kind == "cut_next_upload":
            with lock:
                controls["cut_next_upload"] = int(command["after"])
            reply({"ok": True})
        elif kind == "offline":
            for listener in listeners:
                if command.get("on", True):
                    listener.go_offline()
                else:
                    listener.go_online()
            reply({"ok": True})
        elif kind == "changes":
            with lock:
                reply({"largest_change_id": largest_change_id, "changes": list(change_log)})
        elif kind == "revisions":
            with lock:
                history = revisions.get(command["id"], [])
                reply({"revisions": [{"id": r["id"], "size": len(r["content"]),
                                      "sha256": hashlib.sha256(r["content"]).hexdigest()}
                                     for r in history]})
        elif kind == "script":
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
                root_id = command.get("root_id", root_id)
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
