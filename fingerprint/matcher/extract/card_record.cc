/*
 * Converts between ISO finger minutiae records, whose coordinates are pixels at 197 per
 * centimetre, and a compact BER-TLV card template with 3-byte minutiae in tenths of a millimetre.
 * Towards the card, a record is checked and read, its minutiae are cut down and shifted to fit one
 * byte per coordinate, and a node tree is built and serialised. The way back locates the card's
 * elements, sizes the extended data in a first pass, then writes a 2005 record that the ISO reader
 * can load. Minutiae, cores and deltas must all be moved by the same shifts, or they no longer
 * line up. Nothing is kept between calls.
 */
#include "fingerprint/matcher/extract/card_record.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/composite.h"
#include "fingerprint/matcher/extract/fmr_record.h"
#include "fingerprint/matcher/extract/minutiae_formats.h"

namespace {

// Returned here for input that breaks a layout or range rule; a null output pointer gets
// KQ_STATUS_INVALID_ARGUMENT instead.
constexpr kq_status kMalformed = 4;
constexpr uint32_t kCardTag = 0x7F2E;
constexpr uint32_t kGroupTag = 0xA1;
constexpr uint32_t kMinutiaeV20Tag = 0x90;
constexpr uint32_t kMinutiaeV30Tag = 0x81;
constexpr uint32_t kQualityTag = 0x82;
constexpr uint32_t kCoresTag = 0x92;
constexpr uint32_t kDeltasTag = 0x93;
constexpr uint32_t kZonalTag = 0x94;
constexpr uint32_t kCardMinutiaBytes = 3;
constexpr uint32_t kRecordMinutiaBytes = 6;
constexpr uint32_t kIso2005FixedBytes = 30;  // header, view header and extended length
constexpr uint32_t kPixelsPerCentimetre = 197;
constexpr uint32_t kTenthsPerCentimetre = 100;
constexpr uint32_t kMaxCardCoordinate = 255;
constexpr uint32_t kMaxExtended = 0xFFFF;
constexpr uint32_t kCoreExtra = 1;   // a valid core's direction byte
constexpr uint32_t kDeltaExtra = 3;  // a valid delta's three direction bytes
constexpr uint32_t kZonalHeaderBytes = 4;  // cells per 10 cm, columns, rows, bits per cell
constexpr uint8_t kQualityMark[4] = {0x98, 0xEC, 0x15, 0xE1};

uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Frees a tree on every path out of a builder.
struct TreeOwner {
  kq_tlv_node* root;
  ~TreeOwner() { kq_tlv_node_free(root); }
};

// The size of a point list (count byte, then 4 bytes per point and extra bytes more for
// a point whose type bits are not 0) at the front of bytes, or 0 when it passes length.
uint32_t PointListSize(const uint8_t* bytes, uint32_t length, uint32_t extra) {
  // A well-formed list takes at least its count byte, so 0 is free to mean failure, and an empty
  // buffer is one.
  if (length == 0) return 0;
  // The low four bits hold the count, so a list has at most 15 points; the upper four bits are
  // ignored.
  const uint32_t count = bytes[0] & 0x0F;
  uint32_t at = 1;
  for (uint32_t i = 0; i < count; ++i) {
    // The first test makes the type bits readable, the second covers the whole point. Because at
    // never passes length, the unsigned difference cannot wrap. With extra 3, one typed point
    // gives 1 + 4 + 3 = 8 bytes.
    if (length - at < 4) return 0;
    const uint32_t size = 4 + ((bytes[at] >> 6) != 0 ? extra : 0);
    if (length - at < size) return 0;
    at += size;
  }
  return at;
}

// Rescales the points of a list copied to list (checked by PointListSize) by multiplier /
// divisor, after moving them by the shifts; a point left of or above the shift goes to 0.
void RescalePoints(uint8_t* list, uint32_t extra, uint32_t x_shift, uint32_t y_shift,
                   uint32_t multiplier, uint32_t divisor) {
  // Works in place and has no length to check against, so the list must have passed PointListSize
  // with the same extra. The shifts are in the units of the input, as they are applied before the
  // scaling.
  const uint32_t count = list[0] & 0x0F;
  uint8_t* point = list + 1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = Be16(point) & 0x3FFF;
    const uint32_t y = Be16(point + 2) & 0x3FFF;
    const uint32_t moved_x = x > x_shift ? x - x_shift : 0;
    const uint32_t moved_y = y > y_shift ? y - y_shift : 0;
    // The top two bits of each 16-bit word are not part of the 14-bit coordinate and are carried
    // over unchanged.
    PutBe16(point, (Be16(point) & 0xC000) | moved_x);
    PutBe16(point + 2, (Be16(point + 2) & 0xC000) | moved_y);
    // Read before the rescale call, so that the step to the next point rests on the entry's own
    // type bits.
    const bool typed = (point[0] >> 6) != 0;
    // One point per call, since entries differ in size. The divisor comes before the multiplier
    // here, the reverse of this function's own parameters.
    kq_fmr_minutiae_rescale(point, 1, divisor, multiplier, extra, 0, 0);
    point += 4 + (typed ? extra : 0);
  }
}

