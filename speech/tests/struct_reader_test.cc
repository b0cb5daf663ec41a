/*
 * Feeds hand-built byte strings to a schema-driven struct reader and checks the fields that come
 * out, the bytes consumed and the log lines of a failed parse. A writer or a literal byte list
 * supplies the input, a ReadBuffer carries the position through it, and the result is a struct
 * pointer, or null on failure. The fixture owns the arena handed to the reads and clears the
 * captured log first, because the log checks would also see older lines. Input starts with a
 * one-byte field count, then a one-byte id precedes each field's value, and nested structs repeat
 * that form.
 */
#include "speech/data/struct_reader.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "speech/frontend/frontend_config.h"
#include "speech/hotword/speaker_verification.h"
#include "speech/testing/log_lines.h"
#include "tools/microdata/micro_data_writer.h"

namespace voxlet {
namespace {

using microdata::MicroDataWriter;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// googletest builds a new fixture object for each test, so no two tests share an arena. Cases
// looped inside one test do share it, along with the log, which is why those loops clear the log
// themselves.
class StructReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    // A fatal failure here makes googletest skip the test body, so no read runs with an arena that
    // failed to initialise.
    ASSERT_TRUE(ArenaInitHeap(&arena_));
  }
  void TearDown() override { ArenaRelease(&arena_); }

  // Expected strings are compared with whole lines, so they must include the trailing newline
  // where the logged message has one.
  std::vector<std::string> Lines() { return voxlet_testing::LogLines("voxlet"); }

  // Parses from position 0 and drops its ReadBuffer on return, so the end position is lost. Tests
  // that check how much was consumed build their own ReadBuffer.
  FrontendConfig* Read(const std::vector<uint8_t>& bytes, int* ok) {
    ReadBuffer input{bytes.data(), bytes.size(), 0};
    return ReadFrontendConfig(&input, nullptr, ok, &arena_);
  }

  Arena arena_;
};

TEST_F(StructReaderTest, FrontendConfigReadsEveryField) {
  microdata::FrontendSettings settings;
  settings.window_preemp = 0.97f;
  settings.pcan_mode = 2;
  settings.smoothing_bits = 12;
  settings.gain_control = true;
  const auto bytes = microdata::WriteFrontendConfig(settings);
  int ok = 0;
  ReadBuffer input{bytes.data(), bytes.size(), 0};
  const FrontendConfig* c = ReadFrontendConfig(&input, nullptr, &ok, &arena_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ok, 1);
  // Shows that the whole record was consumed, which the field checks alone would not.
  EXPECT_EQ(input.position, bytes.size());
  EXPECT_EQ(c->frame_step_ms, 10);
  EXPECT_EQ(c->frame_size_ms, 25);
  EXPECT_FLOAT_EQ(c->window_preemp, 0.97f);
  EXPECT_EQ(c->filterbank_config.channels, 40);
  EXPECT_EQ(c->filterbank_config.bits_NOT_USED, 12);
  EXPECT_FLOAT_EQ(c->filterbank_config.upper_band_limit, 7500.0f);
  EXPECT_EQ(c->spectral_subtraction_config.smoothing_bits, 12);
  EXPECT_EQ(c->auto_gain_control_config.enabled, 1);
  EXPECT_EQ(c->pcan_auto_gain_control_config.mode, 2);
  EXPECT_EQ(c->pcan_auto_gain_control_config.gain_bits, 21);
  EXPECT_EQ(c->apply_log_to_filterbank_output, 1);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(StructReaderTest, AbsentOptionalFieldsTakeTheirDefaults) {
  MicroDataWriter w;
  // The outer count of 6 covers ids 1 to 5 and 7. Id 7 is the nested filterbank, with its own
  // count of 4 for ids 2 to 5.
  w.Count(6).FieldI32(1, 10).FieldI32(2, 25).FieldF32(3, 0).FieldI32(4, 3).FieldI32(5, 4);
  w.Id(7).Count(4).FieldI32(2, 8).FieldF32(3, 4000).FieldF32(4, 100).FieldI32(5, 1);
  int ok = 0;
  const FrontendConfig* c = Read(w.bytes(), &ok);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->OBSOLETE_stacker_step, 3);
  EXPECT_EQ(c->apply_log_to_filterbank_output, 1);
  EXPECT_EQ(c->auto_scale_fft_input, 0);
  // The spectral subtraction and gain control structs are absent as a whole, yet their members
  // hold their own defaults and not zeros.
  EXPECT_FLOAT_EQ(c->spectral_subtraction_config.smoothing, 0.04f);
  EXPECT_FLOAT_EQ(c->spectral_subtraction_config.min_signal_remaining, 0.05f);
  EXPECT_FLOAT_EQ(c->auto_gain_control_config.max_signal_gain, 30.0f);
  EXPECT_EQ(c->auto_gain_control_config.max_snr, 10);
  EXPECT_EQ(c->auto_gain_control_config.ramp_step_ms, 10);
  EXPECT_FLOAT_EQ(c->pcan_auto_gain_control_config.strength, 0.95f);
  EXPECT_FLOAT_EQ(c->pcan_auto_gain_control_config.offset, 0.001f);
  EXPECT_EQ(c->filterbank_config.use_sqrt_correction_scale, 0);
}

