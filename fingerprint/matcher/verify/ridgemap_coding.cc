// The coded form of ridge maps (format 77): header, validity bits, six field blocks of
// super-block averages, 32 zero bits.
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/verify/ridgemap.h"

namespace {

constexpr uint32_t kMalformed = 3;
constexpr uint32_t kNoMemory = 9;
// The depth field has 4 bits and could say up to 15, but kq_bits_get delivers at most 8 bits per
// call, so the writer caps the depth here and the reader refuses more.
constexpr uint32_t kMaxValueBits = 8;
constexpr uint32_t kMaxSide = 7;  // 3 bits
constexpr uint32_t kFieldHeadBits = 4 + 3 + 8 + 8;
constexpr uint32_t kTrailerBits = 32;

// A 32-bit value must not be shifted by 32, hence the separate branch; Mask(0) is 0.
uint32_t Mask(uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

void StoreByte(kq_bits_writer* w, uint8_t byte) {
  if (w->cursor < w->capacity) w->start[w->cursor] = byte;
  ++w->cursor;
}

// kq_bits_put, its common case (the bits fit beside those held) inlined into the field coder.
inline void Put(kq_bits_writer* w, uint32_t value, uint32_t n) {
  if (n != 0 && n < 32 && w->held + n <= 32) {
    w->total_bits += n;
    w->accumulator = (w->accumulator << n) | (value & ((1u << n) - 1));
    w->held += n;
    return;
  }
  kq_bits_put(w, value, n);
}

// The super-block side as coded: a side of 0 would divide the grid by 0, and one above 7
// does not fit its 3-bit field (the reader would take another side than the writer used).
uint32_t Side(uint32_t s) { return s == 0 ? 1 : (s > kMaxSide ? kMaxSide : s); }

struct Grid {
  uint32_t rows, cols;
};
// Rounds up so that cells at the right and bottom edges belong to a partial super-block: 10
// columns at side 4 give 3 super-blocks, the last one 2 columns wide.
Grid GridOf(const kq_ridgemap& map, uint32_t s) {
  return {(map.rows + s - 1) / s, (map.cols + s - 1) / s};
}

// Bits per value for a range of super-block averages.
uint32_t Depth(int32_t range) {
  // The result is the smallest k of at least 1 with 2^k >= range, which need not give each
  // possible average its own code: range 4 takes 2 bits, so five averages share four codes.
  if (range <= 2) return 1;
  uint32_t k = 2;
  while ((1 << k) < range) ++k;
  return k;
}

// counters: the valid cells per super-block of side s (kq_ridgemap_count_valid).
void EncodeField(const kq_ridgemap& map, kq_bits_writer* w, uint32_t field, uint32_t max_bits,
                 uint32_t s, const uint8_t* counters, uint16_t* sums) {
  const Grid g = GridOf(map, s);
  const uint32_t n = g.rows * g.cols;
  std::memset(sums, 0, sizeof(uint16_t) * n);
  const uint8_t* cell = map.cells;
  for (uint32_t r = 0; r < map.rows; ++r) {
    // The super-block of (r, c) is sums[(r / s) * g.cols + c / s]: c / s steps on every s cells.
    uint16_t* block = sums + (r / s) * g.cols;
    for (uint32_t c = 0, within = 0; c < map.cols; ++c, cell += KQ_RIDGEMAP_CELL_BYTES) {
      // A super-block has at most 7 x 7 cells, so a sum stays at or below 49 x 255 = 12495 and
      // fits 16 bits.
      if (cell[KQ_RIDGEMAP_VALID] != 0) *block = static_cast<uint16_t>(*block + cell[field]);
      if (++within == s) {
        within = 0;
        ++block;
      }
    }
  }
  int32_t lo = 256, hi = -1;
  for (uint32_t i = 0; i < n; ++i) {
    // Super-blocks without a valid cell are left out of the stream; the reader finds them by
    // counting the validity bits it has already read.
    if (counters[i] == 0) continue;
    const int32_t average = (sums[i] + counters[i] / 2) / counters[i];
    sums[i] = static_cast<uint16_t>(average);
    lo = average < lo ? average : lo;
    hi = average > hi ? average : hi;
  }
  // hi keeps its initial -1 when the map has no valid cell. The head is still written, as the
  // reader expects one per field, with no values behind it.
  if (hi < 0) {  // no coded value
    kq_bits_put(w, max_bits < 1 ? max_bits : 1, 4);
    kq_bits_put(w, s, 3);
    kq_bits_put(w, 0, 8);
    kq_bits_put(w, 255, 8);
    return;
  }
  const int32_t range = hi - lo;
  const uint32_t needed = Depth(range);
  // A depth of 0 is possible through max_bits: no value bits follow then, and the reader gives
  // each counted super-block the minimum.
  const uint32_t nb = needed < max_bits ? needed : max_bits;
  kq_bits_put(w, nb, 4);
  kq_bits_put(w, s, 3);
  kq_bits_put(w, static_cast<uint32_t>(lo) & 0xFF, 8);
  kq_bits_put(w, static_cast<uint32_t>(hi) & 0xFF, 8);
  for (uint32_t i = 0; i < n; ++i) {
    if (counters[i] == 0) continue;
    uint32_t q = 0;
    // Scales to 0..2^nb - 1 with rounding. For lo 10, hi 20 and nb 4, an average of 14 becomes (4
    // x 15 + 5) / 10 = 6, which DecodeField turns back into 10 + (6 x 10 + 7) / 15 = 14.
    if (range != 0) q = ((sums[i] - lo) * ((1u << nb) - 1) + range / 2) / range;
    Put(w, q, nb);
  }
}

// Needs the validity bits of the map in place, since they tell which super-blocks have a value in
// the stream. counters and values each take one byte per super-block, so never more than one per
// cell.
bool DecodeField(kq_ridgemap* map, kq_bits_reader* r, uint32_t field, uint8_t* counters, uint8_t* values) {
  const uint32_t nb = kq_bits_get(r, 4);
  const uint32_t s = kq_bits_get(r, 3);
  const int32_t lo = kq_bits_get(r, 8);
  const int32_t hi = kq_bits_get(r, 8);
  if (r->overrun != 0 || s == 0 || nb > kMaxValueBits) return false;
  const Grid g = GridOf(*map, s);
  const uint32_t n = g.rows * g.cols;
  std::memset(values, 0, n);
  kq_ridgemap_count_valid(map, s, counters, g.rows, g.cols);
  const int32_t top = static_cast<int32_t>((1u << nb) - 1);
  for (uint32_t i = 0; i < n; ++i) {
    if (counters[i] == 0) continue;
    const int32_t q = kq_bits_get(r, nb);
    int32_t v = lo;
    if (lo != hi && top != 0) v = lo + (q * (hi - lo) + top / 2) / top;
    // A minimum above the maximum is accepted: the interpolation then runs downwards from lo, and
    // the clamp takes its bounds in sorted order.
    const int32_t low = lo < hi ? lo : hi, high = lo < hi ? hi : lo;
    v = v < low ? low : (v > high ? high : v);
    values[i] = static_cast<uint8_t>(v);
  }
  // overrun stays set once raised, so one test after the loop covers each read in it.
  if (r->overrun != 0) return false;
  for (uint32_t row = 0; row < map->rows; ++row) {
    for (uint32_t c = 0; c < map->cols; ++c) {
      // Invalid cells inside a counted super-block receive its average too; VALID alone tells them
      // apart.
      map->cells[KQ_RIDGEMAP_CELL_BYTES * (row * map->cols + c) + field] = values[(row / s) * g.cols + c / s];
    }
  }
  return true;
}

}  // namespace

// Bits gather right-aligned in the accumulator, and bytes go out four at a time, when a put no
// longer fits. Up to 32 bits therefore stay unwritten until kq_bits_flush.
void kq_bits_put(kq_bits_writer* w, uint32_t value, uint32_t n) {
  if (n == 0) return;
  value &= Mask(n);
  w->total_bits += n;
  if (w->held + n <= 32) {
    // n = 32 fits only when nothing is held, so the old accumulator can be dropped instead of
    // shifted by 32.
    w->accumulator = n == 32 ? value : (w->accumulator << n) | value;
    w->held += n;
    return;
  }
  // Splits the value over two words. With 30 bits held and n = 5, its top 2 bits complete the word
  // that is written and the low 3 stay held.
  const uint32_t first = 32 - w->held;
  const uint32_t word = first == 0 ? w->accumulator
                                   : (first == 32 ? value >> (n - first)
                                                  : (w->accumulator << first) | (value >> (n - first)));
  for (int shift = 24; shift >= 0; shift -= 8) StoreByte(w, static_cast<uint8_t>(word >> shift));
  w->held = n - first;
  w->accumulator = value & Mask(w->held);
}

void kq_bits_flush(kq_bits_writer* w) {
  while (w->held > 0) {
    const uint8_t byte = w->held >= 8 ? static_cast<uint8_t>(w->accumulator >> (w->held - 8))
                                      : static_cast<uint8_t>(w->accumulator << (8 - w->held));
    StoreByte(w, byte);
    w->held = w->held >= 8 ? w->held - 8 : 0;
    w->accumulator &= Mask(w->held);
  }
}

uint8_t kq_bits_get(kq_bits_reader* r, uint32_t n) {
  if (n == 0) return 0;
  // total_bits counts what was consumed, so the zeros that stand in for bytes past the end in the
  // refill are never handed out.
  if (n > 8 || r->total_bits + n > 8 * r->length) {
    r->overrun = 1;
    return 0;
  }
  if (n > r->available) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) {
      const size_t at = r->cursor + i;
      word = (word << 8) | (at < r->length ? r->start[at] : 0u);
    }
    // Whole bytes are counted as available, yet the shifted word may bring in a few more bits.
    // With 5 bits left, 27 are merged and 24 counted; the next refill ORs the same 3 bits over
    // themselves, which changes nothing.
    r->accumulator |= r->available == 0 ? word : word >> r->available;
    const uint32_t advance = (32 - r->available) / 8;
    r->cursor += advance;
    r->available += 8 * advance;
  }
  const uint8_t result = static_cast<uint8_t>(r->accumulator >> (32 - n));
  r->accumulator <<= n;
  r->available -= n;
  r->total_bits += n;
  return result;
}

