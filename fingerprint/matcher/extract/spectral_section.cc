#include "fingerprint/matcher/extract/spectral_section.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"

namespace {

constexpr size_t kHeaderBytes = 10;
constexpr size_t kPrefixBytes = 4;
constexpr size_t kGridHeaderBytes = 5;  // cell size, row offset, rows, column offset, columns
constexpr size_t kTrailerHeaderBytes = 3;
constexpr uint8_t kTrailerRaw = 1;
constexpr uint8_t kTrailerDelta = 2;
constexpr size_t kSubCellsPerCell = 9;
constexpr size_t kMaxExpandedBytes = 0xFFFF;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Where the fine grid comes from once the trailer has been checked.
enum class FineGrid { kNone, kRaw, kDelta };

// The two delta streams of a kind-2 trailer, each within the trailer's data.
struct DeltaStreams {
  const uint8_t* first = nullptr;
  size_t first_length = 0;
  const uint8_t* second = nullptr;
  size_t second_length = 0;
};

// Splits the kind-2 data into its two length-prefixed streams; false when a stream passes
// the data.
bool SplitDeltaStreams(const uint8_t* data, size_t length, DeltaStreams* out) {
  if (length < 2) return false;
  out->first_length = ReadU16(data);
  if (out->first_length > length - 2) return false;
  out->first = data + 2;
  size_t rest = length - 2 - out->first_length;
  if (rest < 2) return false;
  out->second_length = ReadU16(out->first + out->first_length);
  if (out->second_length > rest - 2) return false;
  out->second = out->first + out->first_length + 2;
  return true;
}

// Fills the fine grid (3R rows of 3C two-byte entries) from the cells and the two decoded
// delta streams: the centre sub-cell keeps the cell's bytes, every other sub-cell adds 4 x
// the next value of each stream, in 8 bits. Values missing from a short stream count as 0.
void FillDeltaGrid(const uint8_t* cells, size_t rows, size_t columns, const int8_t* first,
                   size_t first_count, const int8_t* second, size_t second_count,
                   uint8_t* fine) {
  const size_t fine_columns = 3 * columns;
  size_t next = 0;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) {
      const uint8_t* cell = cells + 2 * (r * columns + c);
      for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
          uint8_t* entry = fine + 2 * ((3 * r + i) * fine_columns + 3 * c + j);
          if (i == 1 && j == 1) {
            entry[0] = cell[0];
            entry[1] = cell[1];
            continue;
          }
          const int32_t d0 = next < first_count ? first[next] : 0;
          const int32_t d1 = next < second_count ? second[next] : 0;
          ++next;
          entry[0] = static_cast<uint8_t>(cell[0] + 4 * d0);
          entry[1] = static_cast<uint8_t>(cell[1] + 4 * d1);
        }
      }
    }
  }
}

}  // namespace

int32_t kq_small_values_decode(const uint8_t* bytes, size_t byte_count, int32_t wanted,
                               int8_t* out_values, int32_t* out_decoded) {
  int32_t decoded = 0;
  if (out_decoded != nullptr) *out_decoded = 0;
  if (bytes == nullptr) byte_count = 0;
  if (byte_count == 0) return wanted > 0 ? -1 : 0;
  if (wanted < 1) return 1;

  uint32_t window = 0;  // the next bits, left-aligned at bit 15
  uint32_t bits = 0;
  size_t next_byte = 0;
  while (decoded < wanted) {
    while (bits <= 8 && next_byte < byte_count) {
      window |= static_cast<uint32_t>(bytes[next_byte++]) << (8 - bits);
      bits += 8;
    }
    if (bits < 2) break;
    const uint32_t top2 = (window >> 14) & 0x3;
    int8_t value = 0;
    uint32_t used = 2;
    if (top2 == 0) {
      value = 0;
    } else if (top2 == 1) {
      value = 1;
    } else if (top2 == 3) {
      value = -1;
    } else {
      if (bits < 3) break;
      value = ((window >> 13) & 0x1) != 0 ? 2 : -2;
      used = 3;
    }
    out_values[decoded++] = value;
    window = (window << used) & 0xFFFF;
    bits -= used;
  }
  if (out_decoded != nullptr) *out_decoded = decoded;
  if (decoded < wanted) return -1;
  const size_t left_bits = bits + 8 * (byte_count - next_byte);
  return left_bits >= 8 ? 1 : 0;
}

