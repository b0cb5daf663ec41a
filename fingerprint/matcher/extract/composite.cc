/*
 * Builds composite templates from a card, two block maps and an image, and takes them apart again
 * by looking elements up in stored BER-TLV bytes. Lookups parse the outer element and return
 * elements that point into the caller's bytes, so those bytes must outlive the results. Builders
 * work the other way: they make a node tree, attach the card's elements and the freshly built C1,
 * C2 and C3 values, then serialise the tree into a new buffer for the caller. A status variable
 * carries the first failure past the remaining steps to a shared cleanup. No state is kept between
 * calls.
 */
#include "fingerprint/matcher/extract/composite.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/fmr_record.h"

namespace {

constexpr uint32_t kCardTag = 0x7F2E;
constexpr uint32_t kOlderCompositeTag = 0xE1;
constexpr uint32_t kCardMinutiaeTag = 0xA1;
constexpr uint32_t kCardSectionsTag = 0xA2;
constexpr uint32_t kCardDirectTag = 0x82;
// The lookups answer 4 both for a missing tag and for bytes that are not a card, while splitting
// and building answer KQ_STATUS_STAGE_ENCODING for bad bytes.
constexpr kq_status kCardNotFound = 4;
constexpr kq_status kNoSections = 14;
constexpr uint32_t kSpectralTag = 0xC1;
constexpr uint32_t kImageTag = 0xC2;
constexpr uint32_t kImageSizeTag = 0xC3;
// The reader accepts five bytes, without the extra byte, although kq_composite_build writes six.
constexpr uint32_t kImageSizeMinBytes = 5;
constexpr uint32_t kImageRecordHeaderBytes = 15;
constexpr uint16_t kImageRecordResolution = 500;

// Elements are written under A1 in this order. Tag 82 is missing here because kq_composite_build
// places it under A2.
constexpr uint32_t kCardCopiedUnderA1[] = {0x81, 0x90, 0x92, 0x93, 0x94};
constexpr uint32_t kImageSizeBytes = 6;
// The prefix is two zero bytes and the 16-bit length of the header plus cell bytes. It is present
// only when the fine streams follow.
constexpr size_t kSectionPrefixBytes = 4;
// Cell size, row offset, rows, column offset and columns, one byte each.
constexpr size_t kSectionHeaderBytes = 5;
constexpr uint8_t kDeltaTrailerKind = 2;
constexpr uint32_t kCodedSubCells = 8;  // the 3 x 3 sub-cells but the centre
// Largest length that PutBe16 can store without losing its high bits.
constexpr size_t kMaxField = 0xFFFF;

void PutBe16(uint8_t* p, size_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Frees a tree and the value buffers its nodes point at on every path out of a builder.
struct BuildState {
  // Starts null so that the destructor can run after a return at any stage of building.
  kq_tlv_node* root = nullptr;
  uint8_t* buffers[3] = {nullptr, nullptr, nullptr};
  ~BuildState() {
    // The tree goes first, while the buffers its nodes refer to still exist.
    kq_tlv_node_free(root);
    for (uint8_t* b : buffers) kq_free(b);
  }
};

// Delta code of a fine value against its cell value: 0, +-1 or +-2 steps of 4.
int8_t FineDelta(uint8_t fine, uint8_t cell) {
  // Widened to 32 bits so the difference of two bytes keeps its sign, from -255 to 255.
  const int32_t d = int32_t{fine} - int32_t{cell};
  const int32_t magnitude = d < 0 ? -d : d;
  // Rounds to the nearest step and saturates at 2: differences 0 and 1 give 0, 2 to 5 give 1, and
  // 6 or more give 2. For example fine 93 against cell 100 has magnitude 7 and gives -2. Working
  // on the magnitude keeps the rounding symmetric around zero.
  const int32_t q = magnitude <= 5 ? (magnitude + 2) >> 2 : 2;
  return static_cast<int8_t>(d < 0 ? -q : q);
}

// Codes one fine map against its block map: 8 values per cell in row order, sub-cells in
// row order, the centre left out. Returns the code length, or -1.
int32_t EncodeFineMap(const kq_block_map& map, int8_t* values, uint8_t* code, int32_t capacity) {
  // The fine map has three times the rows and columns of the block map. With 10 columns, cell (1,
  // 2) is block index 12, and its sub-cell (0, 1) is fine index 3 * 30 + 6 + 1 = 97. The caller
  // must provide room for 8 values per cell in values.
  const size_t rows = map.rows, columns = map.columns, fine_columns = 3 * columns;
  size_t next = 0;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) {
      const uint8_t cell = map.block_map[r * columns + c];
      for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
          // The centre is skipped, so a cell contributes exactly kCodedSubCells values; the
          // scratch buffer and the stream capacity are both sized on that count.
          if (i == 1 && j == 1) continue;
          values[next++] = FineDelta(map.fine_map[(3 * r + i) * fine_columns + 3 * c + j], cell);
        }
      }
    }
  }
  int32_t length = 0;
  // A negative result is passed on as -1, which makes the caller drop the fine grid rather than
  // fail the section.
  if (kq_small_code_encode(values, static_cast<int32_t>(next), capacity, code, &length) < 0) {
    return -1;
  }
  return length;
}

