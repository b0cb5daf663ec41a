// Histogram, range and finger mask: the listed cases and brute-force references written
// from the algorithm's description on random small images.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fpsensordevice_image.h"

namespace {

struct Range {
  int lo = -1, hi = -1, mean = -1, mid = -1, median = -1, span = -1;
};

Range RangeOf(const std::vector<uint32_t>& h, int percent) {
  Range r;
  r.span = histogram_range(h.data(), &r.lo, &r.hi, &r.mean, &r.mid, &r.median, percent);
  return r;
}

TEST(HistogramRange, ListedCases) {
  std::vector<uint32_t> h(256, 0);
  h[128] = 1000;
  Range r = RangeOf(h, 99);
  EXPECT_EQ(r.lo, 128);
  EXPECT_EQ(r.hi, 128);
  EXPECT_EQ(r.span, 0);
  EXPECT_EQ(r.mean, 128);
  EXPECT_EQ(r.median, 128);

  std::vector<uint32_t> empty(256, 0);
  r = RangeOf(empty, 99);
  EXPECT_EQ(r.lo, 255);
  EXPECT_EQ(r.hi, 255);
  EXPECT_EQ(r.mean, 255);

  std::vector<uint32_t> even(256, 0);
  for (int k = 0; k < 100; ++k) even[k] = 1;
  r = RangeOf(even, 99);
  EXPECT_EQ(r.lo, 0);
  EXPECT_EQ(r.hi, 98);
  EXPECT_EQ(r.span, 98);
  EXPECT_EQ(r.mid, 49);
  EXPECT_EQ(r.mean, 49);
  EXPECT_EQ(r.median, 48);  // [0, 48] holds 49 pixels, 99 / 2
}

TEST(HistogramRange, OutputsAreOptional) {
  std::vector<uint32_t> h(256, 0);
  h[10] = 5;
  h[200] = 5;
  EXPECT_EQ(histogram_range(h.data(), nullptr, nullptr, nullptr, nullptr, nullptr, 100), 190);
}

// The narrowest range by trying every pair: for each hi the largest lo that still holds
// `need` pixels; the smallest hi wins a tie.
Range BruteRange(const std::vector<uint32_t>& h, int percent) {
  uint64_t total = 0;
  for (uint32_t v : h) total += v;
  uint64_t need = static_cast<uint64_t>(static_cast<double>(total) * percent / 100.0);
  Range r;
  int best = 1000;
  for (int hi = 0; hi < 256; ++hi) {
    for (int lo = hi; lo >= 0; --lo) {
      uint64_t n = 0;
      for (int k = lo; k <= hi; ++k) n += h[k];
      if (n >= need) {
        if (hi - lo < best) best = hi - lo, r.lo = lo, r.hi = hi;
        break;
      }
    }
  }
  r.span = r.hi - r.lo;
  return r;
}

TEST(HistogramRange, MatchesBruteForceOnRandomHistograms) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint32_t> h(256, 0);
    int pixels = 1 + static_cast<int>(rng() % 400);
    int centre = static_cast<int>(rng() % 256), spread = 1 + static_cast<int>(rng() % 80);
    for (int i = 0; i < pixels; ++i) {
      int k = centre + static_cast<int>(rng() % (2 * spread + 1)) - spread;
      h[std::clamp(k, 0, 255)]++;
    }
    int percent = 50 + static_cast<int>(rng() % 51);
    Range got = RangeOf(h, percent);
    Range want = BruteRange(h, percent);
    ASSERT_EQ(got.lo, want.lo) << trial;
    ASSERT_EQ(got.hi, want.hi) << trial;
    ASSERT_EQ(got.span, want.span) << trial;
  }
}

TEST(ImageHistogram, MaskAndExcludedCount) {
  const uint8_t pixels[6] = {1, 2, 2, 3, 255, 0};
  const uint8_t mask[6] = {1, 0, 255, 0, 7, 0};
  std::vector<uint32_t> h(256, 0);
  uint32_t excluded = 99;
  EXPECT_EQ(image_histogram(pixels, mask, &excluded, 3, 2, h.data()), 0);
  EXPECT_EQ(excluded, 3u);
  EXPECT_EQ(h[1], 1u);
  EXPECT_EQ(h[2], 1u);
  EXPECT_EQ(h[255], 1u);
  EXPECT_EQ(image_histogram(pixels, nullptr, nullptr, 3, 2, h.data()), 0);  // adds
  EXPECT_EQ(h[2], 3u);
  EXPECT_EQ(image_histogram(nullptr, nullptr, nullptr, 3, 2, h.data()), -1);
  EXPECT_EQ(image_histogram(pixels, nullptr, nullptr, 3, 2, nullptr), -1);
}

