#!/usr/bin/python3
"""Writes the schema manifests of the action message library from the data-model
document's Markdown tables.

The manifests are the independent half of the schema check: they are read from
the document's tables, never from the .proto files, and the manifest test
(tests/manifest_test.cc, in actions_proto_tests) compares them with the
descriptors that protoc builds from the .proto files. This program shares no
code with anything that writes .proto files or the feature configuration text.

Usage:
  /usr/bin/python3 extract_manifest.py [--groups a,b] [--summaries LABEL=DOC,...]
      DATA_MODEL.md [VERTICAL_MODELS.md] OUT_DIR

With --summaries it also reads each listed document's summary of the data-model
messages that its sections use and writes OUT_DIR/neighbour_summaries.txt, one entry a
line, labelled with the document's LABEL.

The vertical-models document gives the leaf schemas that the data-model groups import;
it is needed unless --groups leaves its groups out.

For every schema group in GROUPS it writes OUT_DIR/<group>.pbtxt, a
FileDescriptorSet in text format. It also reads the tables of the shipped feature
configuration and writes OUT_DIR/feature_set_map_expected.pbtxt, the content they
describe as a FeatureSetMap in text format (owners and descriptions left out).

It fails, naming the line, on anything it cannot read: a table row, a type name
that does not resolve, a default that does not fit its type, a count or an order
note that disagrees with the tables. It never guesses.
"""

import re
import sys

from google.protobuf import descriptor_pb2
from google.protobuf import descriptor_pool
from google.protobuf import message_factory
from google.protobuf import text_format

# Schema groups: output name -> the title of the document section that gives them.
GROUPS = [
    ("localization", "Localizable message identifiers"),
    ("values", "Action value schemas"),
    ("feature_configuration", "Feature configuration schemas"),
    ("dialog_manager", "Dialog manager schemas"),
    ("parse_imports", "Imported parse, rewrite and app schemas"),
    ("semantic_parse", "Semantic parse core schemas"),
    ("semantic_datetime", "Semantic date, time and recurrence models"),
    ("semantic_models", "Semantic people, place, device and dialog models"),
    ("contacts", "Contacts, client queries and server information"),
    ("action_v2", "ActionV2 schema"),
    ("modular_action", "Modular action schema"),
    ("answers", "Answers and action extensions"),
    ("discourse_context", "Discourse context schemas"),
    ("request_params", "Action request parameters"),
    ("builder_interface", "Action-builder interface messages"),
]
# The schema file that the vertical-models document gives by its role only: it is written
# to the manifest without a name and a package, which the schema check fills in.
UNNAMED_FILE = "<unnamed type-free file>"
TYPE_FREE_ROW = "<files without types>"
# Schema groups read from the vertical-models document: output name -> the sections
# and, per section, the schema files of it that belong to the group. They come first:
# the groups of the data-model document import them.
VERTICAL_GROUPS = [
    ("leaves", [
        ("Media model messages", ["nlp/semantic_parsing/models/media/media_annotation"]),
        ("Triggering and decision log messages",
         ["logs/proto/orvun_hqp/media_action_triggering_info"]),
        ("String-factory messages",
         ["java/com/zarnex/quality/stringfactory/string_factory_input"]),
        ("Task recurrence and date-time messages",
         ["telmark/tasks/recurrence", "telmark/tasks/datetime"]),
        ("Small assistant messages, message-set bridge and schema files without types",
         ["net/proto2/bridge/proto/message_set",
          "assistant/verticals/media/proto/media_content_type",
          "i18n/languages/proto/languages", "assistant/api/core_types/device_type",
          "assistant/api/history/contact_argument"]),
    ]),
    # The schema files without types (the eighth, which the document names by its role
    # only, as UNNAMED_FILE) and the contact frame.
    ("assistant_small", [
        ("Small assistant messages, message-set bridge and schema files without types",
         ["nlp/tolv/document/document", "nlp/nmt/aligner/server/aligner_service",
          "galvor/generic-servlet", "location/extractor/server/proto/serverio",
          "learning/pholvar/api/pholvar", "prelwick/rpc/client",
          "zarnex/assistant/eap/assistant_builder_service", UNNAMED_FILE,
          "assistant/verticals/communication/fulfillment/frames/legacy/contact/contact_frame"]),
    ]),
    ("string_factory", [
        ("String-factory messages",
         ["java/com/zarnex/quality/stringfactory/action/string_factory_input_action",
          "java/com/zarnex/quality/stringfactory/action/string_factory_data_action"]),
    ]),
    ("camera", [
        ("Camera model messages",
         ["nlp/semantic_parsing/models/third_party_actions/third_party_action"]),
    ]),
    ("local", [
        ("Local and navigation model messages", ["nlp/semantic_parsing/models/local/local"]),
    ]),
    ("media", [
        ("Media model messages", ["nlp/semantic_parsing/models/media/media"]),
    ]),
    ("planning", [
        ("Planning model messages", ["nlp/semantic_parsing/models/planning/planning"]),
    ]),
    ("communication", [
        ("Query-classification and communication model messages",
         ["nlp/semantic_parsing/models/context/query_classification",
          "nlp/semantic_parsing/models/communication/communication"]),
    ]),
    ("decision_logs", [
        ("Triggering and decision log messages",
         ["logs/proto/orvun_hqp/communication_triggering_info",
          "logs/proto/orvun_hqp/action_suppression_info",
          "logs/proto/orvun_hqp/action_decision_info"]),
    ]),
]
VERTICAL_LEAF_GROUPS = ("leaves",)
VERTICAL_CONVENTIONS_SECTION = "Generated message conventions of the vertical models"
VERTICAL_FIELD_TABLE_HEADER = "| Field | Number | Label | Type | Default and notes |"
TYPE_FREE_TABLE_HEADER = "| Schema file | Package | Syntax | Imports | Options |"
BUILD_SECTION = "Action message library: build, registration and conventions"
FEATURE_CONTENT_SECTION = "Shipped feature configuration"

MAX_FIELD_NUMBER = 536870911
SCALARS = {
    "double": descriptor_pb2.FieldDescriptorProto.TYPE_DOUBLE,
    "float": descriptor_pb2.FieldDescriptorProto.TYPE_FLOAT,
    "int64": descriptor_pb2.FieldDescriptorProto.TYPE_INT64,
    "uint64": descriptor_pb2.FieldDescriptorProto.TYPE_UINT64,
    "int32": descriptor_pb2.FieldDescriptorProto.TYPE_INT32,
    "fixed64": descriptor_pb2.FieldDescriptorProto.TYPE_FIXED64,
    "fixed32": descriptor_pb2.FieldDescriptorProto.TYPE_FIXED32,
    "bool": descriptor_pb2.FieldDescriptorProto.TYPE_BOOL,
    "string": descriptor_pb2.FieldDescriptorProto.TYPE_STRING,
    "bytes": descriptor_pb2.FieldDescriptorProto.TYPE_BYTES,
    "uint32": descriptor_pb2.FieldDescriptorProto.TYPE_UINT32,
    "sfixed32": descriptor_pb2.FieldDescriptorProto.TYPE_SFIXED32,
    "sfixed64": descriptor_pb2.FieldDescriptorProto.TYPE_SFIXED64,
    "sint32": descriptor_pb2.FieldDescriptorProto.TYPE_SINT32,
    "sint64": descriptor_pb2.FieldDescriptorProto.TYPE_SINT64,
}
LABELS = {
    "optional": descriptor_pb2.FieldDescriptorProto.LABEL_OPTIONAL,
    "required": descriptor_pb2.FieldDescriptorProto.LABEL_REQUIRED,
    "repeated": descriptor_pb2.FieldDescriptorProto.LABEL_REPEATED,
}
FIELD_TABLE_HEADER = "| No. | Field | Label | Type | Default and notes |"
TYPED_FIELD_TABLE_HEADER = "| No. | Field | Default and notes |"
EXTENSION_TABLE_HEADER = "| Extendee | No. | Name | Label | Type |"
EXTENSION_SUMMARY_HEADER = "| Extendee | No. | Extension | Type |"
NUMBER_WORDS = {word: n for n, word in enumerate(
    "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
    "fifteen sixteen seventeen eighteen nineteen twenty".split())}


class ExtractError(Exception):
    pass


def fail(line_no, message):
    raise ExtractError("line %d: %s" % (line_no, message))


def sections(lines):
    """Maps each top-level heading title ("# <id>: <title>") to its (first line, lines)."""
    result = {}
    start = None
    title = None
    for i, line in enumerate(lines):
        if line.startswith("# "):
            if title is not None:
                result[title] = (start, lines[start:i])
            m = re.match(r"^# [^:]+: (.+)$", line)
            title = m.group(1).strip() if m else line[2:].strip()
            start = i
    if title is not None:
        result[title] = (start, lines[start:])
    return result


def data_model(section_lines, line_base):
    """The lines between a section's "**Data model**" and its next bold heading."""
    if "**Data model**" not in section_lines:
        fail(line_base + 1, "section without a data model")
    first = section_lines.index("**Data model**") + 1
    last = first
    while last < len(section_lines) and not re.fullmatch(r"\*\*[A-Z][\w ,-]*\*\*",
                                                       section_lines[last].strip()):
        last += 1
    return first, section_lines[first:last]