// Only presence, non-zero size and equal dimensions are compared. Cell size and offsets are not,
// and neither are the fine maps, which are optional.
bool MapsPair(const kq_block_map* map1, const kq_block_map* map2) {
  return map1 != nullptr && map2 != nullptr && map1->block_map != nullptr &&
         map2->block_map != nullptr && map1->rows != 0 && map1->columns != 0 &&
         map1->rows == map2->rows && map1->columns == map2->columns;
}

// Looks tag up among the elements of value; absent (or malformed) leaves out empty.
void FindChild(const kq_tlv_element& parent, uint32_t tag, kq_tlv_element* out) {
  *out = kq_tlv_element{};
  // *out has already been cleared here, so out must not be the same object as parent.
  kq_tlv_element found{};
  // The null test lets lookups be chained: searching inside a parent that was itself not found
  // simply yields another empty element.
  if (parent.value != nullptr && kq_tlv_find(parent.value, parent.length, tag, &found) != 0) {
    *out = found;
  }
}

// The card element itself: true when card holds a 7F2E element within length.
bool ParseCard(const uint8_t* card, uint32_t length, kq_tlv_element* out) {
  *out = kq_tlv_element{};
  // Bytes after the element are accepted here, unlike in kq_composite_split. *out may be filled
  // even when the tag is wrong, so it is meaningful only when the result is true.
  return card != nullptr && kq_tlv_parse_checked(card, out, length) != 0 && out->tag == kCardTag;
}

}  // namespace

// Both layouts end in the same four outputs; the outer tag only decides where C1, C2 and C3 are
// searched. A missing part does not fail the split, so callers must test each part they need.
kq_status kq_composite_split(const uint8_t* bytes, uint32_t length, kq_tlv_element* out_card,
                             kq_tlv_element* out_c1, kq_tlv_element* out_c2,
                             kq_tlv_element* out_c3) {
  kq_tlv_element card{}, c1{}, c2{}, c3{};
  kq_tlv_element outer{};
  kq_status status = KQ_STATUS_STAGE_ENCODING;
  // The parser returns the size of the element, and 0 on failure. Requiring it to equal length
  // rejects trailing bytes, and the length != 0 test stops a failed parse of zero bytes from
  // counting as a match.
  if (bytes != nullptr && kq_tlv_parse_checked(bytes, &outer, length) == length && length != 0) {
    if (outer.tag == kCardTag) {
      card = outer;
      kq_tlv_element sections{};
      // A plain card without A2 is still split successfully: sections stays empty, and so do the
      // three lookups made in it.
      FindChild(card, kCardSectionsTag, &sections);
      FindChild(sections, kSpectralTag, &c1);
      FindChild(sections, kImageTag, &c2);
      FindChild(sections, kImageSizeTag, &c3);
      status = KQ_STATUS_OK;
    } else if (outer.tag == kOlderCompositeTag) {
      FindChild(outer, kCardTag, &card);
      FindChild(outer, kSpectralTag, &c1);
      FindChild(outer, kImageTag, &c2);
      FindChild(outer, kImageSizeTag, &c3);
      status = KQ_STATUS_OK;
    }
  }
  if (status != KQ_STATUS_OK) card = c1 = c2 = c3 = kq_tlv_element{};
  // The outputs are written on failure too, as empty elements, so no stale pointer from an earlier
  // call survives.
  if (out_card != nullptr) *out_card = card;
  if (out_c1 != nullptr) *out_c1 = c1;
  if (out_c2 != nullptr) *out_c2 = c2;
  if (out_c3 != nullptr) *out_c3 = c3;
  return status;
}