TEST_F(StructReaderTest, EmptyInputGivesAllDefaultsWhenNothingIsRequired) {
  // There are no bytes here, not even a field count, and the reader takes that as zero fields. It
  // succeeds because this schema requires nothing; FrontendConfig with a count of 0 fails below on
  // its required frame_step_ms.
  ReadBuffer empty;
  int ok = 0;
  const auto* ss = ReadStructAs<SpectralSubtractionConfig>(kSpectralSubtractionConfigSchema, &empty,
                                                           nullptr, &ok, &arena_);
  ASSERT_NE(ss, nullptr);
  EXPECT_FLOAT_EQ(ss->smoothing, 0.04f);
  EXPECT_EQ(ss->smoothing_bits, 0);
}

// The bytes are owned, so a case does not depend on the writer it came from. The message must
// equal one whole log line, since Contains with a plain string tests for equality and not for a
// substring.
struct BadCase {
  const char* what;
  std::vector<uint8_t> bytes;
  const char* message;
};

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> list) { return list; }

TEST_F(StructReaderTest, MalformedConfigsFailWithTheirMessages) {
  MicroDataWriter missing_channels;
  missing_channels.Count(6).FieldI32(1, 10).FieldI32(2, 25).FieldF32(3, 0).FieldI32(4, 0).FieldI32(5, 0);
  missing_channels.Id(7).Count(1).FieldF32(3, 4000);
  MicroDataWriter missing_nested;
  // Ids 1 to 5 without id 7. filterbank_config is required, so its absence is an error in itself;
  // a nested struct that is not required is filled from its defaults instead, as Holder shows
  // further down.
  missing_nested.Count(5).FieldI32(1, 10).FieldI32(2, 25).FieldF32(3, 0).FieldI32(4, 0).FieldI32(5, 0);
  MicroDataWriter repeated;
  repeated.Count(2).FieldI32(1, 10).FieldI32(1, 11);
  MicroDataWriter truncated;
  // Four bytes: the count, the id and two of the value's four. The value starts at position 2 and
  // would end at 6, past the size of 4, which gives the numbers in the message.
  truncated.Count(1).Id(1).Byte(10).Byte(0);
  // In the "missing id" row the count promises 2 fields, but id 6 and its four value bytes use up
  // the input, so the second id is looked for at position 6, the 0x6 of the message.
  const BadCase cases[] = {
      {"unknown id", Bytes({1, 13, 0, 0, 0, 0}), "Unknown field id 13 in FrontendConfig\n"},
      {"id 0", Bytes({1, 0}), "Unknown field id 0 in FrontendConfig\n"},
      {"repeated id", repeated.bytes(), "Repeated field id 1 in FrontendConfig\n"},
      {"missing required nested field", missing_channels.bytes(),
       "channels has not been set in FilterbankConfig.\n"},
      {"missing nested struct", missing_nested.bytes(),
       "filterbank_config has not been set in FrontendConfig.\n"},
      {"missing id", Bytes({2, 6, 1, 0, 0, 0}), "Missing field id in a FrontendConfig 0x6\n"},
      {"truncated value", truncated.bytes(),
       "read failed obj->frame_step_ms buffer.size 4 length 4 pos 2\n"},
      {"required first field absent", Bytes({0}), "frame_step_ms has not been set in FrontendConfig.\n"},
  };
  for (const BadCase& c : cases) {
    platform_testing::ClearLogRecords();
    // Starts at 1 so that the check for 0 below proves the reader cleared it.
    int ok = 1;
    EXPECT_EQ(Read(c.bytes, &ok), nullptr) << c.what;
    EXPECT_EQ(ok, 0) << c.what;
    EXPECT_THAT(Lines(), Contains(c.message)) << c.what;
  }
}