def parse_number_list(text, line_no):
    """ "1 to 3, 6, 7 and 8" -> [1, 2, 3, 6, 7, 8]."""
    items = re.split(r",\s*|\s+and\s+", text.strip())
    numbers = []
    for item in items:
        m = re.fullmatch(r"(\d+)(?: to (\d+))?", item)
        if not m:
            fail(line_no, "not a number list: %r" % text)
        low = int(m.group(1))
        high = int(m.group(2)) if m.group(2) else low
        if high < low:
            fail(line_no, "a falling range in the number list %r" % text)
        numbers.extend(range(low, high + 1))
    return numbers


def table_rows(lines, start, line_base):
    """The rows of the Markdown table whose header is lines[start]."""
    if start + 1 >= len(lines) or not re.fullmatch(r"\|(-+\|)+", lines[start + 1].strip()):
        fail(line_base + start + 1, "table header without separator")
    rows = []
    i = start + 2
    while i < len(lines) and lines[i].startswith("|"):
        cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
        rows.append((line_base + i + 1, cells))
        i += 1
    return rows, i


def field_row(row_line, number, name, label, type_text, notes):
    """One checked row of a field table: (line, number, name, label, type text, notes)."""
    if not re.fullmatch(r"\d+", number):
        fail(row_line, "bad field number %r" % number)
    name = unquote(name)
    if not re.fullmatch(r"[A-Za-z_]\w*", name):
        fail(row_line, "bad field name %r" % name)
    if label not in LABELS:
        fail(row_line, "bad label %r" % label)
    type_text = unquote(re.sub(r"\s*\(enum(?:, [^)]*)?\)$", "", type_text))
    return (row_line, int(number), name, label, type_text, notes)


def unquote(cell):
    m = re.fullmatch(r"`([^`]+)`", cell)
    return m.group(1) if m else cell


class Message:
    def __init__(self, full_name, line_no):
        self.full_name = full_name
        self.line_no = line_no
        self.fields = []          # (line, number, name, label, type text, notes)
        self.order = None         # declaration order of field numbers, when a note gives it
        self.extension_ranges = []
        self.no_fields = False
        self.oneof_claim = None   # (name, numbers) from a prose sentence
        self.unassigned_claim = []
        self.message_set = False
        self.deprecated = False
        self.table_order = False  # fields listed in declaration order, not number order
        self.enum_marked = set()  # numbers of fields whose type the table marks "(enum)"


class Enum:
    def __init__(self, full_name, line_no):
        self.full_name = full_name
        self.line_no = line_no
        self.values = []          # (name, number, deprecated)
        self.order = None         # declaration order, as numbers
        self.count_claim = None
        self.deprecated_claim = None
        self.span_claim = None
        self.names_open = False   # the document leaves the value names to the implementer
        self.order_open = False   # ... or the declaration order after the first value


class SchemaFile:
    def __init__(self, path, package, line_no):
        self.path = path
        self.package = package
        self.line_no = line_no
        self.imports = []
        self.public_imports = []
        self.messages = []
        self.enums = []
        self.extensions = []      # (line, scope full name or package, name, number, label, extendee, type)
        self.counts_claim = None
        self.no_arena_claim = False
        self.arenas_claim = False
        self.arenas_stated = False   # the file line itself gives cc_enable_arenas
        self.syntax = "proto2"
        self.type_free = False       # a row of the table of files without types
        self.generic_services = {}   # generic-service switches: option name -> value


def parse_section(lines, line_base):
    """The schema files of one data-model text. A statement that every file of the text
    sets cc_enable_arenas = true marks each file, with messages or without."""
    files = []
    # Also the statements that name the files without arenas and give every other file
    # of the text the option; the named ones are in the build section's list.
    arenas_everywhere = any(
        "cc_enable_arenas = true" in line
        or re.search(r"Arena support is on in every file except `", line)
        or re.search(r"arena allocation is enabled for every file", line)
        or re.search(r"have no arena support, the others have it", line) for line in lines)
    current_file = None
    current_message = None
    typed_table = None    # (count, type, line) of a table whose rows share label and type
    last_enum = None      # the enum an "The enum has ..." paragraph speaks of
    current_enum = None   # an enum whose values come in "Numbers a to b:" blocks
    summary = None        # rows of an extension summary table, for the cross-check
    summary_expected = False
    i = 0

    def qualify(name, line_no):
        if current_file is None:
            fail(line_no, "type %s outside a schema file" % name)
        prefix = current_file.package + "."
        if name.startswith(prefix):
            return name
        return prefix + name

    while i < len(lines):
        line = lines[i].rstrip()
        line_no = line_base + i + 1
        stripped = line.strip()

        m = re.match(r"^\*\*`([a-z0-9_/-]+)`\*\*: package `([\w.]+)`; (.*)$", stripped)
        if m:
            current_file = SchemaFile(m.group(1), m.group(2), line_no)
            current_file.arenas_claim = arenas_everywhere
            files.append(current_file)
            current_message = None
            current_enum = None
            rest = m.group(3)
            if re.match(r"^(imports nothing|imports none|no imports)", rest):
                pass
            elif rest.startswith("imports "):
                imports_text = re.split(r";|\.\s", rest[len("imports "):])[0]
                for im in re.finditer(r"`([a-z0-9_/-]+)`( \((?:public|imported publicly)\))?",
                                      imports_text):
                    current_file.imports.append(im.group(1))
                    if im.group(2):
                        current_file.public_imports.append(im.group(1))
                if not current_file.imports:
                    fail(line_no, "cannot read the imports of %s" % current_file.path)
            else:
                fail(line_no, "cannot read the imports of %s" % current_file.path)
            if "no arena option" in rest:
                current_file.no_arena_claim = True
            if re.search(r"; arena allocation enabled\b", rest):
                current_file.arenas_claim = True
            cm = re.search(r"(\d+) enums?, (\d+) messages?, (\d+) fields?", rest)
            if cm:
                current_file.counts_claim = tuple(int(x) for x in cm.groups())
            i += 1
            continue

        if stripped == FIELD_TABLE_HEADER:
            if current_message is None:
                fail(line_no, "field table without a message")
            rows, i = table_rows(lines, i, line_base)
            for row_line, cells in rows:
                if len(cells) != 5:
                    fail(row_line, "field row needs 5 cells")
                number, name, label, type_text, notes = cells
                current_message.fields.append(
                    field_row(row_line, number, name, label, type_text, notes))
            continue

        # "The N fields below are all optional, of type `T`:" and its three-column table:
        # a second table of the message, merged with the first by number.
        tm = re.fullmatch(r"The (\d+) fields below are all optional, of type `([\w.]+)`:",
                          stripped)
        if tm:
            typed_table = (int(tm.group(1)), tm.group(2), line_no)
            i += 1
            continue
        if stripped == TYPED_FIELD_TABLE_HEADER:
            if current_message is None or typed_table is None:
                fail(line_no, "typed field table without its message and type")
            count, type_text, _ = typed_table
            typed_table = None
            rows, i = table_rows(lines, i, line_base)
            if len(rows) != count:
                fail(line_no, "%d rows, %d said" % (len(rows), count))
            for row_line, cells in rows:
                if len(cells) != 3:
                    fail(row_line, "typed field row needs 3 cells")
                number, name, notes = cells
                current_message.fields.append(
                    field_row(row_line, number, name, "optional", type_text, notes))
            numbers = [f[1] for f in current_message.fields]
            if len(set(numbers)) != len(numbers):
                fail(line_no, "%s: a field number in two tables" % current_message.full_name)
            current_message.fields.sort(key=lambda f: f[1])
            continue

        if stripped == EXTENSION_TABLE_HEADER:
            scope_rule = extension_scope
            rows, i = table_rows(lines, i, line_base)
            for row_line, cells in rows:
                if len(cells) != 5:
                    fail(row_line, "extension row needs 5 cells")
                extendee, number, name, label, type_text = [unquote(c) for c in cells]
                if not re.fullmatch(r"\d+", number) or label not in LABELS:
                    fail(row_line, "cannot read extension row")
                scope = scope_rule if scope_rule != "type" else qualify(type_text, row_line)
                # The extendee resolves from the scope like any type name.
                current_file.extensions.append(
                    (row_line, scope, name, int(number), label, extendee, type_text))
            continue

        if stripped == EXTENSION_SUMMARY_HEADER:
            if not summary_expected:
                fail(line_no, "extension summary without its heading")
            rows, i = table_rows(lines, i, line_base)
            summary = []
            for row_line, cells in rows:
                if len(cells) != 4:
                    fail(row_line, "summary row needs 4 cells")
                extendee, number, name, type_text = cells
                nm = re.fullmatch(r"`(\w+)`( \(repeated\))?", name)
                if not nm or not re.fullmatch(r"\d+", number):
                    fail(row_line, "cannot read summary row")
                summary.append((row_line, unquote(extendee), int(number), nm.group(1),
                                "repeated" if nm.group(2) else "optional", unquote(type_text)))
            summary_expected = False
            continue

        if stripped.startswith("|"):
            fail(line_no, "table row outside a known table")

        # A summary of the text's extensions, each also declared under its message: read
        # only to cross-check those declarations.
        if re.match(r"^Extensions by extendee \(each is also listed under the message that "
                    r"declares it\):$", stripped):
            summary_expected = True
            i += 1
            continue

        m = re.match(r"^Extensions? declared inside `([\w.]+)`:$", stripped)
        if m:
            extension_scope = qualify(m.group(1), line_no)
            i += 1
            continue
        if stripped == ("Extensions declared in this file, each inside the message that is "
                        "its type:"):
            extension_scope = "type"
            i += 1
            continue
        m = re.match(r"^Extensions declared here: (.*)$", stripped)
        if m:
            if current_message is None:
                fail(line_no, "extension without a declaring message")
            for part in re.split(r";\s*", m.group(1).rstrip(".")):
                em = re.fullmatch(r"`(\w+)` = (\d+): extends `([\w.]+)`, (optional|repeated|"
                                  r"required) `([\w.]+)`", part.strip())
                if not em:
                    fail(line_no, "cannot read extension %r" % part)
                current_file.extensions.append(
                    (line_no, current_message.full_name, em.group(1), int(em.group(2)),
                     em.group(4), qualify(em.group(3), line_no), em.group(5)))
            i += 1
            continue
        if stripped.startswith("Extension"):
            fail(line_no, "cannot read extension line")

        m = re.match(r"^Enum `([\w.]+)`(?: \(([\d,]+) values\))?: (.*)$", stripped)
        if m:
            enum = Enum(qualify(m.group(1), line_no), line_no)
            current_file.enums.append(enum)
            last_enum = enum
            if m.group(2):
                enum.count_claim = int(m.group(2).replace(",", ""))
            body = m.group(3)
            values_text, rest = split_value_list(body)
            if values_text:
                for name, number, deprecated in parse_values(values_text, line_no):
                    enum.values.append((name, number, deprecated))
                current_enum = None
                rest = read_deprecated_values(enum, rest, line_no)
                # The document leaves the order after the first value open: the values
                # are written in the listed (value) order, and the check compares only
                # the first declared value and the set.
                om = re.search(r"The schema declares the values in another order, which "
                               r"the descriptor keeps\.", rest)
                if om:
                    enum.order_open = True
                    rest = rest.replace(om.group(0), "")
            else:
                # The values follow in "Numbers a to b:" blocks; the prose holds counts.
                cm = re.match(r"^([\d,]+) values, numbered from (\d+) to (\d+) with gaps "
                              r"\((\d+) numbers in that span are unassigned", body)
                if not cm:
                    fail(line_no, "cannot read the enum's value summary")
                enum.count_claim = int(cm.group(1).replace(",", ""))
                enum.span_claim = (int(cm.group(2)), int(cm.group(3)), int(cm.group(4)))
                dm = re.search(r"(\w+) values are marked deprecated: (.*?)\.(\s|$)", body)
                if dm:
                    words = dm.group(1).lower()
                    if words not in NUMBER_WORDS:
                        fail(line_no, "cannot read deprecated count %r" % dm.group(1))
                    listed = [(n, int(v)) for n, v in
                              re.findall(r"`(\w+)` = (\d+)", dm.group(2))]
                    if len(listed) != NUMBER_WORDS[words]:
                        fail(line_no, "deprecated count disagrees with its list")
                    enum.deprecated_claim = listed
                current_enum = enum
            enum.order = parse_enum_order(rest, enum, line_no)
            i += 1
            continue
        if stripped.startswith("Enum "):
            fail(line_no, "cannot read enum line")

        # Paragraphs on the enum just listed: its count and where one value is declared,
        # or its missing zero and its declaration order.
        pm = re.search(r"(?:^|\. )(The enum has .*)$", stripped)
        if pm:
            if last_enum is None:
                fail(line_no, "an enum paragraph without an enum")
            read_enum_paragraph(last_enum, pm.group(1), line_no)
            i += 1
            continue

        m = re.match(r"^Numbers (\d+) to (\d+): (.*)$", stripped)
        if m:
            if current_enum is None:
                fail(line_no, "value block without an enum")
            low, high = int(m.group(1)), int(m.group(2))
            values_text, rest = split_value_list(m.group(3))
            if rest.strip():
                fail(line_no, "text after the value block")
            for name, number, deprecated in parse_values(values_text, line_no):
                if not low <= number <= high:
                    fail(line_no, "%s = %d outside block %d to %d" % (name, number, low, high))
                current_enum.values.append((name, number, deprecated))
            i += 1
            continue

        # "`X` is extendable at field number N only (extension range N to N)." after the
        # table of X: one more range of a message already read.
        xm = re.fullmatch(r"`(\w+)` is extendable at field number (\d+) only \(extension "
                          r"range (\d+) to (\d+)\)\.(?: No extension of it is declared in "
                          r"this system\.)?", stripped)
        if xm:
            if current_message is None or current_message.full_name.split(".")[-1] != xm.group(1):
                fail(line_no, "extension range of %s away from its message" % xm.group(1))
            if not xm.group(2) == xm.group(3) == xm.group(4):
                fail(line_no, "a one-number range that names two numbers")
            current_message.extension_ranges.append((int(xm.group(2)), int(xm.group(2)) + 1))
            i += 1
            continue

        header = message_heading(stripped)
        if header:
            name, rest = header
            current_message = Message(qualify(name, line_no), line_no)
            current_file.messages.append(current_message)
            current_enum = None
            read_message_notes(current_message, rest, line_no)
            i += 1
            continue

        if stripped == "No fields.":
            if current_message is None:
                fail(line_no, "\"No fields.\" without a message")
            current_message.no_fields = True
        i += 1
    if summary_expected:
        fail(line_base + len(lines), "extension summary heading without its table")
    if summary is not None:
        check_extension_summary(summary, files, line_base)
    return files