kq_status kq_image_size_read(const uint8_t* value, uint32_t length, uint16_t* out_rows,
                             uint16_t* out_columns, uint8_t* out_extra) {
  // The length test comes before any byte is read, and on failure the outputs are left untouched.
  if (value == nullptr || length < kImageSizeMinBytes || value[0] != 1) {
    return KQ_STATUS_STAGE_ENCODING;
  }
  // Little-endian, unlike the big-endian sizes in the C2 image record: bytes 2C 01 give 300.
  if (out_rows != nullptr) *out_rows = static_cast<uint16_t>(value[1] | (value[2] << 8));
  if (out_columns != nullptr) *out_columns = static_cast<uint16_t>(value[3] | (value[4] << 8));
  if (out_extra != nullptr) *out_extra = length > kImageSizeMinBytes ? value[5] : 0;
  return KQ_STATUS_OK;
}

uint32_t kq_card_is_tlv(const uint8_t* bytes, uint32_t length) {
  // Looks at the two tag bytes only. The element's length and content are not checked, so a 1 here
  // does not mean that the card will parse.
  return bytes != nullptr && length >= 2 && bytes[0] == 0x7F && bytes[1] == 0x2E ? 1 : 0;
}

kq_status kq_card_find(const uint8_t* card, uint32_t length, uint32_t under_a1, uint32_t tag,
                       kq_tlv_element* out) {
  kq_tlv_element root{};
  if (!ParseCard(card, length, &root)) return kCardNotFound;
  return kq_card_find_in(&root, under_a1, tag, out);
}

kq_status kq_card_find_in(const kq_tlv_element* card, uint32_t under_a1, uint32_t tag,
                          kq_tlv_element* out) {
  if (card == nullptr || card->tag != kCardTag) return kCardNotFound;
  kq_tlv_element found{};
  // Cards exist with their elements directly under 7F2E and with them grouped under A1, so the
  // direct level is tried first and the group serves as fallback. For tag 81 with under_a1 set, a
  // direct 81 wins over one inside A1. With under_a1 clear, only 82 gets the direct search.
  if (tag == kCardDirectTag || under_a1 != 0) {
    FindChild(*card, tag, &found);
    if (found.value != nullptr) {
      *out = found;
      return KQ_STATUS_OK;
    }
  }
  kq_tlv_element group{};
  FindChild(*card, under_a1 != 0 ? kCardMinutiaeTag : kCardSectionsTag, &group);
  FindChild(group, tag, &found);
  if (found.value == nullptr) return kCardNotFound;
  *out = found;
  return KQ_STATUS_OK;
}

kq_status kq_card_find_path(const uint8_t* card, uint32_t length, const uint16_t* tags,
                            uint32_t depth, kq_tlv_element* out) {
  kq_tlv_element root{};
  // tags may be null only when depth is 0, a case that returns the 7F2E element itself.
  if (!ParseCard(card, length, &root) || (depth != 0 && tags == nullptr)) return kCardNotFound;
  kq_tlv_element found{};
  if (depth == 0) {
    *out = root;
    return KQ_STATUS_OK;
  }
  if (kq_tlv_find_path(root.value, root.length, tags, depth, &found) == 0) return kCardNotFound;
  *out = found;
  return KQ_STATUS_OK;
}

