"""The list filter of the storage stand-in: parses the "q" text of a files.list request
and tests files against it.

The language, as the client writes it:
  expression := conjunction ("or" conjunction)*
  conjunction := negation ("and" negation)*
  negation := "not" negation | "(" expression ")" | term
  term := 'value' "in" field            (parents, ancestors, owners, writers, readers,
                                          folderFeatures, actionItems)
        | field operator 'value'         (title, mimeType: = != contains;
                                          modifiedDate, lastViewedByMeDate, createdDate:
                                          = != < <= > >=)
        | field "contains" 'value'        (title, mimeType, fullText)
        | field "=" | "!=" true | false   (trashed, explicitlyTrashed, starred, hidden,
                                          unparented)
        | "sharedWithMe"
A quoted value is written between single quotes; inside it a backslash takes the next
character as it is ("\\'" a quote, "\\\\" one backslash), so that no value, one ending
in a backslash included, can end the quotes early. Keywords are case-sensitive, as the
client writes them.
A text that does not parse raises QueryError, which the server answers with 400
"invalidQuery".

Standard library only.
"""

import datetime
import re


class QueryError(ValueError):
    pass


_TOKEN = re.compile(r"\s*(?:(?P<string>'(?:\\.|[^'\\])*')|(?P<op><=|>=|!=|=|<|>|\(|\))"
                    r"|(?P<word>[A-Za-z_][A-Za-z0-9_]*))", re.S)

_ESCAPE = re.compile(r"\\(.)", re.S)
_IN_FIELDS = ("parents", "ancestors", "owners", "writers", "readers", "folderFeatures",
              "actionItems")
_TEXT_FIELDS = ("title", "mimeType")
_DATE_FIELDS = ("modifiedDate", "lastViewedByMeDate", "createdDate")
_BOOL_FIELDS = ("trashed", "explicitlyTrashed", "starred", "hidden", "unparented")
_COMPARISONS = ("=", "!=", "<", "<=", ">", ">=")


def tokenize(text):
    """(kind, value) pairs: "string" (quotes and escapes undone), "op" or "word"."""
    tokens = []
    position = 0
    while position < len(text):
        if text[position:].strip() == "":
            break
        match = _TOKEN.match(text, position)
        if match is None:
            raise QueryError("unexpected text at %d: %r" % (position, text[position:position + 10]))
        position = match.end()
        if match.group("string") is not None:
            tokens.append(("string", _ESCAPE.sub(r"\1", match.group("string")[1:-1])))
        elif match.group("op") is not None:
            tokens.append(("op", match.group("op")))
        else:
            tokens.append(("word", match.group("word")))
    return tokens


def parse_date(text):
    """Seconds since the epoch of an RFC 3339 UTC date ("2017-07-14T02:40:00Z", with or
    without fractional seconds)."""
    match = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?Z", text)
    if match is None:
        raise QueryError("not a date: %r" % text)
    moment = datetime.datetime(*(int(match.group(i)) for i in range(1, 7)),
                               tzinfo=datetime.timezone.utc)
    fraction = float(match.group(7)) if match.group(7) else 0.0
    return moment.timestamp() + fraction


class _Parser:
    def __init__(self, text):
        self.tokens = tokenize(text)
        self.position = 0

    def peek(self, kind=None, value=None):
        if self.position >= len(self.tokens):
            return None
        token = self.tokens[self.position]
        if kind is not None and token[0] != kind:
            return None
        if value is not None and token[1] != value:
            return None
        return token

    def take(self, kind=None, value=None, what="a token"):
        token = self.peek(kind, value)
        if token is None:
            found = self.tokens[self.position] if self.position < len(self.tokens) else "the end"
            raise QueryError("expected %s, found %r" % (what, found))
        self.position += 1
        return token[1]

    def parse(self):
        node = self.expression()
        if self.position != len(self.tokens):
            raise QueryError("unexpected %r" % (self.tokens[self.position],))
        return node

    def expression(self):
        nodes = [self.conjunction()]
        while self.peek("word", "or"):
            self.position += 1
            nodes.append(self.conjunction())
        return nodes[0] if len(nodes) == 1 else ("or", nodes)

    def conjunction(self):
        nodes = [self.negation()]
        while self.peek("word", "and"):
            self.position += 1
            nodes.append(self.negation())
        return nodes[0] if len(nodes) == 1 else ("and", nodes)

    def negation(self):
        if self.peek("word", "not"):
            self.position += 1
            return ("not", self.negation())
        if self.peek("op", "("):
            self.position += 1
            node = self.expression()
            self.take("op", ")", "')'")
            return node
        return self.term()

    def term(self):
        if self.peek("string"):
            value = self.take("string")
            self.take("word", "in", "'in'")
            field = self.take("word", what="a field")
            if field not in _IN_FIELDS:
                raise QueryError("%r has no 'in'" % field)
            return ("in", field, value)
        field = self.take("word", what="a term")
        if field == "sharedWithMe":
            return ("shared",)
        if field in _BOOL_FIELDS:
            operator = self.take("op", what="= or !=")
            if operator not in ("=", "!="):
                raise QueryError("%r compares with = or != only" % field)
            word = self.take("word", what="true or false")
            if word not in ("true", "false"):
                raise QueryError("%r is not true or false" % word)
            return ("bool", field, operator, word == "true")
        if field == "fullText":
            self.take("word", "contains", "'contains'")
            return ("text", field, "contains", self.take("string", what="a quoted value"))
        if field in _TEXT_FIELDS:
            if self.peek("word", "contains"):
                self.position += 1
                operator = "contains"
            else:
                operator = self.take("op", what="an operator")
                if operator not in ("=", "!="):
                    raise QueryError("%r compares with =, != or contains" % field)
            return ("text", field, operator, self.take("string", what="a quoted value"))
        if field in _DATE_FIELDS:
            operator = self.take("op", what="a comparison")
            if operator not in _COMPARISONS:
                raise QueryError("%r is not a comparison" % operator)
            return ("date", field, operator, parse_date(self.take("string", what="a date")))
        raise QueryError("unknown field %r" % field)


