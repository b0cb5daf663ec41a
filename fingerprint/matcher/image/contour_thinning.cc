#include "fingerprint/matcher/image/contour_thinning.h"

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

// The eight neighbours' object bits, north-west in bit 7 to south-east in bit 0.
inline uint8_t NeighbourCode(uint8_t** rows, uint32_t row, uint32_t column) {
  const uint8_t* above = rows[row - 1] + column;
  const uint8_t* here = rows[row] + column;
  const uint8_t* below = rows[row + 1] + column;
  return static_cast<uint8_t>((IsObject(above[-1]) << 7) | (IsObject(above[0]) << 6) |
                              (IsObject(above[1]) << 5) | (IsObject(here[-1]) << 4) |
                              (IsObject(here[1]) << 3) | (IsObject(below[-1]) << 2) |
                              (IsObject(below[0]) << 1) | IsObject(below[1]));
}

// Moves to the first object neighbour in clockwise order from the state's first probe.
inline void ContourStep(uint8_t** rows, uint32_t* row, uint32_t* column, uint32_t* state) {
  if (*state >= 16) return;
  const Search search = kSearch[*state];
  uint32_t index = search.first;
  for (uint32_t k = 0; k < search.count; ++k, index = (index + 1) & 7) {
    const Move& m = kClockwise[index];
    const uint32_t r = *row + m.dr, c = *column + m.dc;
    if (!IsObject(rows[r][c])) continue;
    *row = r;
    *column = c;
    *state = m.state;
    return;
  }
}

uint8_t ChainCode(int32_t dr, int32_t dc) { return static_cast<uint8_t>((dr + 1) + 4 * (dc + 1)); }

void DecodeStep(uint8_t code, int32_t* dr, int32_t* dc) {
  *dr = code % 4 - 1;
  *dc = code / 4 - 1;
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

void Trace(uint8_t** rows, Contour* c, uint32_t capacity, uint8_t* chain, uint32_t* fill) {
  uint32_t before = *fill;
  kq_contour_trace(rows, c->start_row, c->start_column, c->start_state, capacity, chain, fill);
  c->offset = before;
  uint32_t n = *fill - before;
  c->count = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

// Walks the pixels of a contour in code order.
template <typename Visit>
void WalkContour(const Contour& c, const uint8_t* chain, Visit visit) {
  int32_t r = c.start_row, col = c.start_column;
  for (uint32_t k = 0; k < c.count; ++k) {
    int32_t dr, dc;
    DecodeStep(chain[c.offset + k], &dr, &dc);
    r += dr;
    col += dc;
    visit(k, static_cast<uint32_t>(r), static_cast<uint32_t>(col));
  }
}

// One deletion and restore round of a contour; the net number of pixels deleted.
uint32_t PeelContour(uint8_t** rows, const Contour& c, const uint8_t* chain) {
  uint32_t deleted = 0;
  // Pending decisions of the last two pixels: position and table value.
  uint32_t pending_row[2] = {0, 0}, pending_column[2] = {0, 0};
  uint8_t pending_delete[2] = {0, 0};
  uint32_t pending = 0;
  auto decide = [&](uint32_t r, uint32_t col, uint8_t remove) {
    uint8_t& v = rows[r][col];
    if (remove) {
      if (v != kBackground) ++deleted;
      v = kBackground;
    } else if (v == kOnContour) {
      v = kObject;
    }
  };
  WalkContour(c, chain, [&](uint32_t, uint32_t r, uint32_t col) {
    uint8_t t = kDeletion.entries[NeighbourCode(rows, r, col)];
    if (pending == 2) decide(pending_row[0], pending_column[0], pending_delete[0]);
    if (pending == 2) {
      pending_row[0] = pending_row[1];
      pending_column[0] = pending_column[1];
      pending_delete[0] = pending_delete[1];
      pending = 1;
    }
    pending_row[pending] = r;
    pending_column[pending] = col;
    pending_delete[pending] = t;
    ++pending;
  });
  for (uint32_t k = 0; k < pending; ++k) decide(pending_row[k], pending_column[k], pending_delete[k]);
  WalkContour(c, chain, [&](uint32_t, uint32_t r, uint32_t col) {
    if (rows[r][col] == kBackground && kRestore.entries[NeighbourCode(rows, r, col)]) {
      rows[r][col] = kObject;
      if (deleted > 0) --deleted;
    }
  });
  return deleted;
}

// The new start of a peeled contour: an object neighbour (east, west, south, north) of its
// first deleted pixel that is not isolated. False when there is none.
bool FindNewStart(uint8_t** rows, Contour* c, const uint8_t* chain) {
  struct Probe {
    int32_t dr, dc;
    uint32_t state;
  };
  const Probe probes[4] = {{0, 1, KQ_TRACE_NORTH_EAST},
                           {0, -1, KQ_TRACE_SOUTH_WEST},
                           {1, 0, KQ_TRACE_SOUTH_EAST},
                           {-1, 0, KQ_TRACE_NORTH_WEST}};
  bool found = false;
  WalkContour(*c, chain, [&](uint32_t, uint32_t r, uint32_t col) {
    if (found || rows[r][col] != kBackground) return;
    for (const Probe& p : probes) {
      uint32_t rr = r + p.dr, cc = col + p.dc;
      if (!IsObject(rows[rr][cc]) || NeighbourCode(rows, rr, cc) == 0) continue;
      c->start_row = static_cast<uint16_t>(rr);
      c->start_column = static_cast<uint16_t>(cc);
      c->start_state = p.state;
      found = true;
      return;
    }
  });
  return found;
}

void ClearMarks(uint8_t** rows, uint32_t height, uint32_t width) {
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      if (rows[r][c] == kOnContour) rows[r][c] = kObject;
    }
  }
}

}  // namespace

