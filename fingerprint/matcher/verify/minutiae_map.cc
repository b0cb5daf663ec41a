/*
 * Scores how well two card templates agree. Building reads the first template into a map: a head
 * with its minutiae, then one record per minutia naming its neighbours and their relative angles.
 * Comparing reads the second template, links the neighbourhoods of its minutiae to those in the
 * map, grows a set of matched pairs from the best linked one and turns its size and geometric
 * error into a score. All intermediate results live in a CompareState laid over the caller's work
 * area, and each scoring pass resets what it derives, so it can run twice.
 */
#include "fingerprint/matcher/verify/minutiae_map.h"

#include <cstdint>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/image/card_minutiae.h"
#include "fingerprint/matcher/image/pipeline_math.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

constexpr uint32_t kMaxMinutiae = KQ_MINUTIAE_MAP_MAX_MINUTIAE;
constexpr uint32_t kMaxNeighbours = KQ_MINUTIAE_MAP_MAX_NEIGHBOURS;
constexpr uint32_t kMaxLinks = KQ_MINUTIAE_MAP_MAX_LINKS;
constexpr uint32_t kHeadBytes = KQ_MINUTIAE_MAP_HEAD_BYTES;
constexpr uint32_t kRecordBytes = KQ_MINUTIAE_MAP_RECORD_BYTES;
constexpr uint32_t kCompareWorkBytes = 2048;
// Limits on the squared distance; the entries keep the integer root, 5 to 110, which fits a byte.
constexpr uint32_t kMinNeighbourSquare = 31;
constexpr uint32_t kMaxNeighbourSquare = 12209;
constexpr uint8_t kNoHint = 255;
constexpr uint8_t kNone = 255;
constexpr uint32_t kLowQuality = 96;
constexpr uint16_t kResultCapacity = 10;
constexpr uint16_t kResultFilling = 1;
constexpr uint16_t kResultFilled = 9;
// Equal to the threshold of level 10 in the table below.
constexpr uint16_t kSecondChanceBelow = 403;
constexpr uint16_t kThresholds[12] = {3, 31, 96, 124, 189, 217, 282, 310, 375, 403, 468, 496};

// kRejected leaves minutia i's earlier record alone, kStrong ends the search for i, and kStoreFull
// ends the search for all remaining minutiae.
enum PairResult : uint32_t { kRejected = 1, kRecorded = 2, kStoreFull = 3, kStrong = 4 };

// A neighbour as seen from its centre minutia. Both angles are differences in 1/256 turn that wrap
// in a byte, so turning the whole template leaves them nearly unchanged.
struct Neighbour {
  uint8_t distance;  // kq_isqrt16 of the squared distance
  uint8_t rho;       // relative angle
  uint8_t beta;      // angle difference
  uint8_t index;
};

// The best partner found so far for one second-template minutia. Clearing count is enough to drop
// the pair; its links then simply go unread.
struct PairRecord {
  uint16_t offset;  // first link in the store
  uint8_t count;    // links; 0: no pair
  uint8_t map;      // map minutia
};

struct Link {
  uint8_t second;  // second-template neighbour
  uint8_t map;     // map neighbour
};

// Running estimate of the turn between the templates. Each sample adds a unit vector scaled to
// length 512, so 63 samples in the same direction reach 32256 and still fit 16 bits.
struct Rotation {
  int16_t cos_sum;
  int16_t sin_sum;
  uint8_t estimate;
  uint8_t tolerance;
  uint8_t initial;
  uint8_t samples;
};

// Everything the comparison keeps, inside the work area.
struct CompareState {
  // Indexed by second-template minutia, like hints.
  PairRecord pairs[kMaxMinutiae];
  Rotation rotation;
  uint16_t link_count;  // links in the store
  uint16_t consistent;  // links counted by the growth
  kq_card_minutia second[kMaxMinutiae];
  uint8_t second_count;
  uint8_t second_flag;
  Neighbour list[kMaxNeighbours];  // of the current second-template minutia, by rho
  uint8_t list_count;
  // The map minutia to try first, left by a strong pair of an earlier minutia, or kNoHint.
  uint8_t hints[kMaxMinutiae];
  // matched_second[k] and matched_map[k] together form matched pair k, in the order in which the
  // growth found them.
  uint8_t matched_second[kMaxMinutiae];
  uint8_t matched_map[kMaxMinutiae];
  uint8_t matched;
  // Filled from the front. While the second template is being read, the same bytes serve as the
  // card reader's scratch, so no link may be held across that call.
  Link links[kMaxLinks];
};
static_assert(sizeof(CompareState) <= kCompareWorkBytes, "the comparison fits its work area");
static_assert(sizeof(Link) * kMaxLinks >= KQ_CARD_SCRATCH_BYTES,
              "the card reader's scratch fits the link store");

int32_t DistanceSquare(const kq_card_minutia& a, const kq_card_minutia& b) {
  const int32_t dx = int32_t{a.c0} - b.c0, dy = int32_t{a.c1} - b.c1;
  return dx * dx + dy * dy;
}

// Clamps to 0..65535 before the 16-bit root, so the result never exceeds 255; longer distances
// need SegmentLength.
uint32_t Root(int64_t v) {
  if (v < 0) v = 0;
  return kq_isqrt16(v > 65535 ? 65535u : static_cast<uint32_t>(v));
}