// What kq_card_build needs from the record besides its minutiae.
struct RecordView {
  uint32_t version = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Borrowed from the caller. FindArea returns pointers into it, so it must stay alive until the
  // card is serialised.
  const uint8_t* record = nullptr;
  uint32_t length = 0;
};

// The data of the first extended area of type in the record, or null; *out_length its
// size. Areas that pass the record are not returned.
const uint8_t* FindArea(const RecordView& view, uint16_t type, uint32_t* out_length) {
  const uint8_t* area = kq_fmr_extended_find(view.record, view.length, type);
  if (area == nullptr) return nullptr;
  const size_t at = static_cast<size_t>(area - view.record);
  if (view.length - at < 4) return nullptr;
  const uint32_t size = Be16(area + 2);
  // The stored size counts the data without the 4-byte head of type and size. Taking 4 off the
  // remaining length, instead of adding it to the size, keeps the comparison from wrapping.
  if (view.length - at - 4 < size) return nullptr;
  *out_length = size;
  return area + 4;
}

// Holds the buffers whose bytes tree nodes point at until the tree is serialised.
struct ValueBuffers {
  // Slot 0 holds the cores, slot 1 the deltas and slot 2 the zonal quality; a slot stays null when
  // its element is not built.
  uint8_t* items[3] = {nullptr, nullptr, nullptr};
  ~ValueBuffers() {
    for (uint8_t* b : items) kq_free(b);
  }
};

