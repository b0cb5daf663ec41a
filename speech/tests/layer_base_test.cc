// The layer base (buffers, bindings, frame counts) and the network walk of the builder's
// base, through a recording stand-in of the inference object.
#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "speech/engines/net/layer.h"
#include "speech/engines/net/neural_network_data.h"
#include "speech/testing/log_lines.h"
#include "speech/testing/memory_input_stream.h"
#include "tools/microdata/network_model_writer.h"

namespace qel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The least layer class: counts resets, owns its connection records.
class CountingLayer : public Layer {
 public:
  // The base takes the plain sizes, and the input ids and connections are put into its members
  // here. Null connections leave the list empty, so the destructor then has nothing to delete.
  CountingLayer(int32_t inputs, int32_t outputs, int32_t frames, int32_t mode, int32_t batches,
                int32_t id, std::vector<int32_t> input_ids,
                std::vector<Connection*>* connections = nullptr)
      : Layer(inputs, outputs, frames, mode, batches, id) {
    input_ids_ = std::move(input_ids);
    // This copies the vector but not the records it points to. The layer deletes them in its
    // destructor, so the caller must not delete them or hand the same list to a second layer.
    if (connections != nullptr) connections_ = *connections;
  }
  ~CountingLayer() override {
    for (Connection* c : connections_) delete c;
  }
  bool HasState() const override { return false; }
  size_t StateSize() const override { return 0; }
  void SetState(void*) override {}
  void ResetState() override { ++resets; }
  void ResetBatchState(int32_t) override {}
  void ComputeStage(int32_t, int32_t, const int32_t*, int32_t, int32_t, int32_t,
                    ProfilingEvent*) override {}
  void ClearInputs() override { inputs_.clear(); }
  int32_t StageCount() const override { return 1; }

  int resets = 0;
};

// Writes every value of the output buffer, so a buffer smaller than its frames shows up under
// the address sanitizer.
void FillOutput(Layer* layer, int32_t frames, int32_t outputs, int32_t batches) {
  float* out = layer->OutputBuffer();
  for (int32_t i = 0; i < frames * outputs * batches; ++i) out[i] = static_cast<float>(i);
}

TEST(LayerBaseTest, FrameCountRuleGrowsAndShrinksBack) {
  // Two inputs, three outputs, a capacity of one frame, mode 0, two batch entries and id 7. One
  // frame of output is therefore 3 * 2 = 6 floats.
  CountingLayer layer(2, 3, 1, 0, 2, 7, {});
  EXPECT_EQ(layer.buffer_frames(), 1);
  FillOutput(&layer, 1, 3, 2);
  struct Step {
    int32_t frames;
    int32_t buffer_frames;
  };
  // Capacity 1: 4 grows, 2 reallocates to max(1, 2), 1 reallocates back to the capacity.
  for (const Step& s : {Step{4, 4}, Step{2, 2}, Step{1, 1}, Step{1, 1}}) {
    SCOPED_TRACE(s.frames);
    // The second argument is the reset flag. It stays 0 through this loop, so the check after the
    // loop can show that changing the count or the buffer does not reset state by itself.
    EXPECT_TRUE(layer.SetFrameCount(s.frames, 0));
    EXPECT_EQ(layer.frame_count(), s.frames);
    EXPECT_EQ(layer.frame_capacity(), 1);
    EXPECT_EQ(layer.buffer_frames(), s.buffer_frames);
    // The fill follows the reported buffer size: after the step to 4 frames it writes 4 * 3 * 2 =
    // 24 floats, after the step to 2 it writes 12. A buffer_frames() larger than the real
    // allocation would be caught here.
    FillOutput(&layer, s.buffer_frames, 3, 2);
  }
  EXPECT_EQ(layer.resets, 0);
}

// The capacity is 4 from the start, so counts of 2 and 3 need no new buffer. Comparing the pointer
// shows that nothing was reallocated, which matters to code that holds on to the output address.
TEST(LayerBaseTest, ChangesWithinTheCapacityKeepTheBuffer) {
  CountingLayer layer(2, 3, 4, 0, 1, 7, {});
  float* buffer = layer.OutputBuffer();
  EXPECT_TRUE(layer.SetFrameCount(2, 0));
  EXPECT_TRUE(layer.SetFrameCount(3, 0));
  EXPECT_EQ(layer.OutputBuffer(), buffer);
  EXPECT_EQ(layer.buffer_frames(), 4);
  EXPECT_TRUE(layer.SetFrameCount(3, 1));  // same count, reset flag 1
  // Asking for the count the layer already has still resets when the flag is 1, so an unchanged
  // count must not return before the flag is looked at.
  EXPECT_EQ(layer.resets, 1);
  EXPECT_TRUE(layer.SetFrameCount(3, 2));  // only 1 resets
  EXPECT_EQ(layer.resets, 1);
}

