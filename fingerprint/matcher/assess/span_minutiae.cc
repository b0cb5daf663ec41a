/*
 * Turns a thinned ridge image into a short list of ridge endings and bifurcations with orientation
 * samples, and builds distance-sorted neighbour lists from such minutiae. The extractor collects
 * candidates in a fixed array, marks rejected ones invalid in place, and then copies the survivors
 * to the caller's block. Its steps depend on their order: directions must exist before pairs are
 * compared, and pairs must be settled before the 20 output places are given out. The trigonometry
 * and direction tables are built on first use and then only read. Callers supply the image, work
 * and output buffers.
 */
#include "fingerprint/matcher/assess/span_minutiae.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Entries 0..127: 1024 sin(2 pi i / 255); 128..255: 1024 cos(2 pi i / 255).
const std::array<int16_t, 256>& TrigTable() {
  // A function-local static is built once, on the first call, even if several threads arrive
  // together.
  static const std::array<int16_t, 256> table = [] {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 128; ++i) {
      t[i] = static_cast<int16_t>(std::lround(1024.0 * std::sin(kTwoPi * i / 255.0)));
      t[128 + i] = static_cast<int16_t>(std::lround(1024.0 * std::cos(kTwoPi * i / 255.0)));
    }
    return t;
  }();
  return table;
}

// Direction codes of (b - 32, a - 32) at [a][b].
const std::array<std::array<uint8_t, 64>, 64>& AtanTable() {
  static const std::array<std::array<uint8_t, 64>, 64> table = [] {
    std::array<std::array<uint8_t, 64>, 64> t{};
    for (int a = 0; a < 64; ++a) {
      for (int b = 0; b < 64; ++b) {
        // The rounded result lies in -128..128, so negative codes are moved up by one turn:
        // straight against the second axis atan2 gives -64, stored as 192.
        const long v = std::lround(std::atan2(a - 32.0, b - 32.0) * 256.0 / kTwoPi);
        t[a][b] = static_cast<uint8_t>(((v % 256) + 256) % 256);
      }
    }
    return t;
  }();
  return table;
}

// Both 0 and 255 are left as they are and mean the same angle. The callers rely on the result
// being in 0..255, because they index the table with a or 255 - a.
int32_t Wrap255(int32_t a) {
  while (a < 0) a += 255;
  while (a > 255) a -= 255;
  return a;
}

// Limits of the skeleton extractor.
constexpr int kTraceSteps = 15;       // pixels followed from a candidate
constexpr int kShortRidge = 11;       // a traced length below this is a short ridge
constexpr int kJoinDistance2 = 144;   // facing endings at most 12 pixels apart ...
constexpr int kJoinAngle = 24;        // ... pointing at each other within 24 of 256 steps
constexpr int kCircleRadii[4] = {6, 10, 14, 18};
constexpr int kCirclePoints = 19;     // 4 x 19 = 76 samples

// A view of the caller's buffers that owns nothing. The pixels stay writable through a const
// Image, which is how LineIsClear draws into the skeleton.
struct Image {
  uint8_t* pixels;
  int width;
  int height;
  const kq_span* spans;
  bool Ridge(int x, int y) const {
    // The bounds are tested before the pixel is read, so callers may ask about neighbours outside
    // the image. Skeleton pixels outside the region's spans count as background here.
    return x >= 0 && y >= 0 && x < width && y < height && pixels[y * width + x] == 0 &&
           kq_span_contains(spans, x, y) != 0;
  }
};

// The eight neighbours in circular order, starting at +x and turning toward +y, so consecutive
// entries touch each other.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

struct Point {
  int x;
  int y;
};

// Angular distance of two 256-step directions.
int AngleGap(int a, int b) {
  // The gap is measured the short way round: 250 and 10 differ by 240, which becomes 16. The
  // result is at most 128, half a turn.
  const int d = std::abs(a - b) & 255;
  return d > 128 ? 256 - d : d;
}

