/*
 * Finds fork minutiae on a one-pixel-wide skeleton, then merges and filters the resulting list.
 * Detection runs in a fixed order over one shared scratch map: count neighbours and collect forks,
 * cut spurs, cut bridges when s is 1, then measure the three branches of the surviving forks. The
 * erasing steps keep the map in step with the skeleton, and the ending check later reads end
 * points from such a map. Angles are bytes, 256 to the full turn and 128 to the half turn, with
 * arithmetic that wraps. Limits are written for s = 1: elsewhere the limit is divided by s, or the
 * distance multiplied by it.
 */
#include "fingerprint/matcher/extract/skeleton_minutiae.h"

#include <cstring>
#include <initializer_list>

#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

constexpr uint8_t kOn = 0;
constexpr uint8_t kOff = 1;
// Scratch holds the number of on neighbours of an on pixel, so the classes are simply counts: 1 is
// an end, 2 a line pixel, 3 or more a branch. 0 means off, isolated or not yet counted.
constexpr uint8_t kEndPoint = 1;
constexpr uint8_t kLine = 2;
// Also the size of the path buffer in RemoveBridges, so the step limit passed to FollowLine there
// must not exceed it.
constexpr uint32_t kBridgeSteps = 18;
constexpr uint32_t kMaxWalk = 39;
constexpr uint32_t kStraightWalk = 20;
constexpr uint32_t kEndSearchRadius = 50;
// pi in Q16, for byte angles turned into radians.
constexpr int64_t kPiQ16 = 205887;

struct Offset {
  int32_t dr, dc;
  uint8_t code;
};
// Neighbours in scan order: up-left, up, up-right, left, right, down-left, down, down-right.
constexpr Offset kNeighbours[8] = {
    {-1, -1, KQ_SKEL_UP_LEFT},   {-1, 0, KQ_SKEL_UP},   {-1, 1, KQ_SKEL_UP_RIGHT},
    {0, -1, KQ_SKEL_LEFT},       {0, 1, KQ_SKEL_RIGHT}, {1, -1, KQ_SKEL_DOWN_LEFT},
    {1, 0, KQ_SKEL_DOWN},        {1, 1, KQ_SKEL_DOWN_RIGHT}};

// An unknown code gives a zero offset, which is the pixel itself; kq_skeleton_step therefore stops
// at the 0 padding of its table before asking.
Offset OffsetOf(uint8_t code) {
  for (const Offset& o : kNeighbours) {
    if (o.code == code) return o;
  }
  return {0, 0, 0};
}

// The row offset is widened to signed 64 bits before the multiplication; as a 32-bit product with
// the unsigned column count, -1 would wrap to a huge positive step.
int64_t Delta(uint32_t columns, const Offset& o) {
  return static_cast<int64_t>(o.dr) * columns + o.dc;
}

// Step preferences per incoming direction (index = code - 1).
constexpr uint8_t kStepCandidates[8][5] = {
    {KQ_SKEL_UP, KQ_SKEL_UP_LEFT, KQ_SKEL_UP_RIGHT, 0, 0},
    {KQ_SKEL_DOWN, KQ_SKEL_DOWN_LEFT, KQ_SKEL_DOWN_RIGHT, 0, 0},
    {KQ_SKEL_LEFT, KQ_SKEL_UP_LEFT, KQ_SKEL_DOWN_LEFT, 0, 0},
    {KQ_SKEL_RIGHT, KQ_SKEL_UP_RIGHT, KQ_SKEL_DOWN_RIGHT, 0, 0},
    {KQ_SKEL_UP, KQ_SKEL_LEFT, KQ_SKEL_UP_LEFT, KQ_SKEL_UP_RIGHT, KQ_SKEL_DOWN_LEFT},
    {KQ_SKEL_UP, KQ_SKEL_RIGHT, KQ_SKEL_UP_LEFT, KQ_SKEL_UP_RIGHT, KQ_SKEL_DOWN_RIGHT},
    {KQ_SKEL_LEFT, KQ_SKEL_DOWN, KQ_SKEL_UP_LEFT, KQ_SKEL_DOWN_LEFT, KQ_SKEL_DOWN_RIGHT},
    {KQ_SKEL_RIGHT, KQ_SKEL_DOWN, KQ_SKEL_UP_RIGHT, KQ_SKEL_DOWN_LEFT, KQ_SKEL_DOWN_RIGHT},
};

