/*
 * Builds serialized records by hand and checks what the layer, descriptor and stacking readers
 * make of them. WriteLayer and Descriptor lay out the fields, the first also nested inside the
 * second, and the fixture's Read runs a reader over the bytes and keeps its end position for the
 * test. The weights and model pointers of a record lead into the writer's buffer, so the writer
 * must outlive the record. Field order matters: an array's count and element size have to come
 * before the array.
 */
#include "speech/network/network_records.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "speech/testing/log_lines.h"
#include "tools/microdata/micro_data_writer.h"

namespace voxlet {
namespace {

using ::microdata::MicroDataWriter;
using ::testing::IsEmpty;

// A layer with `weights` int8 weights (size 1) and two int32 biases, then `extra_fields`
// more fields the caller appends.
void WriteLayer(MicroDataWriter* w, uint32_t weights, int extra_fields = 0) {
  // The count must equal the number of ids that follow: ten written here plus those the caller
  // promises in extra_fields. Nothing checks that the caller then appends that many.
  w->Count(static_cast<uint8_t>(10 + extra_fields));
  w->Id(254).U32(weights).Id(7).Byte(1).Id(1).Align(16);
  // Weight i holds i + 1, so a test can tell by value that it reads the right element: weights[5]
  // is 6.
  for (uint32_t i = 0; i < weights; ++i) w->Byte(static_cast<uint8_t>(i + 1));
  w->Align(8);  // the typed array takes a multiple of 8 elements
  w->Id(253).U32(2).Id(8).Byte(4).Id(2).Align(16).I32(-7).I32(9);
  // Six zeros fill the two biases up to eight elements, the same rounding as for the weights, but
  // bias_count stays 2.
  for (int i = 0; i < 6; ++i) w->I32(0);
  w->Id(3).U32(16).Id(4).U32(3).Id(5).U32(2).Id(6).U32(3);
}

class NetworkRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the arena is set up, so that the check in TearDown sees only lines logged
    // from here on.
    platform_testing::ClearLogRecords();
    ASSERT_TRUE(ArenaInitHeap(&arena_));
  }
  void TearDown() override {
    // Released before the log check, so a line logged by the release counts as well. Records
    // placed in the arena end here.
    ArenaRelease(&arena_);
    // These readers never log.
    EXPECT_THAT(voxlet_testing::LogLines("voxlet"), IsEmpty());
  }
  template <typename T, typename Reader>
  T* Read(Reader reader, const std::vector<uint8_t>& bytes, T* destination = nullptr) {
    ReadBuffer input{bytes.data(), bytes.size(), 0};
    // Starts at a value that is neither success nor failure, so a reader that returns without
    // setting ok fails the check below.
    int ok = -1;
    T* result = reader(&input, destination, &ok, &arena_);
    EXPECT_EQ(ok, result != nullptr ? 1 : 0);
    position_ = input.position;
    return result;
  }
  Arena arena_;
  // Where the last Read stopped in its input; equal to the blob's size when the reader consumed
  // everything.
  size_t position_ = 0;
};

TEST_F(NetworkRecordsTest, LayerPointsIntoTheBlob) {
  MicroDataWriter w;
  // Six weights take 8 bytes in the blob, two of them padding. The three extra fields are ids 9,
  // 14 and 17 on the next line.
  WriteLayer(&w, 6, 3);
  w.Id(9).Byte(1).Id(14).Byte(5).Id(17).U32(77);
  const NetworkLayerConfig* layer = Read<NetworkLayerConfig>(ReadNetworkLayerConfig, w.bytes());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(position_, w.size());
  EXPECT_EQ(layer->weights_count, 6u);
  EXPECT_EQ(layer->weight_size, 1);
  const auto* weights = static_cast<const uint8_t*>(layer->weights);
  EXPECT_GE(weights, w.bytes().data());
  // The alignment is that of the offset from the blob's start, not of the address in memory.
  EXPECT_EQ((weights - w.bytes().data()) % 16, 0);
  EXPECT_EQ(weights[5], 6);
  int32_t bias[2];
  // Copied out rather than read through an int32 pointer, so the check does not depend on how the
  // address is aligned.
  std::memcpy(bias, layer->bias, sizeof(bias));
  EXPECT_EQ(bias[0], -7);
  EXPECT_EQ(bias[1], 9);
  EXPECT_EQ(layer->output_divisor, 16u);
  EXPECT_EQ(layer->row_stride, 3u);
  EXPECT_EQ(layer->linear, 1);
  EXPECT_EQ(layer->layer_type, 5);
  EXPECT_EQ(layer->extra, 77u);
  // Without id 15 the geometry is all zero.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(layer->geometry.geometry[i], 0);
  EXPECT_EQ(layer->geometry.group_outputs, 0);
  EXPECT_EQ(layer->frame_step, 0);
}