TEST_F(StructReaderTest, NestedFailureNamesTheField) {
  MicroDataWriter w;
  // The inner id 9 is rejected first and the outer struct then adds its own line, so the log runs
  // from the cause outwards. ElementsAre also rules out extra lines, which Contains in the table
  // above lets pass.
  w.Count(1).Id(7).Count(1).Id(9);
  int ok = 0;
  EXPECT_EQ(Read(w.bytes(), &ok), nullptr);
  EXPECT_THAT(Lines(), ElementsAre("Unknown field id 9 in FilterbankConfig\n",
                                   "Failed to read FrontendConfig.filterbank_config\n"));
}

TEST_F(StructReaderTest, TruncatedScalarLogsBothLines) {
  MicroDataWriter w;
  // One of the value's four bytes is there. The second line reports 0x2, where the value starts,
  // and not the point where the bytes ran out.
  w.Count(1).Id(1).Byte(10);
  int ok = 0;
  EXPECT_EQ(Read(w.bytes(), &ok), nullptr);
  EXPECT_THAT(Lines(), ElementsAre("read failed obj->frame_step_ms buffer.size 3 length 4 pos 2\n",
                                   "Failed to read FrontendConfig.frame_step_ms at 0x2\n"));
}

// A schema with a 16-bit array and an array of structs, for the array rules.
struct Point {
  int16_t x;
  int16_t y;
};
struct Shape {
  int32_t count;
  // Points into the input bytes and is no copy, so the input must outlive the struct.
  const int16_t* values;
  int32_t point_count;
  Point* points;
};
// The defaults differ, -1 and -2, so a test can tell a defaulted x from a defaulted y, and both
// from zeroed memory.
constexpr StructField kPointFields[] = {
    ScalarField(1, "x", FieldType::kInt, 2, 2, offsetof(Point, x), false, -1),
    ScalarField(2, "y", FieldType::kInt, 2, 2, offsetof(Point, y), false, -2),
};
const StructSchema kPointSchema = {"Point", sizeof(Point), false, kPointFields, 2};
// count takes 1 byte in the input and 4 in memory. The array fields name their count by field id,
// 1 for values and 3 for points, and that count must come earlier in the input.
const StructField kShapeFields[] = {
    ScalarField(1, "count", FieldType::kInt, 1, 4, offsetof(Shape, count), false, 0),
    ArrayField(2, "values", 2, offsetof(Shape, values), false, 1, 2),
    ScalarField(3, "point_count", FieldType::kInt, 4, 4, offsetof(Shape, point_count), false, 0),
    StructArrayField(4, "points", offsetof(Shape, points), false, 3, &kPointSchema),
};
const StructSchema kShapeSchema = {"Shape", sizeof(Shape), false, kShapeFields, 4};