def check_extension_summary(summary, files, line_base):
    """The summary table lists exactly the extensions declared under their messages."""
    declared = {}
    for f in files:
        for line_no, _, name, number, label, extendee, type_text in f.extensions:
            declared[(extendee, number)] = (name, label, type_text, line_no)
    listed = {}
    for row_line, extendee, number, name, label, type_text in summary:
        if (extendee, number) in listed:
            fail(row_line, "%s %d listed twice in the summary" % (extendee, number))
        listed[(extendee, number)] = (name, label, type_text, row_line)
    for key, (name, label, type_text, row_line) in listed.items():
        if key not in declared:
            fail(row_line, "summary lists %s = %d on %s, which no message declares"
                 % (name, key[1], key[0]))
        if declared[key][:3] != (name, label, type_text):
            fail(row_line, "summary row %s disagrees with its declaration at line %d"
                 % (name, declared[key][3]))
    for key, (name, _, _, line_no) in declared.items():
        if key not in listed:
            fail(line_no, "extension %s is missing from the summary" % name)


def strip_proto(path):
    return path[:-len(".proto")] if path.endswith(".proto") else path


def parse_vertical_section(lines, line_base, wanted):
    """The schema files named in `wanted` of one section of the vertical-models document.

    Its form: "Schema file `path.proto`, package `p`, syntax proto2; options: ..." with an
    "Imports:" line, "**Message `X`**" headings, field tables in declaration order, and
    "- Enum" and "- Extension" items. Files of the section that are not wanted are skipped
    whole, so their types never reach the manifest."""
    files = []
    current_file = None
    current_message = None
    i = 0

    def qualify(name, line_no):
        if current_file is None:
            fail(line_no, "type %s outside a schema file" % name)
        prefix = current_file.package + "."
        return name if name.startswith(prefix) else prefix + name

    while i < len(lines):
        stripped = lines[i].strip()
        line_no = line_base + i + 1
        m = re.match(r"^Schema file `([\w/.-]+)`, package `([\w.]+)`, syntax (proto2|proto3); "
                     r"options: (.*)$", stripped)
        if m:
            path = strip_proto(m.group(1))
            current_message = None
            if path not in wanted:
                current_file = None
                i += 1
                continue
            if m.group(3) != "proto2":
                fail(line_no, "%s is not proto2" % path)
            current_file = SchemaFile(path, m.group(2), line_no)
            options = [o.strip() for o in m.group(4).rstrip(".").split(",")]
            if "optimize_for CODE_SIZE" not in options:
                fail(line_no, "%s is not optimized for code size" % path)
            current_file.arenas_stated = True
            current_file.arenas_claim = "cc_enable_arenas true" in options
            if set(options) - {"optimize_for CODE_SIZE", "cc_enable_arenas true"}:
                fail(line_no, "cannot read the options of %s" % path)
            files.append(current_file)
            i += 1
            continue
        if stripped == TYPE_FREE_TABLE_HEADER:
            rows, i = table_rows(lines, i, line_base)
            for row_line, cells in rows:
                f = type_free_row(row_line, cells)
                if f.path in wanted:
                    files.append(f)
            current_file = None
            current_message = None
            continue
        m = re.match(r"^The eighth such file is the empty schema of an? [\w -]+?, in a package "
                     r"of its own, with no imports and `CODE_SIZE`;", stripped)
        if m:
            if UNNAMED_FILE in wanted:
                f = SchemaFile(UNNAMED_FILE, "", line_no)
                f.arenas_stated = True
                f.type_free = True
                files.append(f)
            current_file = None
            i += 1
            continue
        if re.match(r"^Schema file ", stripped):
            fail(line_no, "cannot read schema file line")
        if current_file is None:
            i += 1
            continue

        m = re.match(r"^Imports: (.*)\.$", stripped)
        if m:
            for im in re.finditer(r"`([\w/.-]+)`( \(imported publicly\))?", m.group(1)):
                current_file.imports.append(strip_proto(im.group(1)))
                if im.group(2):
                    current_file.public_imports.append(strip_proto(im.group(1)))
            if not current_file.imports:
                fail(line_no, "cannot read the imports of %s" % current_file.path)
            i += 1
            continue

        m = re.match(r"^\*\*Message `([\w.]+)`\*\*(.*)$", stripped)
        if m:
            current_message = Message(qualify(m.group(1), line_no), line_no)
            current_message.table_order = True
            current_file.messages.append(current_message)
            notes = m.group(2).strip()
            if notes:
                nm = re.fullmatch(r"\((.*)\)", notes)
                if not nm:
                    fail(line_no, "cannot read the message notes %r" % notes)
                for note in [n.strip() for n in nm.group(1).split(";")]:
                    if note == "deprecated":
                        current_message.deprecated = True
                    elif note == "uses the message-set wire format":
                        current_message.message_set = True
                    else:
                        em = re.fullmatch(r"extension numbers (\d+) to (\d+) are open", note)
                        if not em:
                            fail(line_no, "cannot read the message note %r" % note)
                        start, end = int(em.group(1)), int(em.group(2))
                        current_message.extension_ranges.append((start, end + 1))
            i += 1
            continue

        if stripped == VERTICAL_FIELD_TABLE_HEADER:
            if current_message is None:
                fail(line_no, "field table without a message")
            rows, i = table_rows(lines, i, line_base)
            for row_line, cells in rows:
                if len(cells) != 5:
                    fail(row_line, "field row needs 5 cells")
                name, number, label, type_text, notes = cells
                if re.search(r"\(enum\)$", type_text) and re.fullmatch(r"\d+", number):
                    current_message.enum_marked.add(int(number))
                if label == "map":
                    mm = re.fullmatch(r"map from `(\w+)` to `([\w.]+)`", type_text)
                    if not mm:
                        fail(row_line, "cannot read map type %r" % type_text)
                    label, type_text = "repeated", "map<%s, %s>" % mm.groups()
                current_message.fields.append(
                    field_row(row_line, number, name, label, type_text, notes))
            continue
        if stripped.startswith("|"):
            fail(line_no, "table row outside a known table")

        if stripped == "No fields.":
            if current_message is None:
                fail(line_no, "\"No fields.\" without a message")
            current_message.no_fields = True
            i += 1
            continue

        m = re.match(r"^- Enum `([\w.]+)`: (.*)$", stripped)
        if m:
            enum = Enum(qualify(m.group(1), line_no), line_no)
            current_file.enums.append(enum)
            read_vertical_enum(enum, m.group(2), line_no)
            i += 1
            continue
        m = re.match(r"^- Extension `([\w.]+)\.(\w+)` = (\d+) of `([\w.]+)`: "
                     r"(optional|repeated) `([\w.]+)`\.$", stripped)
        if m:
            scope = qualify(m.group(1), line_no)
            current_file.extensions.append(
                (line_no, scope, m.group(2), int(m.group(3)), m.group(5), m.group(4),
                 m.group(6)))
            i += 1
            continue
        m = re.match(r"^- Extension `(\w+)` = (\d+) of `([\w.]+)`: (optional|repeated) "
                     r"`([\w.]+)`\.$", stripped)
        if m:
            current_file.extensions.append(
                (line_no, current_file.package, m.group(1), int(m.group(2)), m.group(4),
                 m.group(3), m.group(5)))
            i += 1
            continue
        if re.match(r"^- (Enum|Extension)", stripped):
            fail(line_no, "cannot read %r" % stripped)
        i += 1
    found = {f.path for f in files}
    if found != set(wanted):
        raise ExtractError("schema files not found: %s" % sorted(set(wanted) - found))
    return files