TEST_F(NetworkRecordsTest, GeometryAndItsReplacement) {
  MicroDataWriter w;
  WriteLayer(&w, 8, 1);
  // A nested record with its own field count. Its id n fills geometry[n - 1], so 2 and 4 set bytes
  // 1 and 3, and id 5 sets group_outputs, where 300 needs more than a byte.
  w.Id(15).Count(3).Id(2).Byte(4).Id(4).Byte(9).Id(5).U16(300);
  const NetworkLayerConfig* layer = Read<NetworkLayerConfig>(ReadNetworkLayerConfig, w.bytes());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->geometry.geometry[0], 0);
  EXPECT_EQ(layer->geometry.geometry[1], 4);
  EXPECT_EQ(layer->geometry.geometry[3], 9);
  EXPECT_EQ(layer->geometry.group_outputs, 300);
  EXPECT_EQ(LayerGeometryByte(*layer, 1), 4);
  NetworkLayerConfig all = *layer;
  // A nonzero geometry_all stands in for the four separate bytes: byte 1 now reads 2 instead of 4.
  all.geometry_all = 2;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LayerGeometryByte(all, i), 2);
}

TEST_F(NetworkRecordsTest, LayerFailures) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    // Padding of 3 int8 weights runs to 8 elements; the blob ends after the third weight.
    MicroDataWriter w;
    w.Count(3).Id(254).U32(3).Id(7).Byte(1).Id(1).Align(16).Byte(1).Byte(2).Byte(3);
    cases.push_back({"padding past the blob", w.bytes()});
  }
  {
    MicroDataWriter w;
    // Three weights of unknown size give no array length, so the reader has to stop at id 1.
    w.Count(2).Id(254).U32(3).Id(1);
    cases.push_back({"weights before weight_size", w.bytes()});
  }
  {
    MicroDataWriter w;
    w.Count(2).Id(7).Byte(1).Id(1);
    cases.push_back({"weights before weights_count", w.bytes()});
  }
  {
    MicroDataWriter w;
    WriteLayer(&w, 8);
    std::vector<uint8_t> bytes = w.bytes();
    bytes.resize(bytes.size() - 5);  // row_stride cut
    cases.push_back({"truncated", bytes});
  }
  {
    MicroDataWriter w;
    WriteLayer(&w, 8, 1);
    // The extra field is included in the layer's count, so the reader does reach id 99 after ten
    // good fields.
    w.Id(99).Byte(0);
    cases.push_back({"unknown id", w.bytes()});
  }
  {
    MicroDataWriter w;
    w.Count(1).Id(254).U32(0);
    cases.push_back({"required fields missing", w.bytes()});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(Read<NetworkLayerConfig>(ReadNetworkLayerConfig, c.bytes), nullptr) << c.name;
  }
}

TEST_F(NetworkRecordsTest, EmptyWeightsNeedNoArray) {
  MicroDataWriter w;
  w.Count(10).Id(254).U32(5).Id(7).Byte(0).Id(1);  // 5 weights of 0 bytes: no array
  // The opposite way to have no array: a real element size of 4 with a count of 0. Neither array
  // is followed by alignment bytes.
  w.Id(253).U32(0).Id(8).Byte(4).Id(2);
  w.Id(3).U32(1).Id(4).U32(0).Id(5).U32(0).Id(6).U32(0);
  const NetworkLayerConfig* layer = Read<NetworkLayerConfig>(ReadNetworkLayerConfig, w.bytes());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->weights, nullptr);
  EXPECT_EQ(layer->bias, nullptr);
}

// A descriptor of `layers` layers (each with 8 weights) and every required field.
MicroDataWriter Descriptor(uint16_t hash, uint32_t layers, int extra_fields = 0) {
  MicroDataWriter w;
  // The hash comes before the first id and is itself counted: hash plus ids 1 to 5 make 6. Layer
  // and stacking records have no hash.
  w.Count(static_cast<uint8_t>(6 + extra_fields)).U16(hash).Id(1).U32(layers).Id(2);
  // Layers follow one another directly, with only num_layers to say how many. With 0 layers, id 3
  // comes straight after id 2.
  for (uint32_t i = 0; i < layers; ++i) WriteLayer(&w, 8);
  w.Id(3).Byte(11).Id(4).Byte(12).Id(5).U32(0xabcdef);
  return w;
}

TEST_F(NetworkRecordsTest, DescriptorWithLayersAndDefaults) {
  NetworkDescriptorConfig destination;
  // Filled with a nonzero pattern so that the defaults checked below must have been written by the
  // reader, not left over from zeroed memory.
  std::memset(&destination, 0x5a, sizeof(destination));
  MicroDataWriter w = Descriptor(128, 2);
  const NetworkDescriptorConfig* d =
      Read<NetworkDescriptorConfig>(ReadNetworkDescriptorConfig, w.bytes(), &destination);
  ASSERT_EQ(d, &destination);
  EXPECT_EQ(d->num_layers, 2u);
  ASSERT_NE(d->layers, nullptr);
  // Correct only if the second layer is read from exactly where the first one ends.
  EXPECT_EQ(d->layers[1].output_size, 2u);
  EXPECT_EQ(d->descriptor_byte_0, 11);
  EXPECT_EQ(d->descriptor_byte_1, 12);
  EXPECT_EQ(d->descriptor_word, 0xabcdefu);
  EXPECT_EQ(d->kind, kQuantizedLayerNetwork);
  EXPECT_EQ(d->model_size, 0u);
  EXPECT_EQ(d->model, nullptr);
  EXPECT_EQ(d->output_scale, 1.0f);
  EXPECT_EQ(d->output_mode, 0u);
}