// The centre's angle minus the direction from u to c. The byte cast wraps the difference modulo
// one turn.
uint8_t RelativeAngle(const kq_card_minutia& c, const kq_card_minutia& u) {
  return static_cast<uint8_t>(
      c.angle - kq_atan2_byte(static_cast<int16_t>(int32_t{c.c0} - u.c0),
                              static_cast<int16_t>(int32_t{c.c1} - u.c1)));
}

// Neighbours of minutia c among n minutiae: d2 in 31..12209, in index order, at most 24;
// when full, a candidate not farther than the farthest held replaces the first farthest.
// Distances compare as the entries hold them, rounded down to their integer root.
uint32_t CollectNeighbours(const kq_card_minutia* m, uint32_t n, uint32_t c, Neighbour* out) {
  uint32_t count = 0;
  for (uint32_t u = 0; u < n; ++u) {
    if (u == c) continue;
    const int32_t d2 = DistanceSquare(m[c], m[u]);
    if (d2 < int32_t{kMinNeighbourSquare} || d2 > int32_t{kMaxNeighbourSquare}) continue;
    const Neighbour entry = {static_cast<uint8_t>(kq_isqrt16(static_cast<uint32_t>(d2))),
                             RelativeAngle(m[c], m[u]),
                             static_cast<uint8_t>(m[c].angle - m[u].angle),
                             static_cast<uint8_t>(u)};
    if (count < kMaxNeighbours) {
      out[count++] = entry;
      continue;
    }
    uint32_t farthest = 0;
    for (uint32_t k = 1; k < count; ++k) {
      if (out[k].distance > out[farthest].distance) farthest = k;
    }
    if (entry.distance <= out[farthest].distance) out[farthest] = entry;
  }
  return count;
}

uint32_t PopCount(const uint8_t* bytes, uint32_t n) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t b = bytes[i]; b != 0; b &= b - 1) ++count;
  }
  return count;
}

// The map head's minutiae.
const kq_card_minutia* MapMinutiae(const uint8_t* map) {
  return reinterpret_cast<const kq_card_minutia*>(map + 1);
}
// A record holds the neighbour count in byte 0, their relative angles from byte 1 in ascending
// index order, and from byte 25 an eight-byte mask whose bit v marks minutia v as a neighbour.
const uint8_t* MapRecord(const uint8_t* map, uint32_t i) { return map + kHeadBytes + kRecordBytes * i; }

// Shell sort by rho with gaps k/2, k/4, ... 1.
void SortByRho(Neighbour* list, uint32_t k) {
  for (uint32_t gap = k / 2; gap > 0; gap /= 2) {
    for (uint32_t i = gap; i < k; ++i) {
      const Neighbour moving = list[i];
      uint32_t j = i;
      while (j >= gap && moving.rho < list[j - gap].rho) {
        list[j] = list[j - gap];
        j -= gap;
      }
      list[j] = moving;
    }
  }
}

// The position of bin b: the first entry with rho >= 8 b, or 0 when there is none.
uint32_t BinStart(const CompareState& s, uint32_t b) {
  // The list must be sorted by rho. Falling back to 0 is right for a circular scan: past the
  // largest angle, the smallest comes next.
  for (uint32_t k = 0; k < s.list_count; ++k) {
    if (s.list[k].rho >= 8 * b) return k;
  }
  return 0;
}