def type_free_row(row_line, cells):
    """One row of the table of schema files that declare no type."""
    if len(cells) != 5:
        fail(row_line, "a row of the files without types needs 5 cells")
    path_cell, package_cell, syntax, imports_cell, options_cell = cells
    m = re.fullmatch(r"`([\w/.-]+)`", path_cell)
    pm = re.fullmatch(r"`([\w.]+)`|none", package_cell)
    if not m or not pm or syntax not in ("proto2", "proto3"):
        fail(row_line, "cannot read the file, package or syntax")
    f = SchemaFile(strip_proto(m.group(1)), pm.group(1) or "", row_line)
    f.syntax = syntax
    f.type_free = True
    if imports_cell != "none":
        f.imports = [strip_proto(x) for x in re.findall(r"`([\w/.-]+)`", imports_cell)]
        if not f.imports or re.sub(r"`[\w/.-]+`|,|\s", "", imports_cell):
            fail(row_line, "cannot read the imports %r" % imports_cell)
    options = [o.strip() for o in options_cell.split(",")]
    if options[0] != "`CODE_SIZE`":
        fail(row_line, "%s is not optimized for code size" % f.path)
    f.arenas_stated = True
    for option in options[1:]:
        if option == "arenas on":
            f.arenas_claim = True
        elif option == "generic services for other languages":
            f.generic_services.update(java_generic_services=True, py_generic_services=True)
        elif option == "`cc_generic_services` false":
            f.generic_services["cc_generic_services"] = False
        else:
            fail(row_line, "cannot read the option %r" % option)
    return f


def read_vertical_enum(enum, body, line_no):
    """Reads the values of an enum item; they are listed in declaration order."""
    m = re.match(r"^(\d+) values, numbered (\d+) to (\d+) in the order of this list: (.*)$", body)
    if m:
        names = re.findall(r"`(\w+)`", m.group(4))
        low, high = int(m.group(2)), int(m.group(3))
        if len(names) != int(m.group(1)) or high - low + 1 != len(names):
            fail(line_no, "%s: the count disagrees with the list" % enum.full_name)
        enum.values = [(n, low + k, False) for k, n in enumerate(names)]
        return
    m = re.match(r"^(\d+) values numbered (\d+) to (\d+), declared in number order, `(\w+)` = "
                 r"(\d+) first;.* The value names are left to the implementer\.$", body)
    if m:
        count, low, high = int(m.group(1)), int(m.group(2)), int(m.group(3))
        if high - low + 1 != count or int(m.group(5)) != low:
            fail(line_no, "%s: the count disagrees with the span" % enum.full_name)
        # Only the first name is given; the others are placeholders whose names the
        # schema check does not compare.
        short = enum.full_name.rsplit(".", 1)[1]
        enum.values = [(m.group(4), low, False)] + [
            ("%s_%d" % (re.sub(r"(?<!^)([A-Z])", r"_\1", short).upper(), n), n, False)
            for n in range(low + 1, high + 1)]
        enum.names_open = True
        return
    values_text, rest = split_value_list(body)
    if not values_text:
        fail(line_no, "cannot read the values of %s" % enum.full_name)
    listed = []
    for part in re.split(r",\s*", values_text.strip().rstrip(".")):
        vm = re.fullmatch(r"`(\w+)` = (-?\d+)( \(deprecated(?: value)?\))?", part.strip())
        if not vm:
            fail(line_no, "cannot read enum value %r" % part)
        listed.append((vm.group(1), int(vm.group(2)), bool(vm.group(3))))
    enum.values = sorted(listed, key=lambda v: v[1])
    enum.order = [v for _, v, _ in listed]
    rest = rest.strip()
    if rest:
        cm = re.fullmatch(r"Declared in this order; each number from (\d+) to (\d+) is used once\.",
                          rest)
        if not cm or sorted(enum.order) != list(range(int(cm.group(1)), int(cm.group(2)) + 1)):
            fail(line_no, "%s: cannot read or disagrees: %r" % (enum.full_name, rest))


def vertical_file_table(lines, line_base):
    """The per-file counts of the conventions section: path -> (messages, fields, enums,
    extensions)."""
    # The table's last column names the section each file belongs to; only the first six
    # headings identify the table.
    header = "| Schema file | Package | Messages | Fields | Enums | Extensions |"
    for i, line in enumerate(lines):
        if line.strip().startswith(header) and line.strip().count("|") == 8:
            rows, _ = table_rows(lines, i, line_base)
            counts = {}
            for row_line, cells in rows:
                m = re.fullmatch(r"`([\w/.-]+)`", cells[0])
                if not m:
                    # The summary row of the files without types: how many it names.
                    wm = re.fullmatch(r"(\w+) type-free files \(\w+ [\d.]+\)", cells[0])
                    if not wm or wm.group(1) not in NUMBER_WORDS or any(
                            c not in ("", "0") for c in cells[1:6]):
                        fail(row_line, "cannot read the row %r" % cells[0])
                    counts[TYPE_FREE_ROW] = NUMBER_WORDS[wm.group(1)]
                    continue
                if not all(re.fullmatch(r"\d+", c) for c in cells[2:6]):
                    fail(row_line, "cannot read the counts")
                counts[strip_proto(m.group(1))] = tuple(int(c) for c in cells[2:6])
            return counts
    raise ExtractError("the per-file table of the vertical models is missing")


def message_heading(line):
    """The message name and heading remainder of a message heading line, or None."""
    for pattern in (r"^\*\*`([\w.]+)`\*\*(.*)$", r"^Message `([\w.]+)`(.*)$",
                    r"^`([\w.]+)`((?:[:;( ].*)?)$"):
        m = re.match(pattern, line)
        if m:
            rest = m.group(2).strip()
            if pattern.startswith(r"^`") and not rest.endswith((":", ".")):
                return None
            return m.group(1), rest
    return None