TEST_F(StructReaderTest, ArraysAlignFromTheBufferStartAndStayInPlace) {
  MicroDataWriter w;
  // Three filler bytes put the struct at offset 3: count at 3, id 1 at 4, its value at 5, id 2 at
  // 6. The array would start at 7, so one pad byte moves it to 8. Measured from the struct's own
  // start, 7 would be offset 4 and need no padding, so the 8 checked below proves that alignment
  // counts from the buffer start.
  w.Byte(0xEE).Byte(0xEE).Byte(0xEE).Count(4).Id(1).Byte(3).Id(2).Align(2).I16(7).I16(-8).I16(9);
  // Each element of a struct array has its own field count. The first sets x and takes y from its
  // default; the second has a count of 0 and takes both defaults.
  w.FieldI32(3, 2).Id(4).Count(1).FieldI16(1, 5).Count(0);
  ReadBuffer input{w.bytes().data(), w.size(), 3};
  int ok = 0;
  const Shape* shape = ReadStructAs<Shape>(kShapeSchema, &input, nullptr, &ok, &arena_);
  ASSERT_NE(shape, nullptr) << ::testing::PrintToString(Lines());
  EXPECT_EQ(shape->count, 3);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(shape->values) - w.bytes().data(), 8);
  EXPECT_EQ(shape->values[1], -8);
  ASSERT_EQ(shape->point_count, 2);
  EXPECT_EQ(shape->points[0].x, 5);
  EXPECT_EQ(shape->points[0].y, -2);
  EXPECT_EQ(shape->points[1].x, -1);
  EXPECT_EQ(input.position, w.size());
}

TEST_F(StructReaderTest, ArrayChecks) {
  MicroDataWriter before_count;
  before_count.Count(2).Id(2).FieldI32(1, 1);
  MicroDataWriter past_end;
  // 100 elements of 2 bytes need 200 bytes, and 2 are left after the id.
  past_end.Count(2).Id(1).Byte(100).Id(2).I16(1);
  MicroDataWriter absent_array;
  // Accepting this would leave a null pointer beside a count of 2. Leaving an array out is fine
  // while its count is 0, as points shows in the next test.
  absent_array.Count(1).Id(1).Byte(2);
  MicroDataWriter too_many_points;
  // Each point takes at least its one-byte field count, so a million cannot fit in an input of 7
  // bytes that ends at the id.
  too_many_points.Count(2).FieldI32(3, 1000000).Id(4);
  const BadCase cases[] = {
      {"array before its count", before_count.bytes(),
       "count has not been set yet, and it is a dependency for values.\n"},
      {"array past the end", past_end.bytes(), "Could not offset into loaded data for Shape.values\n"},
      {"absent array with a count", absent_array.bytes(),
       "values has not been set in Shape, but count is 2.\n"},
      {"struct array longer than the input", too_many_points.bytes(),
       "Could not offset into loaded data for Shape.points\n"},
  };
  for (const BadCase& c : cases) {
    platform_testing::ClearLogRecords();
    ReadBuffer input{c.bytes.data(), c.bytes.size(), 0};
    int ok = 1;
    EXPECT_EQ(ReadStruct(kShapeSchema, &input, nullptr, &ok, &arena_), nullptr) << c.what;
    EXPECT_THAT(Lines(), Contains(c.message)) << c.what;
  }
}

TEST_F(StructReaderTest, ArrayOfCountZeroTakesNoBytes) {
  MicroDataWriter w;
  // The byte after id 2 is already id 3: with a count of 0 no elements follow, and the pointer
  // stays null.
  w.Count(3).Id(1).Byte(0).Id(2).FieldI32(3, 0);
  ReadBuffer input{w.bytes().data(), w.size(), 0};
  int ok = 0;
  const Shape* shape = ReadStructAs<Shape>(kShapeSchema, &input, nullptr, &ok, &arena_);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->values, nullptr);
  EXPECT_EQ(input.position, w.size());
}