void kq_ridgemap_count_valid(const kq_ridgemap* map, uint32_t s, uint8_t* counters, uint32_t grid_rows,
                             uint32_t grid_cols) {
  std::memset(counters, 0, size_t{grid_rows} * grid_cols);
  const uint8_t* cell = map->cells;
  for (uint32_t r = 0; r < map->rows; ++r) {
    // The super-block of (r, c) is counters[(r / s) * grid_cols + c / s]: c / s steps on every
    // s cells.
    uint8_t* block = counters + (r / s) * grid_cols;
    for (uint32_t c = 0, within = 0; c < map->cols; ++c, cell += KQ_RIDGEMAP_CELL_BYTES) {
      if (cell[KQ_RIDGEMAP_VALID] != 0) ++*block;
      if (++within == s) {
        within = 0;
        ++block;
      }
    }
  }
}

uint32_t kq_ridgemap_encode(const kq_ridgemap* map, uint8_t** out_data, uint16_t* out_length,
                            const kq_ridgemap_params* params) {
  if (out_data != nullptr) *out_data = nullptr;
  if (out_length != nullptr) *out_length = 0;
  if (map == nullptr || out_data == nullptr || params == nullptr) return kMalformed;
  const size_t cells = size_t{map->rows} * map->cols;
  // The worst case of these parameters: every super-block coded at the field's full depth.
  size_t bits = cells + kTrailerBits;
  for (uint32_t f = 0; f < KQ_RIDGEMAP_FIELDS; ++f) {
    const uint32_t s = Side(params->field_superblock[f]);
    const Grid g = GridOf(*map, s);
    const uint32_t depth = params->field_bits[f] > kMaxValueBits ? kMaxValueBits : params->field_bits[f];
    bits += kFieldHeadBits + size_t{depth} * g.rows * g.cols;
  }
  const size_t capacity = KQ_RIDGEMAP_HEADER_BYTES + (bits + 7) / 8 + 4;
  uint8_t* data = static_cast<uint8_t*>(kq_malloc(capacity));
  uint8_t* scratch = static_cast<uint8_t*>(kq_malloc(3 * (cells == 0 ? 1 : cells)));
  if (data == nullptr || scratch == nullptr) {
    kq_free(data);
    kq_free(scratch);
    return kNoMemory;
  }
  const uint8_t header[KQ_RIDGEMAP_HEADER_BYTES] = {
      static_cast<uint8_t>(map->magic >> 8), static_cast<uint8_t>(map->magic), map->version, map->step,
      map->rows, map->cols, static_cast<uint8_t>(map->row_offset), static_cast<uint8_t>(map->col_offset),
      map->field_count};
  std::memcpy(data, header, sizeof(header));
  kq_bits_writer w = {data + KQ_RIDGEMAP_HEADER_BYTES, capacity - KQ_RIDGEMAP_HEADER_BYTES, 0, 0, 0, 0};
  // The validity bits, up to eight in one put (the writer is MSB first, so the same bits).
  for (size_t i = 0; i < cells; i += 8) {
    const size_t count = cells - i < 8 ? cells - i : 8;
    uint32_t bits = 0;
    for (size_t k = 0; k < count; ++k) {
      bits = (bits << 1) | (map->cells[KQ_RIDGEMAP_CELL_BYTES * (i + k) + KQ_RIDGEMAP_VALID] != 0 ? 1u : 0u);
    }
    kq_bits_put(&w, bits, static_cast<uint32_t>(count));
  }
  // scratch: one byte of counters and two of sums per cell at most.
  uint8_t* counters = scratch;
  uint16_t* sums = reinterpret_cast<uint16_t*>(kq_malloc(sizeof(uint16_t) * (cells == 0 ? 1 : cells)));
  if (sums == nullptr) {
    kq_free(data);
    kq_free(scratch);
    return kNoMemory;
  }
  uint32_t counted_side = 0;  // the side the counters hold, 0 before the first field
  for (uint32_t f = 0; f < KQ_RIDGEMAP_FIELDS; ++f) {
    const uint32_t depth = params->field_bits[f] > kMaxValueBits ? kMaxValueBits : params->field_bits[f];
    const uint32_t s = Side(params->field_superblock[f]);
    // Fields that follow each other with the same side share one count, as it depends on the
    // validity bits and the side alone.
    if (s != counted_side) {
      const Grid g = GridOf(*map, s);
      kq_ridgemap_count_valid(map, s, counters, g.rows, g.cols);
      counted_side = s;
    }
    EncodeField(*map, &w, f, depth, s, counters, sums);
  }
  kq_bits_put(&w, 0, 32);
  kq_bits_flush(&w);
  kq_free(sums);
  kq_free(scratch);
  const size_t length = KQ_RIDGEMAP_HEADER_BYTES + w.cursor;
  *out_data = data;
  if (out_length != nullptr) *out_length = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
  return 0;
}