// The eight neighbours' offsets for rows of `columns` pixels, in kNeighbours' order.
struct NeighbourDeltas {
  explicit NeighbourDeltas(uint32_t columns) {
    for (int k = 0; k < 8; ++k) of[k] = Delta(columns, kNeighbours[k]);
  }
  int64_t of[8];
};

// Reads all eight neighbours without a bounds check, so p must not lie on the outermost frame.
uint32_t OnNeighbourCount(const uint8_t* skeleton, const NeighbourDeltas& deltas, uint32_t p) {
  uint32_t n = 0;
  for (int64_t d : deltas.of) n += skeleton[p + d] == kOn;
  return n;
}

uint32_t OnNeighbourCount(const uint8_t* skeleton, uint32_t columns, uint32_t p) {
  return OnNeighbourCount(skeleton, NeighbourDeltas(columns), p);
}

// How many of the eight bytes from `at` precede the first kOn (0) byte, 8 when none is
// kOn. The zero-byte test flags the top bit of every zero byte; bytes after the first zero
// may be flagged too (a borrow runs on), but the first flag, in the lowest byte, is exact.
uint32_t OffBefore(const uint8_t* at) {
  static_assert(kOn == 0, "the test looks for zero bytes");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  // The address has no particular alignment, so the eight bytes are copied rather than read
  // through a wider pointer. All eight must be readable.
  std::memcpy(&v, at, sizeof(v));
  const uint64_t zero = (v - 0x0101010101010101u) & ~v & 0x8080808080808080u;
  // With bytes 1, 1, 0 the lowest flag is bit 23, and 23 / 8 gives 2 off pixels before the first
  // on one.
  return zero == 0 ? 8 : static_cast<uint32_t>(__builtin_ctzll(zero)) / 8;
#else
  uint32_t n = 0;
  while (n < 8 && at[n] != kOn) ++n;
  return n;
#endif
}

int32_t RowOf(uint32_t p, uint32_t columns) { return static_cast<int32_t>(p / columns); }
int32_t ColumnOf(uint32_t p, uint32_t columns) { return static_cast<int32_t>(p % columns); }

uint32_t SquaredDistance(uint32_t a, uint32_t b, uint32_t columns) {
  int32_t dr = RowOf(a, columns) - RowOf(b, columns);
  int32_t dc = ColumnOf(a, columns) - ColumnOf(b, columns);
  return static_cast<uint32_t>(dr * dr + dc * dc);
}

// Angle of the vector from p to q, y up.
uint8_t AngleTo(uint32_t p, uint32_t q, uint32_t columns) {
  return kq_atan2_trunc_byte(RowOf(p, columns) - RowOf(q, columns),
                             ColumnOf(q, columns) - ColumnOf(p, columns));
}

// Forks in scan order. Once the array is full further forks are silently ignored, so a crowded
// image loses those found last. Entries are not withdrawn when a later step demotes or erases
// their pixel, which is why each user tests scratch again.
struct Candidates {
  uint32_t positions[KQ_MAX_BRANCH_CANDIDATES];
  uint32_t count = 0;
  void Record(uint32_t p) {
    if (count < KQ_MAX_BRANCH_CANDIDATES) positions[count++] = p;
  }
};

