// Small steps that several layer classes of a layer build share: zero tests, state sizes,
// matrices by connection id, the row activation
// stage, biases into the rows in use, rectification of a column range, the float and the
// quantized product of one operand with a matrix added to the output rows, and the buffer of rows
// that a caller writes for a layer. Internal to the layer build's sources. The functions are
// pure over caller-owned buffers, safe on disjoint data from any thread; a FrameRows belongs
// to its layer.
#ifndef SPEECH_ENGINES_NET_IMPL_LAYER_STEPS_H_
#define SPEECH_ENGINES_NET_IMPL_LAYER_STEPS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "speech/engines/net/impl/layer_build.h"
#include "speech/engines/net/impl/weight_columns.h"
#include "speech/engines/net/layer_compute.h"
#include "speech/engines/net/network_config.h"
#include "speech/engines/net/profiling_event.h"
#include "speech/engines/net/qel_matrix.h"
#include "speech/utils/quantization_utils.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN
namespace layer_steps {

inline bool AllZero(const float* values, int64_t n) {
  return std::all_of(values, values + n, [](float v) { return v == 0.0f; });
}

inline size_t RaisedTo16(size_t bytes) { return (bytes + 15) / 16 * 16; }

// a x b x c elements of a buffer, negative sizes counting as 0.
inline size_t Elements(int32_t a, int32_t b, int32_t c = 1) {
  return static_cast<size_t>(std::max(a, 0)) * static_cast<size_t>(std::max(b, 0)) *
         static_cast<size_t>(std::max(c, 0));
}

// Columns [start, start + count) of the rows in use of `out` (rows of `width`) become
// biases[start, start + count).
inline void SetBiases(const float* biases, int32_t batch_count, const int32_t* batch_in_use,
                      int32_t width, int32_t start, int32_t count, float* out) {
  for (int32_t r = 0; r < batch_count; ++r) {
    if (batch_in_use[r] == 0) continue;
    std::copy(biases + start, biases + start + count,
              out + static_cast<int64_t>(r) * width + start);
  }
}

// Negative values of columns [start, start + count) of every row below `batch_count` become
// 0, rows in use or not (-0.0 stays).
inline void RectifyColumns(int32_t batch_count, int32_t width, int32_t start, int32_t count,
                           float* out) {
  for (int32_t r = 0; r < batch_count; ++r) {
    float* row = out + static_cast<int64_t>(r) * width + start;
    for (int32_t j = 0; j < count; ++j) {
      if (row[j] < 0.0f) row[j] = 0.0f;
    }
  }
}

// Columns [start, start + count) of `out` (batch_count rows of n) += in (batch_count rows of
// k) x `matrix` (k x n, float, read column by column when its layout is 1); with an event,
// the product's range goes to it under `kind` and `id`.
inline void AccumulateFloatProduct(const QelMatrix& matrix, const float* in, int32_t k,
                                   int32_t n, int32_t batch_count, int32_t start, int32_t count,
                                   int32_t kind, int32_t id, ProfilingEvent* event, float* out) {
  const MatrixBlock out_block{out, n, batch_count, start, 0, count, batch_count};
  float range[2];
  MultiplyAccumulate(matrix.layout() == 1, WeightColumns(matrix, k, n, start, count),
                     DenseBlock(const_cast<float*>(in), batch_count, k), out_block,
                     event != nullptr ? range : nullptr);
  if (event != nullptr) event->RecordRange(kind, range, id);
}

// out (batch_count rows of n) += in (batch_count rows of k) x `matrix` (k x n, 8-bit, read
// column by column when its layout is 1): `in` is quantized over the range of its rows in use
// into `codes` (batch_count x k) with the matrix's quantization type and multiplied into
// `product` (batch_count x n). Nothing at batch count 0, where the quantizer cannot run.
inline void AddQuantizedProduct(const QelMatrix& matrix, const float* in, int32_t k, int32_t n,
                                int32_t batch_count, const int32_t* batch_in_use,
                                uint8_t* codes, float* product, float* out) {
  if (batch_count <= 0) return;
  float in_min = 0.0f;
  float in_max = 0.0f;
  QEL_LAYER_BUILD::QuantizeBatches(in, batch_count * k, 100.0f, batch_count, batch_in_use,
                                   codes, &in_min, &in_max, matrix.quantization_type());
  QEL_LAYER_BUILD::QuantizedMatMul(matrix.layout() == 1, false, false, n, batch_count, k,
                                   matrix.values(), matrix.range_min(), matrix.range_max(),
                                   codes, in_min, in_max, product,
                                   matrix.quantization_type());
  const int64_t values = static_cast<int64_t>(batch_count) * n;
  for (int64_t i = 0; i < values; ++i) out[i] += product[i];
}

// Connection id -> that connection's matrix, for `count` ids and matrices.
inline std::map<int32_t, const QelMatrix*> MatricesById(const int16_t* ids,
                                                        const QelMatrix* matrices,
                                                        int16_t count) {
  std::map<int32_t, const QelMatrix*> by_id;
  for (int16_t i = 0; i < count; ++i) by_id[ids[i]] = &matrices[i];
  return by_id;
}

// True for the activations that run as a stage of their own over rows: log-softmax,
// sigmoid, tanh and softmax.
inline bool IsRowActivation(int32_t activation) {
  return activation == LOG_SOFTMAX || activation == SIGMOID || activation == TANH ||
         activation == SOFTMAX;
}

// That stage over the frame's rows of `out` (n values each); other activations do nothing.
// `scratch` (max_batch_size x n) serves the softmax.
inline void ApplyRowActivation(int32_t activation, int32_t batch_count,
                               const int32_t* batch_in_use, int32_t shard, int32_t shard_count,
                               int32_t frame, int32_t n, int32_t max_batch_size, float* out,
                               float* scratch) {
  switch (activation) {
    case LOG_SOFTMAX:
    case SOFTMAX:
      ApplySoftmax(batch_count, batch_in_use, shard, shard_count, frame, n, max_batch_size,
                   activation == SOFTMAX ? 1 : 0, out, scratch);
      break;
    case SIGMOID:
      ApplySigmoid(batch_count, batch_in_use, shard, shard_count, frame, n, max_batch_size, out);
      break;
    case TANH:
      ApplyTanh(batch_count, batch_in_use, shard, shard_count, frame, n, max_batch_size, out);
      break;
    default:
      break;
  }
}

// Rows that a caller writes for a layer between calls: `width` values per batch entry and
// frame, for max_batch_size entries and `frames` frames. Grows with the layer's output
// buffer, never shrinks; a failed growth (std::bad_alloc) leaves it unchanged.
template <typename T>
class FrameRows {
 public:
  FrameRows(int32_t width, int32_t max_batch_size, int32_t frames)
      : width_(width), max_batch_size_(max_batch_size) {
    Reserve(frames);
  }
  void Reserve(int32_t frames) {
    const size_t needed = static_cast<size_t>(std::max(frames, 0)) *
                          static_cast<size_t>(std::max(max_batch_size_, 0)) *
                          static_cast<size_t>(std::max(width_, 0));
    if (needed > rows_.size()) rows_.resize(needed, T());
  }
  T* data() { return rows_.data(); }
  const T* data() const { return rows_.data(); }
  int32_t width() const { return width_; }

 private:
  int32_t width_;
  int32_t max_batch_size_;
  std::vector<T> rows_;
};

}  // namespace layer_steps
QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_LAYER_STEPS_H_