TEST_F(NetworkRecordsTest, DescriptorWithModelBytes) {
  MicroDataWriter w = Descriptor(128, 0, 5);
  w.Id(6).Byte(1).Id(248).U32(5).Id(7).Align(16).Byte(1).Byte(2).Byte(3).Byte(4).Byte(5);
  // Id 8 comes right after the fifth model byte. A reader that rounded 5 up to 8, as it does for
  // weights, would lose its place here.
  w.Id(8).F32(0.5f).Id(9).U32(3);
  const NetworkDescriptorConfig* d =
      Read<NetworkDescriptorConfig>(ReadNetworkDescriptorConfig, w.bytes());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->layers, nullptr);  // num_layers 0: no layer read
  EXPECT_EQ(d->kind, kEngineModelNetwork);
  ASSERT_NE(d->model, nullptr);
  EXPECT_EQ((d->model - w.bytes().data()) % 16, 0);
  EXPECT_EQ(d->model[4], 5);
  EXPECT_EQ(d->output_scale, 0.5f);
  EXPECT_EQ(d->output_mode, 3u);
  EXPECT_EQ(position_, w.size());  // no trailing padding after the model bytes
}

TEST_F(NetworkRecordsTest, DescriptorFailures) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Each vector copies the bytes out of its temporary writer. Descriptor(129, 0) is complete apart
  // from the hash, so nothing else can make it fail.
  std::vector<Case> cases = {
      {"hash not 128", Descriptor(129, 0).bytes()},
      {"layers before num_layers", MicroDataWriter().Count(3).U16(128).Id(2).Id(1).U32(0).bytes()},
      {"missing descriptor word", MicroDataWriter().Count(5).U16(128).Id(1).U32(0).Id(2).Id(3)
                                      .Byte(0).Id(4).Byte(0).bytes()},
      {"model before model_size", Descriptor(128, 0, 1).Id(7).bytes()},
      {"empty input", {}},
  };
  {
    // A layer inside the descriptor that cannot be read.
    MicroDataWriter w;
    // The nested layer announces one field and has just weights_count, so it lacks its other
    // required fields.
    w.Count(6).U16(128).Id(1).U32(1).Id(2).Count(1).Id(254).U32(1);
    cases.push_back({"bad layer", w.bytes()});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(Read<NetworkDescriptorConfig>(ReadNetworkDescriptorConfig, c.bytes), nullptr)
        << c.name;
  }
}

TEST_F(NetworkRecordsTest, StackingAndItsUnion) {
  MicroDataWriter s;
  s.Count(3).Id(1).U16(4).Id(2).U16(1).Id(4).I32(-2);
  const StackingConfig* stacking = Read<StackingConfig>(ReadStackingConfig, s.bytes());
  ASSERT_NE(stacking, nullptr);
  EXPECT_EQ(stacking->left_context, 4);
  EXPECT_EQ(stacking->right_context, 1);
  EXPECT_EQ(stacking->stride, 0);
  EXPECT_EQ(stacking->rewind, -2);
  // An absent count reads as 1, while an absent stride reads as 0.
  EXPECT_EQ(stacking->count, 1);

  MicroDataWriter u;
  u.Count(2).Id(1).Count(2).Id(1).U16(3).Id(2).U16(3);
  // The same id a second time: the later record replaces the earlier one whole, so 7, 0 and 4 are
  // expected and nothing of 3 and 3 remains. The right_context of 0 is written out because the
  // field is required.
  u.Id(1).Count(3).Id(1).U16(7).Id(2).U16(0).Id(5).I32(4);
  const StackingConfig* last = Read<StackingConfig>(ReadStackingUnion, u.bytes());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->left_context, 7);
  EXPECT_EQ(last->right_context, 0);
  EXPECT_EQ(last->count, 4);

  // The first entry is one byte, a field count of zero, and not an empty buffer.
  const std::vector<uint8_t> failures[] = {
      {0},                                           // a union without a field
      MicroDataWriter().Count(1).Id(2).bytes(),      // another id
      MicroDataWriter().Count(1).Id(1).Count(1).Id(1).U16(1).bytes(),  // no right_context
  };
  for (const auto& bytes : failures) {
    EXPECT_EQ(Read<StackingConfig>(ReadStackingUnion, bytes), nullptr);
  }
}

}  // namespace
}  // namespace voxlet