// Copies a point list of the 0x0002 block (rescaled to 0.1 mm) into a new node of tag.
kq_status AddPointList(kq_tlv_node* parent, uint32_t tag, const uint8_t* list, uint32_t size,
                       uint32_t extra, uint32_t x_shift, uint32_t y_shift, uint8_t** holder) {
  *holder = static_cast<uint8_t*>(kq_malloc(size));
  // The buffer is already in the caller's holder at this point, so ValueBuffers frees it whatever
  // happens next.
  if (*holder == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  std::memcpy(*holder, list, size);
  RescalePoints(*holder, extra, x_shift, y_shift, kTenthsPerCentimetre, kPixelsPerCentimetre);
  return kq_tlv_node_append_child(parent, kq_tlv_node_create(tag, size, *holder));
}

// The block holds two point lists back to back, cores first, and the delta list is found only by
// measuring the core list. A record without the block is fine and adds nothing.
kq_status AddCoresAndDeltas(const RecordView& view, kq_tlv_node* parent, uint32_t x_shift,
                            uint32_t y_shift, ValueBuffers* buffers) {
  uint32_t size = 0;
  const uint8_t* data = FindArea(view, KQ_FMR_BLOCK_CORE_DELTA, &size);
  if (data == nullptr) return KQ_STATUS_OK;
  const uint32_t cores = PointListSize(data, size, kCoreExtra);
  if (cores == 0) return kMalformed;
  const uint32_t deltas = PointListSize(data + cores, size - cores, kDeltaExtra);
  // Both count bytes are required, even for empty lists: a block that ends after the cores leaves
  // length 0 here and is refused. The data 00 00 is valid and yields no element at all.
  if (deltas == 0) return kMalformed;
  kq_status status = KQ_STATUS_OK;
  // An empty list gets no element; WritePointList turns a missing one back into a zero count byte.
  if ((data[0] & 0x0F) != 0) {
    status = AddPointList(parent, kCoresTag, data, cores, kCoreExtra, x_shift, y_shift,
                          &buffers->items[0]);
  }
  if (status == KQ_STATUS_OK && (data[cores] & 0x0F) != 0) {
    status = AddPointList(parent, kDeltasTag, data + cores, deltas, kDeltaExtra, x_shift,
                          y_shift, &buffers->items[1]);
  }
  return status;
}

// Element 94 from the zonal quality block: cells per 10 cm, cell columns and rows (each
// must fit a byte), bits per cell, the packed cells.
kq_status AddZonalQuality(const RecordView& view, kq_tlv_node* parent, uint8_t** holder) {
  uint32_t size = 0;
  const uint8_t* data = FindArea(view, KQ_FMR_BLOCK_ZONAL_QUALITY, &size);
  if (data == nullptr) return KQ_STATUS_OK;
  const uint32_t skip = view.version == 30 ? 4 : 0;  // the 2011 block's algorithm fields
  // Three bytes come before the packed cells: cell width, cell height and bits per cell. The cells
  // themselves may be empty.
  if (size < skip + 3) return kMalformed;
  data += skip;
  size -= skip;
  const uint32_t cell_width = data[0];
  const uint32_t cell_height = data[1];
  if (cell_width == 0 || cell_height == 0) return kMalformed;
  // Whole cells in 10 cm, or 1970 pixels: a 16-pixel cell gives 123, and 1970 / 123 gives 16 again
  // on the way back. Cells narrower than 8 pixels are refused below, as 1970 / 7 = 281 does not
  // fit a byte.
  const uint32_t per_ten_cm = kPixelsPerCentimetre * 10 / cell_width;
  // Rounded up so that a partly filled last cell counts: 300 pixels in 16-pixel cells make 19
  // columns.
  const uint32_t columns = (view.width + cell_width - 1) / cell_width;
  const uint32_t rows = (view.height + cell_height - 1) / cell_height;
  if (per_ten_cm > 255 || columns > 255 || rows > 255) return kMalformed;
  const uint32_t cells = size - 3;
  *holder = static_cast<uint8_t*>(kq_malloc(kZonalHeaderBytes + cells));
  if (*holder == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  const uint8_t header[kZonalHeaderBytes] = {static_cast<uint8_t>(per_ten_cm),
                                             static_cast<uint8_t>(columns),
                                             static_cast<uint8_t>(rows), data[2]};
  std::memcpy(*holder, header, kZonalHeaderBytes);
  if (cells != 0) std::memcpy(*holder + kZonalHeaderBytes, data + 3, cells);
  return kq_tlv_node_append_child(parent,
                                  kq_tlv_node_create(kZonalTag, kZonalHeaderBytes + cells, *holder));
}

// Version 20 puts the elements in an A1 group with the minutiae under tag 90; version 30 puts them
// directly under the root with the minutiae under tag 81. The nodes refer to the caller's minutiae
// and to the local buffers, so serialising has to happen before this returns.
kq_status BuildCard(const RecordView& view, const uint8_t* minutiae, uint32_t minutiae_bytes,
                    uint32_t x_shift, uint32_t y_shift, uint8_t** out, uint32_t* out_length) {
  // Null minutiae are accepted with a size of 0, which gives a card with an empty minutiae
  // element.
  if (minutiae_bytes % kCardMinutiaBytes != 0 || (minutiae == nullptr && minutiae_bytes != 0)) {
    return kMalformed;
  }
  TreeOwner tree{kq_tlv_node_create(kCardTag, 0, nullptr)};
  if (tree.root == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_tlv_node* parent = tree.root;
  kq_status status = KQ_STATUS_OK;
  if (view.version == 20) {
    parent = kq_tlv_node_create(kGroupTag, 0, nullptr);
    // The group is attached before it is filled, so that freeing the root also frees the group
    // when a later step fails.
    status = kq_tlv_node_append_child(tree.root, parent);
    if (status == KQ_STATUS_OK) {
      status = kq_tlv_node_append_child(
          parent, kq_tlv_node_create(kMinutiaeV20Tag, minutiae_bytes, minutiae));
    }
  } else {
    status = kq_tlv_node_append_child(
        parent, kq_tlv_node_create(kMinutiaeV30Tag, minutiae_bytes, minutiae));
  }
  ValueBuffers buffers;
  if (status == KQ_STATUS_OK) status = AddCoresAndDeltas(view, parent, x_shift, y_shift, &buffers);
  if (status == KQ_STATUS_OK) status = AddZonalQuality(view, parent, &buffers.items[2]);
  uint32_t size = 0;
  if (status == KQ_STATUS_OK) status = kq_tlv_tree_serialise(tree.root, out, &size);
  if (status == KQ_STATUS_OK && out_length != nullptr) *out_length = size;
  return status;
}

// The record's version, image size and bytes, through the ISO reader (which checks the
// layout and the resolution 197); the minutiae land in *minutiae.
kq_status ViewRecord(const uint8_t* record, uint32_t length, kq_minutiae_record* minutiae,
                     RecordView* view) {
  if (record == nullptr) return kMalformed;
  const uint32_t version = kq_fmr_version(record, length);
  if (version != 20 && version != 30) return kMalformed;
  // Byte 22 of a 2005 header is the number of finger views; a record with none or several is
  // refused. The length test makes that byte readable.
  if (version == 20 && (length < 23 || record[22] != 1)) return kMalformed;
  const kq_status status = kq_fmr_read_iso(record, length, minutiae);
  if (status != KQ_STATUS_OK) return status;
  view->version = version;
  view->width = minutiae->image_width;
  view->height = minutiae->image_height;
  view->record = record;
  // Extended areas are searched within the length reported for the record, not the size of the
  // caller's buffer.
  view->length = kq_fmr_record_length(record, length);
  return KQ_STATUS_OK;
}

// Shift that brings the largest coordinate to 492 when the spread allows it.
uint32_t CardShift(uint32_t smallest, uint32_t largest) {
  // With coordinates from 300 to 700 the shift is 208, giving 92 to 492. It never exceeds the
  // smallest coordinate, because the spread is within the limit, so subtracting it cannot wrap.
  // With 50 to 700 the spread is too wide: the shift stays 0 and the far minutiae are dropped
  // later.
  return largest > KQ_CARD_MAX_SPREAD && largest - smallest <= KQ_CARD_MAX_SPREAD
             ? largest - KQ_CARD_MAX_SPREAD
             : 0;
}

uint32_t CardCoordinate(uint32_t pixels) {
  // Works in eighths of a unit and adds 4 to round to the nearest tenth of a millimetre. Pixel 492
  // gives 1997 eighths, then 2001 / 8 = 250. Pixel 503 gives 255 and is the last that fits a byte,
  // as 504 gives 256.
  return (pixels * 8 * kTenthsPerCentimetre / kPixelsPerCentimetre + 4) / 8;
}

kq_status CardFromRecord(const uint8_t* record, uint32_t length, uint32_t limit,
                         uint32_t version, uint8_t** out, uint32_t* out_length) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  // Each public entry point accepts its own record version only, so a 2011 record passed to the
  // 2005 function is refused here.
  if (kq_fmr_version(record, length) != version) return kMalformed;
  auto* read = static_cast<kq_minutiae_record*>(kq_calloc(1, sizeof(kq_minutiae_record)));
  if (read == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  RecordView view;
  const kq_status status = ViewRecord(record, length, read, &view);
  if (status != KQ_STATUS_OK) {
    kq_free(read);
    return status;
  }
  uint32_t x_shift = 0, y_shift = 0;
  // Shortens read in place, so the count used from here on is that of the kept minutiae. It is at
  // most KQ_CARD_MINUTIAE_LIMIT, which is what bounds the stack array below.
  kq_card_select_minutiae(read, limit, &x_shift, &y_shift);
  uint8_t card_minutiae[KQ_CARD_MINUTIAE_LIMIT * kCardMinutiaBytes];
  for (uint32_t i = 0; i < read->count; ++i) {
    const kq_minutia& m = read->minutiae[i];
    // Goes from 256 to 64 steps per turn with rounding: 129 becomes 32, while 254 rounds up to 64,
    // a full turn, and the mask makes it 0.
    const uint32_t angle = ((m.angle + 2u) >> 2) & 0x3F;  // 64 is written 0
    uint8_t* entry = card_minutiae + kCardMinutiaBytes * i;
    entry[0] = static_cast<uint8_t>(CardCoordinate(static_cast<uint16_t>(m.x) - x_shift));
    entry[1] = static_cast<uint8_t>(CardCoordinate(static_cast<uint16_t>(m.y) - y_shift));
    entry[2] = static_cast<uint8_t>(((m.type & 3u) << 6) | angle);
  }
  const uint32_t kept = read->count;
  kq_free(read);
  // The entries live on this stack frame, which works because BuildCard serialises them before it
  // returns.
  return BuildCard(view, card_minutiae, kept * kCardMinutiaBytes, x_shift, y_shift, out,
                   out_length);
}

// A point list element (count byte and entries that fill it exactly), or absent.
bool CheckPointElement(const kq_tlv_element& e, uint32_t extra) {
  // Demanding an exact fill matters later: WritePointList copies e.length bytes and RescalePoints
  // walks them by the count, neither with a check of its own.
  return e.value == nullptr || (e.length != 0 && PointListSize(e.value, e.length, extra) == e.length);
}

// An optional element that is not on the card is recognised by its null value, hence the empty
// initialisers.
struct CardParts {
  kq_tlv_element minutiae{}, cores{}, deltas{}, zonal{};
  uint32_t count = 0;
};

kq_status LocateParts(const kq_tlv_element* card, CardParts* parts) {
  if (card == nullptr || card->tag != kCardTag) return kMalformed;
  // Tag 90 is tried first and 81 only when it is missing. One of the two is required, while the
  // elements looked up further down are optional and their results are not tested.
  if (kq_card_find_in(card, 1, kMinutiaeV20Tag, &parts->minutiae) != 0 &&
      kq_card_find_in(card, 1, kMinutiaeV30Tag, &parts->minutiae) != 0) {
    return kMalformed;
  }
  if (parts->minutiae.length % kCardMinutiaBytes != 0) return kMalformed;
  parts->count = parts->minutiae.length / kCardMinutiaBytes;
  // The record's count is one byte: more entries would wrap it and lose minutiae unseen.
  if (parts->count > KQ_MAX_MINUTIAE) return kMalformed;
  kq_card_find_in(card, 1, kCoresTag, &parts->cores);
  kq_card_find_in(card, 1, kDeltasTag, &parts->deltas);
  kq_card_find_in(card, 1, kZonalTag, &parts->zonal);
  if (!CheckPointElement(parts->cores, kCoreExtra) ||
      !CheckPointElement(parts->deltas, kDeltaExtra)) {
    return kMalformed;
  }
  // The first zonal byte is later used as a divisor, so a zero has to be refused here.
  if (parts->zonal.value != nullptr &&
      (parts->zonal.length < kZonalHeaderBytes || parts->zonal.value[0] == 0)) {
    return kMalformed;
  }
  return KQ_STATUS_OK;
}

// The factor 1576 is 197 x 8, so this too rounds in eighths: 100 tenths give (1576 + 4) >> 3 = 197
// pixels. The largest card value, 255, gives 502.
uint32_t PixelCoordinate(uint32_t tenths) { return (tenths * 1576 / 100 + 4) >> 3; }

// Writes a point list back in pixels, or a single zero count byte when absent.
uint8_t* WritePointList(uint8_t* p, const kq_tlv_element& e, uint32_t extra) {
  if (e.value == nullptr) {
    *p = 0;
    return p + 1;
  }
  std::memcpy(p, e.value, e.length);
  RescalePoints(p, extra, 0, 0, kPixelsPerCentimetre, kTenthsPerCentimetre);
  return p + e.length;
}

// Runs in two modes: with a null out it only reports the size, otherwise it also writes. The size
// includes the 2-byte total length, so a card without points or zonal data still needs 2 bytes. It
// is reported even when the capacity turns out too small.
kq_status ExtendedData(const CardParts& parts, uint8_t* out, uint32_t capacity,
                       uint32_t* out_size) {
  const bool points = parts.cores.value != nullptr || parts.deltas.value != nullptr;
  // When just one of the two lists is present, the other still takes one byte for its zero count.
  const size_t core_bytes = parts.cores.value != nullptr ? parts.cores.length : 1;
  const size_t delta_bytes = parts.deltas.value != nullptr ? parts.deltas.length : 1;
  const size_t points_block = points ? 4 + core_bytes + delta_bytes : 0;
  // The 4-byte element header becomes a 4-byte area head plus 3 bytes of cell width, cell height
  // and bits per cell, so the block is 3 bytes longer: a 20-byte element makes 23.
  const size_t zonal_block =
      parts.zonal.value != nullptr ? size_t{parts.zonal.length} + 3 : 0;
  const size_t total = points_block + zonal_block;
  // The total is written as a 16-bit number, and the narrowing casts below depend on this bound.
  if (total > kMaxExtended) return kMalformed;
  *out_size = static_cast<uint32_t>(2 + total);
  if (out == nullptr) return KQ_STATUS_OK;
  if (capacity < 2 + total) return kMalformed;
  PutBe16(out, static_cast<uint32_t>(total));
  uint8_t* p = out + 2;
  if (points) {
    PutBe16(p, KQ_FMR_BLOCK_CORE_DELTA);
    PutBe16(p + 2, static_cast<uint32_t>(core_bytes + delta_bytes));
    p = WritePointList(p + 4, parts.cores, kCoreExtra);
    p = WritePointList(p, parts.deltas, kDeltaExtra);
  }
  if (parts.zonal.value != nullptr) {
    const uint8_t* z = parts.zonal.value;
    const uint32_t cell = kPixelsPerCentimetre * 10 / z[0];
    PutBe16(p, KQ_FMR_BLOCK_ZONAL_QUALITY);
    // Counts the data after the area head: 3 bytes plus the cells, which is the element length
    // minus 1.
    PutBe16(p + 2, parts.zonal.length - 1);
    p[4] = static_cast<uint8_t>(cell);
    p[5] = static_cast<uint8_t>(cell);
    p[6] = z[3];
    std::memcpy(p + 7, z + kZonalHeaderBytes, parts.zonal.length - kZonalHeaderBytes);
  }
  return KQ_STATUS_OK;
}

}  // namespace

void kq_card_select_minutiae(kq_minutiae_record* record, uint32_t limit, uint32_t* out_x_shift,
                             uint32_t* out_y_shift) {
  // Minutiae are not ranked here: the first ones in record order are taken, so any preference must
  // already be in that order. A limit of 0 leaves the record empty.
  uint32_t n = record->count;
  if (n > limit) n = limit;
  if (n > KQ_CARD_MINUTIAE_LIMIT) n = KQ_CARD_MINUTIAE_LIMIT;
  uint32_t min_x = 0x3FFF, max_x = 0, min_y = 0x3FFF, max_y = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t x = static_cast<uint16_t>(record->minutiae[i].x);
    const uint32_t y = static_cast<uint16_t>(record->minutiae[i].y);
    if (x < min_x) min_x = x;
    if (x > max_x) max_x = x;
    if (y < min_y) min_y = y;
    if (y > max_y) max_y = y;
  }
  const uint32_t x_shift = n == 0 ? 0 : CardShift(min_x, max_x);
  const uint32_t y_shift = n == 0 ? 0 : CardShift(min_y, max_y);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const kq_minutia& m = record->minutiae[i];
    // Coordinates never wrap: a minutia that would pass 255 is left out.
    if (CardCoordinate(static_cast<uint16_t>(m.x) - x_shift) > kMaxCardCoordinate ||
        CardCoordinate(static_cast<uint16_t>(m.y) - y_shift) > kMaxCardCoordinate) {
      // Happens when the spread was too wide for a shift: pixel 700 would become 355. Leaving it
      // out does not change the shift of the others.
      continue;
    }
    // Compacts in place and keeps the order; kept never runs ahead of i, so no unread entry is
    // overwritten.
    record->minutiae[kept++] = m;
  }
  record->count = static_cast<uint8_t>(kept);
  if (out_x_shift != nullptr) *out_x_shift = x_shift;
  if (out_y_shift != nullptr) *out_y_shift = y_shift;
}