kq_status kq_card_add_element(const uint8_t* templ, uint32_t length, uint32_t tag,
                              uint32_t value_length, const uint8_t* value, uint8_t** out,
                              uint32_t* out_length) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || (value == nullptr && value_length != 0)) return KQ_STATUS_INVALID_ARGUMENT;
  // A constructed element is written from its children, so the value given would be lost.
  if (kq_tlv_is_constructed(tag) != 0) return KQ_STATUS_INVALID_ARGUMENT;
  if (templ == nullptr) return KQ_STATUS_STAGE_ENCODING;
  kq_tlv_node* root = nullptr;
  // The outer tag is not tested, so any template that parses and has an A2 child directly under
  // its outer element is accepted.
  kq_status status = kq_tlv_tree_parse(templ, length, &root);
  if (status != KQ_STATUS_OK) return status;
  kq_tlv_node* sections = root->first_child;
  while (sections != nullptr && sections->tag != kCardSectionsTag) sections = sections->next;
  if (sections == nullptr) {
    status = kNoSections;
  } else {
    // The new element is appended even when A2 already holds one with the same tag; nothing is
    // replaced. The append's status is also the only check that the node could be created.
    status = kq_tlv_node_append_child(sections, kq_tlv_node_create(tag, value_length, value));
  }
  uint32_t size = 0;
  if (status == KQ_STATUS_OK) status = kq_tlv_tree_serialise(root, out, &size);
  if (status == KQ_STATUS_OK && out_length != nullptr) *out_length = size;
  // Reached on success and failure alike, so the parsed tree is released on every path after a
  // successful parse.
  kq_tlv_node_free(root);
  return status;
}