// Follows the skeleton from start for at most kTraceSteps pixels, never revisiting a pixel
// of the path or of the `seen` points; stops at a fork or an end. Returns the steps taken
// and leaves the last pixel in end.
int Trace(const Image& img, Point start, const Point* seen, int seen_count, Point* end) {
  // One place more than the step limit, since the start pixel is stored at index 0 and the last
  // step at index kTraceSteps.
  Point path[kTraceSteps + 1];
  int length = 0;
  path[0] = start;
  auto visited = [&](int x, int y) {
    for (int i = 0; i < seen_count; ++i) {
      if (seen[i].x == x && seen[i].y == y) return true;
    }
    for (int i = 0; i <= length; ++i) {
      if (path[i].x == x && path[i].y == y) return true;
    }
    return false;
  };
  while (length < kTraceSteps) {
    const Point p = path[length];
    int found = 0;
    Point next{0, 0};
    for (int k = 0; k < 8; ++k) {
      const int x = p.x + kDx[k], y = p.y + kDy[k];
      if (img.Ridge(x, y) && !visited(x, y)) {
        // A diagonal step beside a straight one to the same pixel's neighbour is one path.
        if (found == 1 && std::abs(x - next.x) + std::abs(y - next.y) == 1) continue;
        ++found;
        next = {x, y};
      }
    }
    // Zero continuations mean the ridge ends here, two or more mean it forks; the walk stops on
    // the current pixel in both cases.
    if (found != 1) break;
    path[++length] = next;
  }
  *end = path[length];
  return length;
}

// Whether every pixel strictly between a and b is background, then optionally draws it.
bool LineIsClear(const Image& img, Point a, Point b, bool draw) {
  // One sample per step along the longer axis leaves no gap in the line. From (10, 10) to (14, 12)
  // there are 4 steps, and the pixels between are (11, 11), (12, 11) and (13, 12). Neighbouring or
  // equal points have nothing between them and count as clear.
  const int steps = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
  for (int i = 1; i < steps; ++i) {
    const int x = a.x + static_cast<int>(std::lround(static_cast<double>(b.x - a.x) * i / steps));
    const int y = a.y + static_cast<int>(std::lround(static_cast<double>(b.y - a.y) * i / steps));
    // Drawing does not test the pixels, so the caller first makes a checking pass and draws after
    // it succeeds.
    if (draw) {
      img.pixels[y * img.width + x] = 0;
    } else if (img.pixels[y * img.width + x] == 0) {
      return false;
    }
  }
  return true;
}

uint8_t OrientationSample(const uint8_t* orientation, const Image& img, int cx, int cy) {
  uint32_t sum = 0, n = 0;
  for (int y = cy - 3; y <= cy + 3; ++y) {
    for (int x = cx - 3; x <= cx + 3; ++x) {
      if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
      if (kq_span_contains(img.spans, x, y) == 0) continue;
      // The top bit of the stored byte is dropped before the code is used; 127 then means that no
      // orientation is known and is left out of the mean.
      const uint8_t code = orientation[y * img.width + x] & 127;
      if (code == 127) continue;
      sum += code;
      ++n;
    }
  }
  // A mean of codes is at most 126, so 0xFF cannot be confused with a real sample. The division
  // truncates.
  return n == 0 ? 0xFF : static_cast<uint8_t>(sum / n);
}

}  // namespace

int32_t kq_sin255(int32_t a) {
  a = Wrap255(a);
  const auto& t = TrigTable();
  // The second half of the turn mirrors the first with the sign changed: sin(200) is -sin(55). For
  // a = 255 this reads entry 0 and gives 0, the same as for a = 0.
  return a < 128 ? t[a] : -t[255 - a];
}

int32_t kq_cos255(int32_t a) {
  a = Wrap255(a);
  const auto& t = TrigTable();
  // Cosine is symmetric about the half turn, so the mirrored entry keeps its sign; a = 255 reads
  // entry 128, which is 1024.
  return a < 128 ? t[128 + a] : t[128 + 255 - a];
}

// Halves both components together until they fit the table, which keeps their ratio roughly and so
// the direction. For a = 40, b = 10 the loop gives 20 and 5, whose code is 54. Precision is
// limited to what remains after the halving. (0, 0) gives 0.
uint8_t kq_atan2_64(int32_t a, int32_t b) {
  while (std::abs(a) > 31 || std::abs(b) > 31) {
    a >>= 1;
    b >>= 1;
  }
  return AtanTable()[a + 32][b + 32];
}