TEST_F(StructReaderTest, SpeakerModelRoundTrips) {
  int8_t activations[13] = {1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12, 13};
  DeepVerifierSpeakerModel model{0x0102030405060708, 77, 3, 13, activations, 2};
  uint8_t storage[128];
  WriteBuffer buffer{storage, sizeof(storage), 0};
  ASSERT_EQ(WriteSpeakerModel(&model, &buffer), 1);
  EXPECT_EQ(buffer.size, SerializedSpeakerModelSize(13, 0));
  // The version counts as a field, so 7 is the version plus six fields with ids.
  EXPECT_EQ(storage[0], 7);
  ReadBuffer input{storage, buffer.size, 0};
  int ok = 0;
  const auto* read = ReadStructAs<DeepVerifierSpeakerModel>(kDeepVerifierSpeakerModelSchema, &input,
                                                            nullptr, &ok, &arena_);
  ASSERT_NE(read, nullptr) << ::testing::PrintToString(Lines());
  EXPECT_EQ(read->verifier_id, model.verifier_id);
  EXPECT_EQ(read->magnitude, 77);
  EXPECT_EQ(read->train_count, 3);
  EXPECT_EQ(read->dvector_type, 2);
  // Measured from the start of storage and not as an address, because a local byte array has no
  // promised 8-byte alignment of its own.
  EXPECT_EQ((reinterpret_cast<const uint8_t*>(read->activations) - storage) % 8, 0);
  EXPECT_EQ(std::vector<int8_t>(read->activations, read->activations + 13),
            std::vector<int8_t>(activations, activations + 13));
  EXPECT_EQ(input.position, buffer.size);
}

TEST_F(StructReaderTest, SpeakerModelSizesAndVersion) {
  // Before the array come the count (1), version (2), verifier id (9 with its field id), magnitude
  // (3), two 32-bit fields (5 each) and the array's id (1), which makes 26. 64 activations are
  // padded to start at 32 and end at 96, and dvector_type adds 2, giving 98. Without activations
  // there is no padding: 26 + 2 = 28.
  EXPECT_EQ(SerializedSpeakerModelSize(64, 0), 98u);
  EXPECT_EQ(SerializedSpeakerModelSize(0, 0), 28u);
  MicroDataWriter version_one;
  version_one.Count(7).I16(1);
  ReadBuffer input{version_one.bytes().data(), version_one.size(), 0};
  int ok = 0;
  EXPECT_EQ(ReadStruct(kDeepVerifierSpeakerModelSchema, &input, nullptr, &ok, &arena_), nullptr);
  EXPECT_THAT(Lines(), ElementsAre("Invalid version number for DeepVerifierSpeakerModel.\n"));
  // Six fields without dvector_type parse, with type 0.
  MicroDataWriter six;
  // The count of 6 is the version and ids 1 to 5. Field 4 gives 0 activations, so the input can
  // end right after the array's id.
  six.Count(6).I16(0).Id(1).I64(9).Id(2).U16(1).FieldI32(3, 0).FieldI32(4, 0).Id(5);
  ReadBuffer six_input{six.bytes().data(), six.size(), 0};
  const auto* model = ReadStructAs<DeepVerifierSpeakerModel>(kDeepVerifierSpeakerModelSchema,
                                                             &six_input, nullptr, &ok, &arena_);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->dvector_type, 0);
  EXPECT_EQ(model->activations, nullptr);
}