// The finger mask as described, computed directly: minimum recomputed from the image for
// every visit, a growing vector as the work list.
std::vector<uint8_t> BruteFingerMask(const std::vector<uint8_t>& p, int w, int h, int r) {
  std::vector<uint8_t> mask(p.size(), 255);
  std::vector<uint32_t> hist(256, 0);
  uint64_t sum = 0;
  uint32_t count = static_cast<uint32_t>(p.size());
  bool lit = false;
  for (uint8_t v : p) hist[v]++, sum += v, lit = lit || v > 0;
  uint32_t mean = static_cast<uint32_t>(sum / count);
  auto min_around = [&](int x, int y) {
    int m = 255;
    for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
      for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
        m = std::min<int>(m, p[yy * w + xx]);
      }
    }
    return m;
  };
  std::vector<std::pair<int, int>> list;
  auto peel = [&](int x, int y) {
    if (min_around(x, y) <= static_cast<int>(mean)) return false;
    mask[y * w + x] = 0;
    hist[p[y * w + x]]--;
    sum -= p[y * w + x];
    --count;
    mean = count == 0 ? 255 : static_cast<uint32_t>(sum / count);
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        int nx = x + dx, ny = y + dy;
        if ((dx || dy) && nx >= 0 && ny >= 0 && nx < w && ny < h && mask[ny * w + nx] == 255) {
          mask[ny * w + nx] = 254;
          list.emplace_back(nx, ny);
        }
      }
    }
    return true;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) peel(x, y);
  }
  while (!list.empty() && lit) {
    std::vector<std::pair<int, int>> kept;
    for (auto [x, y] : list) {
      if (mask[y * w + x] == 254) kept.emplace_back(x, y);
    }
    list = kept;
    if (list.empty()) break;
    bool changed = false;
    for (size_t i = 0; i < list.size(); ++i) {
      auto [x, y] = list[i];
      if (mask[y * w + x] == 254 && peel(x, y)) changed = true;
    }
    if (!changed) {
      for (auto [x, y] : list) {
        for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
          for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
            mask[yy * w + xx] = 0;
          }
        }
      }
      break;
    }
  }
  return mask;
}

TEST(FingerMask, UniformImageMasksNothing) {
  std::vector<uint8_t> p(20 * 12, 140), mask(p.size(), 9);
  std::vector<uint32_t> hist(256);
  ASSERT_EQ(finger_mask(p.data(), 20, 12, 2, mask.data(), hist.data()), 0);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), static_cast<long>(p.size()));
}

TEST(FingerMask, BrightImageWithOneDarkSquare) {
  const int w = 30, h = 24, r = 2;
  std::vector<uint8_t> p(w * h, 220), mask(p.size());
  for (int y = 8; y < 14; ++y) {
    for (int x = 10; x < 18; ++x) p[y * w + x] = 30;
  }
  std::vector<uint32_t> hist(256);
  ASSERT_EQ(finger_mask(p.data(), w, h, r, mask.data(), hist.data()), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool near_dark = x >= 10 - r && x < 18 + r && y >= 8 - r && y < 14 + r;
      if (!near_dark) {
        EXPECT_EQ(mask[y * w + x], 0) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(mask, BruteFingerMask(p, w, h, r));
}

TEST(FingerMask, MatchesBruteForceOnRandomImages) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 120; ++trial) {
    int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
    int r = static_cast<int>(rng() % 6);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    // Bright background with darker blobs and noise, so peeling goes over several passes.
    int blobs = static_cast<int>(rng() % 4);
    std::vector<std::tuple<int, int, int>> discs;
    for (int b = 0; b < blobs; ++b) {
      // One draw per statement: the order of a call's arguments is the compiler's.
      const int cx = static_cast<int>(rng() % w);
      const int cy = static_cast<int>(rng() % h);
      const int cr = 1 + static_cast<int>(rng() % 10);
      discs.emplace_back(cx, cy, cr);
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int v = 150 + static_cast<int>(rng() % 100);
        for (auto [cx, cy, cr] : discs) {
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= cr * cr) v -= 120;
        }
        p[y * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
    std::vector<uint8_t> mask(p.size());
    std::vector<uint32_t> hist(256);
    ASSERT_EQ(finger_mask(p.data(), w, h, r, mask.data(), hist.data()), 0);
    ASSERT_EQ(mask, BruteFingerMask(p, w, h, r)) << "trial " << trial << " " << w << "x" << h;
  }
}

TEST(FingerMask, RefusesBadArgumentsAndLargeImages) {
  std::vector<uint8_t> p(257 * 2, 100), mask(p.size(), 7);
  std::vector<uint32_t> hist(256);
  EXPECT_EQ(finger_mask(p.data(), 257, 2, 1, mask.data(), hist.data()), -1);
  EXPECT_EQ(finger_mask(p.data(), 2, 257, 1, mask.data(), hist.data()), -1);
  EXPECT_EQ(mask[0], 7);
  EXPECT_EQ(finger_mask(nullptr, 2, 2, 1, mask.data(), hist.data()), -1);
  EXPECT_EQ(finger_mask(p.data(), 2, 2, 1, nullptr, hist.data()), -1);
  EXPECT_EQ(finger_mask(p.data(), 2, 2, 1, mask.data(), nullptr), -1);
  std::vector<uint8_t> big(256 * 256, 100), big_mask(big.size());
  EXPECT_EQ(finger_mask(big.data(), 256, 256, 1, big_mask.data(), hist.data()), 0);
}

void* NoMemory(size_t) { return nullptr; }

TEST(FingerMask, NoWorkListLeavesTheMask) {
  std::vector<uint8_t> p(8 * 8, 100), mask(p.size(), 7);
  std::vector<uint32_t> hist(256);
  fp_set_heap_allocator(NoMemory);
  int rc = finger_mask(p.data(), 8, 8, 1, mask.data(), hist.data());
  fp_set_heap_allocator(nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 7), 64);
}

}  // namespace
