/*
 * Finds the shift and rotation that best lay ridge map A over ridge map B and measures their
 * agreement there. kq_ridgemap_compare decodes both maps, turns the caller's alignment into a
 * start pose in 1/32 blocks and draws B once as an image. A is drawn per rotation and sub-block
 * shift through a small cache; whole-block shifts just move that drawing over B. The search goes
 * from a rotation sweep to whole-block and then half-block steps, sharing one ring of tried poses.
 * The features are then taken from the maps themselves, and the final pose becomes the new
 * alignment.
 */
#include "fingerprint/matcher/verify/ridgemap_compare.h"

#include <cstring>
#include <initializer_list>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/image/pipeline_math.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/histogram_entropy.h"

namespace {

constexpr uint32_t kBadArgument = 13;
constexpr uint32_t kNoMemory = 9;
constexpr int32_t kMaxToleranceProduct = 461;  // keeps w / 21 inside the 22-bin histogram
// The rendering frame's side is frame_scale / 256 of map A's larger side. Twice that side
// holds A at every rotation (its diagonal needs 1.42 times); a larger frame adds only empty
// border, and its 32 cached renderings would outgrow a 32-bit size.
constexpr int32_t kMaxFrameScale = 512;

// Rounds towards minus infinity for positive b, where / rounds towards zero: FloorDiv(-5, 32) is
// -1 and Mod32(-5) is 27, so a shift splits into whole blocks and a fraction of 0 to 31 on both
// sides of zero.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int32_t Mod32(int32_t v) { return v - 32 * FloorDiv(v, 32); }
int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
uint32_t Root(uint64_t v) { return kq_isqrt32_floor(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v)); }
int32_t Cos16(int32_t a) { return kq_cos16_q14(static_cast<uint32_t>(a) & 0xFFFF); }
int32_t Sin16(int32_t a) { return kq_sin16_q14(static_cast<uint32_t>(a) & 0xFFFF); }

const uint8_t* CellAt(const kq_ridgemap& m, int32_t r, int32_t c) {
  return m.cells + KQ_RIDGEMAP_CELL_BYTES * (static_cast<size_t>(r) * m.cols + c);
}

constexpr uint32_t Stride(uint32_t cols) { return (2 * cols + 7) / 8 * 8; }

// The score of the overlap: 441 for every pair that agrees exactly.
int32_t OverlapScore(uint64_t sum, uint32_t n) {
  if (n == 0) return 0;
  // Fewer than 20 pairs are averaged as if they were 20: ten exact pairs get half the q of a full
  // match, which holds back tiny overlaps.
  const uint64_t n_prime = n < 20 ? 20 : n;
  const uint64_t q = ((sum << 15) / (441 * n_prime)) / 2;
  // Mean agreement times roughly the fourth root of the count, so a larger overlap of equal
  // quality tends to score higher. 100 exact pairs give q = 16384 and Root(59 x 640) = 194, a
  // score of 3178496.
  return static_cast<int32_t>(static_cast<uint32_t>(q * Root(59 * uint64_t{Root(4096 * n_prime)})));
}

// The search over poses against image B.
struct Search {
  const kq_ridgemap* a;
  const kq_ridgemap_image* image_b;
  kq_ridgemap_box box_b;
  kq_ridgemap_cache* cache;
  // Kept for the whole search, so a pose tried in one step is not scored again in a later one
  // while its key is still in the ring.
  kq_ridgemap_ring ring;
  kq_ridgemap_pose start;
  const kq_ridgemap_match_params* params;

  void Score(kq_ridgemap_pose* pose, const kq_ridgemap_cache_entry* entry) {
    kq_ridgemap_overlap_score(image_b, &box_b, &entry->image, &entry->box, pose);
  }
  // Scores an in-range, unseen candidate on entry (or on its own rendering) and keeps it
  // as best when it overlaps enough and scores strictly higher.
  void Try(kq_ridgemap_pose candidate, const kq_ridgemap_cache_entry* entry, kq_ridgemap_pose* best) {
    // The range test comes first because kq_ridgemap_pose_seen records each new pose it is asked
    // about; a refused pose takes no place in the ring.
    if (kq_ridgemap_pose_in_range(&candidate, &start, params->max_shift, params->max_rotation) == 0) return;
    if (kq_ridgemap_pose_seen(&candidate, &start, &ring) != 0) return;
    Score(&candidate, entry != nullptr ? entry : kq_ridgemap_cache_get(a, cache, &candidate));
    if (candidate.count >= params->min_overlap && candidate.score > best->score) *best = candidate;
  }
};

