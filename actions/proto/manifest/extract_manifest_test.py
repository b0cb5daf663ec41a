#!/usr/bin/python3
"""Tests of extract_manifest.py on small data-model documents written here."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import native_unittest  # testing/python, on PYTHONPATH

from google.protobuf import descriptor_pb2
from google.protobuf import text_format

EXTRACTOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "extract_manifest.py")

BUILD = """# 1.1: Action message library: build, registration and conventions

4. Arena support (file option `cc_enable_arenas` = true) is on in every schema file that \
declares messages, except these two: `a/no_arena_one`, `a/no_arena_two`. Messages of these \
files have no arena constructor.
"""

LOCALIZATION = """# 1.2: Localizable message identifiers

**Data model**

**`a/localization`**: package `p`; imports nothing.

**`p.Text`** (no extension numbers)

| No. | Field | Label | Type | Default and notes |
|---|---|---|---|---|
| 1 | `id` | optional | `p.Text.Id` | default `NONE` (0) |

Enum `p.Text.Id`: 3 values, numbered from 0 to 5 with gaps (3 numbers in that span are \
unassigned, among them 1 to 2). One values are marked deprecated: `OLD` = 5.

Numbers 0 to 99: `NONE` = 0, `NEW` = 3, `OLD` = 5 (deprecated).

**Interfaces**

`p.Text` has the generated message interface (accessors).
"""

VALUES = """# 1.3: Action value schemas

**Data model**

All files here use cc_enable_arenas = true.

**`a/values`**: package `p`; imports `a/localization`.

Enum `Mode`: `OFF` = 0, `ON` = 1.

`Holder` (fields declared in the order 2, 1); extension range 1000 to max:

| No. | Field | Label | Type | Default and notes |
|---|---|---|---|---|
| 1 | `mode` | optional | `p.Mode` | default `ON` (explicit) |
| 2 | `text` | repeated | `p.Text` | deprecated |

Enum `Holder.Kind`: `ZED` = 0, `ALPHA` = 1. The schema declares them in the order `ZED`, \
`ALPHA`.

**`p.Part`**

| No. | Field | Label | Type | Default and notes |
|---|---|---|---|---|
| 1 | `kind` | optional | `Holder.Kind` | no declared default: reads `ZED` |

Extensions declared here: `part` = 1001: extends `p.Holder`, optional `p.Part`.

**`a/icons`**: package `p`; no imports.

Enum `Icon`: `PLAIN` = 0.

**Interfaces**

Nothing.
"""

CONFIGURATION = """# 1.4: Feature configuration schemas

**Data model**

**`a/no_arena_one`**: package `q`; no imports; no arena option: 1 enums, 1 messages, 3 fields.

Enum `Operator`: `UNKNOWN_OPERATOR` = 0, `ALL_VERSIONS` = 1.

Message `Config`: It has the oneof `when` over fields 2 and 3. The schema declares field 1 last.

| No. | Field | Label | Type | Default and notes |
|---|---|---|---|---|
| 1 | `name` | optional | `string` | |
| 2 | `version` | optional | `q.Operator` | oneof `when` |
| 3 | `other` | optional | `string` | oneof `when` |

**`a/no_arena_two`**: package `q`; imports `a/no_arena_one`; no arena option.

Message `Version`

| No. | Field | Label | Type | Default and notes |
|---|---|---|---|---|
| 1 | `by_key` | repeated | `map<int32, q.Config>` | map; the key is a number |

**Interfaces**