TEST_F(StructReaderTest, WriterRefusesValuesWiderThanTheirWire) {
  // dvector_type is stored in one byte, so 300 must be refused; cut to its low byte it would read
  // back as 44.
  DeepVerifierSpeakerModel model{1, 1, 0, 0, nullptr, 300};
  uint8_t storage[64];
  WriteBuffer buffer{storage, sizeof(storage), 0};
  EXPECT_EQ(WriteSpeakerModel(&model, &buffer), 0);
  EXPECT_THAT(Lines(), Contains("Storage type for DeepVerifierSpeakerModel.dvector_type is not large enough."));
  // Ten bytes of room against the 28 this model needs. dvector_type goes back to 0 so that the
  // lack of room is what fails.
  WriteBuffer small{storage, 10, 0};
  model.dvector_type = 0;
  EXPECT_EQ(WriteSpeakerModel(&model, &small), 0);
  // A null speaker model fails and writes nothing (the generic writer's lone field count is
  // no model a reader takes back).
  WriteBuffer null_model{storage, sizeof(storage), 0};
  EXPECT_EQ(WriteSpeakerModel(nullptr, &null_model), 0);
  EXPECT_EQ(null_model.size, 0u);
  EXPECT_EQ(WriteStruct(kDeepVerifierSpeakerModelSchema, nullptr, &null_model), 1);
  EXPECT_EQ(null_model.size, 1u);
}

}  // namespace
}  // namespace voxlet