// Step 3's and step 12's centre terms.
int64_t CentreX(int64_t w1, int64_t h1, int32_t c, int32_t s) { return (w1 * c - h1 * s - 16384 * w1) / 128; }
int64_t CentreY(int64_t w1, int64_t h1, int32_t c, int32_t s) { return (w1 * s + h1 * c - 16384 * h1) / 128; }

}  // namespace

kq_ridgemap_match_params kq_ridgemap_default_match_params(void) {
  return {4, 16, 32, 7, 96, 256, 1, 21, 21, 21, 64};
}

// Fills m with the inverse mapping, from frame pixel to source cell in 1/4096 cell: column = m[4]
// + m[0] x + m[1] y, row = m[5] + m[2] x + m[3] y. It rotates about the centres of both grids.
void kq_ridgemap_pose_matrix(const kq_ridgemap_pose* pose, uint32_t source_rows, uint32_t source_cols,
                             uint32_t frame_rows, uint32_t frame_cols, int32_t* m) {
  // Only the fraction of a block goes into the drawing; kq_ridgemap_overlap_score and
  // kq_ridgemap_features add the whole blocks as an offset.
  const int32_t fx = Mod32(pose->tx), fy = Mod32(pose->ty);
  const int32_t x = fx + 16 * (static_cast<int32_t>(frame_cols) - 1);
  const int32_t y = fy + 16 * (static_cast<int32_t>(frame_rows) - 1);
  const int32_t c = Cos16(128 * pose->theta), s = Sin16(128 * pose->theta);
  m[0] = m[3] = 8 * c / 32;
  m[1] = 8 * s / 32;
  m[2] = -m[1];
  // x and y are the frame centre plus the shift, in 1/32 pixel, and that point lands on the source
  // centre. For theta 0, no shift and equal sizes n the terms cancel: 2048 (n - 1) - 4096 x 16 (n
  // - 1) / 32 = 0.
  m[4] = 2048 * (static_cast<int32_t>(source_cols) - 1) + (-m[0] * x - m[1] * y) / 32;
  m[5] = 2048 * (static_cast<int32_t>(source_rows) - 1) + (m[1] * x - m[0] * y) / 32;
}

// The largest frame the comparison asks for, and a cache of that side in one 32-bit size.
static_assert(KQ_RIDGEMAP_MAX_FRAME_SIDE == static_cast<uint32_t>(255 * kMaxFrameScale / 256),
              "the frame of the largest map at the largest frame_scale");
static_assert(KQ_RIDGEMAP_CACHE_ENTRIES * (uint64_t{KQ_RIDGEMAP_MAX_FRAME_SIDE} * Stride(KQ_RIDGEMAP_MAX_FRAME_SIDE) +
                                           sizeof(kq_ridgemap_cache_entry) + 8) +
                      sizeof(kq_ridgemap_cache) + 16 <
                  uint64_t{UINT32_MAX},
              "the largest cache fits a 32-bit size");

kq_ridgemap_cache* kq_ridgemap_cache_create(uint32_t side) {
  if (side > KQ_RIDGEMAP_MAX_FRAME_SIDE) return nullptr;
  const size_t header_bytes = (sizeof(kq_ridgemap_cache) + 7) / 8 * 8;
  const size_t entry_bytes = (sizeof(kq_ridgemap_cache_entry) + 7) / 8 * 8;
  const size_t image_bytes = size_t{side} * Stride(side);
  // One zeroed block holds the cache, the entries and their pixels, so in_use starts at 0 and
  // kq_ridgemap_cache_delete needs a single kq_free.
  auto* block = static_cast<uint8_t*>(
      kq_calloc(1, header_bytes + KQ_RIDGEMAP_CACHE_ENTRIES * (entry_bytes + image_bytes) + 8));
  if (block == nullptr) return nullptr;
  auto* cache = reinterpret_cast<kq_ridgemap_cache*>(block);
  cache->capacity = KQ_RIDGEMAP_CACHE_ENTRIES;
  uint8_t* entries = block + header_bytes;
  uint8_t* pixels = entries + KQ_RIDGEMAP_CACHE_ENTRIES * entry_bytes;
  for (uint32_t i = 0; i < KQ_RIDGEMAP_CACHE_ENTRIES; ++i) {
    cache->entries[i] = reinterpret_cast<kq_ridgemap_cache_entry*>(entries + i * entry_bytes);
    cache->entries[i]->image = {pixels + i * image_bytes, side, side, Stride(side)};
  }
  return cache;
}