Nothing.
"""



class ExtractorTest(unittest.TestCase):
    def run_extractor(self, document):
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory, True)
        path = os.path.join(directory, "document.md")
        with open(path, "w", encoding="utf-8") as out:
            out.write(document)
        result = subprocess.run([sys.executable, EXTRACTOR, "--groups",
                                 "localization,values,feature_configuration", path,
                                 directory],
                                capture_output=True, text=True)
        return result, directory

    def read_group(self, directory, group):
        with open(os.path.join(directory, group + ".pbtxt"), encoding="utf-8") as f:
            return text_format.Parse(f.read(), descriptor_pb2.FileDescriptorSet())

    def test_reads_every_form_of_the_tables(self):
        result, directory = self.run_extractor(
            BUILD + LOCALIZATION + VALUES + CONFIGURATION)
        self.assertEqual(result.returncode, 0, result.stderr)

        localization = self.read_group(directory, "localization").file[0]
        self.assertTrue(localization.options.cc_enable_arenas)
        self.assertEqual(localization.options.optimize_for,
                         descriptor_pb2.FileOptions.CODE_SIZE)
        text = localization.message_type[0]
        self.assertEqual(text.field[0].default_value, "NONE")
        self.assertEqual([v.number for v in text.enum_type[0].value], [0, 3, 5])
        self.assertTrue(text.enum_type[0].value[2].options.deprecated)

        values = self.read_group(directory, "values")
        first, icons = values.file
        self.assertEqual(list(first.dependency), ["a/localization.proto"])
        holder = first.message_type[0]
        self.assertEqual([f.name for f in holder.field], ["text", "mode"])
        self.assertEqual(holder.field[0].type_name, ".p.Text")
        self.assertTrue(holder.field[0].options.deprecated)
        self.assertEqual(holder.field[1].default_value, "ON")
        self.assertEqual((holder.extension_range[0].start, holder.extension_range[0].end),
                         (1000, 536870912))
        self.assertEqual([v.name for v in holder.enum_type[0].value], ["ZED", "ALPHA"])
        part = first.message_type[1]
        self.assertEqual(part.field[0].type_name, ".p.Holder.Kind")
        self.assertFalse(part.field[0].HasField("default_value"))
        self.assertEqual(part.extension[0].extendee, ".p.Holder")
        # A file without messages takes the option its text gives every file.
        self.assertTrue(icons.options.cc_enable_arenas)

        one, two = self.read_group(directory, "feature_configuration").file
        self.assertFalse(one.options.HasField("cc_enable_arenas"))
        config = one.message_type[0]
        self.assertEqual([f.number for f in config.field], [2, 3, 1])
        self.assertEqual([f.oneof_index for f in config.field[:2]], [0, 0])
        self.assertFalse(config.field[2].HasField("oneof_index"))
        entry = two.message_type[0].nested_type[0]
        self.assertEqual(entry.name, "ByKeyEntry")
        self.assertTrue(entry.options.map_entry)
        self.assertEqual(entry.field[1].type_name, ".q.Config")

    def test_reads_a_ranged_order_and_an_enum_type_naming_its_section(self):
        document = (BUILD + LOCALIZATION
                    + VALUES.replace("order 2, 1)", "order 1 to 2)")
                            .replace("| `p.Mode` | default", "| `p.Mode` (enum, defined in 1.3) | default")
                    + CONFIGURATION)
        result, directory = self.run_extractor(document)
        self.assertEqual(result.returncode, 0, result.stderr)
        holder = self.read_group(directory, "values").file[0].message_type[0]
        self.assertEqual([f.number for f in holder.field], [1, 2])
        self.assertEqual(holder.field[0].type_name, ".p.Mode")

    def test_reads_arenas_enabled_for_every_file_in_prose(self):
        document = (BUILD + LOCALIZATION
                    + VALUES.replace("All files here use cc_enable_arenas = true.",
                                     "Arena allocation is on: arena allocation is enabled "
                                     "for every file.")
                    + CONFIGURATION)
        result, directory = self.run_extractor(document)
        self.assertEqual(result.returncode, 0, result.stderr)
        icons = self.read_group(directory, "values").file[1]
        self.assertEqual(icons.name, "a/icons.proto")
        self.assertTrue(icons.options.cc_enable_arenas)

    SWITCHES = """Message `p.Switches`:

| No. | Field | Label | Type | Default and notes |
|---|---|---|---|---|
| 2 | `name` | optional | `string` | |
| 5 | `mode` | optional | `p.Mode` | |

The 2 fields below are all optional, of type `bool`:

| No. | Field | Default and notes |
|---|---|---|
| 1 | `first` | default true |
| 3 | `third` | |

"""

    def with_switches(self, switches):
        return (BUILD + LOCALIZATION + VALUES.replace("**`a/icons`**", switches + "**`a/icons`**")
                + CONFIGURATION)

    def test_merges_a_typed_table_with_the_first_by_number(self):
        result, directory = self.run_extractor(self.with_switches(self.SWITCHES))
        self.assertEqual(result.returncode, 0, result.stderr)
        switches = self.read_group(directory, "values").file[0].message_type[2]
        self.assertEqual(switches.name, "Switches")
        self.assertEqual([f.number for f in switches.field], [1, 2, 3, 5])
        self.assertEqual(switches.field[0].type, descriptor_pb2.FieldDescriptorProto.TYPE_BOOL)
        self.assertEqual(switches.field[0].default_value, "true")
        self.assertEqual(switches.field[2].label,
                         descriptor_pb2.FieldDescriptorProto.LABEL_OPTIONAL)

    def test_fails_when_a_typed_table_disagrees_with_its_count(self):
        self.assert_fails(self.with_switches(self.SWITCHES.replace("The 2 fields", "The 3 fields")),
                          "3 said")

    def test_fails_when_both_tables_give_one_number(self):
        self.assert_fails(self.with_switches(self.SWITCHES.replace("| 3 | `third`", "| 2 | `third`")),
                          "a field number in two tables")

    CODES = """Enum `Code`: `OK` = 0, `A` = 1, `B` = 2, `LATE` = 9.

Prose on the codes. The enum has 4 values. The schema declares `LATE` = 9 between 1 and 2, \
and the descriptor keeps that declaration order (value index 2 of 0 to 3).

Enum `Rank`: `FIRST` = 1, `TEN` = 10, `TWENTY` = 20.

The enum has no zero value; its first-declared value is `FIRST` (1). The schema declares 10 \
after 20 (order 1, 20, 10).

`Card`: a message read by its notes.

| No. | Field | Label | Type | Default and notes |
|---|---|---|---|---|
| 1 | `one` | optional | `string` | |
| 2 | `two` | optional | `string` | declared first in the schema |

`Card` is extendable at field number 1000 only (extension range 1000 to 1000). No extension \
of it is declared in this system.

"""

    def test_reads_enum_paragraphs_row_orders_and_a_one_number_range(self):
        result, directory = self.run_extractor(self.with_switches(self.CODES))
        self.assertEqual(result.returncode, 0, result.stderr)
        first = self.read_group(directory, "values").file[0]
        enums = {e.name: e for e in first.enum_type}
        self.assertEqual([v.number for v in enums["Code"].value], [0, 1, 9, 2])
        self.assertEqual([v.number for v in enums["Rank"].value], [1, 20, 10])
        card = [m for m in first.message_type if m.name == "Card"][0]
        self.assertEqual([f.number for f in card.field], [2, 1])
        self.assertEqual([(r.start, r.end) for r in card.extension_range], [(1000, 1001)])

    def test_fails_when_the_enum_paragraph_names_the_wrong_index(self):
        self.assert_fails(self.with_switches(self.CODES.replace("value index 2", "value index 3")),
                          "is not at index 3")

    def test_fails_when_a_rank_order_leaves_a_value_out(self):
        self.assert_fails(self.with_switches(self.CODES.replace("(order 1, 20, 10)", "(order 1, 20)")),
                          "does not list every value once")

    def test_fails_on_a_falling_range_in_an_order(self):
        self.assert_fails(BUILD + LOCALIZATION + VALUES.replace("order 2, 1)", "order 2 to 1)")
                          + CONFIGURATION, "falling range")

    def assert_fails(self, document, message):
        result, _ = self.run_extractor(document)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(message, result.stderr)

    def test_fails_on_a_row_it_cannot_read(self):
        self.assert_fails(BUILD + LOCALIZATION + VALUES.replace("| 2 | `text` | repeated",
                                                                "| two | `text` | repeated")
                          + CONFIGURATION, "bad field number")

    def test_fails_on_a_type_that_does_not_resolve(self):
        self.assert_fails(BUILD + LOCALIZATION + VALUES.replace("`Holder.Kind` |", "`Kind` |")
                          + CONFIGURATION, "does not resolve")

    def test_fails_on_a_default_that_is_no_value(self):
        self.assert_fails(BUILD + LOCALIZATION + VALUES.replace("default `ON`", "default `UP`")
                          + CONFIGURATION, "is no value of")

    def test_fails_when_an_order_note_disagrees_with_the_table(self):
        self.assert_fails(BUILD + LOCALIZATION
                          + VALUES.replace("order 2, 1)", "order 2, 1, 3)")
                          + CONFIGURATION, "does not match the table")

    def test_fails_when_a_stated_count_disagrees(self):
        self.assert_fails(BUILD + LOCALIZATION + VALUES
                          + CONFIGURATION.replace("3 fields.", "4 fields."),
                          "counts")

    def test_fails_on_a_type_from_a_file_not_imported(self):
        self.assert_fails(BUILD + LOCALIZATION
                          + VALUES.replace("imports `a/localization`.", "no imports.")
                          + CONFIGURATION, "does not import")

    def test_fails_when_a_value_lies_outside_its_block(self):
        self.assert_fails(BUILD + LOCALIZATION.replace("Numbers 0 to 99", "Numbers 0 to 4")
                          + VALUES + CONFIGURATION, "outside block")


VERTICAL = """**Data model**