// Tests second-template minutia i against map minutia j. Past the gates on rotation and quality it
// links their neighbours one to one, and it replaces i's record only when there are at least two
// links and more than the record already has.
uint32_t kq_minutiae_map_pair_test(CompareState* s, const uint8_t* map, uint32_t i, uint32_t j, bool both_quality) {
  const kq_card_minutia& a = s->second[i];
  const kq_card_minutia* first = MapMinutiae(map);
  const kq_card_minutia& b = first[j];
  // 1.
  const uint8_t difference = static_cast<uint8_t>(kq_angle_diff(a.angle, b.angle));
  // Cheapest test first: once the rotation is known well, this rejects most pairs before any
  // neighbour is looked at.
  if (kq_angle_distance(difference, s->rotation.estimate) > s->rotation.tolerance) return kRejected;
  if (both_quality) {
    // Compares only the low four bits of quality, which may differ by at most 1.
    const int32_t qa = a.quality & 0x0F, qb = b.quality & 0x0F;
    if (qa - qb > 1 || qb - qa > 1) return kRejected;
  }
  const uint8_t* record = MapRecord(map, j);
  const uint32_t k = record[0];
  if (k == 0) return kRejected;
  // 2. and 3. Correspondences with claims: each list entry and each map neighbour hold at
  // most one link.
  uint8_t link_of[kMaxNeighbours];     // per map neighbour ordinal: the list entry
  uint32_t link_cost[kMaxNeighbours];
  uint8_t claimed_by[kMaxNeighbours];  // per list entry: the map neighbour ordinal
  uint32_t claim_cost[kMaxNeighbours];
  uint8_t map_index[kMaxNeighbours];
  std::memset(link_of, kNone, sizeof(link_of));
  std::memset(claimed_by, kNone, sizeof(claimed_by));
  uint32_t p = 0;
  // Mask bits and stored angles advance together: the p-th set bit belongs to the angle in byte 1
  // + p. Distance and beta are not stored and are worked out again from the head.
  for (uint32_t v = 0; v < kMaxMinutiae && p < k; ++v) {
    if ((record[25 + (v >> 3)] & (1u << (v & 7))) == 0) continue;
    const uint8_t rho_map = record[1 + p];
    map_index[p] = static_cast<uint8_t>(v);
    const uint8_t beta_map = static_cast<uint8_t>(b.angle - first[v].angle);
    const int32_t distance_map = static_cast<int32_t>(Root(DistanceSquare(b, first[v])));
    const uint32_t n = s->list_count;
    // Starts at most 15 below rho_map, as 8 is the tolerance and rounding down to a bin loses up
    // to 7: rho_map 100 gives bin 11 and a start at 88. For rho_map 3 the byte wraps to 251, bin
    // 31, and the scan runs on from 248 through 0.
    uint32_t at = n == 0 ? 0 : BinStart(*s, static_cast<uint8_t>(rho_map - 8) >> 3);
    for (uint32_t step = 0; step < n; ++step, at = at + 1 == n ? 0 : at + 1) {
      const Neighbour& e = s->list[at];
      // The signed byte gives the shorter way round: 2 against 250 is an error of 8, not -248.
      const int32_t rho_error = static_cast<int8_t>(static_cast<uint8_t>(e.rho - rho_map));
      if (rho_error > 8 || rho_error < -8) {
        // Entries up to 15 below the target are still ahead of the window and are passed over.
        // Anything else lies beyond it, and in a sorted list nothing useful follows.
        if (static_cast<uint8_t>(rho_map - e.rho) <= 15) continue;
        break;
      }
      const int32_t beta_error = static_cast<int8_t>(static_cast<uint8_t>(beta_map - e.beta));
      const int32_t distance_error = distance_map - e.distance;
      // Accepts angle errors up to 8 and distance errors up to 2, so a cost is at most 16 + 128 +
      // 64 = 208.
      if (beta_error > 8 || beta_error < -8 || distance_error >= 3 || distance_error <= -3) continue;
      const uint32_t cost = kq_minutiae_neighbour_cost(distance_error, rho_error, beta_error);
      // A link is taken only when it is cheaper both for the list entry, if another neighbour
      // holds it, and for p, if p already has a link.
      const bool entry_free = claimed_by[at] == kNone || claimed_by[at] == p;
      const bool entry_won = entry_free || cost < claim_cost[at];
      const bool better_for_p = link_of[p] == kNone || cost < link_cost[p];
      if (!entry_won || !better_for_p) continue;
      // link_of and claimed_by must stay inverses of each other, so both old partners are released
      // before the new link is written. A neighbour that loses its entry is not searched for
      // again.
      if (!entry_free) link_of[claimed_by[at]] = kNone;  // taken over
      if (link_of[p] != kNone) claimed_by[link_of[p]] = kNone;  // p moves its link
      claimed_by[at] = static_cast<uint8_t>(p);
      claim_cost[at] = cost;
      link_of[p] = static_cast<uint8_t>(at);
      link_cost[p] = cost;
    }
    ++p;
  }
  // 4.
  uint32_t links = 0;
  for (uint32_t q = 0; q < p; ++q) links += link_of[q] != kNone ? 1 : 0;
  if (links < 2) return kRejected;
  PairRecord& pair = s->pairs[i];
  // A tie keeps the earlier map minutia.
  if (pair.count >= links) return kRejected;
  // Minutia i's own links are the last in the store, so a better pair overwrites them in place.
  // With 3 links at offset 40, a new pair of 5 fills 40 to 44 and link_count becomes 45.
  const uint32_t top = pair.count != 0 ? pair.offset : s->link_count;
  if (top + links > kMaxLinks) {
    // Minutia i loses its record here as well; the records of earlier minutiae stay valid.
    pair.count = 0;
    s->link_count = static_cast<uint16_t>(top);
    return kStoreFull;
  }
  uint32_t at = top;
  for (uint32_t q = 0; q < p; ++q) {
    if (link_of[q] == kNone) continue;
    s->links[at++] = {s->list[link_of[q]].index, map_index[q]};
  }
  s->link_count = static_cast<uint16_t>(at);
  pair = {static_cast<uint16_t>(top), static_cast<uint8_t>(links), static_cast<uint8_t>(j)};
  if (links < 6) return kRecorded;
  // Linked neighbours probably match each other too, so each one still to be searched gets its
  // partner as a hint. Earlier ones are already done.
  for (uint32_t l = top; l < at; ++l) {
    if (s->links[l].second > i) s->hints[s->links[l].second] = s->links[l].map;
  }
  return kStrong;
}

// Adds the pair found for minutia i - 1 to the rotation estimate. It must run before i is tested,
// and only once i - 1 has its final record.
void TrackRotation(CompareState* s, const uint8_t* map, uint32_t i) {
  Rotation& r = s->rotation;
  const PairRecord& previous = s->pairs[i - 1];
  // Only pairs with at least 6 links, the strong ones, are trusted as samples.
  if (previous.count <= 5) return;
  const uint8_t g = static_cast<uint8_t>(MapMinutiae(map)[previous.map].angle - s->second[i - 1].angle);
  const int32_t c = kq_cos_q14(g), sn = kq_sin_q14(g);
  // Rounds half away from zero for both signs, so the sums do not drift to one side: 16384 adds
  // 512.
  r.cos_sum = static_cast<int16_t>(r.cos_sum + (c > 0 ? (c + 16) / 32 : (c - 16) / 32));
  r.sin_sum = static_cast<int16_t>(r.sin_sum + (sn > 0 ? (sn + 16) / 32 : (sn - 16) / 32));
  ++r.samples;
  if (r.samples < 3) return;
  int32_t sine = r.sin_sum, cosine = r.cos_sum;
  kq_vector_clamp255(&sine, &cosine);
  r.estimate = kq_atan2_byte(static_cast<int16_t>(sine), static_cast<int16_t>(cosine));
  // The squared length of the mean vector, where 65536 stands for samples that all agree (512 *
  // 512 / 4), capped so that it fits the 16-bit root.
  const int64_t ms = r.sin_sum / r.samples, mc = r.cos_sum / r.samples;
  int64_t length = (ms * ms + mc * mc) / 4;
  if (length > 65535) length = 65535;
  if (length >= 32768) {
    // The tolerance shrinks as the samples agree: full agreement gives the root of 52 * (256 -
    // 255), which is 7, and a mean length of 240 gives the root of 832, which is 28. It never
    // exceeds the initial tolerance.
    const uint32_t spread = Root(52 * (256 - static_cast<int64_t>(Root(length))));
    uint32_t tolerance = spread < r.initial ? spread : r.initial;
    if (tolerance < 4) tolerance = 4;
    r.tolerance = static_cast<uint8_t>(tolerance);
  } else {
    r.tolerance = r.initial;
  }
}