def parse(text):
    """The syntax tree of a filter text; raises QueryError."""
    return _Parser(text).parse()


def _compare(left, operator, right):
    return {"=": left == right, "!=": left != right, "<": left < right,
            "<=": left <= right, ">": left > right, ">=": left >= right}[operator]


class Context:
    """What a filter reads besides the file itself: every file (for ancestors), the id
    the service gives the user's root folder, the user's own address and each file's
    content bytes (for full-text terms)."""

    def __init__(self, files, root_id="root", me="me", contents=None):
        self.files = files
        self.root_id = root_id
        self.me = me
        self.contents = contents or {}

    def parent_ids(self, meta):
        ids = []
        for parent in meta.get("parents") or []:
            if isinstance(parent, dict):
                ids.append(parent.get("id", ""))
                if parent.get("isRoot"):
                    ids.append("root")
        return ids

    def names(self, value):
        """The values a parent or ancestor term compares: 'root' also names the root."""
        return {value, self.root_id} if value == "root" else {value}

    def ancestors(self, meta):
        seen = set()
        queue = self.parent_ids(meta)
        while queue:
            current = queue.pop()
            if current in seen:
                continue
            seen.add(current)
            parent = self.files.get(current)
            if parent is not None:
                queue.extend(self.parent_ids(parent))
        return seen


def _people(meta, key, roles, me):
    """The addresses under `key` ("owners") or in "permissions" with one of `roles`; the
    authenticated user also as 'me'."""
    people = set()
    entries = meta.get(key) if key else [
        p for p in meta.get("permissions") or [] if isinstance(p, dict) and p.get("role") in roles]
    for entry in entries or []:
        if isinstance(entry, dict):
            people.add(entry.get("emailAddress", ""))
            if entry.get("isAuthenticatedUser") or entry.get("emailAddress") == me:
                people.add("me")
    return people


def matches(node, meta, context):
    """Whether the file `meta` passes the filter `node`."""
    kind = node[0]
    if kind == "or":
        return any(matches(child, meta, context) for child in node[1])
    if kind == "and":
        return all(matches(child, meta, context) for child in node[1])
    if kind == "not":
        return not matches(node[1], meta, context)
    if kind == "shared":
        return bool(meta.get("sharedWithMeDate"))
    labels = meta.get("labels") if isinstance(meta.get("labels"), dict) else {}
    if kind == "bool":
        _, field, operator, wanted = node
        if field == "unparented":
            value = not meta.get("parents")
        elif field in labels:
            value = bool(labels.get(field))
        else:
            value = bool(meta.get(field, False))
        return (value == wanted) == (operator == "=")
    if kind == "text":
        _, field, operator, wanted = node
        if field == "fullText":
            content = context.contents.get(meta.get("id"), b"").decode("utf-8", "replace")
            return wanted in str(meta.get("title", "")) or wanted in content
        value = str(meta.get(field, ""))
        return wanted in value if operator == "contains" else _compare(value, operator, wanted)
    if kind == "date":
        _, field, operator, wanted = node
        if not meta.get(field):
            return False
        return _compare(parse_date(meta[field]), operator, wanted)
    if kind == "in":
        _, field, value = node
        if field == "parents":
            return bool(context.names(value) & set(context.parent_ids(meta)))
        if field == "ancestors":
            return bool(context.names(value) & context.ancestors(meta))
        if field == "owners":
            return value in _people(meta, "owners", (), context.me)
        if field == "writers":
            return value in _people(meta, None, ("owner", "writer"), context.me)
        if field == "readers":
            return value in _people(meta, None, ("owner", "writer", "commenter", "reader"),
                                    context.me)
        listed = meta.get(field) or []
        if field == "actionItems" and value == "any":
            return bool(listed)
        return value in listed
    raise QueryError("unknown node %r" % (kind,))