Schema file `v/bridge.proto`, package `b`, syntax proto2; options: optimize_for CODE_SIZE.

**Message `Bag`** (uses the message-set wire format; extension numbers 4 to 2147483646 are open)

No fields.

Schema file `v/kinds.proto`, package `k`, syntax proto2; options: optimize_for CODE_SIZE, \
cc_enable_arenas true.

- Enum `Tongue`: 3 values, numbered 0 to 2 in the order of this list: `ONE`, `TWO`, `NUM`.

Schema file `v/log.proto`, package `k`, syntax proto2; options: optimize_for CODE_SIZE, \
cc_enable_arenas true.
Imports: `v/bridge.proto`, `v/kinds.proto`.

**Message `Record`**

| Field | Number | Label | Type | Default and notes |
|---|---|---|---|---|
| `later` | 6 | optional | `string` |  |
| `source` | 1 | optional | `Record.Source` (enum) |  |
| `tongue` | 2 | optional | `Tongue` (enum) | default `TWO` |
| `by_name` | 3 | map | map from `string` to `Record` |  |

- Enum `Record.Source`: 3 values numbered 0 to 2, declared in number order, `UNKNOWN` = 0 \
first; each other value names a back end. The value names are left to the implementer.
- Enum `Record.Day`: `MON` = 1, `SUN` = 7, `TUE` = 2.
- Extension `Record.bag_extension` = 70 of `b.Bag`: optional `Record`.

Schema file `v/skipped.proto`, package `k`, syntax proto2; options: optimize_for CODE_SIZE.

**Interfaces**

Nothing.
"""


class ModuleTestCase(unittest.TestCase):
    """A test of the extractor's own functions, imported as a module."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.dirname(EXTRACTOR))
        import extract_manifest
        cls.em = extract_manifest