// One raster sweep that counts neighbours and reduces each cluster of touching fork pixels to one.
// Decisions at p look at pixels above and to the left, whose counts are already known; pixels
// further on still hold 0.
void CountAndCollect(uint8_t* skeleton, uint8_t* scratch, uint32_t rows, uint32_t columns,
                     Candidates* candidates) {
  const int64_t up_left = Delta(columns, kNeighbours[0]), up = Delta(columns, kNeighbours[1]),
                up_right = Delta(columns, kNeighbours[2]), left = -1;
  const NeighbourDeltas deltas(columns);
  for (uint32_t r = 1; r + 1 < rows; ++r) {
    for (uint32_t c = 1; c + 1 < columns; ++c) {
      // Erasing only turns pixels off, so pixels that are off now stay off for the rest of
      // the sweep: up to eight of them are passed at once.
      if (c + 9 <= columns) {
        // The bound on c keeps the eight bytes within the interior columns. A fully off block
        // advances c by 7 here and by 1 in the loop header; otherwise c lands exactly on the next
        // on pixel.
        const uint32_t off = OffBefore(skeleton + r * columns + c);
        if (off == 8) {
          c += 7;
          continue;
        }
        c += off;
      }
      const uint32_t p = r * columns + c;
      if (skeleton[p] != kOn) continue;
      scratch[p] = static_cast<uint8_t>(scratch[p] + OnNeighbourCount(skeleton, deltas, p));
      if (scratch[p] == 3) {
        // Three mutually touching pixels with count 3 are one fork. The one at the corner of their
        // L shape stays a branch and the other two become line pixels, so walks can pass through
        // them. Here the left pixel is the corner.
        if (scratch[p + left] == 3 && scratch[p + up_left] == 3) {
          scratch[p] = kLine;
          scratch[p + up_left] = kLine;
        } else if (scratch[p + up] == 3) {
          if (scratch[p + up_right] == 3) {
            scratch[p] = kLine;
            scratch[p + up_right] = kLine;
          } else if (scratch[p + up_left] == 3) {
            scratch[p] = kLine;
            scratch[p + up_left] = kLine;
          } else if (scratch[p + left] == 3) {
            // Here p itself is the corner, so it takes the place of the newest record. If the
            // other demoted pixel is still listed, its scratch value of 2 makes later steps skip
            // it.
            scratch[p + left] = kLine;
            scratch[p + up] = kLine;
            if (candidates->count > 0) --candidates->count;
            candidates->Record(p);
          } else {
            candidates->Record(p);
          }
        } else {
          candidates->Record(p);
        }
      } else if (scratch[p] == 4) {
        // A thick spot: one full side of the window; its middle pixel goes.
        static const int sides[4][3] = {{0, 1, 2}, {5, 6, 7}, {0, 3, 5}, {2, 4, 7}};
        static const int middles[4] = {1, 6, 3, 4};
        for (int side = 0; side < 4; ++side) {
          bool full = true;
          for (int k : sides[side]) full &= skeleton[p + Delta(columns, kNeighbours[k])] == kOn;
          if (!full) continue;
          const Offset& m = kNeighbours[middles[side]];
          // Erasing the middle pixel lowers the count of p from 4 to 3, so p is recorded as an
          // ordinary fork. The frame is off, hence an on middle pixel always has eight neighbours
          // in the buffer.
          kq_skeleton_erase_pixel(skeleton, scratch, columns, r + m.dr, c + m.dc);
          candidates->Record(p);
          break;
        }
      }
    }
  }
}

// Follows a branch from its first pixel while the pixels are line pixels, at most
// max_steps steps; returns the pixel reached and the steps taken.
uint32_t FollowLine(const uint8_t* skeleton, const uint8_t* scratch, uint32_t columns,
                    uint32_t first, uint8_t direction, uint32_t max_steps, uint32_t* steps,
                    uint32_t* path) {
  uint32_t position = first;
  *steps = 0;
  // When no pixel lies ahead the step leaves the position unchanged; the step limit is what ends
  // the loop then, as it does on a closed loop.
  while (scratch[position] == kLine && *steps < max_steps) {
    if (path != nullptr) path[*steps] = position;
    kq_skeleton_step(skeleton, columns, &direction, &position);
    ++*steps;
  }
  return position;
}

void RemoveSpurs(uint8_t* skeleton, uint8_t* scratch, uint32_t columns,
                 const Candidates& candidates, uint32_t s) {
  // With s = 1 the limit is 3, so spurs of one to three pixels go. With s = 2 or 3 it is 1 and
  // single pixels go; from s = 4 it is 0 and nothing is removed.
  const uint32_t limit = 3 / s;
  for (uint32_t i = 0; i < candidates.count; ++i) {
    const uint32_t p = candidates.positions[i];
    if (scratch[p] <= 2) continue;
    uint32_t positions[8];
    uint8_t directions[8];
    const uint32_t n = kq_skeleton_neighbours(skeleton, columns, p, positions, directions);
    for (uint32_t branch = 0; branch < 3 && branch < n; ++branch) {
      uint32_t steps = 0;
      const uint32_t end = FollowLine(skeleton, scratch, columns, positions[branch],
                                      directions[branch], limit, &steps, nullptr);
      if (scratch[end] != kEndPoint || steps >= limit) continue;
      // The fork loses one of its branches and becomes a line pixel, which also makes the later
      // steps pass over this candidate.
      scratch[p] = kLine;
      uint32_t position = positions[branch];
      uint8_t direction = directions[branch];
      // Replays the walk while erasing, through the end pixel itself, hence steps + 1 rounds.
      // Stepping still works from an erased pixel because it looks at the pixels ahead.
      for (uint32_t k = 0; k <= steps; ++k) {
        skeleton[position] = kOff;
        scratch[position] = 0;
        if (k < steps) kq_skeleton_step(skeleton, columns, &direction, &position);
      }
      break;
    }
  }
}

