/*
 * Scores two serialized keypoint templates against each other and estimates the rotation and shift
 * that carry A's keypoints onto B's. RunMatch drives everything through one Match object: it
 * parses both templates, pairs keypoints by descriptor distance in both directions, and passes the
 * better pairs to Consensus, which searches for a transform. Inliers are then collected under that
 * transform, either from the putative pairs or by GeometricInliers, and Refine refits the
 * transform when there are enough of them. OverlapCounts finally supplies the keypoint numbers
 * that normalise the single 16-bit score. The order matters, because each stage reads arrays in
 * Match that an earlier stage allocated and filled.
 */
#include "fingerprint/matcher/verify/vessa_match.h"

#include <cstring>
#include <initializer_list>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/descriptors.h"
#include "fingerprint/matcher/verify/vessa_extractor.h"
#include "fingerprint/matcher/verify/vessa_keypoints.h"
#include "fingerprint/matcher/verify/vessa_template.h"

namespace {

// Larger than any real summed distance: up to three one-byte distances add up to at most 765.
constexpr uint32_t kNoDistance = 0xFFFF;
constexpr uint32_t kNoKeypoint = 0xFFFF;
// Only a filler for the absent side of an entry. 1000 can also be a real keypoint index, so
// absence must be read from d being kNoDistance, not from this value.
constexpr uint32_t kGeometricNone = 1000;
constexpr uint32_t kStageInvalid = 3;

// One A-B pair. In putative and kept, d is the summed Hamming distance; in geometric it is the
// squared pixel distance. The inliers array receives entries of either sort, depending on the
// mode, so its d must not be interpreted without knowing which.
struct MatchEntry {
  uint16_t a;
  uint16_t b;
  uint32_t d;
};

// Division rounding half away from zero (den > 0).
int64_t RoundDiv(int64_t num, int64_t den) {
  // The sign is handled apart because C++ division truncates towards zero: 3 / 2 gives 2 and -3 /
  // 2 gives -2, so positive and negative shifts round symmetrically.
  return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

int64_t Square(int64_t v) { return v * v; }

// One step of a 64-bit xorshift generator. A zero state stays zero for ever and a nonzero state
// never becomes zero, so the caller must seed it with a nonzero value.
uint64_t XorShift(uint64_t x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x;
}

// Maps a state to an index in 0 .. count - 1 by scaling a 20-bit fraction instead of taking a
// remainder. With count 10 and mixed 0x80000, half of the range, the result is 5.
uint32_t DrawIndex(uint64_t x, uint32_t count) {
  const uint32_t mixed = (static_cast<uint32_t>(x) * 0x4F6CDD1Du) & 0xFFFFF;
  return static_cast<uint32_t>((uint64_t{count} * mixed) >> 20);
}

// Everything the call owns, released on every path.
struct Match {
  kq_vessa_keypoints a{};
  kq_vessa_keypoints b{};
  const kq_descriptor_methods* tables[3] = {};
  uint32_t kinds = 0;
  uint8_t* packed_a[3] = {};
  uint8_t* packed_b[3] = {};
  // One byte per B keypoint and descriptor kind. Each call of Distances overwrites these from
  // index 0, so the sums must be read before the next call.
  uint8_t* rows[3] = {};
  MatchEntry* putative = nullptr;  // nA + nB entries
  MatchEntry* kept = nullptr;
  MatchEntry* geometric = nullptr;
  MatchEntry* inliers = nullptr;
  uint32_t* cell_start = nullptr;
  uint16_t* cell_list = nullptr;
  int32_t* moved = nullptr;  // transformed A keypoints, x and y

  ~Match() {
    kq_vessa_keypoints_clear(&a);
    kq_vessa_keypoints_clear(&b);
    for (uint32_t t = 0; t < 3; ++t) {
      kq_free(packed_a[t]);
      kq_free(packed_b[t]);
      kq_free(rows[t]);
    }
    kq_free(putative);
    kq_free(kept);
    kq_free(geometric);
    kq_free(inliers);
    kq_free(cell_start);
    kq_free(cell_list);
    kq_free(moved);
  }

  const kq_vessa_keypoint& A(uint32_t i) const { return a.keypoints[i]; }
  const kq_vessa_keypoint& B(uint32_t j) const { return b.keypoints[j]; }

  // Summed Hamming distance of A's keypoint i and B's keypoints j .. j + count - 1 into
  // rows; 0 or the first distance status.
  uint32_t Distances(uint32_t i, uint32_t j, uint32_t count) {
    for (uint32_t t = 0; t < kinds; ++t) {
      uint32_t status = tables[t]->distance(
          i, j, static_cast<int32_t>(count), kq_descriptor_packed_array(packed_a[t]),
          kq_descriptor_packed_array(packed_b[t]), rows[t]);
      if (status != KQ_STAGE_OK) return status;
    }
    return KQ_STAGE_OK;
  }
  // k counts from the j given to the last Distances call, not from B's first keypoint. With no
  // kinds the sum is 0, so all pairs tie.
  uint32_t SummedDistance(uint32_t k) const {
    uint32_t d = 0;
    for (uint32_t t = 0; t < kinds; ++t) d += rows[t][k];
    return d;
  }
};

// Tells whether the transform brings A's keypoint within 4 pixels of its partner in B. The cosine
// and sine are scaled by 16384 and the shift is in whole pixels, hence the factor on tx and ty and
// the 8192 that rounds before the shift by 14. With cut16 the result wraps to 16 signed bits; the
// two modes differ only for coordinates outside that range.
bool IsInlier(const Match& m, const MatchEntry& e, const kq_vessa_transform& t, bool cut16) {
  const kq_vessa_keypoint& p = m.A(e.a);
  const kq_vessa_keypoint& q = m.B(e.b);
  int64_t x = (int64_t{p.x} * t.c - int64_t{p.y} * t.s + 8192 + int64_t{t.tx} * 16384) >> 14;
  int64_t y = (int64_t{p.x} * t.s + int64_t{p.y} * t.c + 8192 + int64_t{t.ty} * 16384) >> 14;
  if (cut16) {
    x = static_cast<int16_t>(x);
    y = static_cast<int16_t>(y);
  }
  return Square(x - q.x) + Square(y - q.y) <= 16;
}

uint32_t CountInliers(const Match& m, const MatchEntry* list, uint32_t n,
                      const kq_vessa_transform& t) {
  uint32_t count = 0;
  for (uint32_t k = 0; k < n; ++k) count += IsInlier(m, list[k], t, true);
  return count;
}

// Random sampling of two pairs at a time: each usable sample defines a rigid motion, and the one
// with the most inliers among the kept pairs wins. The transform passed in is the first candidate,
// so it survives unless a sample does strictly better.
void Consensus(const Match& m, uint32_t kept, int32_t max_hypotheses,
               kq_vessa_transform* transform) {
  // Fewer than two kept pairs can never give two different indices: no hypothesis.
  if (kept < 2) return;
  // The seed comes from the kept keypoints themselves, so equal inputs draw the same samples and
  // give the same result.
  uint64_t state = 0;
  for (uint32_t k = 0; k < kept; ++k) {
    const kq_vessa_keypoint& p = m.A(m.kept[k].a);
    const kq_vessa_keypoint& q = m.B(m.kept[k].b);
    state += uint64_t{p.x} + p.y + p.orientation + p.strength + q.x + q.y + q.orientation +
             q.strength;
  }
  if (state == 0) state = 1;
  uint32_t best = CountInliers(m, m.kept, kept, *transform);
  int32_t hypotheses = 0;
  // Two limits apply: draws counts all samples and bounds the loop even if none is usable, while
  // hypotheses counts only those that pass the length test. With max_hypotheses at 0 or below,
  // nothing is drawn.
  for (uint32_t draw = 0; draw < KQ_VESSA_MAX_DRAWS && hypotheses < max_hypotheses; ++draw) {
    state = XorShift(state);
    const uint32_t r1 = DrawIndex(state, kept);
    uint32_t r2;
    do {
      state = XorShift(state);
      r2 = DrawIndex(state, kept);
    } while (r2 == r1);
    const kq_vessa_keypoint& ap = m.A(m.kept[r1].a);
    const kq_vessa_keypoint& bp = m.B(m.kept[r1].b);
    const kq_vessa_keypoint& aq = m.A(m.kept[r2].a);
    const kq_vessa_keypoint& bq = m.B(m.kept[r2].b);
    const int32_t dxa = ap.x - aq.x, dya = ap.y - aq.y;
    const int32_t dxb = bp.x - bq.x, dyb = bp.y - bq.y;
    const int64_t da2 = Square(dxa) + Square(dya), db2 = Square(dxb) + Square(dyb);
    // A rigid motion keeps lengths, so the two segments must nearly agree, and both must be at
    // least 4 pixels long to give a usable direction. The tolerance is on squared lengths and so
    // tightens with length: 10 against 14 pixels passes (difference 96), 50 against 51 does not
    // (101). A pair that was listed twice has length 0 and is dropped here as well.
    if (da2 - db2 > 99 || db2 - da2 > 99 || da2 < 16 || db2 < 16) continue;
    ++hypotheses;
    // The rotation is the difference of the two segment directions modulo a full turn of 256: 10
    // minus 250 wraps to 16.
    const uint32_t delta =
        (uint32_t{kq_atan2_trunc_byte(dyb, dxb)} - kq_atan2_trunc_byte(dya, dxa)) & 255;
    kq_vessa_transform h{};
    h.c = kq_cos_byte_q14(delta);
    h.s = kq_sin_byte_q14(delta);
    // Each of the two pairs gives its own shift once A's point is rotated; the transform takes the
    // rounded mean of the two.
    const int64_t sum_x = (bp.x - ((int64_t{ap.x} * h.c - int64_t{ap.y} * h.s + 8192) >> 14)) +
                          (bq.x - ((int64_t{aq.x} * h.c - int64_t{aq.y} * h.s + 8192) >> 14));
    const int64_t sum_y = (bp.y - ((int64_t{ap.x} * h.s + int64_t{ap.y} * h.c + 8192) >> 14)) +
                          (bq.y - ((int64_t{aq.x} * h.s + int64_t{aq.y} * h.c + 8192) >> 14));
    h.tx = static_cast<int32_t>(RoundDiv(sum_x, 2));
    h.ty = static_cast<int32_t>(RoundDiv(sum_y, 2));
    const uint32_t inliers = CountInliers(m, m.kept, kept, h);
    if (inliers > best) {
      best = inliers;
      *transform = h;
    }
  }
}

// Alignment-based inliers: nearest neighbours under the transform through a grid of 5-pixel
// cells over B, kept when their descriptors agree about as well as the putative pairs.
uint32_t GeometricInliers(Match& m, uint32_t n_a, uint32_t n_b, const kq_vessa_transform& t,
                          uint32_t* out_m, int64_t* out_s) {
  const int64_t dim1 = m.b.columns, dim2 = m.b.rows;
  // A cell's row index comes from x and its column index from y, so gh follows B's columns and gw
  // B's rows. The 3 extra cells leave room for the one-cell margin on either side.
  const uint32_t gw = static_cast<uint32_t>(dim2 / 5 + 3);
  const uint32_t gh = static_cast<uint32_t>(dim1 / 5 + 3);
  const uint64_t cells = uint64_t{gw} * gh;
  m.moved = static_cast<int32_t*>(kq_malloc((n_a ? n_a : 1) * 2 * sizeof(int32_t)));
  m.geometric = static_cast<MatchEntry*>(kq_malloc((n_a + n_b) * sizeof(MatchEntry)));
  m.cell_start = static_cast<uint32_t*>(kq_calloc(cells + 1, sizeof(uint32_t)));
  // Each B keypoint is entered in up to nine cells; the extra element keeps the size above zero.
  m.cell_list = static_cast<uint16_t*>(kq_malloc((9 * uint64_t{n_b} + 1) * sizeof(uint16_t)));
  if (!m.moved || !m.geometric || !m.cell_start || !m.cell_list) return KQ_STAGE_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < n_a; ++i) {
    const kq_vessa_keypoint& p = m.A(i);
    m.moved[2 * i] = static_cast<int16_t>(
        RoundDiv(int64_t{p.x} * t.c - int64_t{p.y} * t.s + int64_t{t.tx} * 16384, 16384));
    m.moved[2 * i + 1] = static_cast<int16_t>(
        RoundDiv(int64_t{p.x} * t.s + int64_t{p.y} * t.c + int64_t{t.ty} * 16384, 16384));
    m.geometric[i] = {static_cast<uint16_t>(i), kGeometricNone, kNoDistance};
  }
  for (uint32_t j = 0; j < n_b; ++j) {
    m.geometric[n_a + j] = {kGeometricNone, static_cast<uint16_t>(j), kNoDistance};
  }
  // Keypoints outside B's stated size (possible only in foreign bytes) have no cells.
  auto cell_of = [&](uint32_t j, uint32_t r, uint32_t s, uint64_t* out) {
    // The keypoint's own cell is (x / 5 + 1, y / 5 + 1), and r and s spread it over that cell and
    // its eight neighbours. A lookup then needs to read just one cell to see all keypoints less
    // than 5 pixels away.
    const uint64_t row = m.B(j).x / 5 + r, column = m.B(j).y / 5 + s;
    if (row >= gh || column >= gw) return false;
    *out = row * gw + column;
    return true;
  };
  for (uint32_t j = 0; j < n_b; ++j)
    for (uint32_t r = 0; r < 3; ++r)
      for (uint32_t s = 0; s < 3; ++s) {
        uint64_t cell;
        if (cell_of(j, r, s, &cell)) ++m.cell_start[cell + 1];
      }
  // Counts were stored one place to the right, so the running sum turns them into start offsets:
  // counts 2, 0, 3 become 0, 2, 2, 5, and cell c owns the range from entry c up to entry c + 1.
  for (uint64_t c = 0; c < cells; ++c) m.cell_start[c + 1] += m.cell_start[c];
  {
    // A second copy of the offsets serves as write positions, because cell_start itself must stay
    // intact for the lookups. Match does not own it, so no return may be added before it is freed.
    uint32_t* fill = static_cast<uint32_t*>(kq_malloc((cells ? cells : 1) * sizeof(uint32_t)));
    if (fill == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
    memcpy(fill, m.cell_start, cells * sizeof(uint32_t));
    for (uint32_t j = 0; j < n_b; ++j)
      for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t s = 0; s < 3; ++s) {
          uint64_t cell;
          if (cell_of(j, r, s, &cell)) m.cell_list[fill[cell]++] = static_cast<uint16_t>(j);
        }
    kq_free(fill);
  }
  for (uint32_t i = 0; i < n_a; ++i) {
    const int64_t x = m.moved[2 * i], y = m.moved[2 * i + 1];
    // Besides dropping points too far outside B to have a neighbour, this bounds the cell index.
    // With 256 columns, x is at most 261, giving cx 53, the last of gh = 54 rows.
    if (x < -5 || x > dim1 + 5 || y < -5 || y > dim2 + 5) continue;
    // Negative coordinates need their own case: -3 / 5 truncates to 0 and would land in the cell
    // of 0 .. 4 instead of the margin cell.
    const uint64_t cx = x < 0 ? 0 : x / 5 + 1, cy = y < 0 ? 0 : y / 5 + 1;
    const uint64_t cell = cx * gw + cy;
    for (uint32_t k = m.cell_start[cell]; k < m.cell_start[cell + 1]; ++k) {
      const uint32_t j = m.cell_list[k];
      const int64_t d2 = Square(x - m.B(j).x) + Square(y - m.B(j).y);
      MatchEntry candidate{static_cast<uint16_t>(i), static_cast<uint16_t>(j),
                           static_cast<uint32_t>(d2 < kNoDistance ? d2 : kNoDistance)};
      // The same candidate competes for A's slot and for B's slot, so a mutually nearest pair ends
      // up in the list twice. On equal distance the earlier candidate stays.
      if (d2 < m.geometric[i].d) m.geometric[i] = candidate;
      if (d2 < m.geometric[n_a + j].d) m.geometric[n_a + j] = candidate;
    }
  }
  const int64_t k3 = 3 * int64_t{m.kinds};
  uint32_t count = 0;
  int64_t score = 0;
  for (uint32_t e = 0; e < n_a + n_b; ++e) {
    const MatchEntry& g = m.geometric[e];
    // Less than 5 pixels apart, the reach the grid guarantees. Slots that never got a neighbour
    // hold kNoDistance and drop out here too, before their filler index is used.
    if (g.d > 24) continue;
    const int64_t ref = m.putative[e].d;
    // When kinds is 0 the limit is 0 and all entries are skipped, which also keeps the division by
    // kinds below from being reached.
    if (ref >= 60 * int64_t{m.kinds}) continue;  // never true without descriptor kinds
    uint32_t status = m.Distances(g.a, g.b, 1);
    if (status != KQ_STAGE_OK) return status;
    const int64_t h = m.SummedDistance(0);
    if (h > ref + k3) continue;
    m.inliers[count++] = g;
    // Both parts reward agreement: nearness in pixels gives 1 to 25, and descriptor distance below
    // the allowance gives the rest. With two kinds, g.d 4, ref 50 and h 46, the entry adds 21 + (6
    // + 50 - 46) * 5 / 2 = 46. Because each inlier adds at least 1, a nonzero sum later tells the
    // caller that this mode produced the score.
    score += (25 - int64_t{g.d}) + (k3 + ref - h) * 5 / m.kinds;
  }
  *out_m = count;
  *out_s = score;
  return KQ_STAGE_OK;
}

// Least-squares rigid fit over the inliers, replacing the transform entirely. count must be above
// zero, since the shift is divided by it.
void Refine(const Match& m, uint32_t count, kq_vessa_transform* transform) {
  int64_t sxa = 0, sya = 0, sxb = 0, syb = 0;
  for (uint32_t k = 0; k < count; ++k) {
    sxa += m.A(m.inliers[k].a).x;
    sya += m.A(m.inliers[k].a).y;
    sxb += m.B(m.inliers[k].b).x;
    syb += m.B(m.inliers[k].b).y;
  }
  // 64-bit sums of products of centred values. They cannot overflow for the coordinates of
  // version 4 (below 256); with the 16-bit coordinates of older versions and many inliers
  // they could, so the centred values are then scaled down until the sums fit (the angle
  // depends only on their ratios).
  int64_t sxx = 0, sxy = 0, syx = 0, syy = 0;
  const int64_t n = count;
  for (uint32_t shift = 0; shift < 40; ++shift) {
    bool overflow = false;
    sxx = sxy = syx = syy = 0;
    for (uint32_t k = 0; k < count && !overflow; ++k) {
      // Multiplying by n instead of dividing the sum by n centres the values without rounding. The
      // factor is common to all four sums and so does not change the angles.
      const int64_t ax = (n * m.A(m.inliers[k].a).x - sxa) >> shift;
      const int64_t ay = (n * m.A(m.inliers[k].a).y - sya) >> shift;
      const int64_t bx = (n * m.B(m.inliers[k].b).x - sxb) >> shift;
      const int64_t by = (n * m.B(m.inliers[k].b).y - syb) >> shift;
      int64_t p;
      overflow = __builtin_mul_overflow(bx, ax, &p) || __builtin_add_overflow(sxx, p, &sxx) ||
                 __builtin_mul_overflow(bx, ay, &p) || __builtin_add_overflow(sxy, p, &sxy) ||
                 __builtin_mul_overflow(by, ax, &p) || __builtin_add_overflow(syx, p, &syx) ||
                 __builtin_mul_overflow(by, ay, &p) || __builtin_add_overflow(syy, p, &syy);
    }
    if (!overflow) break;
  }
  // The four sums are halved together, which keeps their ratios, until each sum or difference of
  // two of them fits the 32-bit arguments below.
  const int64_t limit = int64_t{1} << 28;
  auto over = [&](int64_t v) { return v > limit || v < -limit; };
  while (over(sxx) || over(sxy) || over(syx) || over(syy)) {
    sxx /= 2;
    sxy /= 2;
    syx /= 2;
    syy /= 2;
  }
  const int32_t a1 = static_cast<int32_t>(kq_atan2_24(static_cast<int32_t>((sxy + syx) / 2),
                                                      static_cast<int32_t>((sxx - syy) / 2)));
  const int32_t a2 = static_cast<int32_t>(kq_atan2_24(static_cast<int32_t>((sxy - syx) / 2),
                                                      static_cast<int32_t>((sxx + syy) / 2)));
  // phi + psi is a2 up to one unit of rounding, so the result below is the cosine and the negated
  // sine of a2; a1 cancels. For a pure rotation, sxy - syx carries the negative sine, which is why
  // s is negated.
  const int32_t phi = (a1 + a2) / 2, psi = (a2 - a1) / 2;
  // The table values have 31 fraction bits; dropping 17 leaves the 14 that the transform uses.
  auto c14 = [](int32_t u) { return int64_t{kq_cos24_q31(static_cast<uint32_t>(u))} >> 17; };
  auto s14 = [](int32_t u) { return int64_t{kq_sin24_q31(static_cast<uint32_t>(u))} >> 17; };
  const int64_t c = RoundDiv(c14(psi) * c14(phi) - s14(psi) * s14(phi), 16384);
  const int64_t s = RoundDiv(-s14(psi) * c14(phi) - c14(psi) * s14(phi), 16384);
  transform->c = static_cast<int32_t>(c);
  transform->s = static_cast<int32_t>(s);
  // The shift is B's centroid minus A's rotated centroid. Working on the sums and dividing once by
  // 16384 * n means it is rounded only once.
  transform->tx = static_cast<int32_t>(RoundDiv(16384 * sxb - (c * sxa - s * sya), 16384 * n));
  transform->ty = static_cast<int32_t>(RoundDiv(16384 * syb - (s * sxa + c * sya), 16384 * n));
}

// Counts how many keypoints of each print fall strictly inside the other print's area under the
// transform; a coordinate of exactly 0 counts as outside.
void OverlapCounts(const Match& m, const kq_vessa_transform& t, uint32_t* out_a,
                   uint32_t* out_b) {
  uint32_t ua = 0, ub = 0;
  for (uint32_t i = 0; i < m.a.count; ++i) {
    const kq_vessa_keypoint& p = m.A(i);
    const int64_t x = static_cast<int16_t>(
        RoundDiv(int64_t{p.x} * t.c - int64_t{p.y} * t.s + int64_t{t.tx} * 16384, 16384));
    const int64_t y = static_cast<int16_t>(
        RoundDiv(int64_t{p.x} * t.s + int64_t{p.y} * t.c + int64_t{t.ty} * 16384, 16384));
    ua += x > 0 && x < m.b.columns && y > 0 && y < m.b.rows;
  }
  for (uint32_t j = 0; j < m.b.count; ++j) {
    // B's keypoints go the opposite way: the shift is taken off first, then the rotation is undone
    // by its transpose, that is, with the sign of s swapped.
    const int64_t dx = int64_t{m.B(j).x} - t.tx, dy = int64_t{m.B(j).y} - t.ty;
    const int64_t x = RoundDiv(t.c * dx + t.s * dy, 16384);
    const int64_t y = RoundDiv(-t.s * dx + t.c * dy, 16384);
    ub += x > 0 && x < m.a.columns && y > 0 && y < m.a.rows;
  }
  *out_a = ua;
  *out_b = ub;
}

uint32_t RunMatch(Match& m, const uint8_t* data_a, uint32_t length_a, const uint8_t* data_b,
                  uint32_t length_b, uint16_t** out_scores, uint32_t* out_count,
                  kq_vessa_transform* transform, const kq_vessa_match_params& params) {
  const uint32_t skip = params.skip_class1 != 0;
  const uint32_t maximum = params.parser_param > 0 ? static_cast<uint32_t>(params.parser_param) : 0;
  uint32_t status = kq_vessa_read(data_a, length_a, &m.a, skip, maximum);
  if (status != KQ_STAGE_OK) return status;
  status = kq_vessa_read(data_b, length_b, &m.b, skip, maximum);
  if (status != KQ_STAGE_OK) return status;
  for (const kq_vessa_keypoints* set : {&m.a, &m.b}) {
    // The class ranges index the keypoint array: their counts must describe it exactly, and
    // match entries hold 16-bit keypoint indices.
    if (uint64_t{set->class_counts[1]} + set->class_counts[2] + set->class_counts[3] !=
            set->count ||
        set->count >= kNoKeypoint) {
      return kStageInvalid;
    }
  }
  const uint32_t mask = static_cast<uint32_t>(params.descriptor_mask);
  // Each requested descriptor kind must be present in both templates; kinds present but not
  // requested are ignored.
  if ((mask & ~m.a.descriptor_mask) != 0 || (mask & ~m.b.descriptor_mask) != 0) {
    return KQ_STAGE_UNSUPPORTED_RESOLUTION;
  }
  m.kinds = kq_descriptor_select(mask, m.tables);
  const uint32_t n_a = m.a.count, n_b = m.b.count;
  for (uint32_t t = 0; t < m.kinds; ++t) {
    status = m.tables[t]->pack(&m.a, &m.packed_a[t]);
    if (status != KQ_STAGE_OK) return status;
    status = m.tables[t]->pack(&m.b, &m.packed_b[t]);
    if (status != KQ_STAGE_OK) return status;
    m.rows[t] = static_cast<uint8_t*>(kq_malloc(n_b));
    if (m.rows[t] == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  }
  m.putative = static_cast<MatchEntry*>(kq_malloc((n_a + n_b) * sizeof(MatchEntry)));
  if (m.putative == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  for (uint32_t e = 0; e < n_a + n_b; ++e) m.putative[e] = {kNoKeypoint, kNoKeypoint, kNoDistance};
  // B's keypoints are addressed as consecutive runs of class 1, 2 and 3. Class counts of 10, 20
  // and 5 give starts 0, 10 and 30.
  const uint32_t range_start[4] = {0, 0, m.b.class_counts[1],
                                   m.b.class_counts[1] + m.b.class_counts[2]};
  for (uint32_t i = 0; i < n_a; ++i) {
    for (uint32_t g = 1; g <= 3; ++g) {
      // The class works as a bit set: 1 is compared with 1 and 3, 2 with 2 and 3, and 3 with all.
      // Only classes 1 and 2 are never paired with each other.
      if ((g & m.A(i).keypoint_class) == 0) continue;
      const uint32_t start = range_start[g], count = m.b.class_counts[g];
      if (count == 0) continue;
      status = m.Distances(i, start, count);
      if (status != KQ_STAGE_OK) return status;
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t j = start + k;
        const MatchEntry e{static_cast<uint16_t>(i), static_cast<uint16_t>(j), m.SummedDistance(k)};
        // Slot i holds A's best partner and slot n_a + j holds B's best, so a mutual best pair
        // appears twice and counts twice later. On a tie the later pair replaces the earlier one.
        if (e.d <= m.putative[i].d) m.putative[i] = e;
        if (e.d <= m.putative[n_a + j].d) m.putative[n_a + j] = e;
      }
    }
  }
  uint32_t n = 0;
  // Slots that found no partner are squeezed out in place; n never passes e, so no entry is
  // overwritten before it is read.
  for (uint32_t e = 0; e < n_a + n_b; ++e) {
    if (m.putative[e].d <= kNoDistance - 1) m.putative[n++] = m.putative[e];
  }
  if (n == 0) return KQ_STAGE_UNSUPPORTED_RESOLUTION;
  uint64_t sum = 0;
  for (uint32_t e = 0; e < n; ++e) sum += m.putative[e].d;
  // The mean is rounded down, yet the smallest distance can never exceed it, so at least one pair
  // is kept. Distances 10 and 11 give 10 and keep only the first.
  const uint64_t mean = sum / n;
  m.kept = static_cast<MatchEntry*>(kq_malloc(n * sizeof(MatchEntry)));
  m.inliers = static_cast<MatchEntry*>(kq_malloc((n_a + n_b) * sizeof(MatchEntry)));
  if (m.kept == nullptr || m.inliers == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  uint32_t kept = 0;
  for (uint32_t e = 0; e < n; ++e) {
    if (m.putative[e].d <= mean) m.kept[kept++] = m.putative[e];
  }
  Consensus(m, kept, params.max_hypotheses, transform);

  uint32_t inliers = 0;
  int64_t score_sum = 0;
  if (params.alignment_inliers == 0) {
    // All putative pairs are tested here, including those above the mean that took no part in the
    // search.
    for (uint32_t e = 0; e < n; ++e) {
      if (IsInlier(m, m.putative[e], *transform, false)) m.inliers[inliers++] = m.putative[e];
    }
  } else {
    status = GeometricInliers(m, n_a, n_b, *transform, &inliers, &score_sum);
    if (status != KQ_STAGE_OK) return status;
  }
  // With fewer than 6 inliers the transform from the search stands. The inliers are not collected
  // again after the fit, so it influences the score only through the overlap counts.
  if (inliers >= 6) Refine(m, inliers, transform);

  uint32_t ua = n_a, ub = n_b;
  if (params.no_overlap_count == 0) OverlapCounts(m, *transform, &ua, &ub);
  uint16_t* scores = static_cast<uint16_t*>(kq_malloc(sizeof(uint16_t)));
  if (scores == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  scores[0] = 0;
  if (inliers > 0) {
    const uint32_t hi = ua > ub ? ua : ub, lo = ua < ub ? ua : ub;
    // Puts a floor under the divisor, so that a print with few overlapping keypoints does not
    // score high on a handful of inliers. It depends on A's size alone, so swapping the two prints
    // can change the score.
    const uint32_t cap = kq_vessa_max_keypoints(m.a.rows, m.a.columns) / 3u;
    const uint64_t d = cap > hi ? cap : hi;
    // The factor 256 inside the root keeps four fraction bits: r is 16 times the root of d.
    const uint64_t r = kq_isqrt_round(static_cast<uint32_t>(256 * d));
    uint64_t score = 0;
    if (r != 0) {  // no keypoint can be shared: nothing to divide by
      // For d = 100, r is 160: 20 inliers give 4096 * 20 / 160 = 512, and a score sum of 500 gives
      // 128 * 500 / 160 = 400. Since pairs can be listed twice, the inlier count is capped at the
      // smaller overlap count.
      score = score_sum != 0 ? 128 * static_cast<uint64_t>(score_sum) / r
                             : 4096 * uint64_t{inliers < lo ? inliers : lo} / r;
    }
    scores[0] = static_cast<uint16_t>(score > 0xFFFF ? 0xFFFF : score);
  }
  *out_scores = scores;
  *out_count = 1;
  return KQ_STAGE_OK;
}

}  // namespace

// On success *out_scores is a kq_malloc'ed array of one score that passes to the caller; on any
// other status it stays null and the count 0. *transform must be set before the call, as it is the
// starting candidate of the search, and it may already have changed when a later step fails.
uint32_t kq_vessa_match(const uint8_t* data_a, uint32_t length_a, const uint8_t* data_b,
                        uint32_t length_b, uint16_t** out_scores, uint32_t* out_count,
                        kq_vessa_transform* transform, const kq_vessa_match_params* params) {
  *out_scores = nullptr;
  *out_count = 0;
  // Its destructor frees all working arrays on every return path of RunMatch; the score array is
  // deliberately not among them.
  Match m;
  return RunMatch(m, data_a, length_a, data_b, length_b, out_scores, out_count, transform,
                  *params);
}