kq_status kq_card_from_iso2005(const uint8_t* record, uint32_t length, uint32_t limit,
                               uint8_t** out, uint32_t* out_length) {
  return CardFromRecord(record, length, limit, 20, out, out_length);
}

kq_status kq_card_from_iso2011(const uint8_t* record, uint32_t length, uint32_t limit,
                               uint8_t** out, uint32_t* out_length) {
  return CardFromRecord(record, length, limit, 30, out, out_length);
}

kq_status kq_card_from_fmr(const uint8_t* record, uint32_t length, uint32_t limit,
                           uint8_t** out, uint32_t* out_length) {
  switch (kq_fmr_version(record, record == nullptr ? 0 : length)) {
    case 20: return kq_card_from_iso2005(record, length, limit, out, out_length);
    case 30: return kq_card_from_iso2011(record, length, limit, out, out_length);
    default:
      // The two converters clear the output themselves, so it is left to this branch to do so for
      // other versions.
      if (out != nullptr) *out = nullptr;
      return kMalformed;
  }
}

// For callers that have already encoded the 3-byte entries. The shifts must be those the entries
// were made with, as reported by kq_card_select_minutiae, because the record's cores and deltas
// are moved by them here.
kq_status kq_card_build(const uint8_t* record, uint32_t length, const uint8_t* minutiae,
                        uint32_t minutiae_bytes, uint32_t x_shift, uint32_t y_shift,
                        uint8_t** out, uint32_t* out_length) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  auto* read = static_cast<kq_minutiae_record*>(kq_calloc(1, sizeof(kq_minutiae_record)));
  if (read == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  RecordView view;
  const kq_status status = ViewRecord(record, length, read, &view);
  // Only the image size was needed from the parsed record, and the view has its own copy of it.
  kq_free(read);
  if (status != KQ_STATUS_OK) return status;
  return BuildCard(view, minutiae, minutiae_bytes, x_shift, y_shift, out, out_length);
}

