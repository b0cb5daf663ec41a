// Binarisation, edge density, cleanup and thinning of the palm ridge chain.
#include "fingerprint/matcher/assess/palm_binarise.h"

#include <algorithm>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/image/box_filter.h"

namespace {

// The window reaches 16 pixels each way, 33 x 33 when full, and is clipped at the image edges.
constexpr uint32_t kDensityRadius = 16;
constexpr uint32_t kLastRow = 160;

bool Inside(const kq_span* spans, uint32_t x, uint32_t y) {
  // The row test comes first, so the spans are not consulted for rows past 160.
  return y <= kLastRow && kq_span_contains(spans, static_cast<int32_t>(x), static_cast<int32_t>(y)) != 0;
}

// The thinning rules for one ridge pixel at marker m: true to remove it.
bool Removes(const uint8_t* img, uint32_t w, uint32_t x, uint32_t y, uint8_t m) {
  const uint8_t* p = img + static_cast<size_t>(y) * w + x;
  // Markers fall from pass to pass, so a value above m was already clear when this pass began,
  // while one equal to m was cleared during it. With m = 203, neighbours of 255 or 204 are white,
  // 203 is set but not white, and 0 is still ridge. A pixel beside one just removed is therefore
  // not taken for an edge on that side until the next pass.
  auto white = [m](uint8_t v) { return v > m; };
  auto set = [](uint8_t v) { return v != 0; };
  const uint8_t n = p[-static_cast<int64_t>(w)], s = p[w], we = p[-1], e = p[1];
  const uint8_t nw = p[-static_cast<int64_t>(w) - 1], ne = p[-static_cast<int64_t>(w) + 1];
  const uint8_t sw = p[w - 1], se = p[w + 1];
  // Rule 1.
  if (white(we) && !set(e)) {
    // The first group holds a line end that continues to the right: with n and s both set, no
    // later rule matches either, so the pixel stays.
    const bool pass = (set(ne) && set(n) && set(s) && set(se)) || (set(n) && !white(nw));
    if (!pass && (!set(s) || white(sw))) return true;
  }
  // Rule 2.
  bool to_rule_4 = false;
  if (!set(we) && white(e)) {
    if (set(sw) && set(s) && set(n) && set(nw)) {
      // The same line end facing left. Rule 4 needs n unset, so this jump also ends in keeping the
      // pixel.
      to_rule_4 = true;
    } else if (!((set(s) && !white(se)) || (set(n) && !white(ne)))) {
      return true;
    }
  }
  // Rule 3.
  if (!to_rule_4 && white(n) && !set(s)) {
    const bool leave = set(e) && ((set(se) && ((set(we) && set(sw)) || !white(ne))) || (!set(se) && !white(ne)));
    if (leave) return false;
    // Rule 3 is final once entered; rule 4 is not tried after it.
    return !set(we) || white(nw);
  }
  // Rule 4.
  if (white(s) && !set(n)) {
    if (set(we) && ((!set(nw) && !white(sw)) || (set(nw) && ((set(e) && set(ne)) || !white(sw))))) return false;
    if (set(e) && !white(se)) return false;
    return true;
  }
  return false;
}

// The same window sums taken pixel by pixel, for when the column sums cannot be reserved.
void DirectWindowDensity(const uint8_t* flags, const kq_span* spans, uint32_t w, uint32_t h, uint32_t g,
                         uint8_t* density_out) {
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t y0 = y >= kDensityRadius ? y - kDensityRadius : 0;
    const uint32_t y1 = std::min(h - 1, y + kDensityRadius);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t x0 = x >= kDensityRadius ? x - kDensityRadius : 0;
      const uint32_t x1 = std::min(w - 1, x + kDensityRadius);
      uint32_t e = 0;
      uint32_t i = 0;
      for (uint32_t yy = y0; yy <= y1; ++yy) {
        for (uint32_t xx = x0; xx <= x1; ++xx) {
          e += flags[static_cast<size_t>(yy) * w + xx];
          if (Inside(spans, xx, yy)) i += 1;
        }
      }
      density_out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(i == 0 ? g : 127u * e / i);
    }
  }
}

}  // namespace

