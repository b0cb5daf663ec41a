// Test support: a layer build of probe classes, one per kind and weight type, compiled both
// ways like the library's layer source, with its own factory table. Each class is a plain
// qel::Layer of one output value per frame that reports its build and kind.
#include <vector>

#include "speech/engines/net/impl/layer_build.h"
#include "speech/engines/net/network_config.h"
#include "speech/testing/probe_layer_info.h"

namespace qel {
// The source is compiled once per build, so the classes up to the matching end macro belong to the
// build being compiled, and QEL_LAYER_BUILD:: names that build's own functions.
QEL_LAYER_BUILD_BEGIN
namespace {

// The kind and weight type are template arguments, so Kind and WeightType answer from the type
// itself and the configuration's contents are ignored. ComputeStage writes no output.
template <typename Config, int32_t kConfigType, int32_t kType>
class ProbeLayer : public Layer, public voxlet_testing::ProbeLayerInfo {
 public:
  static constexpr int32_t kWeightType = kType;

  ProbeLayer(const Config& /*config*/, int32_t max_batch_size,
             std::vector<Connection*>* connections, int32_t layer_mode, int32_t frame_count,
             int32_t id)
      : Layer(1, 1, frame_count, layer_mode, max_batch_size, id) {
    // Copies the pointers and takes ownership of what they point to: the destructor deletes each
    // one, so the caller must not, although its vector still holds them.
    connections_ = *connections;
  }
  ~ProbeLayer() override {
    for (Connection* c : connections_) delete c;
  }

  bool HasState() const override { return false; }
  size_t StateSize() const override { return 0; }
  void SetState(void*) override {}
  void ResetState() override {}
  void ResetBatchState(int32_t) override {}
  void ComputeStage(int32_t stage, int32_t, const int32_t*, int32_t, int32_t, int32_t,
                    ProfilingEvent*) override {
    // StageCount returns 1, so a driver looping below it passes only stage 0.
    if (stage != 0) QEL_LAYER_FATAL() << "Unexpected stage index: " << stage;
  }
  void ClearInputs() override { inputs_.clear(); }
  int32_t StageCount() const override { return 1; }

  const char* Site() const override { return QEL_LAYER_SITE; }
  int32_t Kind() const override { return kConfigType; }
  int32_t WeightType() const override { return kType; }
  void QuantizeWithoutBatches() const override {
    const float input[1] = {0.5f};
    uint8_t codes[1];
    float min = 0, max = 0;
    // The fourth argument is the batch count, and its 0 is what trips the check. The qualified
    // name picks the copy compiled with this class, so the site logged agrees with Site().
    QEL_LAYER_BUILD::QuantizeBatches(input, 1, 100.0f, 0, nullptr, codes, &min, &max, 1);
  }
};

// Names the kind once for both weight types, so the two classes cannot disagree:
// ProbePair<SvdfLayerConfig, SVDF_CONFIG>::Uint8 reports SVDF_CONFIG and TYPE_UINT8.
template <typename Config, int32_t kConfigType>
struct ProbePair {
  using Float = ProbeLayer<Config, kConfigType, TYPE_FLOAT>;
  using Uint8 = ProbeLayer<Config, kConfigType, TYPE_UINT8>;
};

}  // namespace

// Maps each kind and weight type to its probe class. The registration macro below takes no
// arguments, so these classes can reach it by name only; renaming an alias may break it.
struct LayerClasses {
  using Lstm = ProbePair<LstmLayerConfig, LSTM_CONFIG>;
  using Convolution = ProbePair<ConvolutionLayerConfig, CONVOLUTION_CONFIG>;
  using Dnn = ProbePair<DnnLayerConfig, DNN_CONFIG>;
  using Aux = ProbePair<DnnWithAuxInputLayerConfig, DNN_WITH_AUX_INPUT_CONFIG>;
  using Embedding = ProbePair<EmbeddingLayerConfig, EMBEDDING_CONFIG>;
  using Sparse = ProbePair<SparseOutputDnnLayerConfig, SPARSE_OUTPUT_DNN_CONFIG>;
  using Svdf = ProbePair<SvdfLayerConfig, SVDF_CONFIG>;
  using Recurrent = ProbePair<RecurrentLayerConfig, RECURRENT_CONFIG>;

  using LstmFloat = Lstm::Float;
  using LstmUint8 = Lstm::Uint8;
  using ConvolutionFloat = Convolution::Float;
  using ConvolutionUint8 = Convolution::Uint8;
  using DnnFloat = Dnn::Float;
  using DnnUint8 = Dnn::Uint8;
  using DnnWithAuxInputFloat = Aux::Float;
  using DnnWithAuxInputUint8 = Aux::Uint8;
  using EmbeddingFloat = Embedding::Float;
  using EmbeddingUint8 = Embedding::Uint8;
  using SparseOutputDnnFloat = Sparse::Float;
  using SparseOutputDnnUint8 = Sparse::Uint8;
  using SvdfFloat = Svdf::Float;
  using SvdfUint8 = Svdf::Uint8;
  using RecurrentFloat = Recurrent::Float;
  using RecurrentUint8 = Recurrent::Uint8;
};

QEL_LAYER_BUILD_END

QEL_DEFINE_LAYER_REGISTRATION()

}  // namespace qel