// Cuts short connections that run across the local ridge direction. A branch qualifies when it
// leaves the line class within kBridgeSteps steps, at another fork or at an end.
void RemoveBridges(uint8_t* skeleton, uint8_t* scratch, const uint8_t* orientation,
                   uint32_t columns, const Candidates& candidates) {
  uint32_t path[kBridgeSteps];
  for (uint32_t i = 0; i < candidates.count; ++i) {
    const uint32_t p = candidates.positions[i];
    if (scratch[p] != 3) continue;
    uint32_t positions[8];
    uint8_t directions[8];
    const uint32_t n = kq_skeleton_neighbours(skeleton, columns, p, positions, directions);
    for (uint32_t branch = 0; branch < 3 && branch < n; ++branch) {
      uint32_t steps = 0;
      const uint32_t node = FollowLine(skeleton, scratch, columns, positions[branch],
                                       directions[branch], kBridgeSteps, &steps, path);
      const uint8_t value = scratch[node];
      // Skips a branch that is still a line at the step limit, one whose first pixel was erased
      // with an earlier branch (value 0), and a loop back to the same fork.
      if (value == kLine || value == 0 || node == p) continue;
      // The column difference is p minus node, so this is the mirror image, 128 minus the angle
      // AngleTo would give. The orientation is used in the same mirrored sense: o + 64 here
      // matches 64 - o in kq_minutiae_check_direction.
      const uint8_t link = kq_atan2_trunc_byte(RowOf(p, columns) - RowOf(node, columns),
                                               ColumnOf(p, columns) - ColumnOf(node, columns));
      uint8_t ridge = static_cast<uint8_t>(orientation[p] + 64);
      // A ridge has no sense of direction, so of the two opposite angles the one within a quarter
      // turn of the link is compared.
      if (kq_angle_distance_byte(ridge, link) > 64) ridge = static_cast<uint8_t>(orientation[p] - 64);
      // 40 units are about 56 degrees: a branch closer than that to the ridge direction is taken
      // as a real ridge and kept.
      if (kq_angle_distance_byte(link, ridge) <= 40) continue;
      // The path excludes the node, so a fork at the far end survives with a lower count. Erasing
      // also lowers the count of p, normally from 3 to 2, so it no longer yields a minutia.
      for (uint32_t k = 0; k < steps; ++k) {
        kq_skeleton_erase_pixel(skeleton, scratch, columns, path[k] / columns,
                                path[k] % columns);
      }
      if (value == kEndPoint) {
        kq_skeleton_erase_pixel(skeleton, scratch, columns, node / columns, node % columns);
      }
    }
  }
}

struct Thresholds {
  uint32_t a;  // squared distance
  uint32_t b;  // distance
};

// The poorer the quality, the longer all three branches must be. The first value is the square of
// the second, so distances can be compared without a root.
Thresholds BranchThresholds(uint8_t quality) {
  if (quality <= 15) return {100, 10};
  if (quality <= 40) return {81, 9};
  if (quality <= 60) return {9, 3};
  return {4, 2};
}

// Walks a branch for the direction of the minutia; the end pixel.
uint32_t WalkBranch(const uint8_t* skeleton, const uint8_t* scratch, uint32_t columns,
                    uint32_t p, uint32_t first, uint8_t direction, uint32_t s) {
  uint32_t position = first;
  uint32_t walked = 0;
  // The walk measures its length in steps times s. It ends at a fork or an end, after 40 units, or
  // after more than 20 units once it is over 30 units away from p in a straight line.
  while (scratch[position] == kLine) {
    if (walked > kMaxWalk) break;
    if (walked > kStraightWalk && s * s * SquaredDistance(p, position, columns) > 900) break;
    uint32_t next = position;
    kq_skeleton_step(skeleton, columns, &direction, &next);
    if (next == position) break;
    position = next;
    walked += s;
  }
  return position;
}

