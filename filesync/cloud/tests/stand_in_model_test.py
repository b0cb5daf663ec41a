"""The storage stand-in's service model over its plain-HTTP port: the files.list filter,
the change log fed by every mutation, etags and revisions, the controls (offline, held
and slow answers, a failed batch part, stale If-Match, endless pages, awkward ids) and
uploads and downloads of file content.

Each test starts its own stand-in (storage_stand_in.py without a certificate: only the
plain port) and talks to it through JSON-line commands and http.client.
Standard library only; run by CTest as `python3 -m unittest`.
"""

import base64
import hashlib
import http.client
import json
import os
import socket
import subprocess
import sys
import threading
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
TESTING = os.path.join(os.path.dirname(HERE), "testing")
SCRIPT = os.path.join(TESTING, "storage_stand_in.py")
sys.path.insert(0, TESTING)
import stand_in_query  # noqa: E402

API = "/torvy/v2/"


class StandIn:
    def __init__(self):
        self.process = subprocess.Popen([sys.executable, SCRIPT], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.process.stdout.readline())["plain_port"]

    def command(self, cmd, **fields):
        fields["cmd"] = cmd
        self.process.stdin.write(json.dumps(fields) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def close(self):
        self.command("quit")
        self.process.stdin.close()
        self.process.stdout.close()
        self.process.wait()

    def request(self, method, path, body=b"", headers=None):
        """(status, headers dict in lower case, body bytes)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return (response.status, {k.lower(): v for k, v in response.getheaders()},
                    response.read())
        finally:
            connection.close()

    def json(self, method, path, value=None, headers=None):
        body = json.dumps(value).encode("utf-8") if value is not None else b""
        status, _, data = self.request(method, path, body, headers)
        return status, (json.loads(data) if data else None)


def quote(value):
    return urllib.parse.quote(value, safe="")


class StandInCase(unittest.TestCase):
    def setUp(self):
        self.server = StandIn()
        self.addCleanup(self.server.close)
        self.server.command("serve_files", largest_change_id=100, root_id="root-1")

    def edit(self, file_id, **fields):
        content = fields.pop("content", None)
        command = {"id": file_id, "fields": fields}
        if content is not None:
            command["content_b64"] = base64.b64encode(content).decode("ascii")
        return self.server.command("edit_file", **command)["change_id"]

    def files(self):
        return self.server.command("files")["files"]

    def listed(self, q, **params):
        params["q"] = q
        status, page = self.server.json("GET", API + "files?" + urllib.parse.urlencode(params))
        self.assertEqual(status, 200, page)
        return page


class QueryParserTest(unittest.TestCase):
    def test_quoting_escapes_and_precedence(self):
        cases = [
            ("title = 'a\\'b'", ("text", "title", "=", "a'b")),
            ("title = 'back\\\\slash'", ("text", "title", "=", "back\\slash")),
            ("title = 'ends\\\\'", ("text", "title", "=", "ends\\")),
            ("title = 'x\\\\\\' or title contains \\''",
             ("text", "title", "=", "x\\' or title contains '")),
            ("not title contains 'x'", ("not", ("text", "title", "contains", "x"))),
            ("trashed = false and 'root' in parents or starred = true",
             ("or", [("and", [("bool", "trashed", "=", False), ("in", "parents", "root")]),
                     ("bool", "starred", "=", True)])),
            ("not (mimeType = 'a' or mimeType contains 'b')",
             ("not", ("or", [("text", "mimeType", "=", "a"),
                             ("text", "mimeType", "contains", "b")]))),
            ("sharedWithMe", ("shared",)),
            ("modifiedDate >= '2017-07-14T02:40:00Z'",
             ("date", "modifiedDate", ">=", 1500000000.0)),
        ]
        for text, tree in cases:
            with self.subTest(text=text):
                self.assertEqual(stand_in_query.parse(text), tree)

    def test_texts_that_do_not_parse(self):
        for text in ["title = ", "title = 'open", "(trashed = false", "trashed = maybe",
                     "trashed < true", "color = 'red'", "'x' in colors", "title ~ 'a'",
                     "trashed = false and", "modifiedDate > 'yesterday'", "and trashed = true",
                     "title = 'a' 'b'", "mimeType < 'a'", "title = 'ends\\'"]:
            with self.subTest(text=text):
                with self.assertRaises(stand_in_query.QueryError):
                    stand_in_query.parse(text)


class FilesListTest(StandInCase):
    def setUp(self):
        super().setUp()
        self.edit("folder", title="Folder", mimeType="application/vnd.folder",
                  parents=[{"id": "root-1"}], modifiedDate="2017-07-14T02:40:00.000Z",
                  owners=[{"emailAddress": "me@x", "isAuthenticatedUser": True}])
        self.edit("quote", title="it's", mimeType="text/plain", parents=[{"id": "folder"}],
                  modifiedDate="2017-07-14T02:39:59.000Z", labels={"starred": True},
                  permissions=[{"emailAddress": "w@x", "role": "writer"}])
        self.edit("emoji", title="snow \u2603\U0001F600 and \u0000 nul", mimeType="image/png",
                  parents=[{"id": "quote-less"}, {"id": "folder"}],
                  modifiedDate="2020-01-01T00:00:00Z", labels={"trashed": True},
                  content=b"needle in a haystack")
        self.edit("orphan", title="alone", mimeType="text/html",
                  modifiedDate="2017-07-14T02:40:01.000Z")
        self.edit("shared", title="theirs", mimeType="text/plain", parents=[{"id": "x"}],
                  sharedWithMeDate="2019-01-01T00:00:00.000Z", modifiedDate="2018-01-01T00:00:00Z",
                  actionItems=["todos"], folderFeatures=["f1"])

    def ids(self, q):
        return sorted(item["id"] for item in self.listed(q)["items"])

    def test_each_term_of_the_translation(self):
        cases = [
            ("", ["emoji", "folder", "orphan", "quote", "shared"]),
            ("title contains 'o'", ["emoji", "folder", "orphan"]),
            ("not title contains 'o'", ["quote", "shared"]),
            ("title = 'it\\'s'", ["quote"]),
            ("title != 'it\\'s'", ["emoji", "folder", "orphan", "shared"]),
            ("title = 'snow \u2603\U0001F600 and \u0000 nul'", ["emoji"]),
            ("fullText contains 'needle'", ["emoji"]),
            ("(mimeType = 'text/plain' or mimeType contains 'image/')",
             ["emoji", "quote", "shared"]),
            ("not (mimeType contains 'text/')", ["emoji", "folder"]),
            ("modifiedDate >= '2017-07-14T02:40:00Z'", ["emoji", "folder", "orphan", "shared"]),
            ("modifiedDate > '2017-07-14T02:40:00Z'", ["emoji", "orphan", "shared"]),
            ("modifiedDate = '2017-07-14T02:40:00Z'", ["folder"]),
            ("modifiedDate < '2017-07-14T02:40:00Z'", ["quote"]),
            ("modifiedDate <= '2017-07-14T02:40:00Z'", ["folder", "quote"]),
            ("lastViewedByMeDate > '1970-01-01T00:00:00Z'", []),
            ("trashed = true", ["emoji"]),
            ("trashed = false", ["folder", "orphan", "quote", "shared"]),
            ("starred = true", ["quote"]),
            ("'folder' in parents", ["emoji", "quote"]),
            ("not 'folder' in parents", ["folder", "orphan", "shared"]),
            ("'root' in parents", ["folder"]),
            ("'root' in ancestors", ["emoji", "folder", "quote"]),
            ("'folder' in ancestors", ["emoji", "quote"]),
            ("('me' in owners)", ["folder"]),
            ("('w@x' in writers)", ["quote"]),
            ("not ('w@x' in readers)", ["emoji", "folder", "orphan", "shared"]),
            ("sharedWithMe", ["shared"]),
            ("unparented = true", ["orphan"]),
            ("'f1' in folderFeatures", ["shared"]),
            ("'any' in actionItems", ["shared"]),
            ("not 'mentions' in actionItems and 'todos' in actionItems", ["shared"]),
            ("title contains 'o' and trashed = false and 'root' in parents", ["folder"]),
            ("trashed = true or starred = true", ["emoji", "quote"]),
        ]
        for q, expected in cases:
            with self.subTest(q=q):
                self.assertEqual(self.ids(q), expected)

    def test_a_filter_that_does_not_parse_is_refused(self):
        status, page = self.server.json(
            "GET", API + "files?" + urllib.parse.urlencode({"q": "title = 'x"}))
        self.assertEqual(status, 400)
        self.assertEqual(page["error"]["errors"][0]["reason"], "invalidQuery")

    def pages(self, limit):
        """Up to `limit` pages of two, following the tokens: (ids seen, tokens)."""
        seen, tokens = [], []
        for _ in range(limit):
            params = {"maxResults": 2}
            if tokens:
                params["pageToken"] = tokens[-1]
            page = self.listed("", **params)
            seen += [item["id"] for item in page["items"]]
            if "nextPageToken" not in page:
                break
            tokens.append(page["nextPageToken"])
        return seen, tokens

    def test_pages_follow_the_token_and_end(self):
        seen, tokens = self.pages(10)
        self.assertEqual(seen, ["folder", "quote", "emoji", "orphan", "shared"])
        self.assertEqual(tokens, ["p2", "p4"])

    def test_endless_pages_always_carry_a_fresh_token(self):
        self.server.command("endless_pages", on=True)
        seen, tokens = self.pages(6)
        self.assertEqual(len(seen), 5)
        self.assertEqual(len(set(tokens)), 6)
        status, page = self.server.json("GET", API + "changes?startChangeId=1&fields=items")
        self.assertIn("nextPageToken", page)
        self.server.command("endless_pages", on=False)
        self.assertNotIn("nextPageToken", self.listed("", maxResults=10))


class ChangeLogTest(StandInCase):
    def test_every_mutation_lands_in_one_log_with_increasing_ids(self):
        status, created = self.server.json("POST", API + "files",
                                           {"title": "a", "parents": [{"id": "root-1"}]})
        self.assertEqual(status, 200)
        file_id = created["id"]
        first_etag = created["etag"]
        self.assertEqual(self.server.json("PATCH", API + "files/" + file_id, {"title": "b"})[0], 200)
        self.assertEqual(self.server.json("POST", API + "files/%s/trash" % file_id)[0], 200)
        self.edit(file_id, title="c")  # another client
        self.assertEqual(self.server.request("DELETE", API + "files/" + file_id)[0], 204)
        log = self.server.command("changes")
        ids = [int(change["id"]) for change in log["changes"]]
        self.assertEqual(ids, list(range(101, 106)))
        self.assertEqual(log["largest_change_id"], 105)
        titles = [change.get("file", {}).get("title") for change in log["changes"]]
        self.assertEqual(titles, ["a", "b", "b", "c", None])
        self.assertTrue(log["changes"][-1]["deleted"])
        etags = [change["file"]["etag"] for change in log["changes"][:-1]]
        self.assertEqual(etags[0], first_etag)
        self.assertEqual(len(set(etags)), 4)
        dates = [change["file"]["modifiedDate"] for change in log["changes"][:-1]]
        self.assertEqual(dates, sorted(dates))
        self.assertEqual(len(set(dates)), 4)
        # The client's change feed answers the same log from a start id.
        status, page = self.server.json("GET", API + "changes?startChangeId=104&fields=items")
        self.assertEqual([c["id"] for c in page["items"]], ["104", "105"])

    def test_moves_add_and_remove_parents(self):
        self.edit("f", title="f", parents=[{"id": "a"}, {"id": "b"}])
        status, moved = self.server.json("PATCH", API + "files/f?addParents=c,a&removeParents=b",
                                         {})
        self.assertEqual(status, 200)
        self.assertEqual([p["id"] for p in moved["parents"]], ["a", "c"])
        self.assertEqual([p["id"] for p in self.files()["f"]["metadata"]["parents"]], ["a", "c"])

    def test_a_create_under_parents_given_as_parameters(self):
        status, created = self.server.json("POST", API + "files?addParents=p1", {"title": "t"})
        self.assertEqual(status, 200)
        self.assertEqual(created["parents"], [{"id": "p1"}])


class ControlTest(StandInCase):
    def test_offline_refuses_connections_on_the_same_port_until_online(self):
        self.edit("f", title="f")
        self.server.command("offline", on=True)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.server.port)).close()
        self.server.command("offline", on=False)
        self.assertEqual(self.server.json("GET", API + "files/f")[1]["title"], "f")
        self.server.command("offline", on=True)
        with self.assertRaises(ConnectionRefusedError):
            self.server.request("GET", API + "files/f")
        self.server.command("offline", on=False)
        self.assertEqual(self.server.json("GET", API + "files/f")[0], 200)

    def test_a_stale_if_match_is_refused_only_while_checked(self):
        self.edit("f", title="old")
        etag = self.files()["f"]["metadata"]["etag"]
        self.edit("f", title="other client")
        self.server.command("if_match", on=True)
        status, answer = self.server.json("PATCH", API + "files/f", {"title": "mine"},
                                          {"If-Match": etag})
        self.assertEqual(status, 412)
        self.assertEqual(answer["error"]["errors"][0]["reason"], "conditionNotMet")
        self.assertEqual(self.server.request("DELETE", API + "files/f", b"",
                                             {"If-Match": etag})[0], 412)
        self.assertEqual(self.files()["f"]["metadata"]["title"], "other client")
        current = self.files()["f"]["metadata"]["etag"]
        self.assertEqual(self.server.json("PATCH", API + "files/f", {"title": "mine"},
                                          {"If-Match": current})[0], 200)
        self.server.command("if_match", on=False)
        self.assertEqual(self.server.json("PATCH", API + "files/f", {"title": "again"},
                                          {"If-Match": etag})[0], 200)

    def batch(self, requests):
        """A multipart/mixed batch of (method, path, json body or None, headers)."""
        boundary = "batch_boundary"
        body = b""
        for index, (method, path, value, headers) in enumerate(requests):
            inner = "%s %s HTTP/1.1\r\n" % (method, path)
            for name, header in (headers or {}).items():
                inner += "%s: %s\r\n" % (name, header)
            payload = json.dumps(value) if value is not None else ""
            if payload:
                inner += "Content-Type: application/json\r\n"
            inner += "\r\n" + payload
            body += ("--%s\r\nContent-Type: application/http\r\nContent-ID: <%d>\r\n\r\n"
                     % (boundary, index)).encode() + inner.encode("utf-8") + b"\r\n"
        body += ("--%s--\r\n" % boundary).encode()
        status, headers, data = self.server.request(
            "POST", "/batch/torvy/v2", body,
            {"Content-Type": "multipart/mixed; boundary=" + boundary})
        self.assertEqual(status, 200)
        return [int(line.split(b" ")[1]) for line in data.split(b"\r\n")
                if line.startswith(b"HTTP/1.1 ")]

    def test_a_batch_part_fails_alone_and_the_others_apply(self):
        self.edit("a", title="a")
        self.edit("b", title="b")
        self.server.command("batch_part_fault", part=1, status=401, reason="authError")
        statuses = self.batch([("PATCH", API + "files/a", {"title": "a2"}, None),
                               ("PATCH", API + "files/b", {"title": "b2"}, None)])
        self.assertEqual(statuses, [200, 401])
        files = self.files()
        self.assertEqual(files["a"]["metadata"]["title"], "a2")
        self.assertEqual(files["b"]["metadata"]["title"], "b")
        # The fault is used once.
        self.assertEqual(self.batch([("PATCH", API + "files/b", {"title": "b3"}, None)]), [200])

    def test_a_stale_if_match_inside_a_batch(self):
        self.edit("a", title="a")
        etag = self.files()["a"]["metadata"]["etag"]
        self.edit("a", title="theirs")
        self.server.command("if_match", on=True)
        self.assertEqual(self.batch([("PATCH", API + "files/a", {"title": "mine"},
                                      {"If-Match": etag})]), [412])
        self.assertEqual(self.files()["a"]["metadata"]["title"], "theirs")

    def test_a_held_answer_waits_for_the_release(self):
        self.edit("f", title="f")
        self.server.command("hold", count=1)
        outcome = {}
        thread = threading.Thread(
            target=lambda: outcome.update(answer=self.server.json("GET", API + "files/f")))
        thread.start()
        self.assertEqual(self.server.command("wait_held", count=1)["holding"], 1)
        self.assertNotIn("answer", outcome)
        self.server.command("release")
        thread.join()
        self.assertEqual(outcome["answer"][0], 200)
        # Only the counted answers are held.
        self.assertEqual(self.server.json("GET", API + "files/f")[0], 200)

    def test_a_slow_answer_sends_half_its_body_then_the_rest_once_released(self):
        self.edit("f", title="f", content=b"0123456789")
        self.server.command("slow", count=1)
        connection = socket.create_connection(("127.0.0.1", self.server.port))
        self.addCleanup(connection.close)
        connection.sendall(("GET %sfiles/f?alt=media HTTP/1.1\r\nHost: x\r\n\r\n" % API).encode())
        self.server.command("wait_held", count=1)
        received = b""
        while not received.endswith(b"\r\n\r\n01234"):
            chunk = connection.recv(4096)
            self.assertTrue(chunk, received)
            received += chunk
        self.server.command("release")
        while True:
            chunk = connection.recv(4096)
            if not chunk:
                break
            received += chunk
        self.assertTrue(received.endswith(b"\r\n\r\n0123456789"), received)

    def test_awkward_ids_travel_escaped(self):
        self.server.command("awkward_ids", on=True)
        status, page = self.server.json("GET", API + "files/generateIds?maxResults=2")
        ids = page["ids"]
        for file_id in ids:
            for character in "/?%":
                self.assertIn(character, file_id)
        status, created = self.server.json("POST", API + "files", {"id": ids[0], "title": "x"})
        self.assertEqual(created["id"], ids[0])
        self.assertEqual(self.server.json("GET", API + "files/" + quote(ids[0]))[1]["title"], "x")
        status, _ = self.server.json("PATCH", API + "files/" + quote(ids[0]), {"title": "y"})
        self.assertEqual(status, 200)
        self.assertEqual(self.server.json("POST", API + "files/%s/trash" % quote(ids[0]))[0], 200)
        meta = self.files()[ids[0]]["metadata"]
        self.assertEqual((meta["title"], meta["labels"]["trashed"]), ("y", True))
        self.assertEqual(self.server.json("GET", API + "files/" + quote(ids[1]))[0], 404)

    def test_titles_with_emoji_and_nul_are_kept_exactly(self):
        title = "\U0001F4C1 folder\u0000after nul \u00e9"
        status, created = self.server.json("POST", API + "files", {"title": title})
        self.assertEqual(created["title"], title)
        self.assertEqual(self.files()[created["id"]]["metadata"]["title"], title)
        self.assertEqual([i["id"] for i in self.listed("title = '%s'" % title)["items"]],
                         [created["id"]])
        log = self.server.command("changes")["changes"]
        self.assertEqual(log[-1]["file"]["title"], title)


class RefusalTest(StandInCase):
    def test_a_refusal_meets_the_next_matching_request_once(self):
        self.edit("f", title="f", content=b"old")
        self.server.command("refuse", id="f", status=404, reason="notFound")
        self.server.command("refuse", id="f", upload=True, status=403, reason="domainPolicy")
        self.assertEqual([r["upload"] for r in self.server.command("refusals")["refusals"]],
                         [False, True])
        # The upload refusal does not meet a metadata change, nor the reverse.
        status, answer = self.server.json("PATCH", API + "files/f", {"title": "g"})
        self.assertEqual((status, answer["error"]["errors"][0]["reason"]), (404, "notFound"))
        status, headers, body = self.server.request(
            "PUT", "/upload" + API + "files/f?uploadType=resumable", b"{}")
        self.assertEqual((status, json.loads(body)["error"]["code"]), (403, 403))
        self.assertEqual(self.files()["f"]["metadata"]["title"], "f")
        self.assertEqual(self.server.json("PATCH", API + "files/f", {"title": "g"})[0], 200)
        self.assertEqual(self.server.request(
            "PUT", "/upload" + API + "files/f?uploadType=resumable", b"{}")[0], 200)
        self.assertEqual(len(self.server.command("changes")["changes"]), 2)
        self.assertEqual(self.server.command("refusals")["refusals"], [])


class ContentTest(StandInCase):
    def open_session(self, path, metadata):
        status, headers, _ = self.server.request(
            "POST" if path.endswith("files") else "PUT", path + "?uploadType=resumable",
            json.dumps(metadata).encode(), {"Content-Type": "application/json"})
        self.assertEqual(status, 200)
        location = urllib.parse.urlsplit(headers["location"])
        self.assertEqual(location.port, self.server.port)
        return location.path

    def test_a_resumable_create_writes_the_file_once_complete(self):
        content = bytes(range(256)) * 300
        session = self.open_session("/upload" + API + "files",
                                    {"title": "up", "parents": [{"id": "root-1"}]})
        self.assertEqual(self.files(), {})  # nothing before the content is whole
        self.server.command("cut_next_upload", after=1000)
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            self.server.request("PUT", session, content)
        status, headers, _ = self.server.request("POST", session, b"",
                                                 {"Content-Range": "bytes */*"})
        self.assertEqual((status, headers.get("range")), (308, "bytes=0-999"))
        status, _, body = self.server.request(
            "PUT", session, content[1000:],
            {"Content-Range": "bytes 1000-%d/%d" % (len(content) - 1, len(content))})
        self.assertEqual(status, 200)
        file = json.loads(body)
        self.assertEqual(file["title"], "up")
        self.assertEqual(file["sha256Checksum"], hashlib.sha256(content).hexdigest())
        self.assertEqual(file["fileSize"], str(len(content)))
        stored = self.files()[file["id"]]
        self.assertEqual((stored["size"], stored["sha256"]),
                         (len(content), hashlib.sha256(content).hexdigest()))
        self.assertEqual(stored["metadata"]["headRevisionId"], file["headRevisionId"])
        changes = self.server.command("changes")["changes"]
        self.assertEqual([c["fileId"] for c in changes], [file["id"]])
        # A status query after completion answers the same file; nothing is logged again.
        status, _, again = self.server.request("POST", session, b"",
                                               {"Content-Range": "bytes */*"})
        self.assertEqual((status, json.loads(again)["id"]), (200, file["id"]))
        self.assertEqual(len(self.server.command("changes")["changes"]), 1)

    def test_an_update_adds_a_revision_and_both_download(self):
        self.edit("f", title="f", mimeType="text/plain", content=b"first version")
        first = self.files()["f"]["metadata"]["headRevisionId"]
        session = self.open_session("/upload" + API + "files/f", {"title": "f2"})
        status, _, body = self.server.request("PUT", session, b"second, longer version")
        self.assertEqual(status, 200)
        updated = json.loads(body)
        self.assertEqual(updated["title"], "f2")
        self.assertNotEqual(updated["headRevisionId"], first)
        revisions = self.server.command("revisions", id="f")["revisions"]
        self.assertEqual([r["size"] for r in revisions], [13, 22])
        status, _, old = self.server.request("GET", API + "files/f?alt=media&revisionId=" + first)
        self.assertEqual((status, old), (200, b"first version"))
        self.assertEqual(self.server.request("GET", API + "files/f?alt=media&revisionId=nope")[0],
                         404)

    def test_an_upload_to_a_file_deleted_meanwhile_is_not_found(self):
        self.edit("f", title="f", content=b"x")
        session = self.open_session("/upload" + API + "files/f", {})
        self.server.command("edit_file", id="f", delete=True)
        self.assertEqual(self.server.request("PUT", session, b"yy")[0], 404)
        self.assertNotIn("f", self.files())

    def test_a_multipart_upload(self):
        boundary = "b0undary"
        body = ("--%s\r\nContent-Type: application/json\r\n\r\n%s\r\n--%s\r\n"
                "Content-Type: text/plain\r\n\r\nhello multipart\r\n--%s--\r\n"
                % (boundary, json.dumps({"title": "m"}), boundary, boundary)).encode()
        status, _, data = self.server.request(
            "POST", "/upload" + API + "files?uploadType=multipart", body,
            {"Content-Type": "multipart/related; boundary=" + boundary})
        self.assertEqual(status, 200, data)
        file = json.loads(data)
        self.assertEqual(file["sha256Checksum"], hashlib.sha256(b"hello multipart").hexdigest())

    def test_downloads_whole_and_by_ranges(self):
        self.edit("f", title="f", content=b"0123456789")
        cases = [
            (None, 200, b"0123456789", None),
            ("bytes=2-4", 206, b"234", "bytes 2-4/10"),
            ("bytes=7-", 206, b"789", "bytes 7-9/10"),
            ("bytes=8-100", 206, b"89", "bytes 8-9/10"),
            ("bytes=-3", 206, b"789", "bytes 7-9/10"),
            ("bytes=10-12", 416, b"", "bytes */10"),
        ]
        for asked, status, body, content_range in cases:
            with self.subTest(asked=asked):
                headers = {"Range": asked} if asked else {}
                got_status, got_headers, got = self.server.request(
                    "GET", API + "files/f?alt=media", b"", headers)
                self.assertEqual((got_status, got), (status, body))
                self.assertEqual(got_headers.get("content-range"), content_range)
        self.assertEqual(self.server.request("GET", API + "files/nope?alt=media")[0], 404)

    def test_a_read_cut_mid_body_delivers_a_prefix_of_its_real_answer(self):
        self.edit("f", title="f", content=b"0123456789")
        cut = {"status": 200, "body_b64": base64.b64encode(b'{"items":[]}').decode("ascii"),
               "close_mid_body": True, "cut_own_answer": True}
        cases = [
            ("GET", API + "files/f?alt=media", {"Range": "bytes=0-9"}, b"01234"),
            ("GET", API + "files/f?alt=media", {"Range": "bytes=4-9"}, b"456"),
            # A request other than a read gets the scripted body, the service doing nothing.
            ("PATCH", API + "files/f", {"Content-Type": "application/json"}, b'{"items":[]}'),
        ]
        for method, path, headers, prefix in cases:
            with self.subTest(method=method, headers=headers):
                self.server.command("script", answers=[cut])
                connection = http.client.HTTPConnection("127.0.0.1", self.server.port)
                self.addCleanup(connection.close)
                body = b'{"title": "g"}' if method == "PATCH" else b""
                connection.request(method, path, body=body, headers=headers)
                response = connection.getresponse()
                with self.assertRaises(http.client.IncompleteRead) as raised:
                    response.read()
                self.assertEqual(raised.exception.partial, prefix)
        self.assertEqual(self.files()["f"]["metadata"]["title"], "f")

    def test_thumbnails_follow_the_head_revision(self):
        self.edit("f", title="f", content=b"first")
        self.edit("empty", title="empty")
        drawn = lambda content: b"thumbnail:" + hashlib.sha256(content).hexdigest().encode()
        self.assertEqual(self.server.request("GET", "/d/f=s128-p-rp?skipcache")[::2],
                         (200, drawn(b"first")))
        self.edit("f", content=b"second")
        self.assertEqual(self.server.request("GET", "/d/f=s128-p-rp?skipcache")[::2],
                         (200, drawn(b"second")))
        for missing in ("empty", "nope"):
            with self.subTest(missing=missing):
                self.assertEqual(
                    self.server.request("GET", "/d/%s=s128-p-rp?skipcache" % missing)[0], 404)

    def test_a_file_with_content_says_it_has_a_thumbnail_and_where(self):
        self.edit("f", title="f", content=b"bytes")
        self.edit("emptied", title="emptied", content=b"bytes")
        self.edit("emptied", content=b"")
        self.edit("plain", title="plain")
        self.edit("dir", title="dir", mimeType="application/vnd.zarnex-apps.folder")
        self.edit("a/b", title="awkward", content=b"x")
        # An edit cannot claim a thumbnail the service does not draw.
        self.edit("plain", hasThumbnail=True, thumbnailLink="elsewhere")
        files = self.files()
        origin = "http://127.0.0.1:%d" % self.server.port
        for file_id, link in (("f", origin + "/d/f=s220"), ("emptied", None),
                              ("plain", None), ("dir", None),
                              ("a/b", origin + "/d/a%2Fb=s220")):
            with self.subTest(file_id=file_id):
                meta = files[file_id]["metadata"]
                self.assertEqual(meta["hasThumbnail"], link is not None)
                self.assertEqual(meta.get("thumbnailLink"), link)
        # The link answers the file's drawing; the change log carries the same fields.
        status, _, body = self.server.request("GET", "/d/f=s220")
        self.assertEqual((status, body),
                         (200, b"thumbnail:" + hashlib.sha256(b"bytes").hexdigest().encode()))
        log = self.server.command("changes")["changes"]
        last_of_f = [c for c in log if c["fileId"] == "f"][-1]
        self.assertTrue(last_of_f["file"]["hasThumbnail"])

    def test_thumbnail_faults_meet_the_next_thumbnail_downloads_once_each(self):
        self.edit("f", title="f", content=b"0123456789")
        drawing = b"thumbnail:" + hashlib.sha256(b"0123456789").hexdigest().encode()
        self.server.command("thumbnail_fault", status=500, reason="backendError")
        self.server.command("thumbnail_fault", cut=True)
        self.server.command("thumbnail_fault", status=404, reason="notFound")
        # Other requests pass the faults by.
        self.assertEqual(self.server.json("GET", API + "files/f")[0], 200)
        self.assertEqual(self.server.request("GET", "/d/f=s128")[0], 500)
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port)
        try:
            connection.request("GET", "/d/f=s128")
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            with self.assertRaises(http.client.IncompleteRead) as raised:
                response.read()
            self.assertEqual(raised.exception.partial, drawing[:len(drawing) // 2])
        finally:
            connection.close()
        self.assertEqual(self.server.request("GET", "/d/f=s128")[0], 404)
        self.assertEqual(self.server.request("GET", "/d/f=s128")[::2], (200, drawing))
        self.server.command("thumbnail_fault", status=503)
        self.assertEqual(self.server.command("thumbnail_fault", clear=True), {"dropped": 1})
        self.assertEqual(self.server.request("GET", "/d/f=s128")[0], 200)


if __name__ == "__main__":
    unittest.main()