namespace voxlet {
namespace {

// A root with header values, an optional nested struct and a union.
struct Pair16 {
  int16_t a;
  int16_t b;
};
struct Root {
  Point* optional_point;
  int32_t kind;
  union {
    Point point;
    Pair16 pair;
  } value;
};
// a has a default and b is required, so a Pair16 without b cannot be filled from defaults. The
// failure cases below rest on this.
constexpr StructField kPairFields[] = {
    ScalarField(1, "a", FieldType::kInt, 2, 2, offsetof(Pair16, a), false, 10),
    ScalarField(2, "b", FieldType::kInt, 2, 2, offsetof(Pair16, b), true),
};
const StructSchema kPairSchema = {"Pair16", sizeof(Pair16), false, kPairFields, 2};
const UnionMember kRootMembers[] = {{0, &kPointSchema}, {3, &kPairSchema}};
// Header values are 16 bits wide, follow the field count directly, carry no ids and are included
// in that count.
const uint16_t kRootHeader[] = {29555, 6};
const StructField kRootFields[] = {
    OptionalStructField(1, "optional_point", offsetof(Root, optional_point), &kPointSchema),
    ScalarField(2, "kind", FieldType::kInt, 1, 4, offsetof(Root, kind), false, 0),
    UnionField(3, "value", offsetof(Root, value), false, 2, kRootMembers, 2),
};
const StructSchema kRootSchema = {"Root", sizeof(Root), false, kRootFields, 3, kRootHeader, 2};

TEST_F(StructReaderTest, HeadersOptionalStructsAndUnions) {
  MicroDataWriter w;
  // The count of 5 is 2 header values and 3 fields. kind 3 selects Pair16, so id 2 inside the
  // union means b, and a is left to its default of 10.
  w.Count(5).U16(29555).U16(6).Id(1).Count(1).FieldI16(2, 4).Id(2).Byte(3).Id(3).Count(1).FieldI16(2, -9);
  ReadBuffer input{w.bytes().data(), w.size(), 0};
  int ok = 0;
  const Root* root = ReadStructAs<Root>(kRootSchema, &input, nullptr, &ok, &arena_);
  ASSERT_NE(root, nullptr) << ::testing::PrintToString(Lines());
  ASSERT_NE(root->optional_point, nullptr);
  EXPECT_EQ(root->optional_point->y, 4);
  EXPECT_EQ(root->kind, 3);
  EXPECT_EQ(root->value.pair.b, -9);
  EXPECT_EQ(root->value.pair.a, 10);

  // Written back with every field and read again, the values are the same.
  uint8_t storage[64];
  WriteBuffer buffer{storage, sizeof(storage), 0};
  ASSERT_EQ(WriteStruct(kRootSchema, root, &buffer), 1);
  ReadBuffer again{storage, buffer.size, 0};
  const Root* copy = ReadStructAs<Root>(kRootSchema, &again, nullptr, &ok, &arena_);
  ASSERT_NE(copy, nullptr) << ::testing::PrintToString(Lines());
  EXPECT_EQ(copy->optional_point->x, -1);
  EXPECT_EQ(copy->optional_point->y, 4);
  EXPECT_EQ(copy->kind, 3);
  EXPECT_EQ(copy->value.pair.a, 10);
  EXPECT_EQ(copy->value.pair.b, -9);
  EXPECT_EQ(again.position, buffer.size);

  // 255 marks an absent optional struct; a union value without its discriminant fails.
  MicroDataWriter absent;
  absent.Count(3).U16(29555).U16(6).Id(1).Byte(255);
  ReadBuffer absent_input{absent.bytes().data(), absent.size(), 0};
  root = ReadStructAs<Root>(kRootSchema, &absent_input, nullptr, &ok, &arena_);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->optional_point, nullptr);
  EXPECT_EQ(root->value.point.x, -1);  // kind 0 by default selects Point, with its defaults
  EXPECT_EQ(absent_input.position, absent.size());
}

// A nested struct that is absent is read from an empty input; when that fails (its own
// required field is missing) the message names the parent struct and the nested field.
struct Holder {
  Pair16 pair;
};
constexpr StructField kHolderFields[] = {
    NestedField(1, "pair", offsetof(Holder, pair), false, &kPairSchema),
};
const StructSchema kHolderSchema = {"Holder", sizeof(Holder), false, kHolderFields, 1};

TEST_F(StructReaderTest, AbsentNestedStructWhoseDefaultsFailNamesTheField) {
  const std::vector<uint8_t> empty;
  ReadBuffer input{empty.data(), empty.size(), 0};
  int ok = 1;
  EXPECT_EQ(ReadStruct(kHolderSchema, &input, nullptr, &ok, &arena_), nullptr);
  EXPECT_EQ(ok, 0);
  EXPECT_THAT(Lines(), ElementsAre("b has not been set in Pair16.\n",
                                   "Failed setting Holder.pair default\n"));
}

TEST_F(StructReaderTest, BadHeadersAndUnions) {
  MicroDataWriter header;
  header.Count(2).U16(29555).U16(7);
  MicroDataWriter no_tag;
  // kind has a default of 0, which would select Point, yet a union that is present needs kind
  // given earlier in the input.
  no_tag.Count(3).U16(29555).U16(6).Id(3).Count(0);
  MicroDataWriter bad_tag;
  bad_tag.Count(4).U16(29555).U16(6).Id(2).Byte(9).Id(3).Count(0);
  MicroDataWriter missing_member_field;
  // The union is absent, so kind 3 has it filled from the defaults of Pair16, which fail on b. An
  // absent union with kind 0 succeeds, as the test of headers and unions shows.
  missing_member_field.Count(3).U16(29555).U16(6).Id(2).Byte(3);
  const BadCase cases[] = {
      {"wrong header", header.bytes(), "Invalid header value 7 in Root.\n"},
      {"union before its discriminant", no_tag.bytes(),
       "kind has not been set yet, and it is a dependency for value.\n"},
      {"discriminant selecting nothing", bad_tag.bytes(), "Root.kind is not a valid type for Root.value"},
      {"absent union whose defaults fail", missing_member_field.bytes(), "b has not been set in Pair16.\n"},
  };
  for (const BadCase& c : cases) {
    platform_testing::ClearLogRecords();
    ReadBuffer input{c.bytes.data(), c.bytes.size(), 0};
    int ok = 1;
    EXPECT_EQ(ReadStruct(kRootSchema, &input, nullptr, &ok, &arena_), nullptr) << c.what;
    EXPECT_THAT(Lines(), Contains(c.message)) << c.what;
  }
}

}  // namespace
}  // namespace voxlet