// Newton's iteration with each step rounded up on halves, so the result can lie above the true
// root: 6 gives 3, while 5 gives 2. For 144 the values run 1, 73, 37, 20, 14, 12 and stop. An
// input of 0 gives 1, so two minutiae at the same position have distance 1.
uint32_t kq_isqrt_newton(uint32_t n) {
  // From x = 1 the rounded-up steps reach their fixed point well within 64 steps for every 32-bit n.
  uint64_t x = 1;
  for (int i = 0; i < 64; ++i) {
    const uint64_t next = (n / x + x + 1) / 2;
    if (next == x) break;
    x = next;
  }
  return static_cast<uint32_t>(x);
}

kq_status kq_histogram_pdf(const uint8_t* pixels, uint32_t width, uint32_t height, float* pdf_out,
                           uint32_t* counts_work) {
  if (pixels == nullptr || pdf_out == nullptr || counts_work == nullptr || width == 0 || height == 0) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  std::memset(counts_work, 0, 256 * sizeof(uint32_t));
  // Widened before multiplying, so the pixel count of a large image does not wrap at 32 bits.
  const uint64_t total = static_cast<uint64_t>(width) * height;
  for (uint64_t i = 0; i < total; ++i) ++counts_work[pixels[i]];
  for (int v = 0; v < 256; ++v) pdf_out[v] = static_cast<float>(counts_work[v]) / static_cast<float>(total);
  return KQ_STATUS_OK;
}

// The cost per pixel grows with the square of radius / step. Source and destination must be
// separate buffers, because later windows read source pixels at positions already written in the
// destination.
kq_status kq_strided_local_mean(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                uint32_t radius, uint32_t step) {
  if (src == nullptr || dst == nullptr || width == 0 || height == 0 || step == 0) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  // The radius is rounded down to whole steps: radius 5 with step 2 gives reach 2, so samples lie
  // at offsets -4, -2, 0, 2 and 4.
  const int64_t reach = radius / step;
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      uint64_t sum = 0, n = 0;
      for (int64_t j = -reach; j <= reach; ++j) {
        const int64_t sy = y + j * step;
        if (sy < 0 || sy >= height) continue;
        for (int64_t i = -reach; i <= reach; ++i) {
          const int64_t sx = x + i * step;
          if (sx < 0 || sx >= width) continue;
          sum += src[sy * width + sx];
          ++n;
        }
      }
      // The centre pixel is part of its own window, so n is at least 1. Near the border the mean
      // is taken over the samples that lie inside the image.
      dst[y * width + x] = static_cast<uint8_t>(sum / n);
    }
  }
  return KQ_STATUS_OK;
}

kq_status kq_img_resize_bilinear(const uint8_t* src, uint32_t src_width, uint32_t src_height,
                                 uint8_t* dst, uint32_t dst_width, uint32_t dst_height) {
  if (src == nullptr || dst == nullptr || src_width == 0 || src_height == 0 || dst_width == 0 ||
      dst_height == 0) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  // Positions x (src - 1) / (dst - 1) as whole part and remainder over the denominator; a
  // single-pixel output axis samples the first source pixel.
  const uint64_t den_x = dst_width > 1 ? dst_width - 1 : 1;
  const uint64_t den_y = dst_height > 1 ? dst_height - 1 : 1;
  const uint64_t num_x = dst_width > 1 ? src_width - 1 : 0;
  const uint64_t num_y = dst_height > 1 ? src_height - 1 : 0;
  // The four weights below add up to this product, so adding half of it before the division rounds
  // to the nearest grey level.
  const uint64_t denominator = den_x * den_y;
  for (uint64_t y = 0; y < dst_height; ++y) {
    const uint64_t py = y * num_y;
    const uint64_t y0 = py / den_y, fy = py % den_y;
    const uint64_t y1 = y0 + 1 < src_height ? y0 + 1 : y0;
    for (uint64_t x = 0; x < dst_width; ++x) {
      const uint64_t px = x * num_x;
      // Going from 3 to 5 pixels, den_x is 4 and num_x is 2: output pixel 1 has px = 2, hence x0 =
      // 0 and fx = 2, halfway between source pixels 0 and 1. The last output pixel lands exactly
      // on the last source pixel with fx = 0, so the clamped x1 carries no weight.
      const uint64_t x0 = px / den_x, fx = px % den_x;
      const uint64_t x1 = x0 + 1 < src_width ? x0 + 1 : x0;
      const uint64_t sum = (den_x - fx) * (den_y - fy) * src[y0 * src_width + x0] +
                           fx * (den_y - fy) * src[y0 * src_width + x1] +
                           (den_x - fx) * fy * src[y1 * src_width + x0] + fx * fy * src[y1 * src_width + x1];
      dst[y * dst_width + x] = static_cast<uint8_t>(
          static_cast<double>(sum + denominator / 2) / static_cast<double>(denominator));
    }
  }
  return KQ_STATUS_OK;
}

