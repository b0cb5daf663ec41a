// Test-only writer of one network that mixes all eight layer kinds, for end-to-end tests,
// benchmarks and fuzz seeds: embedding, convolution, LSTM, SVDF, recurrent, a dense branch,
// the dense layer with an auxiliary input (named "aux") and the sparse-output dense layer
// (named "sparse", the output), with float or 8-bit weights drawn from a seed. Shares no code
// with the readers.
#ifndef TOOLS_MICRODATA_EIGHT_KIND_NETWORK_H_
#define TOOLS_MICRODATA_EIGHT_KIND_NETWORK_H_

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/microdata/network_model_writer.h"

namespace microdata {
namespace eight_kind_network {

constexpr int32_t kSparseInputs = 2;  // the network's input: two vocabulary positions
constexpr int32_t kVocabulary = 6;
constexpr int32_t kAuxiliary = 3;
constexpr int32_t kDenseOutputs = 10;
constexpr int32_t kSparseOutputs = 3;  // the network's output

// Union ids and activations of the records.
enum : int32_t {
  kLstm = 0,
  kDnn = 1,
  kRecurrent = 2,
  kConvolution = 3,
  kDnnWithAuxInput = 4,
  kEmbedding = 5,
  kSparseOutputDnn = 6,
  kSvdf = 7,
};
enum : int32_t { kLinear = 0, kRectifiedLinear = 1, kSigmoid = 3, kTanh = 4 };

// Values in [-1, 1) from a linear congruential sequence, and matrices of them: floats, or
// 8-bit codes over [-1, 1].
class Values {
 public:
  explicit Values(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  float Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(state_ >> 8) / 8388608.0f - 1.0f;
  }
  std::vector<float> Floats(size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = Next();
    return v;
  }
  MatrixSpec Matrix(size_t elements, int32_t layout, int32_t weight_type,
                    int32_t quantization_type) {
    MatrixSpec m;
    m.layout = layout;
    m.storage = weight_type;
    if (weight_type == 0) {
      const std::vector<float> v = Floats(elements);
      m.bytes.resize(elements * 4);
      std::memcpy(m.bytes.data(), v.data(), m.bytes.size());
      return m;
    }
    m.quantization_type = quantization_type;
    m.range_min = -1.0f;
    m.range_max = 1.0f;
    for (size_t i = 0; i < elements; ++i) {
      m.bytes.push_back(static_cast<uint8_t>((Next() + 1.0f) * 127.5f));
    }
    return m;
  }

