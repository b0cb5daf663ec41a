#include "fingerprint/matcher/extract/minutiae_formats.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/fmr_record.h"

namespace {

constexpr uint32_t kMalformed = 4;
constexpr uint32_t kBadResolution = 5;
constexpr uint32_t kNoMemory = 9;
constexpr uint32_t kUnsupportedResolution = 13;
constexpr uint32_t kOutOfRange = 14;
constexpr uint16_t kResolution = 197;
constexpr uint32_t kMinutiaBytes = 6;
constexpr uint32_t kMaxBlock = 65535;

uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }

// Appends big-endian fields to a buffer of known size.
struct Writer {
  uint8_t* p;
  void U8(uint32_t v) { *p++ = static_cast<uint8_t>(v); }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v);
  }
  void Bytes(const char* text, size_t n) {
    std::memcpy(p, text, n);
    p += n;
  }
  void Fill(uint8_t v, size_t n) {
    std::memset(p, v, n);
    p += n;
  }
};

uint8_t AnsiAngle(uint8_t angle) { return static_cast<uint8_t>(((angle * 180 + 128) >> 8) % 180); }
uint8_t AngleFromAnsi(uint8_t stored) { return static_cast<uint8_t>((stored * 256 + 90) / 180); }

void WriteMinutiae(Writer* w, const kq_minutiae_record& r, bool ansi) {
  for (uint32_t i = 0; i < r.count; ++i) {
    const kq_minutia& m = r.minutiae[i];
    const uint32_t x = static_cast<uint16_t>(m.x) & 0x3FFF;
    const uint32_t y = static_cast<uint16_t>(m.y) & 0x3FFF;
    w->U8(((m.type & 3u) << 6) | (x >> 8));
    w->U8(x);
    w->U8(y >> 8);
    w->U8(y);
    w->U8(ansi ? AnsiAngle(m.angle) : m.angle);
    w->U8(m.quality);
  }
}

// Allocates a record of size bytes; 9 on failure.
uint32_t Allocate(uint32_t size, uint8_t** out, Writer* w) {
  *out = static_cast<uint8_t*>(kq_malloc(size));
  if (*out == nullptr) return kNoMemory;
  w->p = *out;
  return 0;
}

struct Layout {
  uint32_t version;        // 20 or 30
  uint32_t minimum;        // smallest stated length
  uint32_t header;         // bytes before the minutiae
  size_t count_at;         // offset of the minutia count
  bool short_length;       // the 2-byte length field at 8 (ANSI 2004)
  bool low_length;         // the low two bytes of the 4-byte field (ANSI 030)
};

// Stated length check of a fixed-layout record: 0 or 4.
uint32_t CheckLength(const uint8_t* b, size_t length, const Layout& l, uint32_t* out_count) {
  if (kq_fmr_version(b, length) != l.version) return kMalformed;
  if (length < l.header) return kMalformed;
  uint32_t stated = l.short_length ? Be16(b + 8) : (l.low_length ? Be16(b + 10) : Be32(b + 8));
  const uint32_t n = b[l.count_at];
  if (stated < l.minimum || stated < l.header + kMinutiaBytes * n + 2 || stated > length) {
    return kMalformed;
  }
  *out_count = n;
  return 0;
}

void ReadMinutiae(const uint8_t* m, uint32_t n, uint32_t size, bool ansi, bool quality_capped,
                  kq_minutiae_record* out) {
  for (uint32_t i = 0; i < n; ++i, m += size) {
    kq_minutia& e = out->minutiae[i];
    e.type = static_cast<uint8_t>(m[0] >> 6);
    e.x = static_cast<int16_t>(Be16(m) & 0x3FFF);
    e.y = static_cast<int16_t>(Be16(m + 2) & 0x3FFF);
    e.angle = ansi ? AngleFromAnsi(m[4]) : m[4];
    uint8_t q = size >= 6 ? m[5] : 0;
    if (quality_capped && q > 100) q = 0;
    e.quality = q;
    e.period_code = 5;
  }
  out->count = static_cast<uint8_t>(n);
}

uint32_t CheckResolution(const uint8_t* x, const uint8_t* y) {
  const uint32_t rx = Be16(x), ry = Be16(y);
  return rx == ry && rx == kResolution ? 0 : kUnsupportedResolution;
}