void kq_binarise_two_means(const uint8_t* src, uint8_t* dst, uint8_t* scratch, uint32_t w, uint32_t h,
                           uint32_t r1, uint32_t r2) {
  if (src == nullptr || dst == nullptr || scratch == nullptr) return;
  kq_img_mean_round_u8(src, dst, w, h, r1);
  kq_img_mean_round_u8(src, scratch, w, h, r2);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    if (src[i] > 254) {
      dst[i] = 255;
    } else {
      // Dark when below the average of the two means, compared doubled to avoid rounding. With
      // means 100 and 103, a value of 101 gives 203 > 202 and becomes 0, while 102 becomes 255.
      dst[i] = uint32_t{dst[i]} + scratch[i] > 2u * src[i] ? 0 : 255;
    }
  }
}

int8_t kq_edge_density(const uint8_t* image, uint8_t* density_out, uint8_t* flags, const kq_span* spans, uint32_t w,
                       uint32_t h) {
  if (image == nullptr || density_out == nullptr || flags == nullptr || spans == nullptr || w == 0 || h == 0) return 0;
  uint32_t inside = 0;
  uint32_t edges = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t& f = flags[static_cast<size_t>(y) * w + x];
      f = 0;
      // Skipping the image border also keeps the four neighbour reads below within the buffer.
      if (y == 0 || x == 0 || y == h - 1 || x == w - 1 || !Inside(spans, x, y)) continue;
      inside += 1;
      const uint8_t* p = image + static_cast<size_t>(y) * w + x;
      const uint8_t v = p[0];
      if (p[-1] == v && p[1] == v && p[-static_cast<int64_t>(w)] == v && p[w] == v) continue;
      f = 1;
      edges += 1;
    }
  }
  // Edges are a subset of the inside pixels, so this stays within 0..127 and fits the signed
  // return type. 150 edges among 400 inside pixels give 47.
  const uint32_t g = inside == 0 ? 0 : 127u * edges / inside;
  // The window sums: per column the flags and inside pixels of the window's rows (16-bit
  // column sums, updated as the window moves down), then running sums along each row.
  auto* columns = static_cast<uint16_t*>(kq_malloc(2 * sizeof(uint16_t) * w));
  if (columns == nullptr) {
    DirectWindowDensity(flags, spans, w, h, g, density_out);
    return static_cast<int8_t>(static_cast<uint8_t>(g));
  }
  uint16_t* column_flags = columns;
  uint16_t* column_inside = columns + w;
  std::memset(columns, 0, 2 * sizeof(uint16_t) * w);
  auto add_row = [&](uint32_t row, int sign) {
    for (uint32_t x = 0; x < w; ++x) {
      column_flags[x] = static_cast<uint16_t>(column_flags[x] + sign * flags[static_cast<size_t>(row) * w + x]);
      column_inside[x] = static_cast<uint16_t>(column_inside[x] + sign * (Inside(spans, x, row) ? 1 : 0));
    }
  };
  // Primes the sums with the window of row 0; later rows only add and drop one row each.
  for (uint32_t row = 0; row <= std::min(h - 1, kDensityRadius); ++row) add_row(row, 1);
  for (uint32_t y = 0; y < h; ++y) {
    if (y > 0) {
      if (y + kDensityRadius < h) add_row(y + kDensityRadius, 1);
      // At y = 20 the window is rows 4 to 36: row 36 has just entered and row 3 leaves. Only rows
      // added earlier are subtracted, so the sums do not go below zero.
      if (y > kDensityRadius) add_row(y - kDensityRadius - 1, -1);
    }
    uint32_t e = 0, i = 0;
    for (uint32_t x = 0; x <= std::min(w - 1, kDensityRadius); ++x) {
      e += column_flags[x];
      i += column_inside[x];
    }
    for (uint32_t x = 0; x < w; ++x) {
      if (x > 0) {
        if (x + kDensityRadius < w) {
          e += column_flags[x + kDensityRadius];
          i += column_inside[x + kDensityRadius];
        }
        if (x > kDensityRadius) {
          e -= column_flags[x - kDensityRadius - 1];
          i -= column_inside[x - kDensityRadius - 1];
        }
      }
      // A window without inside pixels takes the global density, which also avoids dividing by
      // zero.
      density_out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(i == 0 ? g : 127u * e / i);
    }
  }
  kq_free(columns);
  return static_cast<int8_t>(static_cast<uint8_t>(g));
}