void kq_ridgemap_cache_delete(kq_ridgemap_cache* cache) { kq_free(cache); }

// Looks up the drawing by rotation and block fraction, so tx 8 and tx 40 share one. A hit does not
// move its entry, so the oldest drawing is replaced first. The returned pointer is good until
// later misses push that entry to the last place and draw over it.
const kq_ridgemap_cache_entry* kq_ridgemap_cache_get(const kq_ridgemap* a, kq_ridgemap_cache* cache,
                                                     const kq_ridgemap_pose* pose) {
  const int32_t fx = Mod32(pose->tx), fy = Mod32(pose->ty);
  for (kq_ridgemap_cache_entry* e : cache->entries) {
    if (e->in_use != 0 && e->fx == fx && e->fy == fy && e->theta == pose->theta) {
      ++cache->hits;
      return e;
    }
  }
  ++cache->misses;
  kq_ridgemap_cache_entry* last = cache->entries[KQ_RIDGEMAP_CACHE_ENTRIES - 1];
  std::memmove(cache->entries + 1, cache->entries, sizeof(kq_ridgemap_cache_entry*) * (KQ_RIDGEMAP_CACHE_ENTRIES - 1));
  cache->entries[0] = last;
  last->in_use = 0;
  last->fx = fx;
  last->fy = fy;
  last->theta = pose->theta;
  kq_ridgemap_render(a, &last->image, pose, &last->box);
  last->in_use = 1;
  return last;
}

// Walks the frame and picks the nearest source cell for each pixel, so rotation leaves no holes.
// Pixels that fall outside the map stay zero, and a zero frequency counts as empty in
// kq_ridgemap_overlap_score.
void kq_ridgemap_render(const kq_ridgemap* map, kq_ridgemap_image* image, const kq_ridgemap_pose* pose,
                        kq_ridgemap_box* box) {
  std::memset(image->pixels, 0, size_t{image->rows} * image->stride);
  int32_t m[6];
  kq_ridgemap_pose_matrix(pose, map->rows, map->cols, image->rows, image->cols, m);
  for (int32_t y = 0; y < static_cast<int32_t>(image->rows); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(image->cols); ++x) {
      // Adding half a cell before the floor rounds to the nearest: 6143 gives column 1 and 6144
      // gives 2. Truncation would pull positions just left of the map into column 0.
      const int32_t column = FloorDiv(m[4] + m[0] * x + m[1] * y + 2048, 4096);
      const int32_t row = FloorDiv(m[5] + m[2] * x + m[3] * y + 2048, 4096);
      if (row < 0 || column < 0 || row >= map->rows || column >= map->cols) continue;
      const uint8_t* cell = CellAt(*map, row, column);
      uint8_t* pixel = image->pixels + static_cast<size_t>(y) * image->stride + 2 * x;
      // The byte covers half a turn in 256 steps and theta a full turn in 512, so one unit is the
      // same angle in both and the sum may wrap.
      pixel[0] = static_cast<uint8_t>(cell[KQ_RIDGEMAP_ORIENTATION] + pose->theta);
      pixel[1] = cell[KQ_RIDGEMAP_FREQUENCY];
    }
  }
  *box = {0, 0, static_cast<int32_t>(image->cols) - 1, static_cast<int32_t>(image->rows) - 1};
}