// The circular mean of a_first - a_second over the matched pairs.
uint8_t kq_minutiae_rotation(const CompareState& s, const uint8_t* map) {
  int32_t cosine = 0, sine = 0;
  for (uint32_t k = 0; k < s.matched; ++k) {
    const uint8_t d = static_cast<uint8_t>(MapMinutiae(map)[s.matched_map[k]].angle -
                                           s.second[s.matched_second[k]].angle);
    cosine += kq_cos_q14(d);
    sine += kq_sin_q14(d);
  }
  // The Q14 sums can outgrow 16 bits, so both are scaled down together before the casts; the
  // direction depends only on their ratio.
  kq_vector_clamp255(&sine, &cosine);
  return kq_atan2_byte(static_cast<int16_t>(sine), static_cast<int16_t>(cosine));
}

int32_t FindMatched(const uint8_t* list, uint32_t n, uint32_t value) {
  for (uint32_t k = 0; k < n; ++k) {
    if (list[k] == value) return static_cast<int32_t>(k);
  }
  return -1;
}

// Counts of one template's minutiae relative to the bounding box of its matched ones, and the
// extent of all its minutiae. An empty template keeps the width and height of 1.
struct Overlap {
  uint32_t inside = 0, outside = 0, count = 0, width = 1, height = 1;
};

// Overlap values of one template's minutiae against its matched ones.
Overlap kq_minutiae_overlap_stats(const kq_card_minutia* m, uint32_t n, const uint8_t* matched, uint32_t m_count) {
  Overlap o;
  o.count = n;
  if (n == 0) return o;
  uint32_t x0 = 255, x1 = 0, y0 = 255, y1 = 0;
  for (uint32_t i = 0; i < n; ++i) {
    x0 = m[i].c0 < x0 ? m[i].c0 : x0;
    x1 = m[i].c0 > x1 ? m[i].c0 : x1;
    y0 = m[i].c1 < y0 ? m[i].c1 : y0;
    y1 = m[i].c1 > y1 ? m[i].c1 : y1;
  }
  o.width = x1 - x0;
  o.height = y1 - y0;
  uint32_t bx0 = 255, bx1 = 0, by0 = 255, by1 = 0;
  for (uint32_t k = 0; k < m_count; ++k) {
    const kq_card_minutia& e = m[matched[k]];
    bx0 = e.c0 < bx0 ? e.c0 : bx0;
    bx1 = e.c0 > bx1 ? e.c0 : bx1;
    by0 = e.c1 < by0 ? e.c1 : by0;
    by1 = e.c1 > by1 ? e.c1 : by1;
  }
  const auto inside = [&](const kq_card_minutia& e) {
    return e.c0 >= bx0 && e.c0 <= bx1 && e.c1 >= by0 && e.c1 <= by1;
  };
  kq_card_minutia unmatched[kMaxMinutiae];
  uint8_t index_of[kMaxMinutiae];
  uint32_t u = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const bool is_matched = FindMatched(matched, m_count, i) >= 0;
    if (!inside(m[i])) {
      // Outside the box only low quality is counted. Better minutiae there go into neither
      // counter, so they stay in count - outside and lower the score.
      if (m[i].quality < kLowQuality) ++o.outside;
    } else if (is_matched) {
      ++o.inside;
    } else {
      index_of[u] = static_cast<uint8_t>(i);
      unmatched[u++] = m[i];
    }
  }
  uint8_t distances[kMaxMinutiae];
  kq_minutiae_pair_distances(unmatched, u, distances);
  for (uint32_t k = 0; k < u; ++k) {
    // Decides the unmatched minutiae in the box: one counts as inside, and so weighs against the
    // score, only with a distance entry of 255 and a quality of at least 96.
    if (distances[k] < 255 || m[index_of[k]].quality < kLowQuality) {
      ++o.outside;
    } else {
      ++o.inside;
    }
  }
  return o;
}

// Root saturates at 65535, so a longer segment is halved first: 90000 / 4 = 22500 has the root
// 150, doubled to 300.
uint32_t SegmentLength(int32_t d2) {
  return d2 >= 65536 ? 2 * Root(d2 / 4) : Root(d2);
}