def read_message_notes(message, rest, line_no):
    text = rest
    # A list of single numbers: a range of one number each.
    lm = re.search(r"extension numbers ((?:\d+, )*\d+ and \d+)", text)
    em = None if lm else re.search(r"extension (?:numbers|range) (\d+)(?: to (\d+|max))?", text)
    if lm:
        for n in parse_number_list(lm.group(1), line_no):
            message.extension_ranges.append((n, n + 1))
        text = text.replace(lm.group(0), "")
    if em:
        start = int(em.group(1))
        end = em.group(2)
        end = MAX_FIELD_NUMBER if end == "max" else int(end) if end else start
        message.extension_ranges.append((start, end + 1))
        text = text.replace(em.group(0), "")
    if re.search(r"\bno fields\b", text):
        message.no_fields = True
    om = re.search(r"It has the oneof `(\w+)` over fields ([\d, and]+?)\.", text)
    if om:
        message.oneof_claim = (om.group(1), parse_number_list(om.group(2), line_no))
    um = re.search(r"(?:field number|numbers) ([\d, and to]+?) (?:is|are) not assigned", text)
    if um:
        claim = []
        for part in re.split(r",\s*|\s+and\s+", um.group(1)):
            rm = re.fullmatch(r"(\d+)(?: to (\d+))?", part.strip())
            if not rm:
                fail(line_no, "cannot read unassigned numbers %r" % um.group(1))
            low = int(rm.group(1))
            high = int(rm.group(2)) if rm.group(2) else low
            claim.extend(range(low, high + 1))
        message.unassigned_claim = claim
    orders = []
    for pattern, kind in (
            (r"declares the fields in the order ([\d, and]+?)(?:;|\.|$)", "list"),
            (r"fields declared in the order ([\d, andto]+?)(?:;[^)]*)?\)", "list"),
            (r"declares field (\d+) last", "last"),
            (r"declares fields? ([\d, and]+?) first", "first"),
            (r"declares field (\d+) after field (\d+)", "after")):
        for om in re.finditer(pattern, text):
            orders.append((kind, om.groups()))
    if len(orders) > 1:
        fail(line_no, "more than one order note")
    if orders:
        message.order = orders[0]
    elif re.search(r"\bdeclare|\border\b", text):
        fail(line_no, "cannot read the order note %r" % text)


def split_value_list(text):
    """Splits "`A` = 0, `B` = 1. Prose." into the value list and the prose."""
    m = re.match(r"^((?:`\w+` = -?\d+(?: \(deprecated(?: value)?\))?(?:, |\.|$))+)(.*)$", text)
    if not m:
        return "", text
    return m.group(1), m.group(2)


def parse_values(text, line_no):
    values = []
    for part in re.split(r",\s*", text.strip().rstrip(".")):
        vm = re.fullmatch(r"`(\w+)` = (-?\d+)( \(deprecated(?: value)?\))?", part.strip())
        if not vm:
            fail(line_no, "cannot read enum value %r" % part)
        values.append((vm.group(1), int(vm.group(2)), bool(vm.group(3))))
    return values


def read_deprecated_values(enum, prose, line_no):
    """Marks the values of a "Deprecated values: `A`, `B`." sentence; returns the rest."""
    m = re.search(r"Deprecated values: ((?:`\w+`(?:, )?)+)\.", prose)
    if not m:
        return prose
    names = re.findall(r"`(\w+)`", m.group(1))
    known = {n for n, _, _ in enum.values}
    for name in names:
        if name not in known:
            fail(line_no, "deprecated value %s is not a value of %s" % (name, enum.full_name))
    if len(set(names)) != len(names):
        fail(line_no, "a deprecated value is listed twice")
    enum.values = [(n, v, d or n in names) for n, v, d in enum.values]
    return prose.replace(m.group(0), "")


def read_enum_paragraph(enum, text, line_no):
    numbers = [v for _, v, _ in enum.values]
    m = re.fullmatch(r"The enum has (\d+) values\. The schema declares `(\w+)` = (\d+) between "
                     r"(\d+) and (\d+), and the descriptor keeps that declaration order "
                     r"\(value index (\d+) of 0 to (\d+)\)\.", text)
    if m:
        count, name, number, before, after, index, last = (
            m.group(1), m.group(2), int(m.group(3)), int(m.group(4)), int(m.group(5)),
            int(m.group(6)), int(m.group(7)))
        if int(count) != len(numbers) or last != len(numbers) - 1:
            fail(line_no, "%s: %d values listed, %s said" % (enum.full_name, len(numbers), count))
        if (name, number) not in [(n, v) for n, v, _ in enum.values]:
            fail(line_no, "%s = %d is no value of %s" % (name, number, enum.full_name))
        order = [v for v in numbers if v != number]
        if order.index(after) != order.index(before) + 1:
            fail(line_no, "%d and %d are not neighbours in %s" % (before, after, enum.full_name))
        order.insert(order.index(after), number)
        if order.index(number) != index:
            fail(line_no, "%s: %s is not at index %d" % (enum.full_name, name, index))
        enum.order = order
        return
    m = re.fullmatch(r"The enum has no zero value; its first-declared value is `(\w+)` "
                     r"\((\d+)\)\. The schema declares [^()]*\(order ([\d, ]+)\)\..*", text)
    if m:
        order = [int(x) for x in m.group(3).split(",")]
        if 0 in numbers:
            fail(line_no, "%s has a zero value" % enum.full_name)
        if sorted(order) != sorted(numbers) or len(set(order)) != len(order):
            fail(line_no, "the order note does not list every value once")
        if (m.group(1), int(m.group(2))) != (enum.values[0][0], enum.values[0][1]) or (
                order[0] != int(m.group(2))):
            fail(line_no, "%s: the first-declared value disagrees" % enum.full_name)
        enum.order = order
        return
    fail(line_no, "cannot read the enum paragraph %r" % text)


def parse_enum_order(prose, enum, line_no):
    m = re.search(r"(?:declares them|Declared) in the order ((?:`\w+`(?:, )?)+)", prose)
    if m:
        names = re.findall(r"`(\w+)`", m.group(1))
        by_name = {n: v for n, v, _ in enum.values}
        if sorted(names) != sorted(by_name):
            fail(line_no, "the order note does not list every value once")
        return [by_name[n] for n in names]
    m = re.search(r"declares the values in alphabetical order of their names after `(\w+)` "
                  r"\(([\d, ]+)\)", prose)
    if m:
        order = [int(x) for x in m.group(2).split(",")]
        by_number = {v: n for n, v, _ in enum.values}
        if sorted(order) != sorted(by_number):
            fail(line_no, "the order note does not list every value once")
        names = [by_number[v] for v in order]
        if names[0] != m.group(1) or names[1:] != sorted(names[1:]):
            fail(line_no, "the order note's numbers are not alphabetical after %s" % m.group(1))
        return order
    prose = prose.replace("The file declares no message.", "")
    if re.search(r"declare|order", prose):
        fail(line_no, "cannot read the enum order note %r" % prose)
    return None


def field_order(message):
    numbers = [f[1] for f in message.fields]
    # A row's own note "declared first in the schema".
    firsts = [f[1] for f in message.fields if re.search(r"\bdeclared first in the schema\b", f[5])]
    if firsts:
        if len(firsts) > 1 or message.order is not None:
            fail(message.line_no, "%s: more than one order note" % message.full_name)
        return firsts + [x for x in numbers if x not in firsts]
    if message.order is None or message.table_order:
        return numbers
    kind, args = message.order
    line_no = message.line_no
    if kind == "list":
        order = parse_number_list(args[0], line_no)
    elif kind == "last":
        n = int(args[0])
        order = [x for x in numbers if x != n] + [n]
    elif kind == "first":
        first = parse_number_list(args[0], line_no)
        order = first + [x for x in numbers if x not in first]
    else:
        n, after = int(args[0]), int(args[1])
        order = [x for x in numbers if x != n]
        order.insert(order.index(after) + 1, n)
    if sorted(order) != sorted(numbers):
        fail(line_no, "%s: order note %s does not match the table's numbers %s"
             % (message.full_name, order, numbers))
    return order


def oneof_of(notes):
    m = re.search(r"(?:^|;\s*)oneof `(\w+)`", notes)
    return m.group(1) if m else None


def oneofs_consecutive(order, rows):
    """The declaration order with each oneof's members consecutive, as a descriptor needs.
    A table in number order may list a field outside a oneof among its members (a field
    numbered between two of them); it is declared right after the oneof's last member."""
    result = list(order)
    for name in {oneof_of(rows[n][5]) for n in order} - {None}:
        members = [n for n in result if oneof_of(rows[n][5]) == name]
        first = result.index(members[0])
        last = result.index(members[-1])
        inside = [n for n in result[first:last + 1] if oneof_of(rows[n][5]) != name]
        if inside:
            rest = [n for n in result if n not in inside]
            at = rest.index(members[-1]) + 1
            result = rest[:at] + inside + rest[at:]
    return result


class Resolver:
    """Resolves type names by protobuf's scoping rules over every declared name."""

    def __init__(self, files):
        self.kinds = {}
        self.files = {}   # type full name -> path of the file that declares it
        for f in files:
            parts = f.package.split(".")
            for k in range(1, len(parts) + 1):
                self.kinds.setdefault(".".join(parts[:k]), "package")
            for m in f.messages:
                self.kinds[m.full_name] = "message"
                self.files[m.full_name] = f.path
            for e in f.enums:
                self.kinds[e.full_name] = "enum"
                self.files[e.full_name] = f.path
            for m in f.messages:
                for row in m.fields:
                    if row[4].startswith("map<"):
                        self.kinds[m.full_name + "." + map_entry_name(row[2])] = "message"

    def resolve(self, name, scope, line_no):
        first = name.split(".")[0]
        scopes = scope.split(".")
        for k in range(len(scopes), -1, -1):
            base = ".".join(scopes[:k])
            candidate = (base + "." if base else "") + first
            if candidate in self.kinds:
                full = (base + "." if base else "") + name
                kind = self.kinds.get(full)
                if kind not in ("message", "enum"):
                    fail(line_no, "%s resolves to %s, which is no type" % (name, full))
                return full, kind
        fail(line_no, "type %s does not resolve from %s" % (name, scope))