uint32_t kq_skeleton_minutiae(uint8_t* skeleton, uint32_t width, uint32_t height,
                              const uint8_t* orientation, const kq_span* spans, uint32_t mode,
                              kq_span_minutiae_block* out) {
  if (skeleton == nullptr || orientation == nullptr || spans == nullptr || out == nullptr || width < 3 ||
      height < 3 || width > 255 || height > 255 || width * height > KQ_REGION_MAX_PIXELS) {
    return 0;
  }
  const Image img{skeleton, static_cast<int>(width), static_cast<int>(height), spans};
  const int margin = mode == 0 ? 6 : 5;

  // 1. Candidates by their 3 x 3 block sums.
  kq_span_candidate candidates[KQ_SPAN_MAX_CANDIDATES];
  uint32_t count = 0;
  for (int y = 1; y + 1 < img.height && y <= 160 && count < KQ_SPAN_MAX_CANDIDATES; ++y) {
    // One span serves two image rows.
    const kq_span& span = spans[y >> 1];
    for (int x = 1; x + 1 < img.width && count < KQ_SPAN_MAX_CANDIDATES; ++x) {
      if (!img.Ridge(x, y) || x < span.left + margin || x > span.right - margin) continue;
      uint32_t sum = 0;
      for (int j = -1; j <= 1; ++j) {
        // The block sum reads raw pixels, without the span test. The loops stay one pixel inside
        // the image so that the block fits.
        for (int i = -1; i <= 1; ++i) sum += skeleton[(y + j) * img.width + x + i];
      }
      // With pixels of 0 and 255 the sum counts background: 7 x 255 = 1785 leaves the centre and
      // one neighbour, a ridge end; 5 x 255 = 1275 leaves the centre and three neighbours, a fork.
      // The test relies on a strictly two-level image.
      const uint8_t type = sum == 1785 ? KQ_SPAN_ENDING : sum == 1275 ? KQ_SPAN_BIFURCATION : KQ_SPAN_INVALID;
      if (type == KQ_SPAN_INVALID) continue;
      // Candidates are taken in row order until the array is full, so on a crowded skeleton the
      // upper rows fill it. One rejected later keeps its place.
      candidates[count++] = {static_cast<int16_t>(x), static_cast<int16_t>(y), 0, 0, 0, type};
    }
  }

  // 2. Too near a span end, or off the region 5 rows toward the nearer edge.
  for (uint32_t c = 0; c < count; ++c) {
    kq_span_candidate& k = candidates[c];
    const kq_span& span = spans[k.y >> 1];
    const int toward = k.y < 80 ? k.y - 5 : k.y + 5;  // toward the nearer of top and bottom
    if (k.x - span.left <= 5 || span.right - k.x <= 5 || kq_span_contains(spans, k.x, toward) == 0) {
      k.type = KQ_SPAN_INVALID;
    }
  }

  // 3. Direction (outward, away from the traced ridge) and ridge length.
  for (uint32_t c = 0; c < count; ++c) {
    kq_span_candidate& k = candidates[c];
    const Point at{k.x, k.y};
    int length = 0, sx = 0, sy = 0;
    if (k.type == KQ_SPAN_ENDING) {
      Point end;
      length = Trace(img, at, nullptr, 0, &end);
      sx = end.x - k.x;
      sy = end.y - k.y;
    } else if (k.type == KQ_SPAN_BIFURCATION) {
      // The centre and its neighbours are all marked as seen, so a branch cannot walk back through
      // the fork into another branch.
      Point seen[4] = {at};
      int n = 1;
      for (int d = 0; d < 8; ++d) {
        if (img.Ridge(k.x + kDx[d], k.y + kDy[d]) && n < 4) seen[n++] = {k.x + kDx[d], k.y + kDy[d]};
      }
      length = kTraceSteps;
      for (int b = 1; b < n; ++b) {
        Point end;
        // The extra 1 is the step from the centre to the branch's first pixel. The shortest branch
        // decides the length, which stays at most 15.
        const int branch = 1 + Trace(img, seen[b], seen, n, &end);
        length = std::min(length, branch);
        sx += end.x - k.x;
        sy += end.y - k.y;
      }
    } else {
      continue;
    }
    // The sum points along the ridge, so negating it points away: an ending at (50, 40) traced to
    // (65, 40) has sx = 15 and gets direction 128, toward smaller x.
    k.direction = kq_atan2_64(-sy, -sx);
    k.ridge_length = static_cast<uint8_t>(length);
    if (length < kShortRidge) k.flags |= KQ_SPAN_SHORT_RIDGE;
  }

  // 4. Facing endings joined across a clear gap; close consistent bifurcation pairs dropped.
  for (uint32_t a = 0; a < count; ++a) {
    for (uint32_t b = a + 1; b < count; ++b) {
      kq_span_candidate& p = candidates[a];
      kq_span_candidate& q = candidates[b];
      // Tested again for each pair because an earlier match may have invalidated either one; a
      // candidate therefore takes part in one match at most.
      if (p.type == KQ_SPAN_INVALID || q.type != p.type) continue;
      const int dx = q.x - p.x, dy = q.y - p.y;
      // Directions point away from the ridge, so two ends facing across a gap point at each other,
      // while the two ends of one short ridge point apart and are not joined. For p at (50, 40)
      // with direction 0 and q at (60, 40) with direction 128, the squared distance is 100 and
      // both angle gaps are 0, so a clear gap is bridged.
      if (p.type == KQ_SPAN_ENDING) {
        if (dx * dx + dy * dy > kJoinDistance2) continue;
        // Each must point at the other and the two must point at each other.
        if (AngleGap(p.direction, kq_atan2_64(dy, dx)) > kJoinAngle ||
            AngleGap(q.direction, kq_atan2_64(-dy, -dx)) > kJoinAngle) {
          continue;
        }
        if (!LineIsClear(img, {p.x, p.y}, {q.x, q.y}, false)) continue;
        // The line is drawn at once, so later pairs whose connection would cross it find their way
        // blocked. Directions and lengths already traced are not updated.
        LineIsClear(img, {p.x, p.y}, {q.x, q.y}, true);
        p.type = q.type = KQ_SPAN_INVALID;
      } else if (std::abs(dy) <= 15 && std::abs(dx) < 16 && dx * dx + dy * dy < 226 &&
                 AngleGap(p.direction, q.direction) <= 16) {
        p.type = q.type = KQ_SPAN_INVALID;
      }
    }
  }

  // 5. Long ridges first, then the others.
  std::memset(out, 0xFF, sizeof(*out));
  out->width = static_cast<uint16_t>(width);
  out->height = static_cast<uint16_t>(height);
  uint32_t written = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t c = 0; c < count && written < KQ_SPAN_MAX_MINUTIAE; ++c) {
      const kq_span_candidate& k = candidates[c];
      // The first pass takes traced lengths of 11 and more, the second the short ones, so short
      // ridges are the ones dropped when the output is full.
      if (k.type == KQ_SPAN_INVALID || (k.ridge_length > 10) != (pass == 0)) continue;
      kq_span_minutia& m = out->minutiae[written++];
      m.x = k.x;
      m.y = k.y;
      m.direction = k.direction;
      m.type = k.type;
    }
  }
  out->count = static_cast<uint16_t>(written);

  // 6. Orientation samples on circles around each minutia.
  for (uint32_t i = 0; i < written; ++i) {
    kq_span_minutia& m = out->minutiae[i];
    for (int r = 0; r < 4; ++r) {
      for (int s = 0; s < kCirclePoints; ++s) {
        // The minutia's 256-step direction on the 255-step circle, then 19 equal steps.
        const int32_t a = m.direction * 255 / 256 + s * 255 / kCirclePoints;
        const int cx = m.x + kCircleRadii[r] * kq_cos255(a) / 1024;
        const int cy = m.y + kCircleRadii[r] * kq_sin255(a) / 1024;
        if (kq_span_contains(spans, cx, cy) == 0 || cx < 0 || cx >= img.width || cy >= img.height) continue;
        // Samples are stored circle by circle: circle 2, point 5 goes to index 43. Since the
        // circle starts at the minutia's own direction, the same index means the same place
        // relative to the minutia when the finger is turned.
        m.samples[r * kCirclePoints + s] = OrientationSample(orientation, img, cx, cy);
      }
    }
  }
  return 1;
}