class VerticalFormTest(ModuleTestCase):
    """The vertical-models form, read by the module's own functions."""

    def build(self, document):
        lines = document.splitlines()
        offset, model = self.em.data_model(lines, 0)
        files = self.em.parse_vertical_section(model, offset,
                                               ["v/bridge", "v/kinds", "v/log"])
        return files, self.em.build_files(files, {"v/bridge"}, files)

    def test_reads_the_form(self):
        files, (bridge, kinds, log) = self.build(VERTICAL)
        self.assertEqual([f.path for f in files], ["v/bridge", "v/kinds", "v/log"])
        bag = bridge.message_type[0]
        self.assertTrue(bag.options.message_set_wire_format)
        self.assertEqual((bag.extension_range[0].start, bag.extension_range[0].end),
                         (4, 2147483647))
        self.assertFalse(bridge.options.HasField("cc_enable_arenas"))
        # A file of enums alone takes the option its own line gives.
        self.assertTrue(kinds.options.cc_enable_arenas)
        self.assertEqual([v.name for v in kinds.enum_type[0].value], ["ONE", "TWO", "NUM"])
        self.assertEqual(list(log.dependency), ["v/bridge.proto", "v/kinds.proto"])
        record = log.message_type[0]
        # Fields and values in the order of the tables, not by number.
        self.assertEqual([f.number for f in record.field], [6, 1, 2, 3])
        self.assertEqual(record.field[2].default_value, "TWO")
        self.assertEqual(record.field[2].type_name, ".k.Tongue")
        self.assertEqual(record.field[3].label,
                         descriptor_pb2.FieldDescriptorProto.LABEL_REPEATED)
        self.assertEqual(record.field[3].type_name, ".k.Record.ByNameEntry")
        days = [e for e in record.enum_type if e.name == "Day"][0]
        self.assertEqual([v.number for v in days.value], [1, 7, 2])
        source = [e for e in record.enum_type if e.name == "Source"][0]
        self.assertEqual([(v.name, v.number) for v in source.value][0], ("UNKNOWN", 0))
        self.assertEqual([v.number for v in source.value], [0, 1, 2])
        self.assertEqual(record.extension[0].extendee, ".b.Bag")
        self.assertEqual(record.extension[0].number, 70)

    def assert_fails(self, document, message):
        with self.assertRaises(self.em.ExtractError) as caught:
            self.build(document)
        self.assertIn(message, str(caught.exception))

    def test_fails_on_a_row_it_cannot_read(self):
        self.assert_fails(VERTICAL.replace("| `later` | 6 |", "| `later` | six |"),
                          "bad field number")

    def test_fails_when_a_listed_count_disagrees(self):
        self.assert_fails(VERTICAL.replace("3 values, numbered 0 to 2",
                                           "4 values, numbered 0 to 3"),
                          "count disagrees")

    def test_fails_on_an_arena_option_of_a_file_listed_without(self):
        self.assert_fails(VERTICAL.replace("`v/bridge.proto`, package `b`, syntax proto2; "
                                           "options: optimize_for CODE_SIZE.",
                                           "`v/bridge.proto`, package `b`, syntax proto2; "
                                           "options: optimize_for CODE_SIZE, "
                                           "cc_enable_arenas true."),
                          "disagree")

    def test_fails_on_a_missing_file(self):
        lines = VERTICAL.splitlines()
        offset, model = self.em.data_model(lines, 0)
        with self.assertRaises(self.em.ExtractError):
            self.em.parse_vertical_section(model, offset, ["v/bridge", "v/absent"])


SMALL = """**Data model**

Schema file `v/bridge.proto`, package `b`, syntax proto2; options: optimize_for CODE_SIZE.

**Message `Bag`** (uses the message-set wire format; extension numbers 4 to 2147483646 are open)

No fields.

Schema file `v/call.proto`, package `c`, syntax proto2; options: optimize_for CODE_SIZE, \
cc_enable_arenas true.
Imports: `v/bridge.proto`.

**Message `Call`** (deprecated)

| Field | Number | Label | Type | Default and notes |
|---|---|---|---|---|
| `medium` | 3 | optional | `Call.Medium` (enum) |  |
| `provider` | 15 | optional | `Medium` |  |

- Enum `Call.Medium`: `PHONE` = 0, `VIDEO` = 1.

**Message `Medium`**

| Field | Number | Label | Type | Default and notes |
|---|---|---|---|---|
| `raw_text` | 1 | optional | `string` |  |

File-level enums and extensions:

- Extension `call` = 51784658 of `b.Bag`: optional `Call`.

Schema files that declare no type (each is registered at load; none is imported by another file):

| Schema file | Package | Syntax | Imports | Options |
|---|---|---|---|---|
| `v/empty.proto` | `e` | proto2 | `v/bridge.proto` | `CODE_SIZE`, arenas on |
| `v/bare.proto` | none | proto3 | none | `CODE_SIZE`, `cc_generic_services` false |

The eighth such file is the empty schema of an advertising e-mail opt-out service, in a \
package of its own, with no imports and `CODE_SIZE`; it is registered the same way.

**Interfaces**

Nothing.
"""