// Replaces *record by a copy with one extended-data block appended.
uint32_t AppendBlock(uint8_t** record, uint16_t type, const uint8_t* data, uint32_t size) {
  uint8_t* old = *record;
  if (old == nullptr) return kMalformed;
  const uint32_t version = kq_fmr_version(old, 12);
  if (version != 20 && version != 30) return kMalformed;
  const uint32_t length = Be32(old + 8);
  const uint8_t* block = nullptr;
  if (kq_fmr_extended_block(old, length, &block) != 0) return kMalformed;
  const uint32_t total = Be16(block);
  if (size > kMaxBlock - 4 || total + size + 4 > kMaxBlock) return kOutOfRange;
  const uint32_t grown = length + size + 4;
  auto* fresh = static_cast<uint8_t*>(kq_malloc(grown));
  if (fresh == nullptr) return kNoMemory;
  std::memcpy(fresh, old, length);
  Writer w{fresh + length};
  w.U16(type);
  w.U16(size);
  if (size > 0) std::memcpy(w.p, data, size);
  Writer header{fresh + 8};
  header.U32(grown);
  if (version == 30) {
    Writer representation{fresh + 15};
    representation.U32(Be32(old + 15) + size + 4);
  }
  kq_fmr_extended_adjust_length(fresh, grown, static_cast<int32_t>(size + 4));
  kq_free(old);
  *record = fresh;
  return 0;
}

void WritePoint(Writer* w, const kq_singular_point& p) {
  w->U16(((p.valid != 0 ? 1u : 0u) << 14) | (p.column & 0x3FFF));
  w->U16(p.row & 0x3FFF);
}

uint32_t MapBlock(uint8_t** record, const kq_block_map* map, uint16_t type, bool first) {
  if (map == nullptr) return kMalformed;
  const uint32_t cells = uint32_t{map->rows} * map->columns;
  auto* data = static_cast<uint8_t*>(kq_malloc(7 + cells));
  if (data == nullptr) return kNoMemory;
  Writer w{data};
  w.U8(map->cell_size);
  w.U16(map->column_offset < 0 ? 0 : map->column_offset);
  w.U16(map->row_offset < 0 ? 0 : map->row_offset);
  w.U8(map->columns);
  w.U8(map->rows);
  for (uint32_t i = 0; i < cells; ++i) {
    const uint32_t v = map->block_map != nullptr ? map->block_map[i] : 0;
    if (first) {
      w.U8(v == 0 ? 128 : static_cast<uint8_t>(191 - v));
    } else {
      w.U8(v < 32 ? v : 32);
    }
  }
  uint32_t status = AppendBlock(record, type, data, 7 + cells);
  kq_free(data);
  return status;
}

}  // namespace

uint32_t kq_fmr_write_iso2005(const kq_minutiae_record* r, uint8_t** out) {
  if (r->resolution != kResolution) return kBadResolution;
  const uint32_t size = 30 + kMinutiaBytes * r->count;
  Writer w;
  if (Allocate(size, out, &w) != 0) return kNoMemory;
  w.Bytes("FMR\0 20\0", 8);
  w.U32(size);
  w.U16(0);
  w.U16(r->image_width);
  w.U16(r->image_height);
  w.U16(kResolution);
  w.U16(kResolution);
  w.U8(1);
  w.U8(0);
  w.U8(r->finger_position);
  w.U8(r->impression_type & 0x0F);
  w.U8(r->finger_quality);
  w.U8(r->count);
  WriteMinutiae(&w, *r, false);
  w.U16(0);
  return 0;
}

uint32_t kq_fmr_write_iso2011(const kq_minutiae_record* r, uint8_t** out) {
  const uint32_t size = 54 + kMinutiaBytes * r->count;
  Writer w;
  if (Allocate(size, out, &w) != 0) return kNoMemory;
  w.Bytes("FMR\0" "030\0", 8);
  w.U32(size);
  w.U16(1);
  w.U8(0);
  w.U32(kMinutiaBytes * r->count + 39);
  w.Fill(0xFF, 9);
  w.U8(0);
  w.U32(r->product_id);
  w.U8(1);
  w.U8(r->finger_quality);
  w.U16(KQ_FMR_QUALITY_VENDOR);
  w.U16(0);
  w.U8(r->finger_position);
  w.U8(0);
  w.U16(kResolution);
  w.U16(kResolution);
  w.U8(r->impression_type & 0x0F);
  w.U16(r->image_width);
  w.U16(r->image_height);
  w.U8(0x60);
  w.U8(r->count);
  WriteMinutiae(&w, *r, false);
  w.U16(0);
  return 0;
}

uint32_t kq_fmr_write_iso2011_guarded(const kq_minutiae_record* r, uint8_t** out) {
  if (r->resolution != kResolution) return kBadResolution;
  return kq_fmr_write_iso2011(r, out);
}

