// The view of a float weight matrix that the layer classes hand to the float products: a
// K x N matrix limited to output columns [start, start + count), read row by row for layout
// 0 and output by output (column by column) for layout 1. Pure; any thread.
#ifndef SPEECH_ENGINES_NET_IMPL_WEIGHT_COLUMNS_H_
#define SPEECH_ENGINES_NET_IMPL_WEIGHT_COLUMNS_H_

#include <cstdint>

#include "speech/engines/net/qel_matrix.h"
#include "speech/utils/matrix_block.h"

namespace qel {

inline MatrixBlock WeightColumns(const QelMatrix& matrix, int32_t k, int32_t n, int32_t start,
                                 int32_t count) {
  float* values = reinterpret_cast<float*>(const_cast<uint8_t*>(matrix.values()));
  return MatrixBlock{values, n, k, start, 0, count, k};
}

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_WEIGHT_COLUMNS_H_