class SmallFilesTest(ModuleTestCase):
    """Files without types, the unnamed file, file-level extensions and the tables' enum
    marks, read by the module's own functions."""

    def build(self, document, wanted=None):
        lines = document.splitlines()
        offset, model = self.em.data_model(lines, 0)
        files = self.em.parse_vertical_section(
            model, offset, wanted or ["v/bridge", "v/call", "v/empty", "v/bare",
                                      self.em.UNNAMED_FILE])
        return files, self.em.build_files(files, {"v/bridge"}, files)

    def test_reads_files_without_types(self):
        files, protos = self.build(SMALL)
        by_name = {p.name: p for p in protos}
        empty = by_name["v/empty.proto"]
        self.assertEqual((empty.package, list(empty.dependency)), ("e", ["v/bridge.proto"]))
        self.assertTrue(empty.options.cc_enable_arenas)
        bare = by_name["v/bare.proto"]
        self.assertEqual(bare.syntax, "proto3")
        self.assertFalse(bare.HasField("package"))
        self.assertFalse(bare.options.HasField("cc_enable_arenas"))
        self.assertFalse(bare.options.cc_generic_services)
        self.assertTrue(bare.options.HasField("cc_generic_services"))
        # The file given by its role only: no name, no package, no imports.
        unnamed = by_name[""]
        self.assertFalse(unnamed.HasField("package"))
        self.assertEqual(len(unnamed.dependency), 0)
        self.assertEqual(unnamed.options.optimize_for, descriptor_pb2.FileOptions.CODE_SIZE)

    def test_a_nested_enum_does_not_hide_the_message_the_table_means(self):
        _, protos = self.build(SMALL)
        call = [p for p in protos if p.name == "v/call.proto"][0]
        message = call.message_type[0]
        self.assertTrue(message.options.deprecated)
        fields = {f.name: f for f in message.field}
        self.assertEqual(fields["medium"].type_name, ".c.Call.Medium")
        self.assertEqual(fields["provider"].type_name, ".c.Medium")
        self.assertEqual(fields["provider"].type,
                         descriptor_pb2.FieldDescriptorProto.TYPE_MESSAGE)

    def test_reads_a_file_level_extension(self):
        _, protos = self.build(SMALL)
        call = [p for p in protos if p.name == "v/call.proto"][0]
        self.assertEqual([(e.name, e.number, e.extendee) for e in call.extension],
                         [("call", 51784658, ".b.Bag")])

    def test_fails_on_an_option_it_cannot_read(self):
        with self.assertRaises(self.em.ExtractError) as caught:
            self.build(SMALL.replace("`CODE_SIZE`, arenas on", "`CODE_SIZE`, arenas maybe"))
        self.assertIn("cannot read the option", str(caught.exception))

    def test_fails_when_a_mark_fits_no_type(self):
        with self.assertRaises(self.em.ExtractError) as caught:
            self.build(SMALL.replace("| `provider` | 15 | optional | `Medium` |",
                                     "| `provider` | 15 | optional | `Call` (enum) |"))
        self.assertIn("marks it otherwise", str(caught.exception))


NEIGHBOUR_SUMMARY = """# 0.12: Services of Action data-model messages

**Data model**

- `p.Message`: `name` (1, optional string); `items` (2, repeated p.Item); the rest is prose.
- `p.Short`: fields `flag` (3, bool, default true), `kinds` (4, repeated Kind); extensions \
`extra` (1000, `p.Extra`).
- `p.Kind` (enum): `NONE` 0, `FIRST` 1 to `LAST` 9, `BELOW` \u22121.
- `p.Open` (enum): held as a field type by the models.
- `p.Held` (schema file `p/held.proto`): a field type of the models.

Extensions used (name and number, extended message, type, and the message in whose scope the \
extension is declared):

- `wide` (70) of `p.Message`: optional `p.Wide`, declared in `p.Wide`.

**Interfaces**

- `p.Message`: not read here.
"""