kq_status kq_image_record_build(const uint8_t* pixels, uint16_t rows, uint16_t columns,
                                uint8_t impression_type, uint8_t** out, uint32_t* out_length) {
  if (out != nullptr) *out = nullptr;
  // Widening to size_t before multiplying avoids overflow of int. The largest image, 65535 x
  // 65535, gives 4294836225 pixels, and with the 15 header bytes the size still fits the 32-bit
  // output length.
  const size_t pixel_count = size_t{rows} * columns;
  if (out == nullptr || (pixels == nullptr && pixel_count != 0)) return KQ_STATUS_INVALID_ARGUMENT;
  const size_t size = kImageRecordHeaderBytes + pixel_count;
  uint8_t* record = static_cast<uint8_t*>(kq_malloc(size));
  if (record == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  const uint8_t header[kImageRecordHeaderBytes] = {
      'K', 'Q', 'I', 'T', 0, 1,
      static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(rows),
      static_cast<uint8_t>(columns >> 8), static_cast<uint8_t>(columns),
      static_cast<uint8_t>(kImageRecordResolution >> 8), static_cast<uint8_t>(kImageRecordResolution),
      static_cast<uint8_t>(kImageRecordResolution >> 8), static_cast<uint8_t>(kImageRecordResolution),
      impression_type};
  std::memcpy(record, header, kImageRecordHeaderBytes);
  // An image with no pixels is allowed with a null pointer and yields the header alone, so the
  // copy is skipped.
  if (pixel_count != 0) std::memcpy(record + kImageRecordHeaderBytes, pixels, pixel_count);
  *out = record;
  if (out_length != nullptr) *out_length = static_cast<uint32_t>(size);
  return KQ_STATUS_OK;
}

// The section is the header, then the cell values interleaved as map1, map2, and optionally a
// prefix in front and the two coded fine grids behind. All sizes are settled before the single
// allocation, so the writes below must match them exactly.
kq_status kq_spectral_section_build(const kq_block_map* map1, const kq_block_map* map2,
                                    uint8_t** out, uint32_t* out_length) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  if (!MapsPair(map1, map2)) return KQ_STATUS_INVALID_DATA;
  const size_t cells = size_t{map1->rows} * map1->columns;
  const size_t body = kSectionHeaderBytes + 2 * cells;
  const size_t stream_capacity = 3 * cells;  // 8 values of at most 3 bits per cell

  // The fine grid, when both maps carry one and its lengths fit their 16-bit fields.
  int8_t* values = nullptr;
  uint8_t* codes = nullptr;
  int32_t first = -1, second = -1;
  // Sizes that would not fit a 16-bit field fall back to the plain section. The second test is the
  // tighter one: 4 + 6 * cells must stay within 65535, so at most 10921 cells can carry a fine
  // grid.
  if (map1->fine_map != nullptr && map2->fine_map != nullptr && body <= kMaxField &&
      4 + 2 * stream_capacity <= kMaxField) {
    values = static_cast<int8_t*>(kq_malloc(kCodedSubCells * cells));
    codes = static_cast<uint8_t*>(kq_malloc(2 * stream_capacity));
    if (values == nullptr || codes == nullptr) {
      kq_free(values);
      kq_free(codes);
      return KQ_STATUS_OUT_OF_MEMORY;
    }
    const int32_t capacity = static_cast<int32_t>(stream_capacity);
    // Both maps share the values scratch buffer, which works because the first stream is already
    // coded before the second overwrites it. Each stream owns one half of codes, so the second
    // starts at stream_capacity whatever the length of the first.
    first = EncodeFineMap(*map1, values, codes, capacity);
    second = EncodeFineMap(*map2, values, codes + stream_capacity, capacity);
    kq_free(values);
  }
  // Both streams are needed. If either could not be coded, the section is written in its plain
  // form and the call still succeeds.
  const bool fine = first >= 0 && second >= 0;
  // One kind byte and a 2-byte length, then two 2-byte stream lengths and the streams. With 100
  // cells and streams of 40 and 50 bytes, body is 205, trailer is 97 and the whole section is 306
  // bytes.
  const size_t trailer = fine ? 3 + 4 + size_t(first) + size_t(second) : 0;
  const size_t size = (fine ? kSectionPrefixBytes : 0) + body + trailer;
  uint8_t* section = static_cast<uint8_t*>(kq_malloc(size));
  if (section == nullptr) {
    kq_free(codes);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  uint8_t* p = section;
  if (fine) {
    p[0] = 0;
    p[1] = 0;
    PutBe16(p + 2, body);
    p += kSectionPrefixBytes;
  }
  // The header is taken from map1 alone, so it describes map2 only when both maps share cell size
  // and offsets. Of each offset, the low eight bits are stored.
  p[0] = map1->cell_size;
  p[1] = static_cast<uint8_t>(map1->row_offset);
  p[2] = map1->rows;
  p[3] = static_cast<uint8_t>(map1->column_offset);
  p[4] = map1->columns;
  p += kSectionHeaderBytes;
  for (size_t i = 0; i < cells; ++i) {
    *p++ = map1->block_map[i];
    *p++ = map2->block_map[i];
  }
  if (fine) {
    *p++ = kDeltaTrailerKind;
    // The stored length leaves out the kind byte and the length field itself: a trailer of 97
    // bytes stores 94.
    PutBe16(p, trailer - 3);
    PutBe16(p + 2, size_t(first));
    std::memcpy(p + 4, codes, size_t(first));
    p += 4 + first;
    PutBe16(p, size_t(second));
    std::memcpy(p + 2, codes + stream_capacity, size_t(second));
  }
  kq_free(codes);
  *out = section;
  if (out_length != nullptr) *out_length = static_cast<uint32_t>(size);
  return KQ_STATUS_OK;
}

kq_status kq_composite_build(const uint8_t* card, uint32_t card_length,
                             const kq_block_map* map1, const kq_block_map* map2,
                             const uint8_t* pixels, uint16_t rows, uint16_t columns,
                             uint8_t impression_type, uint8_t extra, uint8_t** out,
                             uint32_t* out_length) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_tlv_element root{};
  if (!ParseCard(card, card_length, &root)) return KQ_STATUS_STAGE_ENCODING;
  BuildState state;
  state.root = kq_tlv_node_create(kCardTag, 0, nullptr);
  kq_tlv_node* group = kq_tlv_node_create(kCardMinutiaeTag, 0, nullptr);
  kq_tlv_node* sections = kq_tlv_node_create(kCardSectionsTag, 0, nullptr);
  // Until they are attached, group and sections belong to no tree, so they must be freed by hand
  // here; state has no root to free them through.
  if (state.root == nullptr) {
    kq_tlv_node_free(group);
    kq_tlv_node_free(sections);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  kq_status status = kq_tlv_node_append_child(state.root, group);
  if (status == KQ_STATUS_OK) {
    status = kq_tlv_node_append_child(state.root, sections);
  } else {
    // The group was not attached, so sections will not be either and would otherwise be leaked.
    kq_tlv_node_free(sections);
  }
  for (uint32_t tag : kCardCopiedUnderA1) {
    kq_tlv_element e{};
    // Elements the card lacks are skipped. After a failure the rest of the loop does nothing,
    // which keeps the first error in status.
    if (status != KQ_STATUS_OK || kq_card_find_in(&root, 1, tag, &e) != KQ_STATUS_OK) continue;
    // Elements found directly under 7F2E move under A1 here. C1 to C3 elements already in the card
    // are not carried over, so building from an existing composite does not duplicate them.
    status = kq_tlv_node_append_child(group, kq_tlv_node_create(e.tag, e.length, e.value));
  }
  kq_tlv_element direct{};
  if (status == KQ_STATUS_OK && kq_card_find_in(&root, 0, kCardDirectTag, &direct) == KQ_STATUS_OK) {
    status = kq_tlv_node_append_child(
        sections, kq_tlv_node_create(direct.tag, direct.length, direct.value));
  }
  uint32_t size = 0;
  // Maps that do not pair up leave C1 out and are not an error, unlike in kq_composite_build_e1.
  if (status == KQ_STATUS_OK && map2 != nullptr && MapsPair(map1, map2)) {
    status = kq_spectral_section_build(map1, map2, &state.buffers[0], &size);
    if (status == KQ_STATUS_OK) {
      status = kq_tlv_node_append_child(sections,
                                        kq_tlv_node_create(kSpectralTag, size, state.buffers[0]));
    }
  }
  // The cast keeps the product unsigned; two large 16-bit values multiplied as int could overflow.
  const bool sized = uint32_t{rows} * columns != 0;
  if (status == KQ_STATUS_OK && sized && pixels != nullptr) {
    status = kq_image_record_build(pixels, rows, columns, impression_type, &state.buffers[1], &size);
    if (status == KQ_STATUS_OK) {
      status = kq_tlv_node_append_child(sections,
                                        kq_tlv_node_create(kImageTag, size, state.buffers[1]));
    }
  }
  // Declared at function level, not inside the if, so the bytes still exist when the tree is
  // serialised.
  uint8_t image_size[kImageSizeBytes] = {1,
                                         static_cast<uint8_t>(rows),
                                         static_cast<uint8_t>(rows >> 8),
                                         static_cast<uint8_t>(columns),
                                         static_cast<uint8_t>(columns >> 8),
                                         extra};
  // Does not depend on pixels: a composite without an image record still states the image's size.
  if (status == KQ_STATUS_OK && sized) {
    status = kq_tlv_node_append_child(
        sections, kq_tlv_node_create(kImageSizeTag, kImageSizeBytes, image_size));
  }
  if (status == KQ_STATUS_OK) status = kq_tlv_tree_serialise(state.root, out, &size);
  if (status == KQ_STATUS_OK && out_length != nullptr) *out_length = size;
  return status;
}

kq_status kq_composite_build_e1(const uint8_t* card, uint32_t card_length,
                                const kq_block_map* map1, const kq_block_map* map2,
                                uint8_t** out, uint32_t* out_length) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_tlv_element root{};
  if (!ParseCard(card, card_length, &root)) return KQ_STATUS_STAGE_ENCODING;
  // Checked before the card tree is parsed, so there is nothing to release on this return.
  if (!MapsPair(map1, map2)) return KQ_STATUS_INVALID_DATA;
  kq_tlv_node* card_tree = nullptr;
  kq_status status = kq_tlv_tree_parse(card, card_length, &card_tree);
  if (status == KQ_STATUS_STAGE_ENCODING) return status;
  // Every other failure from here on is memory running out, which this layout reports as 3.
  if (status != KQ_STATUS_OK) return KQ_STATUS_INVALID_DATA;
  BuildState state;
  state.root = kq_tlv_node_create(kOlderCompositeTag, 0, nullptr);
  status = kq_tlv_node_append_child(state.root, card_tree);
  // A successful append hands card_tree to the root, which state frees. Only a failed one leaves
  // it to be freed here; freeing it in both cases would release it twice.
  if (status != KQ_STATUS_OK) kq_tlv_node_free(card_tree);
  uint32_t size = 0;
  if (status == KQ_STATUS_OK) status = kq_spectral_section_build(map1, map2, &state.buffers[0], &size);
  if (status == KQ_STATUS_OK) {
    status = kq_tlv_node_append_child(state.root,
                                      kq_tlv_node_create(kSpectralTag, size, state.buffers[0]));
  }
  if (status == KQ_STATUS_OK) status = kq_tlv_tree_serialise(state.root, out, &size);
  if (status != KQ_STATUS_OK) return KQ_STATUS_INVALID_DATA;
  if (out_length != nullptr) *out_length = size;
  return KQ_STATUS_OK;
}