kq_status kq_card_extended_data(const kq_tlv_element* card, uint8_t* out, uint32_t capacity,
                                uint32_t* out_size) {
  CardParts parts;
  const kq_status status = LocateParts(card, &parts);
  if (status != KQ_STATUS_OK) return status;
  uint32_t size = 0;
  // ExtendedData stores the size without testing the pointer, so a local stands in when the caller
  // does not want it.
  return ExtendedData(parts, out, capacity, out_size != nullptr ? out_size : &size);
}

kq_status kq_card_element_to_iso2005(const kq_tlv_element* card, uint8_t** out,
                                     uint32_t* out_length) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  CardParts parts;
  kq_status status = LocateParts(card, &parts);
  uint32_t extended = 0;
  if (status == KQ_STATUS_OK) status = ExtendedData(parts, nullptr, 0, &extended);
  if (status != KQ_STATUS_OK) return status;
  // With 40 minutiae and no areas the record takes 28 + 240 + 2 = 270 bytes.
  const uint32_t n = parts.count;
  // The fixed part already counts the 2-byte extended length.
  const uint32_t size = kIso2005FixedBytes - 2 + kRecordMinutiaBytes * n + extended;

  kq_minutiae_record* record =
      static_cast<kq_minutiae_record*>(kq_calloc(1, sizeof(kq_minutiae_record)));
  if (record == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  uint32_t max_x = 0, max_y = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* c = parts.minutiae.value + kCardMinutiaBytes * i;
    kq_minutia& m = record->minutiae[i];
    m.x = static_cast<int16_t>(PixelCoordinate(c[0]));
    m.y = static_cast<int16_t>(PixelCoordinate(c[1]));
    m.type = static_cast<uint8_t>(c[2] >> 6);
    m.angle = static_cast<uint8_t>((c[2] & 0x3F) * 4);
    if (static_cast<uint32_t>(m.x) > max_x) max_x = static_cast<uint32_t>(m.x);
    if (static_cast<uint32_t>(m.y) > max_y) max_y = static_cast<uint32_t>(m.y);
  }
  record->count = static_cast<uint8_t>(n);
  record->resolution = kPixelsPerCentimetre;
  // The card does not carry the image size in pixels, so it is rebuilt from whole cells and may
  // exceed the source: 19 columns of 16 pixels give 304 for an image that was 300 wide.
  if (parts.zonal.value != nullptr) {
    const uint32_t cell = kPixelsPerCentimetre * 10 / parts.zonal.value[0];
    record->image_width = static_cast<uint16_t>(parts.zonal.value[1] * cell);
    record->image_height = static_cast<uint16_t>(parts.zonal.value[2] * cell);
  } else {
    // Without cells, the next even size above the largest coordinate is used, so that each minutia
    // lies inside the image: 100 and 101 both give 102.
    record->image_width = static_cast<uint16_t>(n == 0 ? 2 : (max_x + 2) & ~1u);
    record->image_height = static_cast<uint16_t>(n == 0 ? 2 : (max_y + 2) & ~1u);
  }
  uint8_t* header = nullptr;
  status = kq_fmr_write_iso2005(record, &header);
  kq_free(record);
  if (status != KQ_STATUS_OK) return status;
  uint8_t* bytes = static_cast<uint8_t*>(kq_malloc(size));
  if (bytes == nullptr) {
    kq_free(header);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  const uint32_t before_extended = size - extended;
  // Takes the header and minutiae from the written record but not its extended length, which
  // ExtendedData writes below together with the areas.
  std::memcpy(bytes, header, before_extended);
  kq_free(header);
  // The big-endian total length at offset 8 has to be replaced, since the extended data makes the
  // record longer than the one the writer produced. PutBe16 stores the low 16 bits of size.
  bytes[8] = static_cast<uint8_t>(size >> 24);
  bytes[9] = static_cast<uint8_t>(size >> 16);
  PutBe16(bytes + 10, size);
  // The result needs no test: the first pass accepted the same parts, and the capacity is the size
  // it reported.
  ExtendedData(parts, bytes + before_extended, extended, &extended);
  *out = bytes;
  if (out_length != nullptr) *out_length = size;
  return KQ_STATUS_OK;
}