uint32_t kq_thin_deletes(uint8_t code) { return kDeletion.entries[code]; }
uint32_t kq_thin_restores(uint8_t code) { return kRestore.entries[code]; }

uint8_t kq_skel_neighbour_code(uint8_t** rows, uint32_t row, uint32_t column) {
  return NeighbourCode(rows, row, column);
}

uint32_t kq_skel_is_isolated(uint8_t** rows, uint32_t row, uint32_t column) {
  return IsObject(rows[row][column]) && NeighbourCode(rows, row, column) == 0;
}

void kq_contour_step(uint8_t** rows, uint32_t* row, uint32_t* column, uint32_t* state) {
  ContourStep(rows, row, column, state);
}

void kq_contour_trace(uint8_t** rows, uint32_t start_row, uint32_t start_column,
                      uint32_t start_state, uint32_t capacity, uint8_t* chain,
                      uint32_t* fill) {
  if (*fill >= capacity) return;
  chain[(*fill)++] = kNoMove;
  rows[start_row][start_column] = kOnContour;
  uint32_t row = start_row, column = start_column, state = start_state;
  ContourStep(rows, &row, &column, &state);
  if (row == start_row && column == start_column) return;
  const uint32_t second_row = row, second_column = column, second_state = state;
  uint32_t previous_row = start_row, previous_column = start_column;
  for (;;) {
    if (*fill >= capacity) return;
    chain[(*fill)++] = ChainCode(static_cast<int32_t>(row) - static_cast<int32_t>(previous_row),
                                 static_cast<int32_t>(column) -
                                     static_cast<int32_t>(previous_column));
    rows[row][column] = kOnContour;
    previous_row = row;
    previous_column = column;
    ContourStep(rows, &row, &column, &state);
    if (row == second_row && column == second_column && state == second_state) {
      --*fill;  // the code that closed the ring back to the start
      return;
    }
  }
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
  const uint32_t capacity = height * width;
  auto* chain = static_cast<uint8_t*>(kq_malloc(capacity));
  if (chain == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  ContourList contours;
  uint32_t fill = 0;
  for (uint32_t r = 2; r + 1 < height; r += 2) {
    for (uint32_t c = 2; c <= width - 1; c += 2) {
      uint32_t start_column;
      if (rows[r][c - 1] == kBackground && rows[r][c] == kObject) {
        start_column = c;
      } else if (rows[r][c - 1] == kObject && rows[r][c - 2] == kBackground) {
        start_column = c - 1;
      } else {
        continue;
      }
      if (!contours.Push(r, start_column)) {
        kq_free(chain);
        ClearMarks(rows, height, width);
        return KQ_STAGE_OUT_OF_MEMORY;
      }
      Trace(rows, contours.first, capacity, chain, &fill);
    }
  }
  for (;;) {
    uint32_t deleted_in_pass = 0;
    for (Contour* c = contours.first; c != nullptr; c = c->next) {
      if (c->done) continue;
      uint32_t deleted = PeelContour(rows, *c, chain);
      deleted_in_pass += deleted;
      if (deleted == 0 || !FindNewStart(rows, c, chain)) c->done = 1;
    }
    if (deleted_in_pass == 0) break;
    fill = 0;
    for (Contour* c = contours.first; c != nullptr; c = c->next) {
      if (!c->done) Trace(rows, c, capacity, chain, &fill);
    }
  }
  kq_free(chain);
  return KQ_STAGE_OK;
}