 private:
  uint32_t state_;
};

}  // namespace eight_kind_network

// The layers, by id and connection (id, to):
//   0 embedding (input) -1-> 1 convolution -2-> 2 LSTM -3-> 3 SVDF -4-> 4 recurrent -6-> 6
//   0 -5-> 5 dense -7-> 6 dense with auxiliary input "aux" -8-> 7 sparse-output "sparse" (out)
inline std::vector<uint8_t> EightKindNetwork(int32_t weight_type, uint16_t version,
                                             uint32_t seed) {
  using namespace eight_kind_network;  // the sizes, kinds and activations
  Values values(seed);
  // 8-bit matrices of a version-2 model have no quantization type yet: the upgrade sets it.
  const int32_t quantization_type = version >= 3 ? 1 : 0;
  const auto matrix = [&](int32_t k, int32_t n, int32_t layout) {
    return values.Matrix(static_cast<size_t>(k) * n, layout, weight_type, quantization_type);
  };
  const auto dense = [&](int32_t k, int32_t n, int32_t activation, std::vector<int16_t> ids) {
    DnnSpec s;
    s.n_inputs = k;
    s.n_outputs = n;
    s.activation = activation;
    s.weight_type = weight_type;
    s.biases = values.Floats(static_cast<size_t>(n));
    for (size_t i = 0; i < ids.size(); ++i) s.matrices.push_back(matrix(k, n, i % 2));
    s.input_connection_ids = std::move(ids);
    return s;
  };
  return NetworkConfigRecord(
      version, kSparseInputs, kSparseOutputs, 8, [&](uint32_t i, size_t offset) {
        LayerEntry e;
        e.id = static_cast<int16_t>(i);
        switch (i) {
          case 0: {
            e.config_type = kEmbedding;
            e.layer_mode = 1;
            e.connections = {{1, 1}, {5, 5}};
            SparseDnnSpec s{dense(kVocabulary, 8, kTanh, {0}), kSparseInputs};
            e.member = SparseDnnRecordOf(s, offset);
            break;
          }
          case 1: {
            e.config_type = kConvolution;
            e.connections = {{2, 2}};
            ConvolutionSpec s;
            s.n_inputs = 8;
            s.filter_dimension = 3;
            s.n_convolutions = 6;
            s.pooling_dimension = 2;
            s.n_filters = 2;
            s.n_outputs = 6;
            s.activation = kRectifiedLinear;
            s.weight_type = weight_type;
            s.filters = matrix(3, 2, 1);
            s.biases = values.Floats(2);
            s.input_connection_ids = {1};
            e.member = ConvolutionRecordOf(s, offset);
            break;
          }
          case 2: {
            e.config_type = kLstm;
            e.connections = {{3, 3}};
            LstmSettings s;
            s.n_inputs = 6;
            s.n_outputs = 4;
            s.n_cells = 4;
            s.cell_limit = 3.0f;
            s.weight_type = weight_type;
            s.quantization_type = quantization_type;
            s.input_connection_ids = {2};
            e.member = LstmRecord(s, offset);
            break;
          }
          case 3: {
            e.config_type = kSvdf;
            e.connections = {{4, 4}};
            SvdfSpec s;
            s.n_inputs = 4;
            s.n_outputs = 5;
            s.rank = 2;
            s.memory_size = 3;
            s.activation = kRectifiedLinear;
            s.weight_type = weight_type;
            s.biases = values.Floats(5);
            s.input_connection_ids = {3};
            s.features = {matrix(4, 10, 0)};
            s.time = matrix(3, 10, 1);
            e.member = SvdfRecordOf(s, offset);
            break;
          }
          case 4: {
            e.config_type = kRecurrent;
            e.connections = {{6, 6}};
            RecurrentSpec s;
            s.n_inputs = 5;
            s.n_outputs = 4;
            s.activation = kRectifiedLinear;
            s.weight_type = weight_type;
            s.biases = values.Floats(4);
            s.input_connection_ids = {4};
            s.matrices = {matrix(5, 4, 1)};
            s.recurrent = matrix(4, 4, 0);
            e.member = RecurrentRecordOf(s, offset);
            break;
          }
          case 5:
            e.config_type = kDnn;
            e.connections = {{7, 6}};
            e.member = DnnRecordOf(dense(8, 4, kSigmoid, {5}), offset);
            break;
          case 6: {
            e.config_type = kDnnWithAuxInput;
            e.connections = {{8, 7}};
            e.name = "aux";
            DnnWithAuxSpec s;
            s.base = dense(4, 6, kLinear, {6, 7});
            s.n_outputs = 6;
            s.n_auxiliary = kAuxiliary;
            s.weight_type = weight_type;
            s.auxiliary = matrix(kAuxiliary, 6, 0);
            e.member = DnnWithAuxRecordOf(s, offset);
            break;
          }
          default: {
            e.config_type = kSparseOutputDnn;
            e.layer_mode = 2;
            e.name = "sparse";
            SparseDnnSpec s{dense(6, kDenseOutputs, kSigmoid, {8}), kSparseOutputs};
            e.member = SparseDnnRecordOf(s, offset);
            break;
          }
        }
        return e;
      });
}

}  // namespace microdata

#endif  // TOOLS_MICRODATA_EIGHT_KIND_NETWORK_H_