uint32_t kq_fmr_write_ansi2004(const kq_minutiae_record* r, uint8_t** out,
                               uint32_t* out_length) {
  if (r->resolution != kResolution) return kBadResolution;
  const uint32_t size = 32 + kMinutiaBytes * r->count;
  Writer w;
  if (Allocate(size, out, &w) != 0) return kNoMemory;
  w.Bytes("FMR\0 20\0", 8);
  w.U16(size);
  w.U32(r->product_id);
  w.U16(0);
  w.U16(r->image_width);
  w.U16(r->image_height);
  w.U16(kResolution);
  w.U16(kResolution);
  w.U8(1);
  w.U8(0);
  w.U8(r->finger_position);
  w.U8(r->impression_type & 0x0F);
  w.U8(r->finger_quality);
  w.U8(r->count);
  WriteMinutiae(&w, *r, true);
  w.U16(0);
  if (out_length != nullptr) *out_length = size;
  return 0;
}

uint32_t kq_fmr_write_ansi030(const kq_minutiae_record* r, uint8_t** out,
                              uint32_t* out_length) {
  if (r->resolution != kResolution) return kBadResolution;
  const uint32_t size = 40 + kMinutiaBytes * r->count;
  Writer w;
  if (Allocate(size, out, &w) != 0) return kNoMemory;
  w.Bytes("FMR\0" "030\0", 8);
  w.U32(size);
  w.U32(r->product_id);
  w.Fill(0, 3);
  w.U8(1);
  w.U8(0);
  w.U8(r->finger_position);
  w.U8(0);
  w.U8(r->impression_type & 0x0F);
  w.U8(r->finger_quality);
  w.U16(KQ_FMR_QUALITY_VENDOR);
  w.U16(0);
  w.U16(r->image_width);
  w.U16(r->image_height);
  w.U16(kResolution);
  w.U16(kResolution);
  w.U8(r->count);
  WriteMinutiae(&w, *r, true);
  w.U16(0);
  if (out_length != nullptr) *out_length = size;
  return 0;
}

uint32_t kq_fmr_read_iso2005(const uint8_t* b, size_t length, kq_minutiae_record* out) {
  const Layout layout = {20, 28, 28, 27, false, false};
  uint32_t n = 0;
  if (CheckLength(b, length, layout, &n) != 0) return kMalformed;
  out->image_width = static_cast<uint16_t>(Be16(b + 14));
  out->image_height = static_cast<uint16_t>(Be16(b + 16));
  if (CheckResolution(b + 18, b + 20) != 0) return kUnsupportedResolution;
  out->resolution = kResolution;
  out->finger_position = b[24];
  out->impression_type = b[25] & 0x0F;
  out->finger_quality = b[26];
  out->product_id = uint32_t{KQ_FMR_ISO2005_PRODUCT_VENDOR} << 16;
  ReadMinutiae(b + 28, n, kMinutiaBytes, false, false, out);
  return 0;
}

uint32_t kq_fmr_read_iso2011(const uint8_t* b, size_t length, kq_minutiae_record* out) {
  if (kq_fmr_version(b, length) != 30 || length < 35) return kMalformed;
  const uint32_t stated = Be32(b + 8);
  if (stated < 49 || stated > length) return kMalformed;
  const size_t q = b[33];
  size_t base = 1 + 5 * q;
  if (b[14] != 0) {
    const size_t count_at = 34 + 5 * q;
    if (count_at >= stated) return kMalformed;
    base += 1 + 3 * size_t{b[count_at]};
  }
  if (base + 46 > stated) return kMalformed;
  const uint32_t size = b[base + 44] >> 4;
  if (size != 5 && size != 6) return kMalformed;
  const uint32_t n = b[base + 45];
  if (base + 46 + size_t{size} * n + 2 > stated) return kMalformed;
  out->image_width = static_cast<uint16_t>(Be16(b + base + 40));
  out->image_height = static_cast<uint16_t>(Be16(b + base + 42));
  if (CheckResolution(b + base + 35, b + base + 37) != 0) return kUnsupportedResolution;
  out->resolution = kResolution;
  out->product_id = Be32(b + 29);
  out->finger_quality = q > 0 && b[34] <= 100 ? b[34] : 0;
  out->finger_position = b[base + 33];
  out->impression_type = b[base + 39] & 0x0F;
  ReadMinutiae(b + base + 46, n, size, false, true, out);
  return 0;
}

uint32_t kq_fmr_read_ansi2004(const uint8_t* b, size_t length, kq_minutiae_record* out) {
  const Layout layout = {20, 30, 30, 29, true, false};
  uint32_t n = 0;
  if (CheckLength(b, length, layout, &n) != 0) return kMalformed;
  out->image_width = static_cast<uint16_t>(Be16(b + 16));
  out->image_height = static_cast<uint16_t>(Be16(b + 18));
  if (CheckResolution(b + 20, b + 22) != 0) return kUnsupportedResolution;
  out->resolution = kResolution;
  out->product_id = Be32(b + 10);
  out->finger_position = b[26];
  out->impression_type = b[27] & 0x0F;
  out->finger_quality = b[28];
  ReadMinutiae(b + 30, n, kMinutiaBytes, true, false, out);
  return 0;
}