class SummaryTest(ModuleTestCase):
    def rows(self, document):
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory, True)
        path = os.path.join(directory, "summary.md")
        with open(path, "w", encoding="utf-8") as out:
            out.write(document)
        return [row[:2] + row[3:] for row in self.em.summary_entries("doc", path)]

    def test_reads_both_forms(self):
        self.assertEqual(self.rows(NEIGHBOUR_SUMMARY), [
            ("field", "doc", "p.Message", "name", 1, "optional", "string", "-"),
            ("field", "doc", "p.Message", "items", 2, "repeated", "p.Item", "-"),
            ("field", "doc", "p.Short", "flag", 3, "-", "bool", "true"),
            ("field", "doc", "p.Short", "kinds", 4, "repeated", "Kind", "-"),
            ("extension", "doc", "p.Short", "extra", 1000, "p.Extra", "-"),
            ("value", "doc", "p.Kind", "NONE", 0),
            ("value", "doc", "p.Kind", "FIRST", 1),
            ("value", "doc", "p.Kind", "LAST", 9),
            ("value", "doc", "p.Kind", "BELOW", -1),
            ("type", "doc", "p.Held", "p/held.proto"),
            ("extension", "doc", "p.Message", "wide", 70, "p.Wide", "p.Wide"),
        ])

    def test_fails_on_a_line_it_cannot_read(self):
        with self.assertRaises(self.em.ExtractError):
            self.rows(NEIGHBOUR_SUMMARY.replace("- `p.Open` (enum): held as a field type",
                                      "- `p.Open` (enum): some values"))
        with self.assertRaises(self.em.ExtractError):
            self.rows(NEIGHBOUR_SUMMARY.replace("(3, bool, default true)",
                                                "(3, bool, maybe true)"))


SEMANTIC = """**Data model**

Arena support is on in every file except `a/no_arena_one`.

**`s/ids`**: package `s`; no imports.

`Ids`:

| No. | Field | Label | Type | Default and notes |
|---|---|---|---|---|
| 1 | `domain` | optional | string |  |

**`s/empty`**: package `s`; imports none. The file declares no message, enum or extension.

**`s/parse`**: package `s`; imports `s/ids` (imported publicly), `s/empty` (no type of it used).

Enum `Day`: `MON` = 1, `TUE` = 2, `SUN` = 7. Declared in the order `MON`, `SUN`, `TUE`.

Message `s.Seed` (oneof `type`):

| No. | Field | Label | Type | Default and notes |
|---|---|---|---|---|
| 1 | `a` | optional | `string` | oneof `type` |
| 2 | `name` | optional | `string` |  |
| 3 | `b` | optional | `string` | oneof `type` |

`Response` (extension numbers 100 and 200):

| No. | Field | Label | Type | Default and notes |
|---|---|---|---|---|
| 1 | `ids` | optional | `s.Ids` |  |
| 2 | `day` | optional | `s.Day` | default `MON` (1), the first value of the enum |
| 3 | `state` | required | `s.Day` | default `SUN` (explicit) |

Enum `Response.Kind`: `OLD` = 0 (deprecated value), `NEW` = 1.
"""