void kq_ridgemap_overlap_score(const kq_ridgemap_image* b, const kq_ridgemap_box* box_b,
                               const kq_ridgemap_image* a, const kq_ridgemap_box* box_a,
                               kq_ridgemap_pose* pose) {
  // The column of B at which column 0 of A's frame lies, both grids being centred. With tx 40, a
  // frame of 20 and B 10 wide, ox is 1 - 5 = -4.
  const int32_t ox = FloorDiv(pose->tx, 32) - (static_cast<int32_t>(a->cols) - static_cast<int32_t>(b->cols)) / 2;
  const int32_t oy = FloorDiv(pose->ty, 32) - (static_cast<int32_t>(a->rows) - static_cast<int32_t>(b->rows)) / 2;
  const int32_t x0 = box_a->x0 + ox > box_b->x0 ? box_a->x0 + ox : box_b->x0;
  const int32_t x1 = box_a->x1 + ox < box_b->x1 ? box_a->x1 + ox : box_b->x1;
  const int32_t y0 = box_a->y0 + oy > box_b->y0 ? box_a->y0 + oy : box_b->y0;
  const int32_t y1 = box_a->y1 + oy < box_b->y1 ? box_a->y1 + oy : box_b->y1;
  pose->score = 0;
  pose->count = 0;
  if (x1 <= x0 || y1 <= y0) return;
  uint64_t sum = 0;
  uint32_t n = 0;
  for (int32_t y = y0; y <= y1; ++y) {
    const uint8_t* pb = b->pixels + static_cast<size_t>(y) * b->stride;
    const uint8_t* pa = a->pixels + static_cast<size_t>(y - oy) * a->stride;
    for (int32_t x = x0; x <= x1; ++x) {
      const uint8_t* cb = pb + 2 * x;
      const uint8_t* ca = pa + 2 * (x - ox);
      if (cb[1] == 0 || ca[1] == 0) continue;
      const int32_t df = Abs(int32_t{cb[1]} - ca[1]);
      // The signed byte takes the shorter way round the orientation circle: 250 against 5 is 245,
      // read as -11, a difference of 11.
      const int32_t dt = Abs(static_cast<int8_t>(static_cast<uint8_t>(cb[0] - ca[0])));
      // Both differences must be below 21 to add anything: df 5 and dt 11 give 16 x 10 = 160 of
      // 441. A pair that adds 0 still counts in n and lowers the mean.
      sum += static_cast<uint64_t>((df < 21 ? 21 - df : 0) * (dt < 21 ? 21 - dt : 0));
      ++n;
    }
  }
  pose->score = OverlapScore(sum, n);
  pose->count = static_cast<int32_t>(n);
}

uint32_t kq_ridgemap_pose_in_range(const kq_ridgemap_pose* candidate, const kq_ridgemap_pose* start,
                                   int32_t max_shift, int32_t max_rotation) {
  const int32_t dx = Abs(candidate->tx - start->tx), dy = Abs(candidate->ty - start->ty);
  const int32_t dt = Abs(candidate->theta - start->theta);
  // The start itself is refused because kq_ridgemap_compare scores it before trying candidates.
  if (dx == 0 && dy == 0 && dt == 0) return 0;
  return dx <= max_shift && dy <= max_shift && dt <= max_rotation ? 1 : 0;
}

uint32_t kq_ridgemap_pose_seen(const kq_ridgemap_pose* candidate, const kq_ridgemap_pose* start,
                               kq_ridgemap_ring* ring) {
  // Packs the three differences as base-64 digits offset by 32, which stay distinct while each
  // lies in -32 to 31. The search moves tx and ty by multiples of 16, so the divisions are exact.
  // Theta +1, ty -16, tx +32 gives (33 x 64 + 31) x 64 + 34 = 137186.
  const int32_t key = ((candidate->theta - start->theta + 32) * 64 + (candidate->ty - start->ty) / 16 + 32) * 64 +
                      (candidate->tx - start->tx) / 16 + 32;
  for (int32_t k : ring->keys) {
    if (k == key) return 1;
  }
  // Asking also records: the new key overwrites the oldest one.
  ring->keys[ring->next] = key;
  ring->next = (ring->next + 1) % KQ_RIDGEMAP_RING;
  return 0;
}