def map_entry_name(field_name):
    return "".join(p[:1].upper() + p[1:] for p in field_name.split("_")) + "Entry"


def default_of(notes, type_kind, type_full, enums, line_no):
    """(default text or None, deprecated, oneof name or None, is map note)."""
    default = None
    deprecated = False
    oneof = None
    for segment in [s.strip() for s in notes.split(";")]:
        if not segment:
            continue
        if segment.startswith("no declared default"):
            continue
        # The type's own default named, not declared: the enum's first value.
        fm = re.fullmatch(r"default `(\w+)` \((-?\d+)\), the first value of the enum", segment)
        if fm:
            if type_kind != "enum":
                fail(line_no, "only an enum has a first value")
            first = enums[type_full].values[0] if enums[type_full].order is None else next(
                v for v in enums[type_full].values if v[1] == enums[type_full].order[0])
            if (first[0], first[1]) != (fm.group(1), int(fm.group(2))):
                fail(line_no, "%s is not the first value of %s" % (fm.group(1), type_full))
            continue
        if segment.startswith("default"):
            m = re.fullmatch(r"default (`?)([\w.+-]+)\1(?: \((.*)\))?", segment)
            if not m:
                fail(line_no, "cannot read default %r" % segment)
            default = m.group(2)
            remark = m.group(3)
            if type_kind == "enum":
                by_name = {n: v for n, v, _ in enums[type_full].values}
                if default not in by_name:
                    fail(line_no, "default %s is no value of %s" % (default, type_full))
                if remark and re.match(r"^-?\d+", remark):
                    if int(re.match(r"^-?\d+", remark).group(0)) != by_name[default]:
                        fail(line_no, "default %s is not %s" % (default, remark))
            elif type_kind == "bool":
                if default not in ("true", "false"):
                    fail(line_no, "bad bool default %r" % default)
            elif type_kind in ("int32", "int64", "uint32", "uint64", "sint32", "sint64"):
                if not re.fullmatch(r"-?\d+", default):
                    fail(line_no, "bad integer default %r" % default)
            elif type_kind == "message":
                fail(line_no, "a message field has no declared default")
            continue
        if segment == "deprecated":
            deprecated = True
            continue
        m = re.match(r"^oneof `(\w+)`$", segment)
        if m:
            oneof = m.group(1)
            continue
        if segment.startswith("oneof"):
            fail(line_no, "cannot read oneof note %r" % segment)
        # Anything else is documentation.
    return default, deprecated, oneof


def build_files(files, no_arena_paths, all_files):
    resolver = Resolver(all_files)
    enums = {e.full_name: e for f in all_files for e in f.enums}
    known_paths = {f.path for f in all_files}
    protos = []
    for f in files:
        fp = descriptor_pb2.FileDescriptorProto()
        if f.path != UNNAMED_FILE:
            fp.name = f.path + ".proto"
        if f.package:
            fp.package = f.package
        fp.syntax = f.syntax
        for option, value in sorted(f.generic_services.items()):
            setattr(fp.options, option, value)
        for im in f.imports:
            if im not in known_paths:
                fail(f.line_no, "import %s is not among the extracted files" % im)
            fp.dependency.append(im + ".proto")
        for im in f.public_imports:
            fp.public_dependency.append(f.imports.index(im))
        fp.options.optimize_for = descriptor_pb2.FileOptions.CODE_SIZE
        declares_messages = bool(f.messages)
        if f.arenas_stated and f.arenas_claim and f.path in no_arena_paths:
            fail(f.line_no, "%s: its options and the list of files without arenas disagree"
                 % f.path)
        if f.arenas_stated and not f.arenas_claim and declares_messages and (
                f.path not in no_arena_paths):
            fail(f.line_no, "%s declares messages without arenas" % f.path)
        if f.path in no_arena_paths:
            pass
        elif declares_messages or f.arenas_claim:
            fp.options.cc_enable_arenas = True
        # The list names only files that declare messages; a file without any may say
        # "no arena option" on its own.
        if f.no_arena_claim and f.path not in no_arena_paths and declares_messages:
            fail(f.line_no, "%s says no arena option but is not in the list" % f.path)

        visible = visible_files(f, all_files)
        containers = {}

        def container_for(full_name, line_no):
            parent = full_name.rsplit(".", 1)[0]
            if parent == f.package:
                return fp
            if parent not in containers:
                fail(line_no, "%s is nested in %s, which this file does not declare"
                     % (full_name, parent))
            return containers[parent]

        # Messages: outer ones first, so nested ones find their container.
        for m in sorted(f.messages, key=lambda m: m.full_name.count(".")):
            parent = container_for(m.full_name, m.line_no)
            dp = parent.message_type.add() if parent is fp else parent.nested_type.add()
            dp.name = m.full_name.rsplit(".", 1)[1]
            if m.message_set:
                dp.options.message_set_wire_format = True
            if m.deprecated:
                dp.options.deprecated = True
            containers[m.full_name] = dp
        field_count = 0
        for m in f.messages:
            dp = containers[m.full_name]
            if m.no_fields and m.fields:
                fail(m.line_no, "%s says no fields but has a table" % m.full_name)
            if not m.no_fields and not m.fields:
                fail(m.line_no, "%s has no field table" % m.full_name)
            numbers = [row[1] for row in m.fields]
            if len(set(numbers)) != len(numbers) or (
                    numbers != sorted(numbers) and not m.table_order):
                fail(m.line_no, "%s: fields not in number order" % m.full_name)
            for n in m.unassigned_claim:
                if n in numbers:
                    fail(m.line_no, "%s: number %d said unassigned is in the table"
                         % (m.full_name, n))
            rows = {row[1]: row for row in m.fields}
            oneofs = []
            for number in oneofs_consecutive(field_order(m), rows):
                row_line, _, name, label, type_text, notes = rows[number]
                field = dp.field.add()
                field.name = name
                field.number = number
                field.label = LABELS[label]
                map_match = re.fullmatch(r"map<(\w+), ([\w.]+)>", type_text)
                if map_match:
                    if label != "repeated":
                        fail(row_line, "a map field is repeated")
                    entry = dp.nested_type.add()
                    entry.name = map_entry_name(name)
                    entry.options.map_entry = True
                    key = entry.field.add()
                    key.name, key.number = "key", 1
                    key.label = LABELS["optional"]
                    if map_match.group(1) not in SCALARS:
                        fail(row_line, "bad map key type")
                    key.type = SCALARS[map_match.group(1)]
                    value = entry.field.add()
                    value.name, value.number = "value", 2
                    value.label = LABELS["optional"]
                    set_type(value, map_match.group(2), m.full_name + "." + entry.name,
                             resolver, row_line, visible)
                    field.type = descriptor_pb2.FieldDescriptorProto.TYPE_MESSAGE
                    field.type_name = "." + m.full_name + "." + entry.name
                    kind, full = "message", None
                else:
                    kind, full = set_type(field, type_text, m.full_name, resolver, row_line,
                                          visible)
                    if m.table_order and type_text not in SCALARS and (
                            (kind == "enum") != (number in m.enum_marked)):
                        # The name found from the message's own scope is of the other kind
                        # than the table marks (a nested enum hides a message of the file's
                        # package): the table's mark decides, from the package scope.
                        kind, full = set_type(field, type_text, f.package, resolver, row_line,
                                              visible)
                        if (kind == "enum") != (number in m.enum_marked):
                            fail(row_line, "%s is %s, the table marks it otherwise"
                                 % (type_text, kind))
                default, deprecated, oneof = default_of(notes, kind, full, enums, row_line)
                if default is not None:
                    if label == "repeated":
                        fail(row_line, "a repeated field declares no default")
                    field.default_value = default
                if deprecated:
                    field.options.deprecated = True
                if oneof:
                    if label != "optional":
                        fail(row_line, "a oneof member is optional")
                    if oneof not in oneofs:
                        oneofs.append(oneof)
                        dp.oneof_decl.add().name = oneof
                    field.oneof_index = oneofs.index(oneof)
                field_count += 1
            if m.oneof_claim:
                name, claimed = m.oneof_claim
                members = [fd.number for fd in dp.field
                           if fd.HasField("oneof_index") and oneofs[fd.oneof_index] == name]
                if sorted(members) != sorted(claimed):
                    fail(m.line_no, "oneof %s: prose says %s, table says %s"
                         % (name, claimed, members))
            for start, end in m.extension_ranges:
                r = dp.extension_range.add()
                r.start, r.end = start, end
        for e in f.enums:
            parent = container_for(e.full_name, e.line_no)
            ep = parent.enum_type.add()
            ep.name = e.full_name.rsplit(".", 1)[1]
            numbers = [v for _, v, _ in e.values]
            if numbers != sorted(numbers) or len(set(numbers)) != len(numbers):
                fail(e.line_no, "%s: values not in value order or a number repeats"
                     % e.full_name)
            if len({n for n, _, _ in e.values}) != len(e.values):
                fail(e.line_no, "%s: a name repeats" % e.full_name)
            check_enum_claims(e)
            by_number = {v: (n, d) for n, v, d in e.values}
            for number in (e.order or numbers):
                name, deprecated = by_number[number]
                vp = ep.value.add()
                vp.name, vp.number = name, number
                if deprecated:
                    vp.options.deprecated = True
        for (line_no, scope, name, number, label, extendee, type_text) in f.extensions:
            holder = fp if scope == f.package else containers.get(scope)
            if holder is None:
                fail(line_no, "extension scope %s is not declared here" % scope)
            ext = holder.extension.add()
            ext.name, ext.number, ext.label = name, number, LABELS[label]
            full, kind = resolver.resolve(extendee, scope, line_no)
            if kind != "message":
                fail(line_no, "extendee %s is no message" % extendee)
            if resolver.files.get(full) not in visible:
                fail(line_no, "extendee %s is not visible here" % full)
            ext.extendee = "." + full
            set_type(ext, type_text, scope, resolver, line_no, visible)
        if f.counts_claim:
            enum_count = len(f.enums)
            message_count = len(f.messages)
            if (enum_count, message_count, field_count) != f.counts_claim:
                fail(f.line_no, "%s: counts %s, tables give %s" % (
                    f.path, f.counts_claim, (enum_count, message_count, field_count)))
        protos.append(fp)
    return protos