kq_status kq_minutia_neighbours(const kq_span_minutia* minutiae, uint32_t count,
                                kq_neighbour_list* lists_out, uint32_t keep_distance,
                                kq_neighbour_list* lists_work, uint32_t max_distance) {
  if (count > 255 || (count > 0 && (minutiae == nullptr || lists_out == nullptr || lists_work == nullptr))) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  for (uint32_t i = 0; i < count; ++i) lists_work[i].count = 0;
  auto add = [&](uint32_t self, uint32_t other, uint32_t d, int32_t dx, int32_t dy) {
    kq_neighbour_list& l = lists_work[self];
    // A full list ignores further neighbours. Pairs arrive in ascending index of the other
    // minutia, so the 30 held are the lowest-numbered ones in range.
    if (l.count >= KQ_MAX_NEIGHBOURS) return;
    // The angle is measured from the minutia's own direction, so it describes the neighbour's
    // place independently of the image axes.
    int32_t angle = kq_atan2_64(dy, dx) - minutiae[self].direction;
    if (angle < 0) angle += 255;
    if (angle > 255) angle -= 255;
    l.distance[l.count] = static_cast<uint8_t>(d);
    l.angle[l.count] = static_cast<int16_t>(angle);
    l.index[l.count] = static_cast<uint8_t>(other);
    ++l.count;
  };
  for (uint32_t i = 0; i < count; ++i) {
    // Each pair is visited once and entered in both lists, the second time with the offset
    // reversed.
    for (uint32_t j = i + 1; j < count; ++j) {
      const int32_t dx = minutiae[j].x - minutiae[i].x, dy = minutiae[j].y - minutiae[i].y;
      const uint32_t d = kq_isqrt_newton(static_cast<uint32_t>(dx * dx + dy * dy));
      // Distances are stored in a byte.
      if (d > max_distance || d > 255) continue;
      add(i, j, d, dx, dy);
      add(j, i, d, -dx, -dy);
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    kq_neighbour_list& l = lists_work[i];
    auto swap = [&l](int k) {
      std::swap(l.distance[k], l.distance[k + 1]);
      std::swap(l.angle[k], l.angle[k + 1]);
      std::swap(l.index[k], l.index[k + 1]);
    };
    // Bubble passes in alternating directions until neither moves anything. The strict comparison
    // leaves equal distances in index order, and the three arrays are swapped together so that an
    // entry stays whole.
    for (bool swapped = true; swapped;) {
      swapped = false;
      for (int k = 0; k + 1 < l.count; ++k) {
        if (l.distance[k] > l.distance[k + 1]) swap(k), swapped = true;
      }
      for (int k = static_cast<int>(l.count) - 2; k >= 0; --k) {
        if (l.distance[k] > l.distance[k + 1]) swap(k), swapped = true;
      }
    }
    kq_neighbour_list& o = lists_out[i];
    o.count = 0;
    // The list is sorted, so the first distance beyond the limit ends the copy. A keep_distance
    // above max_distance adds nothing.
    while (o.count < l.count && l.distance[o.count] <= keep_distance) {
      o.distance[o.count] = l.distance[o.count];
      o.angle[o.count] = l.angle[o.count];
      o.index[o.count] = l.index[o.count];
      ++o.count;
    }
  }
  return KQ_STATUS_OK;
}