// Growth has to allocate first and change the pointer and the counts afterwards. If the old buffer
// were released before the allocation throws, the layer would be left with a dead pointer or a
// count its buffer cannot hold.
TEST(LayerBaseTest, FailedGrowthLeavesBufferAndCount) {
  CountingLayer layer(2, 1 << 20, 1, 0, 1, 7, {});
  float* buffer = layer.OutputBuffer();
  // 2^20 outputs times 2^12 frames times 4 bytes is 2^34 bytes.
  EXPECT_THROW(layer.SetFrameCount(1 << 12, 0), std::bad_alloc);  // 16 GiB
  EXPECT_EQ(layer.OutputBuffer(), buffer);
  EXPECT_EQ(layer.frame_count(), 1);
  EXPECT_EQ(layer.buffer_frames(), 1);
  // The element count is 2^16 * 2^16 = 2^32, which wraps to 0 in 32 bits. The size must be
  // computed in a wider type, or the constructor would get a tiny buffer instead of throwing.
  EXPECT_THROW(CountingLayer(1, 1 << 16, 1 << 16, 0, 1, 1, {}), std::bad_alloc);
}

TEST(LayerBaseTest, BindingsCountOnly) {
  CountingLayer none(2, 2, 1, 0, 1, 1, {});
  EXPECT_TRUE(none.AllInputsSet());
  CountingLayer layer(2, 2, 1, 0, 1, 1, {4, 9});
  // The arrays serve as addresses to bind. Their values do not matter, as nothing is computed in
  // this test.
  const float a[2] = {}, b[2] = {};
  EXPECT_FALSE(layer.AllInputsSet());
  layer.SetInput(a, 4);
  layer.SetInput(b, 4);  // rebinding keeps one entry
  EXPECT_FALSE(layer.AllInputsSet());
  layer.SetInput(a, 100);  // any key counts
  // Keys 4 and 100 make two bindings for the two input ids 4 and 9. The answer compares the
  // numbers of entries, so it does not prove that input 9 itself was bound.
  EXPECT_TRUE(layer.AllInputsSet());
  layer.ClearInputs();
  EXPECT_FALSE(layer.AllInputsSet());
}

TEST(LayerBaseTest, RowsAndAccessors) {
  // The record passes to the layer below, which deletes it; the vector here keeps a pointer it
  // must not free.
  std::vector<Connection*> connections = {new Connection(0, 3)};
  CountingLayer layer(5, 3, 4, 9, 2, 12, {1}, &connections);
  EXPECT_EQ(layer.OutputRow(0), layer.OutputBuffer());
  // Rows of the output are outputs * batches floats apart, so frame 3 starts 3 * 3 * 2 = 18 floats
  // into the buffer.
  EXPECT_EQ(layer.OutputRow(3), layer.OutputBuffer() + 3 * 3 * 2);
  const float input[80] = {};
  // Input rows use the input size in place of the output size: frame 2 starts at 2 * 5 * 2 = 20.
  // This is address arithmetic on the caller's pointer, with no binding needed.
  EXPECT_EQ(layer.InputRow(input, 2), input + 2 * 5 * 2);
  EXPECT_EQ(layer.LayerMode(), 9);
  EXPECT_EQ(layer.Id(), 12);
  EXPECT_THAT(*layer.InputIds(), ElementsAre(1));
  ASSERT_EQ(layer.Connections()->size(), 1u);
  EXPECT_EQ((*layer.Connections())[0]->fields.to, 3);
  // The odd starting value shows that the call leaves the size alone when there is no auxiliary
  // output. Callers must test the returned pointer before they use the size.
  int32_t size = -5;
  EXPECT_EQ(static_cast<LayerData&>(layer).AuxiliaryOutput(&size), nullptr);
  EXPECT_EQ(size, -5);
}

// ---- the network walk ----