uint32_t kq_fmr_read_ansi030(const uint8_t* b, size_t length, kq_minutiae_record* out) {
  const Layout layout = {30, 38, 38, 37, false, true};
  uint32_t n = 0;
  if (CheckLength(b, length, layout, &n) != 0) return kMalformed;
  out->image_width = static_cast<uint16_t>(Be16(b + 29));
  out->image_height = static_cast<uint16_t>(Be16(b + 31));
  if (CheckResolution(b + 33, b + 35) != 0) return kUnsupportedResolution;
  out->resolution = kResolution;
  out->product_id = Be32(b + 12);
  out->finger_position = b[21];
  out->impression_type = b[23] & 0x0F;
  out->finger_quality = b[24] <= 100 ? b[24] : 0;
  ReadMinutiae(b + 38, n, kMinutiaBytes, true, true, out);
  return 0;
}

uint32_t kq_fmr_read_iso(const uint8_t* b, size_t length, kq_minutiae_record* out) {
  switch (kq_fmr_version(b, length)) {
    case 20: return kq_fmr_read_iso2005(b, length, out);
    case 30: return kq_fmr_read_iso2011(b, length, out);
    default: return kMalformed;
  }
}

uint32_t kq_fmr_read_ansi(const uint8_t* b, size_t length, kq_minutiae_record* out) {
  switch (kq_fmr_version(b, length)) {
    case 20: return kq_fmr_read_ansi2004(b, length, out);
    case 30: return kq_fmr_read_ansi030(b, length, out);
    default: return kMalformed;
  }
}

uint32_t kq_fmr_add_core_delta(uint8_t** record, const kq_point_list* cores,
                               const kq_point_list* deltas) {
  const uint32_t nc = cores != nullptr ? (cores->count < 4 ? cores->count : 4) : 0;
  const uint32_t nd = deltas != nullptr ? (deltas->count < 4 ? deltas->count : 4) : 0;
  if (nc == 0 && nd == 0) return 0;
  uint8_t data[2 + 4 * 5 + 4 * 7];
  Writer w{data};
  w.U8(nc & 0x0F);
  for (uint32_t i = 0; i < nc; ++i) {
    WritePoint(&w, cores->entries[i]);
    if (cores->entries[i].valid != 0) w.U8(cores->entries[i].direction);
  }
  w.U8(nd & 0x0F);
  for (uint32_t i = 0; i < nd; ++i) {
    const kq_singular_point& p = deltas->entries[i];
    WritePoint(&w, p);
    if (p.valid != 0) {
      w.U8(p.direction);
      w.U8(p.arms[0]);
      w.U8(p.arms[1]);
    }
  }
  return AppendBlock(record, KQ_FMR_BLOCK_CORE_DELTA, data, static_cast<uint32_t>(w.p - data));
}

uint32_t kq_fmr_add_zonal_quality(uint8_t** record, const kq_sample_grid* grid, uint32_t bits) {
  if (bits < 1 || bits > 8) return kOutOfRange;
  if (grid == nullptr || *record == nullptr) return kMalformed;
  const uint32_t version = kq_fmr_version(*record, 12);
  if (version != 20 && version != 30) return kMalformed;
  const uint32_t cells = uint32_t{grid->grid_rows} * grid->grid_columns;
  const uint32_t packed = (cells * bits + 7) / 8;
  const uint32_t size = (version == 30 ? 4 : 0) + 3 + packed;
  auto* data = static_cast<uint8_t*>(kq_calloc(size, 1));
  if (data == nullptr) return kNoMemory;
  Writer w{data};
  if (version == 30) {
    w.U16(KQ_FMR_QUALITY_VENDOR);
    w.U16(0);
  }
  w.U8(grid->cell_width);
  w.U8(grid->cell_height);
  w.U8(bits);
  const uint32_t top = (1u << bits) - 1;
  const uint32_t step = (top + 99) / top;
  uint32_t bit = 0;
  for (uint32_t i = 0; i < cells; ++i) {
    uint32_t v = grid->cells != nullptr ? grid->cells[i] : 1;
    if (v < 1) v = 1;
    if (v > 100) v = 100;
    const uint32_t code = (v - 1) / step + 1;
    for (uint32_t k = 0; k < bits; ++k, ++bit) {
      if (code & (1u << k)) w.p[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  uint32_t status = AppendBlock(record, KQ_FMR_BLOCK_ZONAL_QUALITY, data, size);
  kq_free(data);
  return status;
}

uint32_t kq_fmr_add_map_a(uint8_t** record, const kq_block_map* map) {
  return MapBlock(record, map, KQ_FMR_BLOCK_MAP_A, true);
}

uint32_t kq_fmr_add_map_b(uint8_t** record, const kq_block_map* map) {
  return MapBlock(record, map, KQ_FMR_BLOCK_MAP_B, false);
}