kq_status kq_card_to_iso2005(const uint8_t* card, uint32_t length, uint8_t** out,
                             uint32_t* out_length) {
  if (out != nullptr) *out = nullptr;
  kq_tlv_element root{};
  if (card == nullptr || kq_tlv_parse_checked(card, &root, length) == 0) return kMalformed;
  return kq_card_element_to_iso2005(&root, out, out_length);
}

kq_status kq_card_element_to_record(const kq_tlv_element* card, kq_minutiae_record* out) {
  if (out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  uint8_t* record = nullptr;
  uint32_t size = 0;
  // Goes through a complete 2005 record in memory, so a card is read by the same rules as any
  // other record. The temporary is freed on both outcomes.
  kq_status status = kq_card_element_to_iso2005(card, &record, &size);
  if (status == KQ_STATUS_OK) status = kq_fmr_read_iso2005(record, size, out);
  kq_free(record);
  return status;
}

kq_status kq_card_to_record(const uint8_t* card, uint32_t length, kq_minutiae_record* out) {
  kq_tlv_element root{};
  if (card == nullptr || kq_tlv_parse_checked(card, &root, length) == 0) return kMalformed;
  return kq_card_element_to_record(&root, out);
}

// The card is rebuilt, not extended in place. On success *card is freed and replaced, so it must
// come from kq_malloc and other pointers into it become invalid; on failure it is left as it was.
kq_status kq_card_add_quality(uint8_t** card, uint32_t length, const kq_minutiae_record* record,
                              uint32_t* out_length) {
  if (card == nullptr || record == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_tlv_element root{};
  if (*card == nullptr || kq_tlv_parse_checked(*card, &root, length) == 0 ||
      root.tag != kCardTag) {
    return kMalformed;
  }
  // The card's content elements, wherever the card keeps them. A1 itself is not copied
  // as one of them: its content elements are, and a copy of the group beside them would
  // hold every element twice.
  static constexpr uint32_t kKept[] = {0x81, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95};
  // Has room for one element per listed tag. Tag 82 is not in the list, so quality data already on
  // the card is replaced, not doubled.
  kq_tlv_element found[sizeof(kKept) / sizeof(kKept[0])];
  uint32_t found_count = 0;
  for (uint32_t tag : kKept) {
    kq_tlv_element e{};
    if (kq_card_find_in(&root, 1, tag, &e) == KQ_STATUS_OK) found[found_count++] = e;
  }
  uint8_t quality[sizeof(kQualityMark) + KQ_MAX_MINUTIAE];
  std::memcpy(quality, kQualityMark, sizeof(kQualityMark));
  for (uint32_t i = 0; i < record->count; ++i) {
    const kq_minutia& m = record->minutiae[i];
    // Scales 0 to 100 onto four bits: quality 60 gives 960 / 100 = 9, and with period code 5 the
    // byte is 0x95.
    uint32_t level = uint32_t{m.quality} * 16 / 100;
    if (level > 15) level = 15;  // quality 100 would otherwise clear the four bits
    quality[sizeof(kQualityMark) + i] = static_cast<uint8_t>((level << 4) | (m.period_code & 0x0F));
  }

  TreeOwner tree{kq_tlv_node_create(kCardTag, 0, nullptr)};
  if (tree.root == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_status status = KQ_STATUS_OK;
  kq_tlv_node* parent = tree.root;
  // A single content element goes directly under the root; two or more are wrapped in one A1
  // group. The quality element stays outside the group in both cases.
  if (found_count > 1) {
    parent = kq_tlv_node_create(kGroupTag, 0, nullptr);
    status = kq_tlv_node_append_child(tree.root, parent);
  }
  for (uint32_t i = 0; i < found_count && status == KQ_STATUS_OK; ++i) {
    status = kq_tlv_node_append_child(
        parent, kq_tlv_node_create(found[i].tag, found[i].length, found[i].value));
  }
  if (status == KQ_STATUS_OK) {
    status = kq_tlv_node_append_child(
        tree.root, kq_tlv_node_create(kQualityTag, sizeof(kQualityMark) + record->count, quality));
  }
  uint8_t* rebuilt = nullptr;
  uint32_t size = 0;
  if (status == KQ_STATUS_OK) status = kq_tlv_tree_serialise(tree.root, &rebuilt, &size);
  if (status != KQ_STATUS_OK) return status;
  // Freed only now, because the elements found above were parsed from this buffer and serialising
  // still needed them.
  kq_free(*card);
  *card = rebuilt;
  if (out_length != nullptr) *out_length = size;
  return KQ_STATUS_OK;
}

kq_status kq_composite_to_record(const uint8_t* templ, uint32_t length, kq_minutiae_record* out) {
  if (out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_tlv_element card{};
  // Just the card part of the composite is wanted, so the other outputs are passed as null.
  const kq_status status = kq_composite_split(templ, length, &card, nullptr, nullptr, nullptr);
  if (status != KQ_STATUS_OK) return status;
  return kq_card_element_to_record(&card, out);
}

kq_status kq_composite_to_record_entry(const uint8_t* templ, uint32_t length,
                                       kq_minutiae_record* out) {
  return kq_composite_to_record(templ, length, out);
}