class SemanticFormTest(ModuleTestCase):
    """Forms of the later data-model sections, read by the module's own functions."""

    def build(self, document):
        lines = document.splitlines()
        offset, model = self.em.data_model(lines, 0)
        files = self.em.parse_section(model, offset)
        return self.em.build_files(files, {"a/no_arena_one"}, files)

    def test_reads_the_forms(self):
        ids, empty, parse = self.build(SEMANTIC)
        # Every file of the text takes the arena option, the empty one too.
        self.assertTrue(empty.options.cc_enable_arenas)
        self.assertEqual(list(parse.dependency), ["s/ids.proto", "s/empty.proto"])
        self.assertEqual(list(parse.public_dependency), [0])
        day = parse.enum_type[0]
        self.assertEqual([v.name for v in day.value], ["MON", "SUN", "TUE"])
        seed, response = parse.message_type
        # The field numbered among the oneof's members is declared after them.
        self.assertEqual([f.name for f in seed.field], ["a", "b", "name"])
        self.assertFalse(seed.field[2].HasField("oneof_index"))
        self.assertEqual([(r.start, r.end) for r in response.extension_range],
                         [(100, 101), (200, 201)])
        # A named first value declares nothing; a required field may declare a default.
        self.assertFalse(response.field[1].HasField("default_value"))
        self.assertEqual(response.field[2].default_value, "SUN")
        self.assertTrue(response.enum_type[0].value[0].options.deprecated)

    def test_fails_when_the_named_first_value_is_not_first(self):
        with self.assertRaises(self.em.ExtractError) as caught:
            self.build(SEMANTIC.replace("default `MON` (1), the first",
                                        "default `SUN` (7), the first"))
        self.assertIn("is not the first value", str(caught.exception))

    def test_reads_a_counted_enum_with_deprecated_values_and_an_open_order(self):
        _, _, parse = self.build(SEMANTIC + KINDS)
        kind = parse.enum_type[1]
        self.assertEqual(kind.name, "Kind")
        self.assertEqual([(v.name, v.number) for v in kind.value],
                         [("NO_KIND", 0), ("ONE", 1), ("FAR", 1005)])
        self.assertEqual([v.name for v in kind.value if v.options.deprecated], ["ONE"])

    def test_fails_when_a_counted_enum_lists_another_number(self):
        with self.assertRaises(self.em.ExtractError) as caught:
            self.build(SEMANTIC + KINDS.replace("(3 values)", "(4 values)"))
        self.assertIn("3 values listed, 4 said", str(caught.exception))

    def test_fails_on_a_deprecated_value_that_is_not_listed(self):
        with self.assertRaises(self.em.ExtractError) as caught:
            self.build(SEMANTIC + KINDS.replace("Deprecated values: `ONE`.",
                                                "Deprecated values: `TWO`."))
        self.assertIn("TWO is not a value", str(caught.exception))

    def test_cross_checks_the_extension_summary(self):
        # Read only as a check: the declarations alone make the extensions.
        _, _, parse = self.build(SEMANTIC + SUMMARY)
        self.assertEqual([e.name for m in parse.message_type for e in m.extension], ["seed"])

    def test_fails_when_the_summary_disagrees_with_a_declaration(self):
        for changed, message in (
                (SUMMARY.replace("| 100 |", "| 200 |"), "which no message declares"),
                (SUMMARY.replace("`seed` |", "`seed` (repeated) |"), "disagrees"),
                (SUMMARY.replace("| `s.Response` | 100 | `seed` | `s.Seed` |\n", ""),
                 "missing from the summary")):
            with self.assertRaises(self.em.ExtractError) as caught:
                self.build(SEMANTIC + changed)
            self.assertIn(message, str(caught.exception))


# An extension summary table and the declaration it summarizes.
SUMMARY = """
Extensions by extendee (each is also listed under the message that declares it):

| Extendee | No. | Extension | Type |
|---|---|---|---|
| `s.Response` | 100 | `seed` | `s.Seed` |

**`s.Holder`**

| No. | Field | Label | Type | Default and notes |
|---|---|---|---|---|
| 1 | `name` | optional | string |  |

Extensions declared here: `seed` = 100: extends `s.Response`, optional `s.Seed`.
"""


# A counted enum with a deprecated-values sentence, whose order after the first value
# the text leaves open.
KINDS = """
Enum `Kind` (3 values): `NO_KIND` = 0, `ONE` = 1, `FAR` = 1005. Deprecated values: `ONE`. \
The schema declares the values in another order, which the descriptor keeps.
"""


if __name__ == "__main__":
    native_unittest.main()