kq_status kq_spectral_section_expand(const uint8_t* bytes, size_t length, uint8_t** out_buffer,
                                     uint16_t* out_length, int32_t* out_row_offset,
                                     int32_t* out_column_offset, uint16_t* out_rows,
                                     uint16_t* out_columns, uint32_t skip_fine,
                                     const uint8_t* extra_byte, const uint8_t* extra4) {
  if (out_buffer != nullptr) *out_buffer = nullptr;
  if (bytes == nullptr || length <= 3) return 1;

  // 1. The optional prefix gives the section's data length.
  const bool prefixed = bytes[0] == 0;
  size_t p = 0;
  size_t data_length = length;
  if (prefixed) {
    if (bytes[1] != 0) return 4;
    data_length = ReadU16(bytes + 2);
    if (data_length + kPrefixBytes > length) return 5;
    p = kPrefixBytes;
  }
  if (data_length <= 4) return 1;

  // 2. Header outputs and the cell size.
  const uint8_t* grid = bytes + p;
  const size_t rows = grid[2];
  const size_t columns = grid[4];
  if (out_row_offset != nullptr) *out_row_offset = static_cast<int8_t>(grid[1]);
  if (out_column_offset != nullptr) *out_column_offset = static_cast<int8_t>(grid[3]);
  if (out_rows != nullptr) *out_rows = static_cast<uint16_t>(rows);
  if (out_columns != nullptr) *out_columns = static_cast<uint16_t>(columns);
  const size_t cells = rows * columns;
  size_t cell_bytes = 0;
  if (3 * cells + kGridHeaderBytes == data_length) {
    cell_bytes = 3;
  } else if (2 * cells + kGridHeaderBytes == data_length) {
    cell_bytes = 2;
  } else {
    return 1;
  }
  if (out_buffer == nullptr) return 0;

  // 3. The fine-grid trailer follows the cells, only in the prefixed form. Sections with
  // 3-byte cells carry no fine grid, whatever their trailer: a raw grid stepped by 3 bytes
  // would read 27 bytes a cell from a trailer whose length must be 18, and a delta grid has
  // no two-byte layout for them.
  const uint8_t* cell_data = grid + kGridHeaderBytes;
  const size_t trailer_at = p + kGridHeaderBytes + cells * cell_bytes;
  size_t size = (cells + kGridHeaderBytes) * 2;
  FineGrid fine = FineGrid::kNone;
  const uint8_t* trailer_data = nullptr;
  size_t trailer_length = 0;
  if (skip_fine == 0 && prefixed && cell_bytes == 2 &&
      length - trailer_at >= kTrailerHeaderBytes) {
    const uint8_t kind = bytes[trailer_at];
    trailer_length = ReadU16(bytes + trailer_at + 1);
    if (trailer_length > length - trailer_at - kTrailerHeaderBytes) return 6;
    trailer_data = bytes + trailer_at + kTrailerHeaderBytes;
    if (kind == kTrailerRaw && trailer_length == 2 * kSubCellsPerCell * cells) {
      fine = FineGrid::kRaw;
    } else if (kind == kTrailerDelta) {
      fine = FineGrid::kDelta;
    }
  }
  DeltaStreams streams;
  if (fine == FineGrid::kDelta && !SplitDeltaStreams(trailer_data, trailer_length, &streams)) {
    return 6;
  }
  if (fine != FineGrid::kNone) size += 2 * kSubCellsPerCell * cells;
  if (extra4 != nullptr) size += 4;
  if (extra_byte != nullptr) size += 1;
  // The output length is 16 bits: a larger section is refused rather than wrapped into a
  // buffer too small for the cells.
  if (size > kMaxExpandedBytes) return 1;

  // 4. Header and cells.
  uint8_t* out = static_cast<uint8_t*>(kq_calloc(size, 1));
  if (out == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  const uint8_t header[kHeaderBytes] = {0x5B, 0xDA, 0x02, static_cast<uint8_t>(grid[0] & 0x0F),
                                        0x01, 0xF4, static_cast<uint8_t>(columns),
                                        static_cast<uint8_t>(rows), 0, 0};
  std::memcpy(out, header, kHeaderBytes);
  uint8_t* out_cells = out + kHeaderBytes;
  for (size_t i = 0; i < cells; ++i) {
    out_cells[2 * i] = cell_data[i * cell_bytes];
    out_cells[2 * i + 1] = cell_data[i * cell_bytes + 1];
  }
  size_t at = kHeaderBytes + 2 * cells;

  // 5. and 6. The fine grid.
  if (fine == FineGrid::kRaw) {
    std::memcpy(out + at, trailer_data, trailer_length);
  } else if (fine == FineGrid::kDelta) {
    const size_t per_stream = 8 * cells;
    int8_t* values = static_cast<int8_t*>(kq_malloc(2 * per_stream));
    if (values == nullptr) {
      kq_free(out);
      return KQ_STATUS_OUT_OF_MEMORY;
    }
    int32_t first_count = 0;
    int32_t second_count = 0;
    // A short stream is not an error: its missing values count as 0.
    kq_small_values_decode(streams.first, streams.first_length,
                           static_cast<int32_t>(per_stream), values, &first_count);
    kq_small_values_decode(streams.second, streams.second_length,
                           static_cast<int32_t>(per_stream), values + per_stream, &second_count);
    FillDeltaGrid(out_cells, rows, columns, values, static_cast<size_t>(first_count),
                  values + per_stream, static_cast<size_t>(second_count), out + at);
    kq_free(values);
  }
  if (fine != FineGrid::kNone) at += 2 * kSubCellsPerCell * cells;

  // 7. The caller's extra items.
  if (extra4 != nullptr) {
    std::memcpy(out + at, extra4, 4);
    at += 4;
  }
  if (extra_byte != nullptr) out[at++] = *extra_byte;
  *out_buffer = out;
  if (out_length != nullptr) *out_length = static_cast<uint16_t>(size);
  return 0;
}