void kq_binarise_adaptive(const uint8_t* src, uint8_t* dst, const uint8_t* density, uint8_t* scratch, uint32_t w,
                          uint32_t h, uint32_t ra, uint32_t rb, uint32_t rc) {
  if (src == nullptr || dst == nullptr || density == nullptr || scratch == nullptr) return;
  const size_t n = static_cast<size_t>(w) * h;
  kq_img_mean_round_u8(src, scratch, w, h, ra);
  kq_img_mean_round_u8(src, dst, w, h, rb);
  for (size_t i = 0; i < n; ++i) {
    if (density[i] > 54) {
      // Denser edges select the ra mean. The comparison is strict, so a pixel equal to its mean
      // turns 255, and a source value of 255 always stays 255.
      dst[i] = src[i] < scratch[i] ? 0 : 255;
    } else if (density[i] >= 48) {
      dst[i] = src[i] < dst[i] ? 0 : 255;
    }
  }
  // The ra mean in scratch may be replaced only now that the first loop is done with it. Pixels of
  // density 47 or less still hold the rb mean in dst until the next loop overwrites them.
  kq_img_mean_round_u8(src, scratch, w, h, rc);
  for (size_t i = 0; i < n; ++i) {
    if (density[i] <= 47) dst[i] = src[i] < scratch[i] ? 0 : 255;
  }
}

void kq_ridge_cleanup(uint8_t* image, uint8_t* scratch, uint32_t w, uint32_t h) {
  if (image == nullptr || scratch == nullptr || w < 3 || h < 3) return;
  kq_img_mean3x3_round_u8(image, scratch, w, h);
  // The frame is whitened only after the means are taken, so the original border values still
  // count in them.
  for (uint32_t x = 0; x < w; ++x) {
    image[x] = 255;
    image[static_cast<size_t>(h - 1) * w + x] = 255;
  }
  for (uint32_t y = 0; y < h; ++y) {
    image[static_cast<size_t>(y) * w] = 255;
    image[static_cast<size_t>(y) * w + w - 1] = 255;
  }
  // The bounds add to y and x instead of subtracting from h and w, which could wrap for an image
  // only 3 pixels high.
  for (uint32_t y = 2; y + 4 <= h; ++y) {
    for (uint32_t x = 2; x + 3 <= w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      // A majority vote on a two-level image: six white pixels of nine average 170 and clear the
      // pixel, three average 85 and make it ridge, and four or five leave it as it was.
      if (scratch[i] >= 170) {
        image[i] = 255;
      } else if (scratch[i] < 86) {
        image[i] = 0;
      }
    }
  }
  for (uint32_t y = 1; y + 2 <= h; ++y) {
    for (uint32_t x = 1; x + 2 <= w; ++x) {
      uint8_t* p = image + static_cast<size_t>(y) * w + x;
      if (p[0] != 0) continue;
      // Two ridge pixels touching only at a corner are joined by filling both pixels between them.
      // The white frame cannot supply the diagonal ridge pixel, so the fills stay off the frame.
      // Filled pixels further on in the scan are themselves tested.
      if (p[w + 1] == 0 && p[w] == 255 && p[1] == 255) {
        p[w] = 0;
        p[1] = 0;
      }
      if (p[w - 1] == 0 && p[-1] == 255 && p[w] == 255) {
        p[-1] = 0;
        p[w] = 0;
      }
    }
  }
}

void kq_thin(uint8_t* image, uint32_t w, uint32_t h) {
  if (image == nullptr || w < 3 || h < 3) return;
  // At most 204 passes, ending early once nothing is removed. Stopping at 1 keeps every marker
  // nonzero, so a removed pixel is not read as ridge again.
  for (uint8_t m = 204; m >= 1; --m) {
    uint32_t removed = 0;
    for (uint32_t y = 1; y + 1 < h; ++y) {
      for (uint32_t x = 1; x + 1 < w; ++x) {
        uint8_t& p = image[static_cast<size_t>(y) * w + x];
        if (p == 0 && Removes(image, w, x, y, m)) {
          // Written in place, so the rest of this pass already sees the removal, which keeps both
          // sides of a thin line from being taken on the same evidence.
          p = m;
          removed += 1;
        }
      }
    }
    if (removed == 0) break;
  }
  // Turns the leftover markers into 255, making the interior two-level again.
  for (uint32_t y = 1; y + 1 < h; ++y) {
    for (uint32_t x = 1; x + 1 < w; ++x) {
      uint8_t& p = image[static_cast<size_t>(y) * w + x];
      if (p != 0) p = 255;
    }
  }
}