uint32_t AbsDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// The scoring pass; fills result when given (status 1 in it).
uint32_t kq_minutiae_map_score(CompareState* s, const uint8_t* map, uint8_t initial_tolerance, uint16_t* result) {
  const uint32_t n1 = map[0], n2 = s->second_count;
  const kq_card_minutia* first = MapMinutiae(map);
  // 1.
  std::memset(s->pairs, 0, sizeof(s->pairs));
  // A pass starts by clearing all it derives while the second template stays, which is what allows
  // a second pass with changed angles.
  std::memset(s->hints, kNoHint, sizeof(s->hints));
  s->rotation = Rotation{0, 0, 0, initial_tolerance, initial_tolerance, 0};
  s->link_count = 0;
  s->consistent = 0;
  s->matched = 0;
  if (n1 == 0 || n2 == 0) return 0;
  const bool both_quality = s->second_flag != 0 && map[257] != 0;
  // 2.
  bool store_full = false;
  for (uint32_t i = 0; i < n2 && !store_full; ++i) {
    s->list_count = static_cast<uint8_t>(CollectNeighbours(s->second, n2, i, s->list));
    SortByRho(s->list, s->list_count);
    if (i > 0) TrackRotation(s, map, i);
    // The hinted partner goes first. A strong result saves the full scan; a weaker one stays
    // recorded, and the others must then beat it.
    const uint8_t hint = s->hints[i];
    if (hint != kNoHint && hint < n1) {
      const uint32_t r = kq_minutiae_map_pair_test(s, map, i, hint, both_quality);
      if (r == kStoreFull) break;
      if (r == kStrong) continue;
    }
    for (uint32_t j = 0; j < n1; ++j) {
      if (j == hint) continue;
      const uint32_t r = kq_minutiae_map_pair_test(s, map, i, j, both_quality);
      // A full store is no failure: the pairs recorded up to here are scored.
      if (r == kStoreFull) store_full = true;
      if (r == kStoreFull || r == kStrong) break;
    }
  }
  // 3.
  uint32_t seed = 0;
  // The first minutia with the most links becomes the seed.
  for (uint32_t i = 1; i < n2; ++i) {
    if (s->pairs[i].count > s->pairs[seed].count) seed = i;
  }
  if (s->pairs[seed].count == 0) return 0;
  // 4.
  for (uint32_t a = 0; a < n2; ++a) {
    if (s->pairs[a].count == 0) continue;
    for (uint32_t b = a + 1; b < n2; ++b) {
      if (s->pairs[b].count == 0 || s->pairs[b].map != s->pairs[a].map) continue;
      // Two second-template minutiae claim the same map minutia: the one with more links stays,
      // and a tie keeps the lower index. Once a has lost, it need not be compared further.
      if (s->pairs[a].count < s->pairs[b].count) {
        s->pairs[a].count = 0;
        break;
      }
      s->pairs[b].count = 0;
    }
  }
  if (s->pairs[seed].count == 0) return 0;
  // 5.
  s->matched_second[0] = static_cast<uint8_t>(seed);
  s->matched_map[0] = s->pairs[seed].map;
  s->matched = 1;
  // The matched list is also the work queue: pairs appended in the body raise s->matched, so their
  // links are followed in turn.
  for (uint32_t k = 0; k < s->matched; ++k) {
    const PairRecord& pair = s->pairs[s->matched_second[k]];
    for (uint32_t l = pair.offset; l < pair.offset + pair.count; ++l) {
      const Link link = s->links[l];
      const int32_t u_at = FindMatched(s->matched_second, s->matched, link.second);
      if (u_at >= 0) {
        // Both ends are already matched. The link supports the result only if they are matched to
        // each other.
        if (s->matched_map[u_at] == link.map) ++s->consistent;
        continue;
      }
      if (FindMatched(s->matched_map, s->matched, link.map) >= 0) continue;
      ++s->consistent;
      // The link counts as consistent, but the minutia joins only when its own record names the
      // same map minutia.
      const PairRecord& other = s->pairs[link.second];
      if (other.map == link.map && other.count != 0 && s->matched < kMaxMinutiae) {
        s->matched_second[s->matched] = link.second;
        s->matched_map[s->matched] = link.map;
        ++s->matched;
      }
    }
  }
  const uint32_t m = s->matched;
  // A lone seed has no segment to measure, so it scores 0.
  if (m < 2) return 0;
  // 6.
  const Overlap o2 = kq_minutiae_overlap_stats(s->second, n2, s->matched_second, m);
  const Overlap o1 = kq_minutiae_overlap_stats(first, n1, s->matched_map, m);
  // 7.
  const uint8_t r = kq_minutiae_rotation(*s, map);
  int64_t angle_sum = 0;
  for (uint32_t k = 0; k < m; ++k) {
    const uint32_t d = kq_angle_distance(static_cast<uint8_t>(s->second[s->matched_second[k]].angle + r),
                                         first[s->matched_map[k]].angle);
    angle_sum += d * d;
  }
  // The + 1 here and below keeps a perfect fit from making the whole product 0.
  const uint64_t sigma_theta = Root(angle_sum / m) + 1;
  int64_t length_sum = 0, direction_sum = 0;
  uint32_t segments = 0;
  for (uint32_t p = 0; p < m; ++p) {
    for (uint32_t q = p + 1; q < m; ++q) {
      const kq_card_minutia& p1 = first[s->matched_map[p]];
      const kq_card_minutia& q1 = first[s->matched_map[q]];
      const kq_card_minutia& p2 = s->second[s->matched_second[p]];
      const kq_card_minutia& q2 = s->second[s->matched_second[q]];
      const int32_t dx1 = int32_t{p1.c0} - q1.c0, dy1 = int32_t{p1.c1} - q1.c1;
      const int32_t dx2 = int32_t{p2.c0} - q2.c0, dy2 = int32_t{p2.c1} - q2.c1;
      // A turn or shift between the templates leaves lengths alone, so differences come from
      // distortion or wrong pairs.
      const int32_t delta = static_cast<int32_t>(SegmentLength(dx2 * dx2 + dy2 * dy2)) -
                            static_cast<int32_t>(SegmentLength(dx1 * dx1 + dy1 * dy1));
      // The second template's segment direction is turned by r first, so only the error left after
      // the common rotation counts.
      const uint32_t error = kq_angle_distance(
          static_cast<uint8_t>(r + kq_atan2_byte(static_cast<int16_t>(dx2), static_cast<int16_t>(dy2))),
          kq_atan2_byte(static_cast<int16_t>(dx1), static_cast<int16_t>(dy1)));
      length_sum += int64_t{delta} * delta;
      direction_sum += int64_t{error} * error;
      ++segments;
    }
  }
  uint64_t error_product = 400 * sigma_theta;
  if (segments != 0) {
    error_product = (uint64_t{Root(length_sum / segments)} + 1) *
                    (uint64_t{Root(direction_sum / segments)} + 1) * sigma_theta;
  }
  // The error stays within 3 to 64: a perfect fit has product 1 and still counts as 3, so tiny
  // errors cannot inflate the score.
  uint32_t e = Root(static_cast<int64_t>(error_product > 65535 ? 65535 : error_product));
  e = e < 3 ? 3 : (e > 64 ? 64 : e);
  // 8.
  const uint32_t area = Root((int64_t{o1.width} * o1.height + int64_t{o2.width} * o2.height) >> 1);
  const uint64_t g = Root(256 * int64_t{area});
  const uint64_t inside = o1.inside + o2.inside;
  const uint64_t counted = (o1.count - o1.outside) + (o2.count - o2.outside);
  if (inside == 0 || counted == 0) return 0;
  const uint64_t denominator = (uint64_t{Root(256 * int64_t{e})} * inside * counted) >> 2;
  // With g = 226, m = 20, 150 consistent links, e = 3 and inside = counted = 40, the denominator
  // is 27 * 1600 / 4 = 10800 and the score 43392000 / 10800 = 4017.
  uint64_t score = denominator == 0 ? 65535 : (g * m * s->consistent * 64) / denominator;
  if (score > 65535) score = 65535;
  // 9.
  if (result != nullptr) {
    const uint32_t dc = AbsDiff(o1.count, o2.count), d_o = AbsDiff(o1.outside, o2.outside);
    const uint32_t di = AbsDiff(o1.inside, o2.inside);
    const uint32_t all = o1.count + o2.count + 1;
    // Reached only by a pass that went through to a score; the early returns above leave the
    // filling mark in place.
    result[2] = kResultFilled;
    result[3] = static_cast<uint16_t>(kq_isqrt32(256u * s->consistent));
    result[4] = static_cast<uint16_t>(m);
    result[5] = static_cast<uint16_t>(kq_isqrt32(dc * d_o * di));
    // The differences between the two overlaps are stored as roots. Ratios come out as 256 times
    // the root of the fraction: dc = 4 with 30 and 34 minutiae gives 262144 / 65 = 4032, root 63.
    // The + 1 avoids a division by 0.
    result[6] = static_cast<uint16_t>(kq_isqrt32(65536u * dc / (o1.outside + o2.outside + 1)));
    result[7] = static_cast<uint16_t>(kq_isqrt32(65536u * dc / (o1.inside + o2.inside + 1)));
    result[8] = static_cast<uint16_t>(kq_isqrt32(65536u * dc / all));
    result[9] = static_cast<uint16_t>(kq_isqrt32(65536u * d_o / all));
    result[10] = static_cast<uint16_t>(kq_isqrt32(65536u * di / all));
  }
  return static_cast<uint32_t>(score);
}