// Appends to the list: count is read as well as written, so successive runs with different types
// leave one block per type, the layout kq_minutiae_merge_pairs relies on.
void EmitMinutiae(const uint8_t* skeleton, const uint8_t* scratch, uint32_t columns,
                  uint8_t ending_type, const uint8_t* quality, kq_minutia* entries,
                  uint8_t* count, const Candidates& candidates, uint32_t s) {
  for (uint32_t i = 0; i < candidates.count; ++i) {
    const uint32_t p = candidates.positions[i];
    if (scratch[p] <= 2) continue;
    const uint8_t q = quality[p];
    const Thresholds t = BranchThresholds(q);
    uint32_t positions[8];
    uint8_t directions[8];
    const uint32_t n = kq_skeleton_neighbours(skeleton, columns, p, positions, directions);
    // Earlier erasures may have cost the fork a branch, and the angle array needs exactly three.
    if (n < 3) continue;
    uint8_t angles[3];
    uint32_t smallest = UINT32_MAX;
    bool dropped = false;
    for (uint32_t branch = 0; branch < 3; ++branch) {
      const uint32_t end =
          WalkBranch(skeleton, scratch, columns, p, positions[branch], directions[branch], s);
      const uint32_t d2 = SquaredDistance(p, end, columns);
      if (s * s * d2 < t.a) {
        dropped = true;
        break;
      }
      angles[branch] = AngleTo(p, end, columns);
      if (d2 < smallest) smallest = d2;
    }
    if (dropped || *count >= KQ_MAX_MINUTIAE) continue;
    const uint32_t d01 = kq_angle_distance_byte(angles[0], angles[1]);
    const uint32_t d02 = kq_angle_distance_byte(angles[0], angles[2]);
    const uint32_t d12 = kq_angle_distance_byte(angles[1], angles[2]);
    uint32_t first, second;
    // Picks the two branches with the smallest angle between them; their mean is the direction of
    // the minutia. For angles 10, 30 and 140 the distances are 20, 126 and 110, so branches 0 and
    // 1 are chosen and the direction is 20.
    if (d01 > d02) {
      if (d02 > d12) {
        first = 1, second = 2;
      } else {
        first = 0, second = 2;
      }
    } else if (d01 > d12) {
      first = 1, second = 2;
    } else {
      first = 0, second = 1;
    }
    kq_minutia& e = entries[*count];
    e.y = static_cast<int16_t>(RowOf(p, columns));
    e.x = static_cast<int16_t>(ColumnOf(p, columns));
    e.angle = static_cast<uint8_t>(kq_angle_mean_byte(angles[first], angles[second]));
    e.type = ending_type != 0 ? KQ_MINUTIA_ENDING : KQ_MINUTIA_BIFURCATION;
    e.period_code = 0;
    uint32_t value = q;
    const uint32_t scaled = s * s * smallest;
    // Short branches lower the quality. The rounded root is at most b + 6, so the divisor is at
    // least 1. With quality 50 (b = 3) and a shortest distance of 7, 100 / (10 - 7) is 33 and the
    // result 16; with distance 4 it is 8.
    if (scaled < (t.b + 6) * (t.b + 6)) {
      value = value * (100 / ((t.b + 7) - kq_isqrt_round(scaled))) / 100;
    }
    e.quality = static_cast<uint8_t>(value);
    // An entry with a value of 9 or less is not counted, and the next fork overwrites its slot.
    if (value > 9) ++*count;
  }
}

bool Inside(int32_t row, int32_t column, uint32_t rows, uint32_t columns) {
  return row >= 0 && column >= 0 && row < static_cast<int32_t>(rows) &&
         column < static_cast<int32_t>(columns);
}

// Callers rule out a size of 0, for which the result would be -1.
int32_t Clamp(int32_t v, uint32_t size) {
  if (v < 0) return 0;
  if (v >= static_cast<int32_t>(size)) return static_cast<int32_t>(size) - 1;
  return v;
}

// The nearest end point of the valley skeleton ahead of an ending, by square rings.
bool FindEndPoint(const uint8_t* scratch, uint32_t rows, uint32_t columns, int32_t y,
                  int32_t x, int32_t* out_row, int32_t* out_column) {
  // The start must lie inside the image; the caller clamps it.
  if (scratch[y * columns + x] == kEndPoint) {
    *out_row = y;
    *out_column = x;
    return true;
  }
  auto probe = [&](int32_t r, int32_t c) {
    // kq_skeleton_probe checks the column but not the row, so rows outside the image must be
    // stopped here.
    if (r < 0 || r >= static_cast<int32_t>(rows)) return false;
    return kq_skeleton_probe(scratch, r, c, columns, out_row, out_column) != 0;
  };
  for (int32_t r = 1; r <= static_cast<int32_t>(kEndSearchRadius); ++r) {
    // Each ring is searched from the middle of its sides to the corners, and the first hit wins.
    // Nearest is thus meant by ring: an end at offset (4, 4) is found before one at (0, 5), though
    // it is farther in a straight line.
    for (int32_t k = 0; k <= r; ++k) {
      if (probe(y - r, x + k) || probe(y + r, x + k) || probe(y + k, x + r) ||
          probe(y + k, x - r)) {
        return true;
      }
      if (k > 0 && (probe(y - r, x - k) || probe(y + r, x - k) || probe(y - k, x + r) ||
                    probe(y - k, x - r))) {
        return true;
      }
    }
  }
  return false;
}