// Median of a 22-bin histogram in 1/16 bin, interpolated inside the bin that holds it. For h[0] =
// 2 and h[1] = 4 the middle lies one count into bin 1: 16 + 16 x 1 / 4 = 20. An empty histogram
// gives 0.
uint16_t kq_histogram_median(const uint32_t* h) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < 22; ++i) total += h[i];
  if (total == 0) return 0;
  const uint64_t half = (total + 1) / 2;
  uint64_t cumulative = 0;
  uint32_t k = 0;
  for (; k < 22; ++k) {
    if (cumulative + h[k] >= half) break;
    cumulative += h[k];
  }
  if (k >= 22 || h[k] == 0) return static_cast<uint16_t>(16 * (k < 22 ? k : 21));
  const int64_t inside = static_cast<int64_t>(total / 2) - static_cast<int64_t>(cumulative);
  return static_cast<uint16_t>(16 * k + (16 * inside) / static_cast<int64_t>(h[k]));
}

// Walks B at the final pose and looks up the nearest cell of A in the maps, not in the drawings.
// Fewer usable pairs than min_overlap leave the features at 0.
void kq_ridgemap_features(const kq_ridgemap* a, const kq_ridgemap* b, const kq_ridgemap_pose* pose,
                          const kq_ridgemap_match_params* p, int16_t* features) {
  std::memset(features, 0, sizeof(int16_t) * KQ_RIDGEMAP_FEATURES);
  const int32_t side = a->rows > a->cols ? a->rows : a->cols;
  const int32_t ox = FloorDiv(pose->tx, 32) - (side - b->cols) / 2;
  const int32_t oy = FloorDiv(pose->ty, 32) - (side - b->rows) / 2;
  int32_t m[6];
  kq_ridgemap_pose_matrix(pose, a->rows, a->cols, static_cast<uint32_t>(side), static_cast<uint32_t>(side), m);
  int64_t n = 0, sw = 0, ssum = 0, sprod = 0, stheta = 0, sf = 0, ssep = 0, scoh = 0, sstr = 0, scon = 0;
  int64_t psep = 0, pstr = 0, pcon = 0, pcoh = 0;
  uint32_t hb[32] = {}, ha[32] = {}, hf[22] = {}, ht[22] = {}, hw[22] = {};
  for (int32_t r = 0; r < b->rows; ++r) {
    for (int32_t c = 0; c < b->cols; ++c) {
      const int32_t ac = FloorDiv(m[4] + m[0] * (c - ox) + m[1] * (r - oy) + 2048, 4096);
      const int32_t ar = FloorDiv(m[5] + m[2] * (c - ox) + m[3] * (r - oy) + 2048, 4096);
      if (ar < 0 || ac < 0 || ar >= a->rows || ac >= a->cols) continue;
      const uint8_t* cb = CellAt(*b, r, c);
      const uint8_t* ca = CellAt(*a, ar, ac);
      if (cb[KQ_RIDGEMAP_VALID] == 0 || ca[KQ_RIDGEMAP_VALID] == 0) continue;
      if (cb[KQ_RIDGEMAP_FREQUENCY] == 0 || ca[KQ_RIDGEMAP_FREQUENCY] == 0) continue;
      if (cb[KQ_RIDGEMAP_SEPARATION] < p->min_separation || ca[KQ_RIDGEMAP_SEPARATION] < p->min_separation) continue;
      const uint8_t rot_a = static_cast<uint8_t>(ca[KQ_RIDGEMAP_ORIENTATION] + pose->theta);
      const int32_t dt = Abs(static_cast<int8_t>(static_cast<uint8_t>(cb[KQ_RIDGEMAP_ORIENTATION] - rot_a)));
      const int32_t df = Abs(int32_t{cb[KQ_RIDGEMAP_FREQUENCY]} - ca[KQ_RIDGEMAP_FREQUENCY]);
      const int32_t wt = p->orientation_tolerance > dt ? p->orientation_tolerance - dt : 0;
      const int32_t wf = p->frequency_tolerance > df ? p->frequency_tolerance - df : 0;
      const int32_t w = wt * wf;
      const auto agree = [](int32_t tolerance, int32_t x, int32_t y) {
        const int32_t d = Abs(x - y);
        return tolerance > d ? tolerance - d : 0;
      };
      ++n;
      sw += w;
      ssum += wt + wf;
      sprod += dt * df;
      stheta += wt;
      sf += wf;
      ssep += agree(p->separation_tolerance, cb[KQ_RIDGEMAP_SEPARATION], ca[KQ_RIDGEMAP_SEPARATION]);
      scoh += agree(p->coherence_tolerance, cb[KQ_RIDGEMAP_COHERENCE], ca[KQ_RIDGEMAP_COHERENCE]);
      sstr += Root(4096 * uint64_t(agree(p->strength_tolerance, cb[KQ_RIDGEMAP_STRENGTH], ca[KQ_RIDGEMAP_STRENGTH])));
      scon += agree(p->contrast_tolerance, cb[KQ_RIDGEMAP_CONTRAST], ca[KQ_RIDGEMAP_CONTRAST]);
      psep += int64_t{cb[KQ_RIDGEMAP_SEPARATION]} * ca[KQ_RIDGEMAP_SEPARATION] * w / 256;
      pstr += int64_t{cb[KQ_RIDGEMAP_STRENGTH]} * ca[KQ_RIDGEMAP_STRENGTH] * w / 256;
      pcon += int64_t{cb[KQ_RIDGEMAP_CONTRAST]} * ca[KQ_RIDGEMAP_CONTRAST] * w / 256;
      pcoh += int64_t{cb[KQ_RIDGEMAP_COHERENCE]} * ca[KQ_RIDGEMAP_COHERENCE] * w / 256;
      ++hb[cb[KQ_RIDGEMAP_ORIENTATION] / 8];
      ++ha[rot_a / 8];
      // df is at most 255 and dt at most 128, so these two indices end at 21 and 11.
      ++hf[22 * df / 256];
      ++ht[22 * dt / 256];
      ++hw[w / 21];
    }
  }
  if (n < p->min_overlap || n == 0) return;
  const int64_t np = n < 20 ? 20 : n;
  const auto put = [&](uint32_t i, int64_t v) { features[i] = static_cast<int16_t>(v); };
  const int64_t tolerance = int64_t{p->frequency_tolerance} * p->orientation_tolerance;
  const uint64_t q = tolerance == 0 ? 0 : (static_cast<uint64_t>(sw) << 15) / static_cast<uint64_t>(tolerance * np) / 2;
  const uint32_t t = Root(59 * uint64_t{Root(4096 * static_cast<uint64_t>(n))});
  const uint32_t tq = static_cast<uint32_t>(t * q);
  // The 64-bit product is tested before use: below 2^23 the quotient by 256 is at most 32767 and
  // fits the feature, from there on it saturates. 100 exact pairs at tolerances 21 and 21 give
  // 3178496 / 256 = 12416.
  put(0, uint64_t{t} * q < (1u << 23) ? tq / 256 : 32767);
  put(1, n);
  put(2, sw / np);
  put(3, 256 * ssum / np);
  put(4, Root(static_cast<uint64_t>(64 * sprod / np)));
  const uint32_t e1 = kq_histogram_entropy(hb, 32, 1), e2 = kq_histogram_entropy(ha, 32, 1);
  const uint32_t e3 = kq_histogram_entropy(hb, 32, 4), e4 = kq_histogram_entropy(ha, 32, 4);
  const auto spread = [](uint32_t x, uint32_t y) {
    // 256 times the root of the relative difference; the + 1 avoids dividing by 0 when both are 0.
    // 30 and 10 give Root(65536 x 20 / 41) = 178.
    return Root(65536 * uint64_t(x > y ? x - y : y - x) / (x + y + 1));
  };
  put(5, spread(e1, e2));
  put(6, e1 < e2 ? e1 : e2);
  put(7, spread(e3, e4));
  put(8, e3 < e4 ? e3 : e4);
  put(9, kq_histogram_entropy(hf, 22, 1));
  put(10, kq_histogram_entropy(ht, 22, 1));
  put(11, kq_histogram_entropy(hw, 22, 1));
  put(12, kq_histogram_median(hf));
  put(13, kq_histogram_median(ht));
  put(14, kq_histogram_median(hw));
  put(15, sw / np);
  put(16, sprod / np);
  put(17, 256 * stheta / np);
  put(18, 256 * sf / np);
  put(19, 256 * ssep / np);
  put(20, 256 * scoh / np);
  put(21, sstr / np);
  put(22, 256 * scon / np);
  put(23, (pcon / 8) / np);
  put(24, (psep / 8) / np);
  put(25, (pstr / 8) / np);
  put(26, (pcoh / 8) / np);
}

