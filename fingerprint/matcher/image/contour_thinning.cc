#include "fingerprint/matcher/image/contour_thinning.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/image/resample.h"

namespace {

constexpr uint8_t kBackground = 1;
constexpr uint8_t kObject = 0;
constexpr uint8_t kOnContour = 2;
constexpr uint8_t kNoMove = 5;

struct CodeTable {
  uint8_t entries[256];
};

// The table of the listed codes.
template <size_t N>
constexpr CodeTable TableOf(const uint8_t (&codes)[N]) {
  CodeTable t{};
  for (size_t i = 0; i < N; ++i) t.entries[codes[i]] = 1;
  return t;
}

constexpr uint8_t kDeletionCodes[66] = {
    7,   10,  11,  14,  15,  18,  19,  22,  23,  26,  30,  31,  41,  42,  43,  46,  47,
    58,  63,  72,  73,  74,  78,  80,  82,  83,  84,  88,  89,  90,  92,  93,  104, 105,
    107, 111, 112, 114, 115, 116, 146, 147, 148, 150, 151, 154, 159, 186, 200, 201, 202,
    206, 208, 212, 214, 215, 224, 232, 233, 235, 240, 244, 246, 248, 249, 252};
// Exactly two non-adjacent object neighbours: deleting the pixel would cut the line.
constexpr uint8_t kRestoreCodes[10] = {12, 17, 24, 34, 48, 65, 66, 68, 130, 136};

constexpr CodeTable kDeletion = TableOf(kDeletionCodes);
constexpr CodeTable kRestore = TableOf(kRestoreCodes);

// The thinning keeps, beside the image, a plane of column nibbles: the nibble of a pixel
// holds the object bits of the pixel above it (bit 0), the pixel itself (bit 1) and the
// pixel below it (bit 2); bit 3 stays clear. Three successive nibbles, read with one 16-bit
// load, are then a pixel's whole 3 x 3 neighbourhood: bit 4j + i is the pixel i - 1 rows and
// j - 1 columns away. kNeighbourhood maps those 12 bits to the flags below; the centre bit
// (5) and the clear bits (3, 7, 11) do not matter.
constexpr uint8_t kDeletes = 1;       // the neighbour code is in the deletion table
constexpr uint8_t kRestores = 2;      // ... in the restore table
constexpr uint8_t kHasNeighbour = 4;  // some neighbour is an object pixel

// The neighbour code (north-west in bit 7 to south-east in bit 0) of a neighbourhood index.
constexpr uint8_t CodeOfNeighbourhood(uint32_t index) {
  // Index bit of each code bit, bit 7 (north-west) first.
  constexpr uint32_t kIndexBit[8] = {0, 4, 8, 1, 9, 2, 6, 10};
  uint32_t code = 0;
  for (int k = 0; k < 8; ++k) code |= ((index >> kIndexBit[k]) & 1u) << (7 - k);
  return static_cast<uint8_t>(code);
}

struct NeighbourhoodTable {
  constexpr NeighbourhoodTable() : flags() {
    for (uint32_t index = 0; index < 4096; ++index) {
      const uint8_t code = CodeOfNeighbourhood(index);
      flags[index] = static_cast<uint8_t>(kDeletion.entries[code] * kDeletes |
                                          kRestore.entries[code] * kRestores |
                                          (code != 0 ? kHasNeighbour : 0));
    }
  }
  uint8_t flags[4096];
};
constexpr NeighbourhoodTable kNeighbourhood{};

// Clockwise neighbours from north-west, with the state each move leaves.
struct Move {
  int32_t dr, dc;
  uint32_t state;
};
constexpr Move kClockwise[8] = {
    {-1, -1, KQ_TRACE_NORTH_WEST}, {-1, 0, KQ_TRACE_NORTH}, {-1, 1, KQ_TRACE_NORTH_EAST},
    {0, 1, KQ_TRACE_EAST},         {1, 1, KQ_TRACE_SOUTH_EAST}, {1, 0, KQ_TRACE_SOUTH},
    {1, -1, KQ_TRACE_SOUTH_WEST},  {0, -1, KQ_TRACE_WEST}};

// Index into kClockwise of the first neighbour tried after each state, and how many; a
// count of 0 for values that name no state.
struct Search {
  uint8_t first, count;
};
constexpr Search kSearch[16] = {
    {0, 0}, {0, 6} /* north */, {4, 6} /* south */, {0, 0}, {6, 6} /* west */,
    {6, 7} /* north-west */, {4, 7} /* south-west */, {0, 0}, {2, 6} /* east */,
    {0, 7} /* north-east */, {2, 7} /* south-east */, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};

inline bool IsObject(uint8_t v) { return v != kBackground; }

// The chain code of each clockwise move.
struct MoveCodes {
  constexpr MoveCodes() : of() {
    for (int k = 0; k < 8; ++k) {
      of[k] = static_cast<uint8_t>((kClockwise[k].dr + 1) + 4 * (kClockwise[k].dc + 1));
    }
  }
  uint8_t of[8];
};
constexpr MoveCodes kMoveCodes{};

// An image addressed through its table of row addresses; a position is a row and a column.
struct RowImage {
  struct Pos {
    uint32_t row, column;
    bool operator==(const Pos& o) const { return row == o.row && column == o.column; }
  };
  uint8_t** rows;

