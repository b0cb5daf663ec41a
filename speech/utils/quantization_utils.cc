// One source, two copies (see quantization_copy.h).
#include "speech/utils/quantization_utils.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "speech/utils/neon_kernels.h"
#include "speech/utils/quantization_copy.h"

namespace qel {
// Quantizing a batch set runs from QuantizeBatches to FindQuantizationRange, which reduces the
// active batches to one min/max pair, and then to QuantizeWithRange, which codes each active batch
// with that shared pair. Dequantize needs the same pair and type to map the codes back. HasNeon
// picks the path inside the leaf routines, so the callers above them are the same on both.
QEL_COPY_BEGIN
namespace {

// Sign and magnitude are kept apart so that sorting can go by distance from the centre while
// Signed still recovers the side.
struct Deviation {
  bool negative;
  float magnitude;
  float Signed() const { return negative ? -magnitude : magnitude; }
};

bool AbsDeviationLess(const Deviation& a, const Deviation& b) { return a.magnitude < b.magnitude; }

// Views one batch as a single row of `per` floats, without copying. The const_cast is there
// because the block holds a mutable pointer; the reductions only read through it.
MatrixBlock BatchBlock(const float* input, int per, int batch) {
  return MatrixBlock{const_cast<float*>(input) + static_cast<int64_t>(batch) * per, 1, per, 0, 0,
                     1, per};
}

}  // namespace

// With min -1 and max 1 the uint8 scale is 127.5 and the offset -128, so -1 codes to 0, 0 to 128,
// and 1 to 256, clamped to 255. Int8 codes are stored as their bit pattern, -1 as 255. An unknown
// type leaves the output untouched.
void QuantizeWithRangePortable(const float* input, int size, uint8_t* output, int type,
                               float min, float max) {
  if (size <= 0) return;
  if (type == QUANTIZED_UINT8) {
    const Uint8Scale scale = Uint8ScaleOf(min, max);
    for (int i = 0; i < size; ++i) output[i] = Uint8Code(input[i], scale);
  } else if (type == QUANTIZED_INT8) {
    const float scale = Int8ScaleOf(min, max);
    for (int i = 0; i < size; ++i) output[i] = static_cast<uint8_t>(Int8Code(input[i], scale));
  }
}

void QuantizeWithRange(const float* input, int size, uint8_t* output, int type, float min,
                       float max) {
  if (HasNeon()) {
    QuantizeWithRangeNeon(input, size, output, type, min, max);
  } else {
    QuantizeWithRangePortable(input, size, output, type, min, max);
  }
}

float MinValue(const MatrixBlock& block) {
  if (HasNeon()) return MinValueNeon(block);
  // Starting at the largest float means an empty block returns FLT_MAX, and a NaN element fails
  // the comparison and is skipped.
  float result = FLT_MAX;
  for (int32_t i = 0; i < block.rows; ++i) {
    for (int32_t j = 0; j < block.columns; ++j) {
      if (block.At(i, j) < result) result = block.At(i, j);
    }
  }
  return result;
}

float MaxValue(const MatrixBlock& block) {
  if (HasNeon()) return MaxValueNeon(block);
  float result = -FLT_MAX;
  for (int32_t i = 0; i < block.rows; ++i) {
    for (int32_t j = 0; j < block.columns; ++j) {
      if (block.At(i, j) > result) result = block.At(i, j);
    }
  }
  return result;
}

float MeanValue(const MatrixBlock& block) {
  if (HasNeon()) return MeanValueNeon(block);
  float sum = 0.0f;
  for (int32_t i = 0; i < block.rows; ++i) {
    for (int32_t j = 0; j < block.columns; ++j) sum += block.At(i, j);
  }
  return sum / static_cast<float>(block.rows * block.columns);
}

void FindQuantizationRange(const float* input, int size, float percentile_in_range,
                           int batch_size, const int32_t* active, float* min_out,
                           float* max_out) {
  QEL_CHECK_OP(Check_GT, >, size, 0);
  QEL_CHECK_OP(Check_GT, >, percentile_in_range, 0);
  QEL_CHECK_OP(Check_LE, <=, percentile_in_range, 100);
  QEL_CHECK_OP(Check_GT, >, batch_size, 0);
  const int per = size / batch_size;
  // Counts over the whole input, inactive batches included; it only decides whether the plain
  // min/max search is enough. The band search computes its own count from the active values.
  const int n = voxlet::FloatToInt32((percentile_in_range * static_cast<float>(size)) / 100.0f);
  float min = FLT_MAX;
  float max = -FLT_MAX;
  if (n == size) {
    for (int b = 0; b < batch_size; ++b) {
      if (active[b] == 0) continue;
      const MatrixBlock block = BatchBlock(input, per, b);
      const float batch_min = QEL_THIS_COPY::MinValue(block);
      const float batch_max = QEL_THIS_COPY::MaxValue(block);
      if (batch_min < min) min = batch_min;
      if (batch_max > max) max = batch_max;
    }
  } else {
    // The running mean over active batches only: with every batch active this is the
    // index-weighted running mean; with some inactive it stays the mean of the active values.
    float centre = 0.0f;
    int active_batches = 0;
    for (int b = 0; b < batch_size; ++b) {
      if (active[b] == 0) continue;
      // Batch means 2, 4 and 9 give centres 2, (2 * 1 + 4) / 2 = 3 and (3 * 2 + 9) / 3 = 5. Equal
      // weights are right because every batch has `per` values.
      centre = (centre * static_cast<float>(active_batches) +
                QEL_THIS_COPY::MeanValue(BatchBlock(input, per, b))) /
               static_cast<float>(active_batches + 1);
      ++active_batches;
    }
    std::vector<Deviation> deviations;
    deviations.reserve(static_cast<size_t>(active_batches) * per);
    for (int b = 0; b < batch_size; ++b) {
      if (active[b] == 0) continue;
      for (int i = 0; i < per; ++i) {
        const float d = input[static_cast<int64_t>(b) * per + i] - centre;
        deviations.push_back(Deviation{d < 0.0f, std::fabs(d)});
      }
    }
    if (!deviations.empty()) {
      std::sort(deviations.begin(), deviations.end(), AbsDeviationLess);
      const int count = static_cast<int>(deviations.size());
      const int k = voxlet::FloatToInt32((percentile_in_range * static_cast<float>(count)) / 100.0f);
      float lo = deviations[0].Signed();
      float hi = lo;
      // Keeps the k values nearest the centre. For 0, 1, 2, 3, 14 at 80 percent the centre is 4, k
      // is 4 and the kept deviations are -1, -2, -3, -4, so the range is 0 to 3 and 14 is left
      // out. Element 0 seeds both ends, so k = 0 still yields a range.
      for (int i = 1; i < k && i < count; ++i) {
        const float d = deviations[i].Signed();
        if (d < lo) {
          lo = d;
        } else if (d > hi) {
          hi = d;
        }
      }
      min = centre + lo;
      max = centre + hi;
    }
  }
  *min_out = min;
  *max_out = max;
}

void QuantizeBatches(const float* input, int size, float percentile_in_range, int batch_size,
                     const int32_t* active, uint8_t* output, float* min_out, float* max_out,
                     int type) {
  // Must precede the next check, which divides by batch_size.
  QEL_CHECK_OP(Check_GT, >, batch_size, 0);
  QEL_CHECK_OP(Check_EQ, ==, size % batch_size, 0);
  QEL_THIS_COPY::FindQuantizationRange(input, size, percentile_in_range, batch_size, active, min_out, max_out);
  const int per = size / batch_size;
  for (int b = 0; b < batch_size; ++b) {
    uint8_t* out = output + static_cast<int64_t>(b) * per;
    if (active[b] != 0) {
      QEL_THIS_COPY::QuantizeWithRange(input + static_cast<int64_t>(b) * per, per, out, type, *min_out,
                        *max_out);
    } else {
      // Byte 0 is a filler: under the int8 scheme it reads back as 0.0, under the uint8 scheme as
      // roughly min. With no active batch at all, the reported range stays at FLT_MAX and
      // -FLT_MAX.
      std::fill(out, out + per, uint8_t{0});
    }
  }
}

void Dequantize(const uint8_t* codes, int size, float min, float max, float* output, int type) {
  if (size <= 0) return;
  if (type == QUANTIZED_UINT8) {
    const Uint8Scale scale = Uint8ScaleOf(min, max);
    for (int i = 0; i < size; ++i) output[i] = Uint8Value(codes[i], scale);
  } else if (type == QUANTIZED_INT8) {
    const float magnitude = Int8Magnitude(min, max);
    // The cast restores the sign, so byte 255 is read as -1.
    for (int i = 0; i < size; ++i) output[i] = Int8Value(static_cast<int8_t>(codes[i]), magnitude);
  }
}

QEL_COPY_END
}  // namespace qel