uint32_t kq_ridgemap_decode(const uint8_t* data, size_t length, kq_ridgemap** out_map) {
  if (out_map != nullptr) *out_map = nullptr;
  if (data == nullptr || out_map == nullptr || length < KQ_RIDGEMAP_HEADER_BYTES) return kMalformed;
  // The header holds the row offset in byte 6 and the column offset in byte 7, while
  // kq_ridgemap_create takes the column offset first.
  kq_ridgemap* map = kq_ridgemap_create(data[4], data[5], static_cast<int8_t>(data[7]),
                                        static_cast<int8_t>(data[6]));
  if (map == nullptr) return kNoMemory;
  map->magic = static_cast<uint16_t>((data[0] << 8) | data[1]);
  map->version = data[2];
  map->step = data[3];
  map->field_count = data[8];
  if (map->magic != KQ_RIDGEMAP_MAGIC) {
    kq_ridgemap_delete(map);
    return kMalformed;
  }
  const size_t cells = size_t{map->rows} * map->cols;
  uint8_t* scratch = static_cast<uint8_t*>(kq_malloc(3 * (cells == 0 ? 1 : cells)));
  if (scratch == nullptr) {
    kq_ridgemap_delete(map);
    return kNoMemory;
  }
  kq_bits_reader r = {data + KQ_RIDGEMAP_HEADER_BYTES, length - KQ_RIDGEMAP_HEADER_BYTES, 0, 0, 0, 0, 0};
  // These must come before the fields, whose super-block counts depend on them.
  for (size_t i = 0; i < cells; ++i) map->cells[KQ_RIDGEMAP_CELL_BYTES * i + KQ_RIDGEMAP_VALID] = kq_bits_get(&r, 1);
  bool ok = r.overrun == 0;
  for (uint32_t f = 0; f < KQ_RIDGEMAP_FIELDS && ok; ++f) {
    ok = DecodeField(map, &r, f, scratch, scratch + (cells == 0 ? 1 : cells));
  }
  kq_free(scratch);
  if (!ok) {
    kq_ridgemap_delete(map);
    return kMalformed;
  }
  *out_map = map;
  return 0;
}