def visible_files(f, all_files):
    """The file itself, its imports and what those import publicly."""
    by_path = {g.path: g for g in all_files}
    visible = {f.path}
    pending = list(f.imports)
    while pending:
        path = pending.pop()
        if path in visible:
            continue
        visible.add(path)
        if path in by_path:
            pending.extend(by_path[path].public_imports)
    return visible


def check_enum_claims(e):
    if e.count_claim is not None and len(e.values) != e.count_claim:
        fail(e.line_no, "%s: %d values listed, %d said" % (e.full_name, len(e.values),
                                                         e.count_claim))
    if e.span_claim is not None:
        low, high, gaps = e.span_claim
        numbers = [v for _, v, _ in e.values]
        if numbers[0] != low or numbers[-1] != high or high - low + 1 - len(numbers) != gaps:
            fail(e.line_no, "%s: span or gap count disagrees with the values" % e.full_name)
    if e.deprecated_claim is not None:
        marked = sorted((n, v) for n, v, d in e.values if d)
        if marked != sorted(e.deprecated_claim):
            fail(e.line_no, "%s: deprecated marks disagree with the list" % e.full_name)


def set_type(field, type_text, scope, resolver, line_no, visible=None):
    """Sets the field's type; `visible` (file paths) limits where a type may come from."""
    if type_text in SCALARS:
        field.type = SCALARS[type_text]
        return type_text, None
    if not re.fullmatch(r"[\w.]+", type_text):
        fail(line_no, "cannot read type %r" % type_text)
    full, kind = resolver.resolve(type_text, scope, line_no)
    if visible is not None and resolver.files.get(full) not in visible:
        fail(line_no, "%s is declared in %s, which this file does not import"
             % (full, resolver.files.get(full)))
    field.type = (descriptor_pb2.FieldDescriptorProto.TYPE_MESSAGE if kind == "message"
                  else descriptor_pb2.FieldDescriptorProto.TYPE_ENUM)
    field.type_name = "." + full
    return kind, full


def no_arena_paths(build_lines, line_base):
    for i, line in enumerate(build_lines):
        if "is on in every schema file that declares messages, except these" in line:
            paths = re.findall(r"`([a-z0-9_/]+/[a-z0-9_]+)`", line.split("except these", 1)[1])
            paths = [p for p in paths if "/" in p]
            m = re.search(r"except these (\w+):", line)
            if not m or NUMBER_WORDS.get(m.group(1).lower()) != len(paths):
                fail(line_base + i + 1, "cannot read the list of files without arenas")
            return set(paths)
    raise ExtractError("the list of files without arenas is missing")


def topological(protos):
    by_name = {p.name: p for p in protos}
    done, order = set(), []

    def visit(p):
        if p.name in done:
            return
        done.add(p.name)
        for d in p.dependency:
            if d in by_name:
                visit(by_name[d])
        order.append(p)
    for p in protos:
        visit(p)
    return order


# The shipped feature configuration.

def feature_content(lines, line_base, pool):
    factory = message_factory.MessageFactory(pool)
    map_class = factory.GetPrototype(pool.FindMessageTypeByName("quality.actions.FeatureSetMap"))
    vertical = pool.FindEnumTypeByName("quality.actions.FeatureSetMap.VerticalName")
    result = map_class()
    sets = {}
    set_order = []
    flag_total = config_total = None
    current = None
    for i, line in enumerate(lines):
        line_no = line_base + i + 1
        stripped = line.strip()
        m = re.fullmatch(r'\| (\d+) \| `(\w+)` \| "(\w+)" \| (\d+) \| [^|]* \|', stripped)
        if m:
            key, name = int(m.group(1)), m.group(2)
            value = vertical.values_by_name.get(name)
            if value is None or value.number != key:
                fail(line_no, "%s is not vertical %d" % (name, key))
            sets[name] = dict(key=key, name=m.group(3), count=int(m.group(4)), flags=[],
                              line=line_no)
            set_order.append(name)
            continue
        m = re.search(r"The (\d+) flags carry (\d+) configurations in all", stripped)
        if m:
            flag_total, config_total = int(m.group(1)), int(m.group(2))
        m = re.fullmatch(r'Vertical `(\w+)` \(`FeatureSet` "(\w+)"\):', stripped)
        if m:
            if m.group(1) not in sets or sets[m.group(1)]["name"] != m.group(2):
                fail(line_no, "flag table of an unknown set")
            current = sets[m.group(1)]
            continue
        m = re.fullmatch(r"\| `(\w+)` \| (.+) \|", stripped)
        if m and current is not None:
            current["flags"].append((line_no, m.group(1), m.group(2)))
    if not sets or flag_total is None:
        raise ExtractError("the feature configuration tables are missing")
    flags = configs = 0
    for name in set_order:
        s = sets[name]
        if len(s["flags"]) != s["count"]:
            fail(s["line"], "%s: %d flags listed, %d said" % (name, len(s["flags"]),
                                                               s["count"]))
        feature_set = result.feature_set_map[s["key"]]
        feature_set.name = s["name"]
        for line_no, flag_name, text in s["flags"]:
            spec = feature_set.feature_spec.add()
            spec.name = flag_name
            for config_text in text.split(" / "):
                read_configuration(spec.config.add(), config_text, line_no)
                configs += 1
            flags += 1
    if (flags, configs) != (flag_total, config_total):
        fail(line_base, "%d flags and %d configurations listed, %d and %d said"
             % (flags, configs, flag_total, config_total))
    return result


def read_version(condition, text, line_no):
    if text == "any":
        condition.operator = 1   # ALL_VERSIONS, with an empty version
        return
    m = re.fullmatch(r">=(\d+(?:\.\d+)*)", text)
    if not m:
        fail(line_no, "cannot read version %r" % text)
    condition.version_name = m.group(1)
    condition.operator = 7       # GREATER_OR_EQUAL


def read_configuration(config, text, line_no):
    m = re.fullmatch(r"(\w+): (.+?); ([\w ]+?)(; countries (\w+))?", text.strip())
    if not m:
        fail(line_no, "cannot read configuration %r" % text)
    config.name = m.group(1)
    # Every configuration sets omit_rollout and nothing of the rollout otherwise.
    config.omit_rollout = True
    conditions = m.group(2)
    if conditions != "none":
        client_versions = config.client_versions
        for member in conditions.split(" or "):
            mm = re.fullmatch(r"([SAW])\(([^)]*)\)", member.strip())
            if not mm:
                fail(line_no, "cannot read client condition %r" % member)
            items = [x.strip() for x in mm.group(2).split(",")]
            if mm.group(1) in "SA":
                android = (client_versions.weku_and_search_akvo_version if mm.group(1) == "S"
                           else client_versions.weku_akvo_version)
                if len(items) not in (2, 3):
                    fail(line_no, "S and A take two or three items")
                read_version(android.structured_android_version, items[0], line_no)
                read_version(android.structured_client_version, items[1], line_no)
                if len(items) == 3:
                    qm = re.fullmatch(r"maps (\w+)", items[2])
                    if not qm:
                        fail(line_no, "cannot read %r" % items[2])
                    android.qvt_version = qm.group(1)
            else:
                if len(items) != 2:
                    fail(line_no, "W takes two items")
                client_versions.warbex_version.warbex_version = items[0]
                read_version(client_versions.warbex_version.structured_android_version,
                             items[1], line_no)
    for language in m.group(3).split():
        config.restrictions.language.append(language)
    config.restrictions.country.append(m.group(5) or "all")


def read_vertical_groups(path, wanted_groups):
    """The groups of the vertical-models document, each file checked against its row of
    the document's per-file table."""
    with open(path, encoding="utf-8") as source:
        lines = source.read().splitlines()
    by_title = sections(lines)
    if VERTICAL_CONVENTIONS_SECTION not in by_title:
        raise ExtractError("section %r is missing" % VERTICAL_CONVENTIONS_SECTION)
    base, conventions = by_title[VERTICAL_CONVENTIONS_SECTION]
    counts = vertical_file_table(conventions, base)
    parsed = []
    for group, parts in VERTICAL_GROUPS:
        if group not in wanted_groups:
            continue
        files = []
        for title, paths in parts:
            if title not in by_title:
                raise ExtractError("section %r is missing" % title)
            start, section_lines = by_title[title]
            offset, model_lines = data_model(section_lines, start)
            files.extend(parse_vertical_section(model_lines, start + offset, paths))
        type_free = [f for f in files if f.type_free]
        if type_free and len([f for f in type_free if f.path != UNNAMED_FILE]) != counts.get(
                TYPE_FREE_ROW):
            fail(type_free[0].line_no, "the per-file table counts %s named files without "
                 "types, the table of them gives %d" % (counts.get(TYPE_FREE_ROW),
                                                       len(type_free) - 1))
        for f in files:
            if f.type_free:
                if f.messages or f.enums or f.extensions:
                    fail(f.line_no, "%s is listed without types" % f.path)
                continue
            if f.path not in counts:
                fail(f.line_no, "%s has no row in the per-file table" % f.path)
            got = (sum(1 for m in f.messages), sum(len(m.fields) for m in f.messages),
                   len(f.enums), len(f.extensions))
            if got != counts[f.path]:
                fail(f.line_no, "%s: the per-file table says (messages, fields, enums, "
                     "extensions) %s, the tables give %s" % (f.path, counts[f.path], got))
        parsed.append((group, files))
    return parsed