// 128, half a turn, gives 205887, which is pi; 64 gives 102943.
int32_t RadiansQ16(uint8_t angle) { return static_cast<int32_t>((angle * kPiQ16) / 128); }

// Whether ridges flank the end point on both sides; false also when a base point leaves
// the image.
bool FlanksHaveRidges(const uint8_t* ridge, const uint8_t* period, uint32_t rows,
                      uint32_t columns, int32_t ey, int32_t ex, uint8_t a, uint32_t s) {
  const int32_t p = period[ey * columns + ex];
  const int32_t cos_a = kq_cos_byte_q14(a), sin_a = kq_sin_byte_q14(a);
  const uint8_t normals[2] = {static_cast<uint8_t>(a - 64), static_cast<uint8_t>(a + 64)};
  int32_t cos_n[2], sin_n[2];
  for (int side = 0; side < 2; ++side) {
    cos_n[side] = kq_cos_rad_q14(RadiansQ16(normals[side]));
    sin_n[side] = kq_sin_rad_q14(RadiansQ16(normals[side]));
  }
  // Tests the end point itself and then points 10 and 20 units back, against direction a. One base
  // point with ridges on both sides is enough; hits from different base points are not combined.
  for (int32_t t : {0, 10, 20}) {
    const int32_t back = t / static_cast<int32_t>(s);
    const int32_t by = ey + ((back * sin_a) >> 14);
    const int32_t bx = ex - ((back * cos_a) >> 14);
    if (!Inside(by, bx, rows, columns)) return false;
    bool found[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
      // Samples outward along the normal up to three times the local period. A period of 0 leaves
      // no usable sample, so the answer is then false.
      for (int32_t j = 3 / static_cast<int32_t>(s); j <= 3 * p / static_cast<int32_t>(s); ++j) {
        const int32_t y = by - ((j * sin_n[side]) >> 14);
        const int32_t x = bx + ((j * cos_n[side]) >> 14);
        const int32_t dy = y - by, dx = x - bx;
        // Samples closer than two pixels are ignored, so a ridge pixel right at the base does not
        // count as a flank.
        if (!(dy >= 2 || dy <= -2 || dx >= 2 || dx <= -2)) continue;
        if (!Inside(y, x, rows, columns)) continue;
        // The adjacent column is tested too, because a one-pixel diagonal line can slip between
        // two samples. At column 0 the right neighbour stands in for the left one.
        const int32_t neighbour = x == 0 ? 1 : x - 1;
        if (ridge[y * columns + x] == kOn ||
            (neighbour < static_cast<int32_t>(columns) && ridge[y * columns + neighbour] == kOn)) {
          found[side] = true;
          break;
        }
      }
    }
    if (found[0] && found[1]) return true;
  }
  return false;
}

// Keeps the order of the rest. The next entry slides into slot i, so callers must not advance
// their index after a removal; i must be below count.
uint32_t RemoveAt(kq_minutia* entries, uint32_t count, uint32_t i) {
  std::memmove(entries + i, entries + i + 1, sizeof(kq_minutia) * (count - i - 1));
  return count - 1;
}

}  // namespace

// Returns up to eight entries, so both output arrays need eight slots. The order is that of
// kNeighbours, which decides which branches count as the first three.
uint32_t kq_skeleton_neighbours(const uint8_t* skeleton, uint32_t columns, uint32_t p,
                                uint32_t* out_positions, uint8_t* out_directions) {
  uint32_t n = 0;
  for (const Offset& o : kNeighbours) {
    const uint32_t q = static_cast<uint32_t>(p + Delta(columns, o));
    if (skeleton[q] != kOn) continue;
    out_positions[n] = q;
    out_directions[n] = o.code;
    ++n;
  }
  return n;
}

void kq_skeleton_step(const uint8_t* skeleton, uint32_t columns, uint8_t* direction,
                      uint32_t* position) {
  if (*direction < 1 || *direction > 8) return;
  // The first on pixel in the preference list is taken: straight on before the diagonals, and for
  // a diagonal direction the two straight steps first. The way back is not listed, so a walk
  // cannot turn straight around. With nothing ahead, position and direction stay as they were.
  for (uint8_t code : kStepCandidates[*direction - 1]) {
    if (code == 0) break;
    const uint32_t q = static_cast<uint32_t>(*position + Delta(columns, OffsetOf(code)));
    if (skeleton[q] != kOn) continue;
    *position = q;
    *direction = code;
    return;
  }
}