class RecordingNetwork : public NeuralNetworkData {
 public:
  LayerData* AddLstmLayer(const LstmLayerConfig&, int id, int mode,
                          std::vector<Connection*>* c) override {
    return Add("lstm", id, mode, c);
  }
  LayerData* AddConvolutionLayer(const ConvolutionLayerConfig&, int id, int mode,
                                 std::vector<Connection*>* c) override {
    return Add("convolution", id, mode, c);
  }
  LayerData* AddDnnLayer(const DnnLayerConfig& config, int id, int mode,
                         std::vector<Connection*>* c) override {
    // The dense handler also keeps the input count, which proves that the handler received the
    // record of its own layer and not just the right id.
    dnn_inputs.push_back(config.fields.n_inputs);
    return Add("dnn", id, mode, c);
  }
  LayerData* AddRecurrentLayer(const RecurrentLayerConfig&, int id, int mode,
                               std::vector<Connection*>* c) override {
    return Add("recurrent", id, mode, c);
  }
  LayerData* AddDnnWithAuxInputLayer(const DnnWithAuxInputLayerConfig&, int id, int mode,
                                     std::vector<Connection*>* c) override {
    return Add("dnn_with_aux_input", id, mode, c);
  }
  LayerData* AddEmbeddingLayer(const EmbeddingLayerConfig&, int id, int mode,
                               std::vector<Connection*>* c) override {
    return Add("embedding", id, mode, c);
  }
  LayerData* AddSparseOutputDnnLayer(const SparseOutputDnnLayerConfig&, int id, int mode,
                                     std::vector<Connection*>* c) override {
    return Add("sparse_output_dnn", id, mode, c);
  }
  LayerData* AddSvdfLayer(const SvdfLayerConfig&, int id, int mode,
                          std::vector<Connection*>* c) override {
    return Add("svdf", id, mode, c);
  }
  void Finish() override { ++finished; }

  int32_t inputs() const { return n_inputs; }
  int32_t outputs() const { return n_outputs; }

  std::vector<std::string> calls;
  std::vector<int32_t> dnn_inputs;
  // Owns the layers whose raw pointers go back to the base. Growing the vector moves the
  // unique_ptrs but not the layers, so those pointers stay valid while the network lives.
  std::vector<std::unique_ptr<CountingLayer>> layers;
  int finished = 0;
  // Counted from 0 over the handler calls of all kinds. The default -1 matches no call, so no
  // handler fails.
  int fail_at = -1;  // the handler call that returns null

 private:
  // Shared end of the handlers: it notes the call as "kind id mode connection-count", builds a
  // layer and returns it, or null for the call chosen by fail_at.
  LayerData* Add(const std::string& kind, int id, int mode, std::vector<Connection*>* c) {
    calls.push_back(kind + " " + std::to_string(id) + " " + std::to_string(mode) + " " +
                    std::to_string(c->size()));
    // The new layer takes over the records in *c. It is stored before the failure test, so the
    // records of a layer reported as null are still deleted with the network.
    layers.push_back(std::make_unique<CountingLayer>(1, 1, 1, mode, 1, id,
                                                     std::vector<int32_t>{}, c));
    if (static_cast<int>(calls.size()) - 1 == fail_at) return nullptr;
    return layers.back().get();
  }
};

class NetworkWalkTest : public ::testing::Test {
 protected:
  // Drops log lines left by earlier tests, so that a search of the log finds only what this test
  // caused.
  void SetUp() override { platform_testing::ClearLogRecords(); }
  // Layer i has kind kinds[i], id ids[i], name names[i] (empty: none).
  static std::unique_ptr<NeuralNetworkConfig> Read(const std::vector<int32_t>& kinds,
                                                   const std::vector<int16_t>& ids,
                                                   const std::vector<std::string>& names,
                                                   uint16_t version = 3) {
    const auto bytes = microdata::NetworkConfigRecord(
        version, 4, 2, static_cast<uint32_t>(kinds.size()), [&](uint32_t i, size_t offset) {
          microdata::LayerEntry e;
          e.config_type = kinds[i];
          e.id = ids[i];
          // Modes start at 1 and differ from layer to layer, so a swapped or constant mode shows
          // up in the recorded calls.
          e.layer_mode = static_cast<int32_t>(i) + 1;
          e.name = names[i];
          // Two connections per layer, the first leading to i + 1. The recorded calls therefore
          // end in 2, and layer 1 has a first connection to 2.
          e.connections = {{0, static_cast<int16_t>(i + 1)}, {1, 9}};
          if (kinds[i] == DNN_CONFIG) {
            e.member = microdata::DnnRecord(static_cast<int32_t>(i) + 2, 3, 0, offset);
          } else if (kinds[i] == RECURRENT_CONFIG) {
            microdata::MicroDataWriter w;
            // The recurrent record is refused unless both old recurrent arrays appear. With zero
            // outputs they hold no data, so ids 6 and 8 stand alone.
            e.member = w.Count(4).FieldI32(9, 0).FieldI32(2, 0).Id(6).Id(8).bytes();
          } else if (kinds[i] >= DNN_WITH_AUX_INPUT_CONFIG && kinds[i] <= SPARSE_OUTPUT_DNN_CONFIG) {
            // These three kinds refuse a record without fields. The bytes are one field, id 1, and
            // a base record with a field count of 0.
            e.member = {1, 1, 0};
          } else {
            e.member = {0};
          }
          return e;
        });
    auto config = std::make_unique<NeuralNetworkConfig>();
    voxlet_testing::MemoryInputStream stream(bytes);
    // A failed read is reported together with the reader's log lines, but the config is still
    // returned, because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(config->Read(&stream)) << ::testing::PrintToString(voxlet_testing::LogLines("MicroData"));
    return config;
  }
};