  uint8_t& operator[](Pos p) const { return rows[p.row][p.column]; }
  Pos Moved(Pos p, uint32_t move) const {
    return {p.row + kClockwise[move].dr, p.column + kClockwise[move].dc};
  }
  // The eight neighbours' object bits, north-west in bit 7 to south-east in bit 0.
  uint8_t NeighbourCode(Pos p) const {
    const uint8_t* above = rows[p.row - 1] + p.column;
    const uint8_t* here = rows[p.row] + p.column;
    const uint8_t* below = rows[p.row + 1] + p.column;
    return static_cast<uint8_t>((IsObject(above[-1]) << 7) | (IsObject(above[0]) << 6) |
                                (IsObject(above[1]) << 5) | (IsObject(here[-1]) << 4) |
                                (IsObject(here[1]) << 3) | (IsObject(below[-1]) << 2) |
                                (IsObject(below[0]) << 1) | IsObject(below[1]));
  }
};

// Bit 7 of each byte of `word` set where that byte is an object pixel (not kBackground),
// the other bits clear; exact for every byte value, with no carry between bytes.
inline uint64_t ObjectBytes(uint64_t word) {
  const uint64_t x = word ^ (0x0101010101010101u * kBackground);
  return (((x & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | x) & 0x8080808080808080u;
}

// An image whose rows are `stride` bytes apart from `base`; a position is an offset, and a
// move or a chain code adds a constant to it. The thinning works on this form, with the
// plane of column nibbles (see kNeighbourhood) at `plane`: nibble p (the low nibble of byte
// p / 2 for even p) belongs to the pixel at offset p, for every offset of the image.
struct FlatImage {
  using Pos = ptrdiff_t;
  uint8_t* base;
  ptrdiff_t stride;
  uint8_t* plane = nullptr;
  ptrdiff_t move_offset[8];
  ptrdiff_t code_offset[11];  // chain codes (dr + 1) + 4 (dc + 1), 5 for no move

  FlatImage(uint8_t* image, ptrdiff_t row_stride) : base(image), stride(row_stride) {
    for (int k = 0; k < 8; ++k) move_offset[k] = kClockwise[k].dr * stride + kClockwise[k].dc;
    for (int code = 0; code < 11; ++code) code_offset[code] = (code % 4 - 1) * stride + (code / 4 - 1);
  }
  Pos At(uint32_t row, uint32_t column) const { return row * stride + column; }
  uint32_t Row(Pos p) const { return static_cast<uint32_t>(p / stride); }
  uint32_t Column(Pos p) const { return static_cast<uint32_t>(p % stride); }
  uint8_t& operator[](Pos p) const { return base[p]; }
  Pos Moved(Pos p, uint32_t move) const { return p + move_offset[move]; }
  Pos Offset(Pos p, int32_t dr, int32_t dc) const { return p + dr * stride + dc; }

  // The flags of an interior pixel's neighbourhood: the nibbles of columns -1 .. 1 from one
  // 16-bit read (two bytes, the lower first).
  uint8_t Neighbourhood(Pos p) const {
    const Pos first = p - 1;
    const uint8_t* at = plane + (first >> 1);
    const uint32_t nibbles = uint32_t{at[0]} | uint32_t{at[1]} << 8;
    return kNeighbourhood.flags[(nibbles >> ((first & 1) * 4)) & 0xFFFu];
  }
  // Records that the pixel at p changed between object and background: its bit in the
  // nibbles of the pixels below (bit 0), itself (bit 1) and above (bit 2) flips.
  // With an even stride the three nibbles share their half of the byte.
  // With kEvenStride the stride is promised even and not tested.
  template <bool kEvenStride = false>
  void FlipInPlane(Pos p) const {
    if (kEvenStride || (stride & 1) == 0) {
      // The pixel's bit 0 in its half of the byte: 1 for the low half, 16 for the high.
      static constexpr uint8_t kLowBit[2] = {1, 16};
      uint8_t* at = plane + (p >> 1);
      const ptrdiff_t half_stride = stride >> 1;
      const uint32_t bit = kLowBit[p & 1];
      at[half_stride] = static_cast<uint8_t>(at[half_stride] ^ bit);
      at[0] = static_cast<uint8_t>(at[0] ^ bit << 1);
      at[-half_stride] = static_cast<uint8_t>(at[-half_stride] ^ bit << 2);
      return;
    }
    auto flip = [this](Pos q, uint32_t bit) {
      plane[q >> 1] = static_cast<uint8_t>(plane[q >> 1] ^ (bit << ((q & 1) * 4)));
    };
    flip(p + stride, 1);
    flip(p, 2);
    flip(p - stride, 4);
  }
};

// Object bits of eight pixels, one per byte, as bit `bit` of each byte.
inline uint64_t ObjectBits(const uint8_t* pixels, int bit) {
  uint64_t word;
  std::memcpy(&word, pixels, sizeof(word));
  return ObjectBytes(word) >> (7 - bit);
}

// Fills the plane of column nibbles of rows 1 .. height - 2 (the only ones read: neighbours
// are read of interior pixels only); the others are cleared. Where a row starts on an even
// nibble, eight pixels at a time: their nibbles are formed one per byte, and the even bytes
// then take the odd bytes' nibbles and are gathered into four.
void BuildPlane(const FlatImage& image, uint32_t height, uint32_t width, size_t plane_bytes) {
  std::memset(image.plane, 0, plane_bytes);
  auto nibble = [&](FlatImage::Pos p) {
    return static_cast<uint32_t>(IsObject(image[p - image.stride]) | IsObject(image[p]) << 1 |
                                 IsObject(image[p + image.stride]) << 2);
  };
  for (uint32_t r = 1; r + 1 < height; ++r) {
    const FlatImage::Pos row = image.At(r, 0);
    uint32_t c = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if ((row & 1) == 0) {
      uint8_t* out = image.plane + (row >> 1);
      for (; c + 8 <= width; c += 8) {
        const uint8_t* here = image.base + row + c;
        uint64_t v = ObjectBits(here - image.stride, 0) | ObjectBits(here, 1) |
                     ObjectBits(here + image.stride, 2);
        v = (v | v >> 4) & 0x00FF00FF00FF00FFu;
        v = (v | v >> 8) & 0x0000FFFF0000FFFFu;
        v = (v | v >> 16) & 0xFFFFFFFFu;
        const uint32_t packed = static_cast<uint32_t>(v);
        std::memcpy(out + c / 2, &packed, sizeof(packed));
      }
    }
#endif
    for (; c < width; ++c) {
      const FlatImage::Pos p = row + c;
      image.plane[p >> 1] = static_cast<uint8_t>(image.plane[p >> 1] | nibble(p) << ((p & 1) * 4));
    }
  }
}

// The probes of one state, unrolled: neighbour kIndex and the kLeft - 1 after it in
// clockwise order, each move and the state it leaves compile-time constants.
template <uint32_t kIndex, uint32_t kLeft, typename Image>
__attribute__((always_inline)) inline int ProbeFrom(const Image& image,
                                                    typename Image::Pos* pos,
                                                    uint32_t* state) {
  if constexpr (kLeft == 0) {
    return -1;
  } else {
    const typename Image::Pos next = image.Moved(*pos, kIndex);
    if (IsObject(image[next])) {
      *pos = next;
      *state = kClockwise[kIndex].state;
      return static_cast<int>(kIndex);
    }
    return ProbeFrom<(kIndex + 1) & 7, kLeft - 1>(image, pos, state);
  }
}

template <uint32_t kState, typename Image>
__attribute__((always_inline)) inline int StepFrom(const Image& image,
                                                   typename Image::Pos* pos,
                                                   uint32_t* state) {
  return ProbeFrom<kSearch[kState].first, kSearch[kState].count>(image, pos, state);
}

// Moves to the first object neighbour in clockwise order from the state's first probe; the
// index of the move taken, or -1 (position and state unchanged) when none qualifies. Each
// state's probes are unrolled, so a probe is one load and one test.
template <typename Image>
__attribute__((always_inline)) inline int ContourStep(const Image& image,
                                                      typename Image::Pos* pos,
                                                      uint32_t* state) {
  switch (*state) {
    case KQ_TRACE_NORTH: return StepFrom<KQ_TRACE_NORTH>(image, pos, state);
    case KQ_TRACE_SOUTH: return StepFrom<KQ_TRACE_SOUTH>(image, pos, state);
    case KQ_TRACE_WEST: return StepFrom<KQ_TRACE_WEST>(image, pos, state);
    case KQ_TRACE_NORTH_WEST: return StepFrom<KQ_TRACE_NORTH_WEST>(image, pos, state);
    case KQ_TRACE_SOUTH_WEST: return StepFrom<KQ_TRACE_SOUTH_WEST>(image, pos, state);
    case KQ_TRACE_EAST: return StepFrom<KQ_TRACE_EAST>(image, pos, state);
    case KQ_TRACE_NORTH_EAST: return StepFrom<KQ_TRACE_NORTH_EAST>(image, pos, state);
    case KQ_TRACE_SOUTH_EAST: return StepFrom<KQ_TRACE_SOUTH_EAST>(image, pos, state);
    default: return -1;  // values that name no state probe nothing
  }
}

// kq_contour_trace: the code of each step is that of the move taken (a neighbour's offset),
// kNoMove when the step found none. The image and the fill are kept in locals, which the
// byte stores cannot alias, so they stay in registers. The thinning traces the flat form
// with TraceFlat below, which gives the same codes, marks and fill.
template <typename Image>
void TraceOn(const Image& shared, typename Image::Pos start, uint32_t start_state,
             uint32_t capacity, uint8_t* chain, uint32_t* fill_out) {
  const Image image = shared;
  uint32_t fill = *fill_out;
  if (fill >= capacity) return;
  chain[fill++] = kNoMove;
  image[start] = kOnContour;
  typename Image::Pos pos = start;
  uint32_t state = start_state;
  int move = ContourStep(image, &pos, &state);
  if (move >= 0) {
    const typename Image::Pos second = pos;
    const uint32_t second_state = state;
    while (fill < capacity) {
      chain[fill++] = move < 0 ? kNoMove : kMoveCodes.of[move];
      image[pos] = kOnContour;
      if (fill == capacity) break;  // full: no further step, so a closing code stays
      move = ContourStep(image, &pos, &state);
      if (pos == second && state == second_state) {
        --fill;  // the code that closed the ring back to the start
        break;
      }
    }
  }
  *fill_out = fill;
}

// TraceOn's loop on the flat form as a threaded state machine, the same codes, marks and
// fill. Each state has its own block, entered on arriving in that state at `at`: it stores
// the code of the move that arrived, marks the pixel and takes the state's probes, unrolled,
// each one compare of a byte at a constant offset from `at` (rows a stride apart). The move
// a probe finds is a constant on its path, so the dispatch on it after the blocks compiles to
// a jump straight to the block of the state the move leaves: no step reads the state from
// memory or dispatches on it.
class FlatTracer {
 public:
  // Codes go to chain[fill] .. chain[capacity - 1].
  FlatTracer(const FlatImage& image, uint8_t* second, uint32_t second_state, uint32_t capacity,
             uint8_t* chain, uint32_t fill, uint8_t code)
      : stride_(image.stride),
        up_(-image.stride),
        second_(second),
        second_state_(second_state),
        end_(chain + capacity),
        at_(second),
        out_(chain + fill),
        code_(code) {}

  // The loop from the second pixel, entered in its state; returns the end of the codes.
  uint8_t* Run() {
    int move;
    switch (second_state_) {
      case KQ_TRACE_NORTH: goto north;
      case KQ_TRACE_SOUTH: goto south;
      case KQ_TRACE_WEST: goto west;
      case KQ_TRACE_NORTH_WEST: goto north_west;
      case KQ_TRACE_SOUTH_WEST: goto south_west;
      case KQ_TRACE_EAST: goto east;
      case KQ_TRACE_NORTH_EAST: goto north_east;
      case KQ_TRACE_SOUTH_EAST: goto south_east;
      default: return out_;  // a move was found, so the state is one of these
    }
  north: move = Arrive<KQ_TRACE_NORTH>(); goto moved;
  south: move = Arrive<KQ_TRACE_SOUTH>(); goto moved;
  west: move = Arrive<KQ_TRACE_WEST>(); goto moved;
  north_west: move = Arrive<KQ_TRACE_NORTH_WEST>(); goto moved;
  south_west: move = Arrive<KQ_TRACE_SOUTH_WEST>(); goto moved;
  east: move = Arrive<KQ_TRACE_EAST>(); goto moved;
  north_east: move = Arrive<KQ_TRACE_NORTH_EAST>(); goto moved;
  south_east: move = Arrive<KQ_TRACE_SOUTH_EAST>(); goto moved;
  moved:
    // The blocks of the states the moves of kClockwise leave, in its order.
    switch (move) {
      case 0: if (Take<0>()) goto north_west; break;
      case 1: if (Take<1>()) goto north; break;
      case 2: if (Take<2>()) goto north_east; break;
      case 3: if (Take<3>()) goto east; break;
      case 4: if (Take<4>()) goto south_east; break;
      case 5: if (Take<5>()) goto south; break;
      case 6: if (Take<6>()) goto south_west; break;
      case 7: if (Take<7>()) goto west; break;
      default: break;
    }
    return out_;
  }

 private:
  static constexpr int kStop = -1;
  static_assert(kClockwise[0].state == KQ_TRACE_NORTH_WEST &&
                    kClockwise[1].state == KQ_TRACE_NORTH &&
                    kClockwise[2].state == KQ_TRACE_NORTH_EAST &&
                    kClockwise[3].state == KQ_TRACE_EAST &&
                    kClockwise[4].state == KQ_TRACE_SOUTH_EAST &&
                    kClockwise[5].state == KQ_TRACE_SOUTH &&
                    kClockwise[6].state == KQ_TRACE_SOUTH_WEST &&
                    kClockwise[7].state == KQ_TRACE_WEST,
                "the blocks the moves jump to");

  // The neighbour's row as an offset from at_ (a register, so that a probe is one compare).
  template <int32_t kDr>
  __attribute__((always_inline)) ptrdiff_t RowOffset() const {
    if constexpr (kDr < 0) {
      return up_;
    } else if constexpr (kDr > 0) {
      return stride_;
    } else {
      return 0;
    }
  }
  template <uint32_t kIndex>
  __attribute__((always_inline)) bool IsObjectAt() const {
    return IsObject(at_[RowOffset<kClockwise[kIndex].dr>() + kClockwise[kIndex].dc]);
  }
  // The first object neighbour among the kLeft probes from kIndex on, clockwise; kStop if
  // none.
  template <uint32_t kIndex, uint32_t kLeft>
  __attribute__((always_inline)) int Probe() const {
    if constexpr (kLeft == 0) {
      return kStop;
    } else {
      if (IsObjectAt<kIndex>()) return static_cast<int>(kIndex);
      return Probe<(kIndex + 1) & 7, kLeft - 1>();
    }
  }

  // TraceOn's loop body on arriving in kState: the capacity test, the code and the mark, the
  // stop when that filled the buffer, then the step. A step that finds no move leaves the
  // position and state as they are, so the loop would repeat it, storing kNoMove, until the
  // buffer is full, unless the ring closes right there (at the second pixel in its state).
  template <uint32_t kState>
  __attribute__((always_inline)) int Arrive() {
    if (out_ >= end_) return kStop;
    *out_++ = code_;
    *at_ = kOnContour;
    if (out_ == end_) return kStop;
    const int move = Probe<kSearch[kState].first, kSearch[kState].count>();
    if (move != kStop) return move;
    if (at_ == second_ && kState == second_state_) {
      --out_;
      return kStop;
    }
    std::memset(out_, kNoMove, static_cast<size_t>(end_ - out_));
    out_ = end_;
    return kStop;
  }

  // Takes move kIndex; false when it closes the ring (back at the second pixel in its state),
  // whose code is then dropped.
  template <uint32_t kIndex>
  __attribute__((always_inline)) bool Take() {
    at_ += RowOffset<kClockwise[kIndex].dr>() + kClockwise[kIndex].dc;
    code_ = kMoveCodes.of[kIndex];
    if (at_ == second_ && kClockwise[kIndex].state == second_state_) {
      --out_;
      return false;
    }
    return true;
  }

  const ptrdiff_t stride_;
  const ptrdiff_t up_;  // -stride_
  uint8_t* const second_;
  const uint32_t second_state_;
  uint8_t* const end_;
  uint8_t* at_;
  uint8_t* out_;
  uint8_t code_;
};

// TraceOn on the flat form: its first step, then the threaded loop.
void TraceFlat(const FlatImage& image, FlatImage::Pos start, uint32_t start_state,
               uint32_t capacity, uint8_t* chain, uint32_t* fill_out) {
  uint32_t fill = *fill_out;
  if (fill >= capacity) return;
  chain[fill++] = kNoMove;
  image[start] = kOnContour;
  FlatImage::Pos pos = start;
  uint32_t state = start_state;
  const int move = ContourStep(image, &pos, &state);
  if (move >= 0) {
    FlatTracer tracer(image, image.base + pos, state, capacity, chain, fill, kMoveCodes.of[move]);
    fill = static_cast<uint32_t>(tracer.Run() - chain);
  }
  *fill_out = fill;
}

struct Contour {
  Contour* next;
  Contour* previous;
  uint32_t offset;
  uint16_t count;
  uint8_t done;
  uint16_t start_row;
  uint16_t start_column;
  uint32_t start_state;
};

struct ContourList {
  Contour* first = nullptr;

  // Adds a record at the front; false when it cannot be had.
  bool Push(uint32_t row, uint32_t column) {
    auto* c = static_cast<Contour*>(kq_malloc(sizeof(Contour)));
    if (c == nullptr) return false;
    std::memset(c, 0, sizeof(Contour));
    c->start_row = static_cast<uint16_t>(row);
    c->start_column = static_cast<uint16_t>(column);
    c->start_state = KQ_TRACE_NORTH_EAST;
    c->next = first;
    if (first != nullptr) first->previous = c;
    first = c;
    return true;
  }
  ~ContourList() {
    while (first != nullptr) {
      Contour* next = first->next;
      kq_free(first);
      first = next;
    }
  }
};

void Trace(const FlatImage& image, Contour* c, uint32_t capacity, uint8_t* chain,
           uint32_t* fill) {
  uint32_t before = *fill;
  TraceFlat(image, image.At(c->start_row, c->start_column), c->start_state, capacity, chain,
            fill);
  c->offset = before;
  uint32_t n = *fill - before;
  c->count = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

// Walks the pixels of a contour in code order.
template <typename Visit>
void WalkContour(const FlatImage& image, const Contour& c, const uint8_t* chain, Visit visit) {
  FlatImage::Pos pos = image.At(c.start_row, c.start_column);
  const uint8_t* code = chain + c.offset;
  for (uint32_t k = 0; k < c.count; ++k) {
    pos += image.code_offset[code[k]];
    if (!visit(pos)) return;
  }
}

// One deletion and restore round of a contour; the net number of pixels deleted. Each
// pixel's deletion is decided once the codes of the next two along the contour are taken.
// The image is copied into a local, which the byte stores cannot alias, so its fields stay
// in registers. Before the first two pixels are taken, the two undecided ones are the
// corner pixel at offset 0 with a keep decision: the corner is background throughout (the
// border is cleared before the thinning and only interior pixels change), so deciding it
// changes nothing, and every step decides the pixel two behind without a test.
template <bool kEvenStride>
uint32_t PeelContour(const FlatImage& shared, const Contour& c, const uint8_t* chain) {
  const FlatImage image = shared;
  const uint8_t* const codes = chain + c.offset;
  const uint8_t* const codes_end = codes + c.count;
  uint32_t deleted = 0;
  auto decide = [&](FlatImage::Pos p, uint8_t remove) {
    uint8_t& v = image[p];
    if (remove) {
      if (v != kBackground) {
        ++deleted;
        image.FlipInPlane<kEvenStride>(p);
      }
      v = kBackground;
    } else if (v == kOnContour) {
      v = kObject;
    }
  };
  const FlatImage::Pos start = image.At(c.start_row, c.start_column);
  FlatImage::Pos pos = start;
  // The two pixels before pos, still undecided, in two slots that take turns being the
  // older one: each step decides the older and puts pos in its slot. Two steps per turn of
  // the loop keep the slots in place (no copying from one to the other).
  FlatImage::Pos first = 0, second = 0;
  uint8_t first_remove = 0, second_remove = 0;
  const uint8_t* code = codes;
  // Takes the next pixel, decides the older one (in the slot) and puts the new one there.
  auto step = [&](FlatImage::Pos* slot, uint8_t* slot_remove) {
    pos += image.code_offset[*code++];
    const uint8_t remove = image.Neighbourhood(pos) & kDeletes;
    decide(*slot, *slot_remove);
    *slot = pos;
    *slot_remove = remove;
  };
  for (;;) {
    if (code == codes_end) {  // the first slot is the older
      decide(first, first_remove);
      decide(second, second_remove);
      break;
    }
    step(&first, &first_remove);
    if (code == codes_end) {  // the second slot is the older
      decide(second, second_remove);
      decide(first, first_remove);
      break;
    }
    step(&second, &second_remove);
  }
  pos = start;
  for (code = codes; code != codes_end; ++code) {
    pos += image.code_offset[*code];
    if (image[pos] == kBackground && (image.Neighbourhood(pos) & kRestores)) {
      image[pos] = kObject;
      image.FlipInPlane<kEvenStride>(pos);
      if (deleted > 0) --deleted;
    }
  }
  return deleted;
}

// The new start of a peeled contour: an object neighbour (east, west, south, north) of its
// first deleted pixel that is not isolated. False when there is none.
bool FindNewStart(const FlatImage& image, Contour* c, const uint8_t* chain) {
  struct Probe {
    int32_t dr, dc;
    uint32_t state;
  };
  const Probe probes[4] = {{0, 1, KQ_TRACE_NORTH_EAST},
                           {0, -1, KQ_TRACE_SOUTH_WEST},
                           {1, 0, KQ_TRACE_SOUTH_EAST},
                           {-1, 0, KQ_TRACE_NORTH_WEST}};
  bool found = false;
  WalkContour(image, *c, chain, [&](FlatImage::Pos p) {
    if (image[p] != kBackground) return true;
    for (const Probe& probe : probes) {
      const FlatImage::Pos q = image.Offset(p, probe.dr, probe.dc);
      if (!IsObject(image[q]) || !(image.Neighbourhood(q) & kHasNeighbour)) continue;
      c->start_row = static_cast<uint16_t>(image.Row(q));
      c->start_column = static_cast<uint16_t>(image.Column(q));
      c->start_state = probe.state;
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

void ClearMarks(const FlatImage& image, uint32_t height, uint32_t width) {
  for (uint32_t r = 0; r < height; ++r) {
    uint8_t* row = image.base + image.At(r, 0);
    for (uint32_t c = 0; c < width; ++c) {
      if (row[c] == kOnContour) row[c] = kObject;
    }
  }
}

// The contour peeling on the flat form; 0 or 9 (marks cleared). One block holds the chain
// buffer and the plane of column nibbles. The image's border is background (kq_thin_contours
// clears it) and stays so: only interior pixels are traced, deleted or restored.
uint32_t ThinFlat(uint8_t* pixels, ptrdiff_t stride, uint32_t height, uint32_t width) {
  FlatImage image(pixels, stride);
  const uint32_t capacity = height * width;
  // Two bytes past the last nibble: a neighbourhood read takes two bytes.
  const uint64_t plane_bytes = (uint64_t{height} * static_cast<uint64_t>(stride) + 1) / 2 + 2;
  if (plane_bytes > SIZE_MAX - capacity) return KQ_STAGE_OUT_OF_MEMORY;
  auto* chain = static_cast<uint8_t*>(kq_malloc(capacity + static_cast<size_t>(plane_bytes)));
  if (chain == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  image.plane = chain + capacity;
  BuildPlane(image, height, width, static_cast<size_t>(plane_bytes));
  ContourList contours;
  uint32_t fill = 0;
  for (uint32_t r = 2; r + 1 < height; r += 2) {
    const uint8_t* row = image.base + image.At(r, 0);
    for (uint32_t c = 2; c <= width - 1; c += 2) {
      uint32_t start_column;
      if (row[c - 1] == kBackground && row[c] == kObject) {
        start_column = c;
      } else if (row[c - 1] == kObject && row[c - 2] == kBackground) {
        start_column = c - 1;
      } else {
        continue;
      }
      if (!contours.Push(r, start_column)) {
        kq_free(chain);
        ClearMarks(image, height, width);
        return KQ_STAGE_OUT_OF_MEMORY;
      }
      Trace(image, contours.first, capacity, chain, &fill);
    }
  }
  for (;;) {
    uint32_t deleted_in_pass = 0;
    for (Contour* c = contours.first; c != nullptr; c = c->next) {
      if (c->done) continue;
      const uint32_t deleted = (stride & 1) == 0 ? PeelContour<true>(image, *c, chain)
                                                  : PeelContour<false>(image, *c, chain);
      deleted_in_pass += deleted;
      if (deleted == 0 || !FindNewStart(image, c, chain)) c->done = 1;
    }
    if (deleted_in_pass == 0) break;
    fill = 0;
    for (Contour* c = contours.first; c != nullptr; c = c->next) {
      if (!c->done) Trace(image, c, capacity, chain, &fill);
    }
  }
  kq_free(chain);
  return KQ_STAGE_OK;
}

// The distance between successive rows when the table's rows are evenly spaced, ascending
// and apart by at least a row (a row table over one image); 0 otherwise.
// The rows may come from separate buffers, so their addresses are compared as integers.
ptrdiff_t EvenRowStride(uint8_t** rows, uint32_t height, uint32_t width) {
  auto address = [rows](uint32_t r) { return reinterpret_cast<uintptr_t>(rows[r]); };
  if (address(1) <= address(0)) return 0;
  const uintptr_t stride = address(1) - address(0);
  if (stride < width || stride > static_cast<uintptr_t>(PTRDIFF_MAX) / height) return 0;
  for (uint32_t r = 2; r < height; ++r) {
    if (address(r) - address(r - 1) != stride) return 0;
  }
  return static_cast<ptrdiff_t>(stride);
}

}  // namespace

uint32_t kq_thin_deletes(uint8_t code) { return kDeletion.entries[code]; }
uint32_t kq_thin_restores(uint8_t code) { return kRestore.entries[code]; }

uint8_t kq_skel_neighbour_code(uint8_t** rows, uint32_t row, uint32_t column) {
  return RowImage{rows}.NeighbourCode({row, column});
}

uint32_t kq_skel_is_isolated(uint8_t** rows, uint32_t row, uint32_t column) {
  return IsObject(rows[row][column]) && RowImage{rows}.NeighbourCode({row, column}) == 0;
}

void kq_contour_step(uint8_t** rows, uint32_t* row, uint32_t* column, uint32_t* state) {
  RowImage::Pos pos{*row, *column};
  ContourStep(RowImage{rows}, &pos, state);
  *row = pos.row;
  *column = pos.column;
}

void kq_contour_trace(uint8_t** rows, uint32_t start_row, uint32_t start_column,
                      uint32_t start_state, uint32_t capacity, uint8_t* chain,
                      uint32_t* fill) {
  TraceOn(RowImage{rows}, {start_row, start_column}, start_state, capacity, chain, fill);
}

void kq_internal::ContourTraceFlat(uint8_t* image, ptrdiff_t stride, uint32_t start_row, uint32_t start_column,
                                   uint32_t start_state, uint32_t capacity, uint8_t* chain, uint32_t* fill) {
  const FlatImage flat(image, stride);
  TraceFlat(flat, flat.At(start_row, start_column), start_state, capacity, chain, fill);
}

uint32_t kq_thin_contours(uint8_t** rows, uint32_t height, uint32_t width) {
  if (height == 0 || width == 0) return KQ_STAGE_OK;
  // The tracer reads all eight neighbours of object pixels: keep them inside the image.
  for (uint32_t c = 0; c < width; ++c) {
    rows[0][c] = kBackground;
    rows[height - 1][c] = kBackground;
  }
  for (uint32_t r = 0; r < height; ++r) {
    rows[r][0] = kBackground;
    rows[r][width - 1] = kBackground;
  }
  if (height < 3 || width < 3) return KQ_STAGE_OK;
  const ptrdiff_t stride = EvenRowStride(rows, height, width);
  if (stride != 0) return ThinFlat(rows[0], stride, height, width);
  // Rows that are not evenly spaced are thinned in a contiguous copy.
  auto* copy = static_cast<uint8_t*>(kq_malloc(static_cast<size_t>(height) * width));
  if (copy == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  for (uint32_t r = 0; r < height; ++r) std::memcpy(copy + size_t{r} * width, rows[r], width);
  const uint32_t status = ThinFlat(copy, width, height, width);
  for (uint32_t r = 0; r < height; ++r) std::memcpy(rows[r], copy + size_t{r} * width, width);
  kq_free(copy);
  return status;
}