// Averages, over the matched pairs, the shift that remains after turning the map minutia by the
// common rotation. Without a match all fields are 0; a lone seed still gives an alignment although
// its score is 0.
void Align(const CompareState& s, const uint8_t* map, kq_minutiae_alignment* out) {
  out->angle = 0;
  out->x = 0;
  out->y = 0;
  if (s.matched == 0) return;
  const uint8_t r = kq_minutiae_rotation(s, map);
  const int32_t c = kq_cos_q14(r), sn = kq_sin_q14(r);
  int32_t x = 0, y = 0;
  for (uint32_t k = 0; k < s.matched; ++k) {
    const kq_card_minutia& p1 = MapMinutiae(map)[s.matched_map[k]];
    const kq_card_minutia& p2 = s.second[s.matched_second[k]];
    x += p2.c0 - (((c * p1.c0) >> 14) - ((sn * p1.c1) >> 14));
    y += p2.c1 - (((c * p1.c1) >> 14) + ((sn * p1.c0) >> 14));
  }
  out->angle = r;
  // The cast keeps the division signed; with an unsigned divisor a negative sum would become a
  // huge positive one.
  out->x = static_cast<int16_t>(x / static_cast<int32_t>(s.matched));
  out->y = static_cast<int16_t>(y / static_cast<int32_t>(s.matched));
}