uint32_t kq_ridgemap_compare(const uint8_t* data_a, size_t length_a, const uint8_t* data_b,
                             size_t length_b, int16_t* features, uint8_t* count,
                             kq_ridgemap_alignment* alignment, const kq_ridgemap_match_params* params) {
  // 1.
  const kq_ridgemap_match_params defaults = kq_ridgemap_default_match_params();
  const kq_ridgemap_match_params* p = params != nullptr ? params : &defaults;
  // *count is also an input and must arrive as KQ_RIDGEMAP_FEATURES. Refusals up to the memset
  // leave features and count untouched; later failures leave zero features and a count of 0.
  if (features == nullptr || count == nullptr || *count != KQ_RIDGEMAP_FEATURES || alignment == nullptr) {
    return kBadArgument;
  }
  if (p->min_separation < 0 || p->coherence_tolerance < 0 || p->strength_tolerance < 0 ||
      p->frequency_tolerance < 0 || p->orientation_tolerance < 0 || p->separation_tolerance < 0 ||
      p->contrast_tolerance < 0 || p->max_rotation < 0 || p->max_shift < 0 || p->frame_scale < 0 ||
      p->frame_scale > kMaxFrameScale ||
      int32_t{p->frequency_tolerance} * p->orientation_tolerance > kMaxToleranceProduct) {
    return kBadArgument;
  }
  std::memset(features, 0, sizeof(int16_t) * KQ_RIDGEMAP_FEATURES);
  *count = 0;
  // 2.
  kq_ridgemap* a = nullptr;
  kq_ridgemap* b = nullptr;
  uint32_t status = kq_ridgemap_decode(data_a, length_a, &a);
  if (status == 0) status = kq_ridgemap_decode(data_b, length_b, &b);
  // A block size of 0 (possible in stored data) is refused as well: the poses divide by it.
  if (status == 0 && (a->step != b->step || a->step == 0)) status = kBadArgument;
  if (status != 0) {
    kq_ridgemap_delete(a);
    kq_ridgemap_delete(b);
    return status;
  }
  const int32_t step = a->step;
  // 3.
  const uint8_t angle = alignment->angle;
  const int32_t c = kq_cos_q14(angle), s = kq_sin_q14(angle);
  const int32_t ra = a->row_offset, ca = a->col_offset, rb = b->row_offset, cb = b->col_offset;
  // Takes the stored offsets out of the alignment: A's is rotated and added, B's subtracted. Step
  // 12 does the reverse with the final angle.
  alignment->x = alignment->x + ((ra * c - ca * s) >> 14) - rb;
  alignment->y = alignment->y + ((ra * s + ca * c) >> 14) - cb;
  const int64_t w1 = int64_t{step} * b->cols - 1, h1 = int64_t{step} * b->rows - 1;
  {
    const int32_t big_c = Cos16(256 * angle), big_s = Sin16(256 * angle);
    Search search{};
    // From 1/256 pixel to 1/32 block. Step 16, x 24 and angle 0 give 6144 / 8 / 16 = 48, one and a
    // half blocks.
    search.start.tx = static_cast<int32_t>(((256 * int64_t{alignment->x} + CentreX(w1, h1, big_c, big_s)) / 8) / step);
    search.start.ty = static_cast<int32_t>(((256 * int64_t{alignment->y} + CentreY(w1, h1, big_c, big_s)) / 8) / step);
    search.start.theta = 2 * angle;
    // 4. and 5.
    kq_ridgemap_image image_b{static_cast<uint8_t*>(kq_malloc(size_t{b->rows} * Stride(b->cols) + 1)), b->rows,
                              b->cols, Stride(b->cols)};
    const int32_t larger = a->rows > a->cols ? a->rows : a->cols;
    const uint32_t frame = static_cast<uint32_t>(larger * p->frame_scale / 256);
    // A null image also makes cache null, so one test covers both allocations.
    kq_ridgemap_cache* cache = image_b.pixels != nullptr ? kq_ridgemap_cache_create(frame == 0 ? 1 : frame) : nullptr;
    if (cache == nullptr) {
      kq_free(image_b.pixels);
      kq_ridgemap_delete(a);
      kq_ridgemap_delete(b);
      return kNoMemory;
    }
    kq_ridgemap_pose identity{};
    kq_ridgemap_render(b, &image_b, &identity, &search.box_b);
    search.a = a;
    search.image_b = &image_b;
    search.cache = cache;
    search.params = p;
    // 6.
    kq_ridgemap_pose cur = search.start;
    search.Score(&cur, kq_ridgemap_cache_get(a, cache, &cur));
    kq_ridgemap_pose best = cur;
    // 7.
    for (int32_t d = -p->max_rotation; d <= p->max_rotation; ++d) {
      kq_ridgemap_pose candidate = cur;
      candidate.theta += d;
      search.Try(candidate, nullptr, &best);
    }
    // Try replaces best on a strictly higher score alone, so an unequal score means a better pose
    // was found.
    if (best.score != cur.score) cur = best;
    // 8.
    for (int round = 0; round < 5; ++round) {
      kq_ridgemap_pose round_best = cur;
      for (int32_t dt = -1; dt <= 1; ++dt) {
        kq_ridgemap_pose rotated = cur;
        rotated.theta += dt;
        // Shifts of 32 are whole blocks and leave the fraction alone, so one drawing per rotation
        // serves all nine positions. Try does not touch the cache when given an entry, so the
        // pointer stays good.
        const kq_ridgemap_cache_entry* entry = kq_ridgemap_cache_get(a, cache, &rotated);
        for (int32_t dy : {0, -32, 32}) {
          for (int32_t dx : {0, -32, 32}) {
            kq_ridgemap_pose candidate = rotated;
            candidate.tx += dx;
            candidate.ty += dy;
            search.Try(candidate, entry, &round_best);
          }
        }
      }
      if (round_best.score == cur.score) break;
      cur = round_best;
    }
    // 9.
    for (int round = 0; round < 5; ++round) {
      kq_ridgemap_pose round_best = cur;
      for (int32_t dt = -1; dt <= 1; ++dt) {
        for (int32_t dy : {-16, 0, 16}) {
          for (int32_t dx : {-16, 0, 16}) {
            kq_ridgemap_pose candidate = cur;
            candidate.theta += dt;
            candidate.tx += dx;
            candidate.ty += dy;
            // Half-block shifts change the fraction, so the candidate needs a drawing of its own
            // from the cache.
            search.Try(candidate, nullptr, &round_best);
          }
        }
      }
      if (round_best.score == cur.score) break;
      cur = round_best;
    }
    // 10. and 11.
    kq_free(image_b.pixels);
    kq_ridgemap_cache_delete(cache);
    kq_ridgemap_features(a, b, &cur, p, features);
    *count = KQ_RIDGEMAP_FEATURES;
    // 12.
    int32_t a16 = 128 * cur.theta;
    const int32_t fc = Cos16(a16), fs = Sin16(a16);
    // Reverses step 3: takes out the centre term at the final angle and goes back to whole pixels.
    // tx 48 at step 16 without rotation gives 12288 x 16 / 8192 = 24.
    const int64_t x = ((-32 * CentreX(w1, h1, fc, fs)) / step + 256 * int64_t{cur.tx}) * step / 8192;
    const int64_t y = ((-32 * CentreY(w1, h1, fc, fs)) / step + 256 * int64_t{cur.ty}) * step / 8192;
    // Makes the shift round towards zero for negative angles: theta -1 gives -128 + 255 = 127 and
    // angle 0, where the bare shift would give 255.
    if (a16 < 0) a16 += 255;
    const uint8_t final_angle = static_cast<uint8_t>((a16 >> 8) & 0xFF);
    const int32_t c2 = kq_cos_q14(final_angle), s2 = kq_sin_q14(final_angle);
    alignment->angle = final_angle;
    alignment->x = static_cast<int32_t>(x - ((ra * c2 - ca * s2) >> 14) + rb);
    alignment->y = static_cast<int32_t>(cb + y - ((ra * s2 + ca * c2) >> 14));
  }
  // 13.
  kq_ridgemap_delete(a);
  kq_ridgemap_delete(b);
  return 0;
}