void kq_skeleton_erase_pixel(uint8_t* skeleton, uint8_t* scratch, uint32_t columns,
                             uint32_t row, uint32_t column) {
  const uint32_t q = row * columns + column;
  skeleton[q] = kOff;
  scratch[q] = 0;
  for (const Offset& o : kNeighbours) {
    const uint32_t r = static_cast<uint32_t>(q + Delta(columns, o));
    // A count of 0 belongs to a pixel the sweep has not reached, which will be counted without the
    // erased one. Lowering it would wrap to 255.
    if (skeleton[r] != kOn || scratch[r] == 0) continue;
    // A line pixel is recounted because CountAndCollect may have marked it 2 while it had three
    // neighbours. After losing one it really has 2; a plain decrement would give 1 and invent an
    // end point.
    if (scratch[r] == kLine) {
      scratch[r] = static_cast<uint8_t>(OnNeighbourCount(skeleton, columns, r));
    } else {
      --scratch[r];
    }
  }
}

// The row must already be within the image. The outputs are written on a hit and left alone
// otherwise.
uint32_t kq_skeleton_probe(const uint8_t* scratch, int32_t row, int32_t column,
                           uint32_t columns, int32_t* out_row, int32_t* out_column) {
  if (column < 0 || column >= static_cast<int32_t>(columns)) return 0;
  if (scratch[static_cast<uint32_t>(row) * columns + column] != kEndPoint) return 0;
  *out_row = row;
  *out_column = column;
  return 1;
}

// Changes the skeleton in place and leaves the final classes in scratch, where
// kq_minutiae_check_endings can look for end points until another run clears the buffer. The list
// is extended from the incoming count, which the caller must initialise.
void kq_minutiae_detect(uint8_t* skeleton, const uint8_t* orientation, uint32_t rows,
                        uint32_t columns, uint8_t ending_type, const uint8_t* quality,
                        kq_minutia* entries, uint8_t* count, uint8_t* scratch, uint32_t s) {
  if (rows == 0 || columns == 0 || s == 0) return;
  const size_t pixels = static_cast<size_t>(rows) * columns;
  std::memset(scratch, 0, pixels);
  // Walks read the neighbours of on-pixels: keep the outermost frame off.
  for (uint32_t c = 0; c < columns; ++c) {
    skeleton[c] = kOff;
    skeleton[(rows - 1) * columns + c] = kOff;
  }
  for (uint32_t r = 0; r < rows; ++r) {
    skeleton[r * columns] = kOff;
    skeleton[r * columns + columns - 1] = kOff;
  }
  Candidates candidates;
  CountAndCollect(skeleton, scratch, rows, columns, &candidates);
  RemoveSpurs(skeleton, scratch, columns, candidates, s);
  if (s == 1) RemoveBridges(skeleton, scratch, orientation, columns, candidates);
  EmitMinutiae(skeleton, scratch, columns, ending_type, quality, entries, count, candidates, s);
}

// Joins entries of the two types that describe the same spot. The list must consist of one block
// per type, since the length of the first block, k, is the dividing line; a list of a single type
// is returned as it is.
uint32_t kq_minutiae_merge_pairs(kq_minutia* entries, uint32_t count, uint32_t s) {
  if (count <= 1) return count;
  uint32_t k = 1;
  while (k < count && entries[k].type == entries[0].type) ++k;
  if (k == count) return count;
  uint32_t j = k;
  while (j < count) {
    bool merged = false;
    for (uint32_t i = 0; i < k; ++i) {
      if (kq_angle_distance_byte(entries[i].angle, entries[j].angle) >= 14) continue;
      const int32_t dx = static_cast<int16_t>(entries[i].x - entries[j].x);
      const int32_t dy = static_cast<int16_t>(entries[i].y - entries[j].y);
      // Less than 8 units apart. Entries at (100, 50) and (105, 54) give 25 + 16 = 41 and merge at
      // (102, 52) for s = 1; for s = 2 the value is 164 and they stay separate.
      if (static_cast<int64_t>(s) * s * (dx * dx + dy * dy) >= 64) continue;
      entries[i].x = static_cast<int16_t>((entries[i].x + entries[j].x) / 2);
      entries[i].y = static_cast<int16_t>((entries[i].y + entries[j].y) / 2);
      entries[i].type = KQ_MINUTIA_BIFURCATION;
      entries[i].angle = static_cast<uint8_t>(kq_angle_mean_byte(entries[i].angle, entries[j].angle));
      // Removal happens at or after k, so the first block keeps its length. The merged entry keeps
      // the quality of entry i and, with its new position and angle, can absorb further entries.
      count = RemoveAt(entries, count, j);
      merged = true;
      break;
    }
    if (!merged) ++j;
  }
  return count;
}