// Gives every second-template minutia the direction of the local flow field.
void TakeFlowAngles(CompareState* s) {
  const uint32_t n = s->second_count;
  uint8_t flows[kMaxMinutiae];
  const int32_t sign = s->second_flag != 0 ? -1 : 1;
  for (uint32_t t = 0; t < n; ++t) {
    const kq_card_minutia& m = s->second[t];
    // Two points 6 and 12 units from the minutia along its direction; the template's flag selects
    // which way. The farther one centres the search circle, the nearer one sets the weights.
    const int32_t c = kq_cos_q14(m.angle), sn = kq_sin_q14(m.angle);
    const int32_t x6 = m.c0 + sign * ((6 * c) >> 14), y6 = m.c1 - sign * ((6 * sn) >> 14);
    const int32_t x12 = m.c0 + sign * ((12 * c) >> 14), y12 = m.c1 - sign * ((12 * sn) >> 14);
    int32_t cos_sum = 0, sin_sum = 0;
    for (uint32_t u = 0; u < n; ++u) {
      const kq_card_minutia& e = s->second[u];
      const int32_t ax = e.c0 - x12, ay = e.c1 - y12;
      // 625 is 25 squared: only minutiae less than 25 units from the far point take part.
      if (ax * ax + ay * ay >= 625) continue;
      const int32_t bx = e.c0 - x6, by = e.c1 - y6;
      uint32_t distance = Root(int64_t{bx} * bx + int64_t{by} * by);
      if (distance < 1) distance = 1;
      // Doubling makes opposite directions equal (20 and 148 both give 40), so they reinforce
      // instead of cancelling. Halving the result later leaves a flow of 0 to 127.
      const uint8_t doubled = static_cast<uint8_t>(2 * e.angle);
      cos_sum += kq_cos_q14(doubled) / static_cast<int32_t>(distance);
      sin_sum += kq_sin_q14(doubled) / static_cast<int32_t>(distance);
    }
    kq_vector_clamp255(&sin_sum, &cos_sum);
    flows[t] = static_cast<uint8_t>(
        kq_atan2_byte(static_cast<int16_t>(sin_sum), static_cast<int16_t>(cos_sum)) >> 1);
  }
  // A separate loop, because the flows must all be computed from the original angles.
  for (uint32_t t = 0; t < n; ++t) {
    uint8_t angle = flows[t];
    // A flow has no sense of direction, so the half turn nearer to the old angle is chosen: flow
    // 10 with old angle 140 is 126 apart and becomes 138.
    if (kq_angle_distance(angle, s->second[t].angle) >= 64) angle = static_cast<uint8_t>(angle + 128);
    s->second[t].angle = angle;
  }
}

// The mask must have exactly as many bits as the record states, since the pair test steps through
// the bits and the stored angles together.
bool MapConsistent(const uint8_t* map) {
  const uint32_t n = map[0];
  if (n > kMaxMinutiae) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* record = MapRecord(map, i);
    if (record[0] > kMaxNeighbours || PopCount(record + 25, 8) != record[0]) return false;
  }
  return true;
}

}  // namespace

// Distance errors weigh most: errors of 1, 2 and 3 cost 4 + 8 + 9 = 21.
uint32_t kq_minutiae_neighbour_cost(int32_t d, int32_t rho, int32_t beta) {
  return static_cast<uint32_t>(4 * d * d + 2 * rho * rho + beta * beta);
}

void kq_vector_clamp255(int32_t* a, int32_t* b) {
  // Scales both values by the larger magnitude, so their direction is kept: 1000 and 500 become
  // 255 and 128. Vectors already within 255, zero included, stay as they are.
  const int64_t ma = *a < 0 ? -int64_t{*a} : *a, mb = *b < 0 ? -int64_t{*b} : *b;
  const int64_t m = ma > mb ? ma : mb;
  if (m <= 255) return;
  *a = static_cast<int32_t>((255 * int64_t{*a} + m / 2) / m);
  *b = static_cast<int32_t>((255 * int64_t{*b} + m / 2) / m);
}

uint16_t kq_minutiae_map_threshold(uint32_t level) {
  return level >= 1 && level <= 12 ? kThresholds[level - 1] : 0;
}

uint32_t kq_buffer_put_bounded(uint8_t* buffer, uint32_t offset, const uint8_t* source,
                               uint32_t length) {
  // The 64-bit sum cannot wrap, so a huge offset is refused; nothing is written then.
  if (uint64_t{offset} + length > KQ_MINUTIAE_MAP_BYTES) return 1;
  if (length != 0) std::memcpy(buffer + offset, source, length);
  return 0;
}