# The neighbour summaries: what the builder and the verticals use of the data-model
# messages, listed field by field in each document's section of that name.

SUMMARY_SECTION = "Services of Action data-model messages"


def summary_entries(label, path):
    """The entries of one document's summary, as rows of the summary table:
    field LABEL LINE MESSAGE NAME NUMBER LABEL TYPE DEFAULT
    value LABEL LINE ENUM NAME NUMBER
    extension LABEL LINE EXTENDEE NAME NUMBER TYPE SCOPE
    type LABEL LINE TYPE SCHEMA_FILE
    A column the document leaves open is "-"."""
    with open(path, encoding="utf-8") as source:
        lines = source.read().splitlines()
    by_title = sections(lines)
    if SUMMARY_SECTION not in by_title:
        raise ExtractError("%s: section %r is missing" % (path, SUMMARY_SECTION))
    start, section_lines = by_title[SUMMARY_SECTION]
    # The Data model only, when the section has one; some give their lists bare.
    if "**Data model**" in section_lines:
        offset, section_lines = data_model(section_lines, start)
        base = start + offset
    else:
        base = start
    rows = []
    in_extensions = False
    for i, raw in enumerate(section_lines):
        line_no = base + i + 1
        line = raw.strip().replace("\u2212", "-")
        if line.startswith("Extensions used"):
            in_extensions = True
            continue
        m = re.match(r"^- `(\w+)` \((\d+)\) of `([\w.]+)`: (optional|repeated) `([\w.]+)`, "
                     r"declared in `([\w.]+)`", line)
        if m and in_extensions:
            name, number, extendee, _, type_name, scope = m.groups()
            rows.append(("extension", label, line_no, extendee, name, int(number), type_name,
                         scope))
            continue
        m = re.match(r"^- `([\w.]+)` \(enum(?:[,;][^)]*)?\): (.*)$", line)
        if m:
            enum_name, body = m.groups()
            values = re.findall(r"`(\w+)` (-?\d+)", body)
            # An enum named only as a type, or whose values the document quotes one by one.
            if not values and not re.match(r"(held as a field type|the ids of)", body):
                fail(line_no, "cannot read the values of %s" % enum_name)
            for name, number in values:
                rows.append(("value", label, line_no, enum_name, name, int(number)))
            continue
        m = re.match(r"^- `([\w.]+)` \(schema file `([\w/.-]+)`\): ", line)
        if m:
            rows.append(("type", label, line_no, m.group(1), m.group(2)))
            continue
        m = re.match(r"^- `([\w.]+)`: (.*)$", line)
        if not m:
            if line.startswith("- `"):
                fail(line_no, "cannot read the summary line")
            continue
        message, body = m.groups()
        fields_text, _, extensions_text = body.partition("; extensions ")
        if body.startswith("fields "):
            # Short form: "fields `f` (N, [repeated] Type[, default D]), ...".
            for name, inner in re.findall(r"`(\w+)` \((\d+, [^)]*)\)", fields_text):
                parts = [x.strip() for x in inner.split(",")]
                number, rest = int(parts[0]), parts[1:]
                type_words = rest[0].split()
                field_label = "repeated" if type_words[0] == "repeated" else "-"
                type_name = type_words[-1]
                default = "-"
                for extra in rest[1:]:
                    dm = re.fullmatch(r"default (\S+)", extra)
                    if not dm:
                        fail(line_no, "cannot read %r of %s.%s" % (extra, message, name))
                    default = dm.group(1)
                rows.append(("field", label, line_no, message, name, number, field_label,
                             type_name, default))
            for name, number, type_name in re.findall(r"`(\w+)` \((\d+), `([\w.]+)`\)",
                                                       extensions_text):
                rows.append(("extension", label, line_no, message, name, int(number),
                             type_name, "-"))
        else:
            # Long form: "`f` (N, label type); ...", then prose.
            for name, number, field_label, type_name in re.findall(
                    r"`(\w+)` \((\d+), (optional|required|repeated) ([\w.]+)\)", body):
                rows.append(("field", label, line_no, message, name, int(number),
                             field_label, type_name, "-"))
    return rows


def write_summaries(specs, out_dir):
    rows = []
    for spec in specs:
        label, _, path = spec.partition("=")
        if not label or not path:
            raise ExtractError("--summaries takes LABEL=PATH items, not %r" % spec)
        rows.extend(summary_entries(label, path))
    with open("%s/neighbour_summaries.txt" % out_dir, "w", encoding="utf-8") as out:
        out.write("# Written by extract_manifest.py from the documents' summaries of the "
                  "data-model messages;\n# do not edit. One entry a line, columns "
                  "separated by spaces, \"-\" where the summary\n# leaves a column open:\n"
                  "#   field DOC LINE MESSAGE NAME NUMBER LABEL TYPE DEFAULT\n"
                  "#   value DOC LINE ENUM NAME NUMBER\n"
                  "#   extension DOC LINE EXTENDEE NAME NUMBER TYPE SCOPE\n"
                  "#   type DOC LINE TYPE SCHEMA_FILE\n")
        for row in rows:
            out.write(" ".join(str(c) for c in row) + "\n")
    return len(rows)


def main(argv):
    """extract_manifest.py [--groups a,b] DATA_MODEL.md [VERTICAL_MODELS.md] OUT_DIR"""
    args = list(argv[1:])
    wanted = [g for g, _ in VERTICAL_GROUPS] + [g for g, _ in GROUPS]
    summaries = []
    while len(args) >= 2 and args[0] in ("--groups", "--summaries"):
        if args[0] == "--groups":
            wanted = args[1].split(",")
        else:
            summaries = args[1].split(",")
        args = args[2:]
    if len(args) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    with open(args[0], encoding="utf-8") as source:
        lines = source.read().splitlines()
    out_dir = args[-1]
    by_title = sections(lines)
    if BUILD_SECTION not in by_title:
        raise ExtractError("section %r is missing" % BUILD_SECTION)
    base, build_lines = by_title[BUILD_SECTION]
    no_arena = no_arena_paths(build_lines, base)

    parsed = []
    if any(g in wanted for g, _ in VERTICAL_GROUPS):
        if len(args) != 3:
            raise ExtractError("the groups %s need the vertical-models document"
                               % [g for g, _ in VERTICAL_GROUPS])
        vertical = read_vertical_groups(args[1], wanted)
    else:
        vertical = []
    # The leaf groups of the vertical-models document come first: the data-model groups
    # import them; the other vertical groups import data-model groups and come last.
    parsed.extend((g, files) for g, files in vertical if g in VERTICAL_LEAF_GROUPS)
    for group, title in GROUPS:
        if group not in wanted:
            continue
        if title not in by_title:
            raise ExtractError("section %r is missing" % title)
        start, section_lines = by_title[title]
        offset, model_lines = data_model(section_lines, start)
        parsed.append((group, parse_section(model_lines, start + offset)))
    parsed.extend((g, files) for g, files in vertical if g not in VERTICAL_LEAF_GROUPS)
    all_files = [f for _, files in parsed for f in files]

    pool = descriptor_pool.DescriptorPool()
    for group, files in parsed:
        protos = topological(build_files(files, no_arena, all_files))
        file_set = descriptor_pb2.FileDescriptorSet()
        file_set.file.extend(protos)
        for p in protos:
            if not p.name:
                continue   # the unnamed file: nothing imports it
            try:
                pool.Add(p)
            except TypeError as error:
                raise ExtractError("%s does not build: %s" % (p.name, error))
        for p in protos:
            if p.name:
                pool.FindFileByName(p.name)   # builds it; fails on anything protoc would reject
        with open("%s/%s.pbtxt" % (out_dir, group), "w", encoding="utf-8") as out:
            out.write("# Written by extract_manifest.py from the data-model tables; do not "
                      "edit.\n# proto-file: google/protobuf/descriptor.proto\n"
                      "# proto-message: FileDescriptorSet\n\n")
            out.write(text_format.MessageToString(file_set))

    if summaries:
        write_summaries(summaries, out_dir)

    if FEATURE_CONTENT_SECTION not in by_title:
        sys.stderr.write("extract_manifest: no feature configuration tables; "
                         "feature_set_map_expected.pbtxt not written\n")
        return 0
    start, content_lines = by_title[FEATURE_CONTENT_SECTION]
    expected = feature_content(content_lines, start, pool)
    with open("%s/feature_set_map_expected.pbtxt" % out_dir, "w", encoding="utf-8") as out:
        out.write("# Written by extract_manifest.py from the data-model tables; do not edit.\n"
                  "# The shipped feature configuration without owners and descriptions.\n"
                  "# proto-file: quality/actions/common/configuration/feature_set_map.proto\n"
                  "# proto-message: quality.actions.FeatureSetMap\n\n")
        out.write(text_format.MessageToString(expected))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except ExtractError as error:
        sys.stderr.write("extract_manifest: %s\n" % error)
        sys.exit(1)
