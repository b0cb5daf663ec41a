// A view of a float matrix as the engine's float and quantization routines see it. It owns
// nothing; the caller keeps the data alive and makes shapes agree. Plain value type.
#ifndef SPEECH_UTILS_MATRIX_BLOCK_H_
#define SPEECH_UTILS_MATRIX_BLOCK_H_

#include <cstdint>

namespace qel {

struct MatrixBlock {
  float* data;
  int32_t row_stride;     // elements between rows (row-by-row reading)
  int32_t column_stride;  // elements between columns (column-by-column reading)
  int32_t first_column;
  int32_t first_row;
  int32_t columns;
  int32_t rows;

  // Element (i, j), read row by row.
  float& At(int32_t i, int32_t j) const {
    return data[static_cast<int64_t>(first_row + i) * row_stride + first_column + j];
  }
  // Element (i, j), read column by column.
  float& AtColumnMajor(int32_t i, int32_t j) const {
    return data[static_cast<int64_t>(first_column + j) * column_stride + first_row + i];
  }
  float* Row(int32_t i) const { return &At(i, 0); }
};

// A dense row-major rows × columns block over `data`.
inline MatrixBlock DenseBlock(float* data, int32_t rows, int32_t columns) {
  return MatrixBlock{data, columns, rows, 0, 0, columns, rows};
}

}  // namespace qel

#endif  // SPEECH_UTILS_MATRIX_BLOCK_H_