TEST_F(NetworkWalkTest, EveryKindGoesToItsHandlerInOrder) {
  auto config = Read({0, 1, 2, 3, 4, 5, 6, 7}, {10, 11, 12, 13, 14, 15, 16, 17},
                     {"", "", "", "", "", "", "", ""});
  RecordingNetwork net;
  ASSERT_TRUE(net.Initialize(*config));
  EXPECT_THAT(net.calls,
              ElementsAre("lstm 10 1 2", "dnn 11 2 2", "recurrent 12 3 2", "convolution 13 4 2",
                          "dnn_with_aux_input 14 5 2", "embedding 15 6 2",
                          "sparse_output_dnn 16 7 2", "svdf 17 8 2"));
  // Only layer 1 is dense, and Read gives it i + 2 = 3 inputs.
  EXPECT_THAT(net.dnn_inputs, ElementsAre(3));
  EXPECT_EQ(net.finished, 1);
  EXPECT_EQ(net.inputs(), 4);
  EXPECT_EQ(net.outputs(), 2);
  // The handlers got fresh copies of the connection records.
  const auto& copied = *net.layers[1]->Connections();
  EXPECT_EQ(copied[0]->fields.to, 2);
  EXPECT_EQ(copied[1]->fields.id, 1);
  // The addresses must differ, because the layers delete the records they were given. Passing on
  // the config's own records would free memory that the config still holds.
  EXPECT_NE(copied[0], &config->fields.layers[1]->fields.connections[0]);
}

TEST_F(NetworkWalkTest, NamesFromTheRecordOrFromTheId) {
  auto config = Read({1, 1, 1, 1}, {12, -1, 5, 6}, {"", "", "out", "out"});
  RecordingNetwork net;
  ASSERT_TRUE(net.Initialize(*config));
  EXPECT_EQ(net.FindLayer("layer_12"), net.layers[0].get());
  EXPECT_EQ(net.FindLayerId("layer_12"), 12);
  // The id -1 is also what FindLayerId returns for an unknown name, as the last line shows. Only
  // FindLayer can tell the two cases apart.
  EXPECT_EQ(net.FindLayerId("layer_-1"), -1);
  EXPECT_EQ(net.FindLayer("layer_-1"), net.layers[1].get());
  // The later of equal names wins.
  EXPECT_EQ(net.FindLayer("out"), net.layers[3].get());
  EXPECT_EQ(net.FindLayerId("out"), 6);
  EXPECT_EQ(net.FindLayer("missing"), nullptr);
  EXPECT_EQ(net.FindLayerId("missing"), -1);
}

TEST_F(NetworkWalkTest, OtherVersionsAreRejectedBeforeAnyHandler) {
  for (uint16_t version : {2, 4}) {
    SCOPED_TRACE(version);
    platform_testing::ClearLogRecords();
    // Reading accepts these versions; it is Initialize that compares them with 3, before the first
    // handler runs.
    auto config = Read({1}, {0}, {""}, version);
    RecordingNetwork net;
    EXPECT_FALSE(net.Initialize(*config));
    EXPECT_TRUE(net.calls.empty());
    EXPECT_EQ(net.finished, 0);
    EXPECT_THAT(voxlet_testing::LogLines("native"),
                Contains(HasSubstr("Invalid version. The model's version is: " +
                                   std::to_string(version) +
                                   ", whereas the binary expects version: 3")));
  }
}

TEST_F(NetworkWalkTest, LayerThatCannotBeBuiltFailsTheNetwork) {
  auto config = Read({1, 1, 1}, {0, 1, 2}, {"", "", ""});
  RecordingNetwork net;
  // The second of three layers fails. The walk must stop there, which gives two calls, and Finish
  // must not run.
  net.fail_at = 1;
  EXPECT_FALSE(net.Initialize(*config));
  EXPECT_EQ(net.calls.size(), 2u);
  EXPECT_EQ(net.finished, 0);
  // Layers built before the failure stay registered by name, so a lookup that succeeds does not
  // mean that Initialize did.
  EXPECT_NE(net.FindLayer("layer_0"), nullptr);
  EXPECT_EQ(net.FindLayer("layer_1"), nullptr);
}

TEST_F(NetworkWalkTest, UnreadConfigTypeIsFatal) {
  auto config = Read({1}, {0}, {""});
  // The type is changed after a valid read, so it is the walk and not the reader that meets the
  // value 9.
  config->fields.layers[0]->fields.config_type = 9;
  RecordingNetwork net;
  EXPECT_DEATH(net.Initialize(*config), "Invalid layer configuration type: 9");
}

}  // namespace
}  // namespace qel