// Writes the head first and then the records in batches, at ascending offsets, all through writer.
// The work area is first the card reader's scratch and then the batch buffer. Errors are 26 for a
// short output, 25 for a short work area and 27 for a failed write, after which earlier parts may
// already be written; reader errors pass through.
uint32_t kq_minutiae_map_build(uint8_t* work, uint32_t work_size, const uint8_t* card,
                               uint32_t card_size, uint8_t* out, uint16_t capacity,
                               uint16_t* out_length, kq_buffer_writer writer) {
  // Checked before the work area, so a caller can pass a small capacity just to learn the size
  // needed.
  if (capacity < KQ_MINUTIAE_MAP_BYTES) {
    if (out_length != nullptr) *out_length = KQ_MINUTIAE_MAP_BYTES;
    return 26;
  }
  if (work == nullptr || work_size < KQ_MINUTIAE_MAP_BUILD_WORK_BYTES) return 25;
  uint8_t head[kHeadBytes] = {};
  kq_card_minutia* minutiae = reinterpret_cast<kq_card_minutia*>(head + 1);
  uint8_t count = 0, flag = 0;
  // The reader's scratch is the work area.
  const uint32_t status =
      kq_card_read_minutiae(card, card_size, kMaxMinutiae, work, minutiae, &count, &flag);
  if (status != 0) return status;
  head[0] = count;
  head[257] = flag;
  if (writer(out, 0, head, kHeadBytes) != 0) return 27;
  uint32_t batch = (work_size - kHeadBytes) / kRecordBytes;
  if (batch > kMaxMinutiae) batch = kMaxMinutiae;
  for (uint32_t first = 0; first < count; first += batch) {
    const uint32_t last = first + batch < count ? first + batch : count;
    for (uint32_t i = first; i < last; ++i) {
      Neighbour list[kMaxNeighbours];
      const uint32_t k = CollectNeighbours(minutiae, count, i, list);
      uint8_t* record = work + kRecordBytes * (i - first);
      std::memset(record, 0, kRecordBytes);
      record[0] = static_cast<uint8_t>(k);
      // Relative angles in ascending order of neighbour index.
      uint32_t p = 0;
      // Goes by index rather than list order, because replacements in a full list leave it
      // unsorted, while the mask implies ascending indices.
      for (uint32_t u = 0; u < count; ++u) {
        for (uint32_t q = 0; q < k; ++q) {
          if (list[q].index != u) continue;
          record[1 + p++] = list[q].rho;
          record[25 + (u >> 3)] |= static_cast<uint8_t>(1u << (u & 7));
        }
      }
    }
    if (writer(out, kHeadBytes + kRecordBytes * first, work, kRecordBytes * (last - first)) != 0) {
      return 27;
    }
  }
  if (out_length != nullptr) *out_length = static_cast<uint16_t>(kHeadBytes + kRecordBytes * count);
  return 0;
}

uint32_t kq_minutiae_map_compare(uint8_t* work, uint32_t work_size, const uint8_t* map,
                                 const uint8_t* second, uint32_t second_size, uint16_t* result,
                                 uint8_t level, uint8_t* decision,
                                 kq_minutiae_alignment* alignment, uint8_t mode) {
  // Without a decision pointer the level is not used, so any value passes.
  if (decision != nullptr && (level < 1 || level > 12)) return 14;
  if (work == nullptr || work_size < kCompareWorkBytes ||
      reinterpret_cast<uintptr_t>(work) % alignof(CompareState) != 0) {
    return 25;
  }
  if (map == nullptr || !MapConsistent(map)) return 28;
  // 1.
  if (kq_card_is_test_template(second, second_size) != 0) {
    if (result != nullptr) result[0] = 0;
    if (decision != nullptr) *decision = 0;
    return 0;
  }
  // 2.
  auto* s = reinterpret_cast<CompareState*>(work);
  std::memset(s, 0, sizeof(CompareState));
  const uint32_t status = kq_card_read_minutiae(second, second_size, kMaxMinutiae,
                                                reinterpret_cast<uint8_t*>(s->links), s->second,
                                                &s->second_count, &s->second_flag);
  if (status != 0) return status;
  uint16_t* block = nullptr;
  // The detail fields are filled only on request, and only if the caller set result[1] to 10 and
  // result[2] to 0.
  if ((mode & KQ_MINUTIAE_MAP_FILL_RESULT) && result != nullptr && result[1] == kResultCapacity &&
      result[2] == 0) {
    result[2] = kResultFilling;
    block = result;
  }
  // 3. and 4.
  const uint8_t tolerance = (mode & KQ_MINUTIAE_MAP_ALL_ROTATIONS) ? 128 : 32;
  uint32_t score = kq_minutiae_map_score(s, map, tolerance, block);
  // Must come before the second pass, which changes the angles and overwrites the matched pairs.
  if (alignment != nullptr) Align(*s, map, alignment);
  // 5.
  if ((s->second_flag != 0) != (map[257] != 0) && score < kSecondChanceBelow) {
    TakeFlowAngles(s);
    // Passing null keeps the detail fields of the first pass, even if this score turns out higher.
    const uint32_t again = kq_minutiae_map_score(s, map, tolerance, nullptr);
    if (again > score) score = again;
  }
  // 6.
  if (result != nullptr) result[0] = static_cast<uint16_t>(score);
  if (decision != nullptr) *decision = score >= kThresholds[level - 1] ? 1 : 0;
  return 0;
}

uint32_t kq_minutiae_map_match(const uint8_t* first, uint32_t first_size, const uint8_t* second,
                               uint32_t second_size, uint16_t* result, uint8_t level,
                               uint8_t* decision, kq_minutiae_alignment* alignment,
                               uint8_t mode) {
  // One work area serves both steps in turn, as nothing in it is needed after the build; the map
  // has its own buffer because the comparison reads it throughout.
  auto* work = static_cast<uint8_t*>(kq_malloc(KQ_MINUTIAE_MAP_WORK_BYTES));
  auto* map = static_cast<uint8_t*>(kq_malloc(KQ_MINUTIAE_MAP_BYTES));
  if (kq_check_allocations(work, map, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0) {
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  uint16_t produced = 0;
  uint32_t status = kq_minutiae_map_build(work, KQ_MINUTIAE_MAP_WORK_BYTES, first, first_size, map,
                                          KQ_MINUTIAE_MAP_BYTES, &produced, kq_buffer_put_bounded);
  if (status == 0) {
    status = kq_minutiae_map_compare(work, KQ_MINUTIAE_MAP_WORK_BYTES, map, second, second_size,
                                     result, level, decision, alignment, mode);
  }
  kq_free(work);
  kq_free(map);
  return status;
}