// Drops endings without ridges on both flanks; other types pass untouched. Scratch must hold the
// classes of the valley skeleton, while ridge_skeleton is the other skeleton of the same size.
uint32_t kq_minutiae_check_endings(kq_minutia* entries, uint32_t count,
                                   const uint8_t* ridge_skeleton, const uint8_t* scratch,
                                   const uint8_t* period, uint32_t rows, uint32_t columns,
                                   uint32_t s) {
  if (rows == 0 || columns == 0 || s == 0) return count;
  uint32_t i = 0;
  while (i < count) {
    const kq_minutia& e = entries[i];
    if (e.type != KQ_MINUTIA_ENDING) {
      ++i;
      continue;
    }
    // The search starts 5 units ahead along the direction of the minutia. The sine is subtracted
    // for the row because rows grow downwards.
    const int32_t x = Clamp(e.x + ((kq_cos_byte_q14(e.angle) * 5 / static_cast<int32_t>(s)) >> 14), columns);
    const int32_t y = Clamp(e.y - ((kq_sin_byte_q14(e.angle) * 5 / static_cast<int32_t>(s)) >> 14), rows);
    int32_t ey = 0, ex = 0;
    // Without an end point inside the search radius there is nothing to judge by, so the ending is
    // kept.
    if (!FindEndPoint(scratch, rows, columns, y, x, &ey, &ex)) {
      ++i;
      continue;
    }
    if (FlanksHaveRidges(ridge_skeleton, period, rows, columns, ey, ex, e.angle, s)) {
      ++i;
    } else {
      count = RemoveAt(entries, count, i);
    }
  }
  return count;
}

// Drops minutiae whose angle disagrees with the ridge flow, taken at the minutia and again 15
// units along that flow. Agreement with either of the two samples is enough.
uint32_t kq_minutiae_check_direction(kq_minutia* entries, uint32_t count,
                                     const uint8_t* orientation, uint32_t rows,
                                     uint32_t columns, uint32_t s) {
  if (rows == 0 || columns == 0 || s == 0) return count;
  uint32_t i = 0;
  while (i < count) {
    const kq_minutia& e = entries[i];
    const int32_t y0 = Clamp(e.y, rows), x0 = Clamp(e.x, columns);
    const uint8_t o = orientation[y0 * columns + x0];
    uint8_t c1 = static_cast<uint8_t>(64 - o);
    // 64 - o and 192 - o are the two opposite senses of one ridge direction; the one within a
    // quarter turn of the minutia's angle is used.
    if (kq_angle_distance_byte(c1, e.angle) > 64) c1 = static_cast<uint8_t>(192 - o);
    const int32_t d = 15 / static_cast<int32_t>(s);
    const int32_t x = Clamp(e.x + (kq_cos_byte_q14(c1) * d) / 16384, columns);
    const int32_t y = Clamp(e.y - (kq_sin_byte_q14(c1) * d) / 16384, rows);
    const uint8_t o2 = orientation[y * columns + x];
    uint8_t c2 = static_cast<uint8_t>(192 - o2);
    if (kq_angle_distance_byte(c2, e.angle) > 64) c2 = static_cast<uint8_t>(64 - o2);
    const uint32_t d1 = kq_angle_distance_byte(c1, e.angle);
    const uint32_t d2 = kq_angle_distance_byte(c2, e.angle);
    const uint32_t nearer = d2 <= d1 ? d2 : d1;
    uint32_t spread = kq_angle_distance_byte(c1, c2);
    // The two senses were chosen separately and may point opposite ways, so the difference is
    // folded to 0 to 64, as between undirected lines.
    if (spread > 64) spread = 128 - spread;
    // The tolerance grows with the bend of the flow: 12 units, about 17 degrees, for straight
    // ridges, 18 for a spread of 16, and 36 at the maximum of 64.
    if (nearer <= ((spread * 3) >> 3) + 12) {
      ++i;
    } else {
      count = RemoveAt(entries, count, i);
    }
  }
  return count;
}
