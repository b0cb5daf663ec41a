// The image kernels' outputs, bit for bit, folded into digests taken from their
// straightforward forms before they were made faster: the 3x3 median (in place and out of
// place), the binomial smoothing and the Sobel gradients, the rounded box means of every
// radius used, the chip preprocessing, the resize, the keypoint detector and the descriptor
// distance rows. The frames are the test's own (noise of three spreads, flat, ramps, binary
// speckle and stripes) at sizes that reach every border case: single rows and columns,
// 2 and 3 pixel sides, odd and even sides and frames wider than one column strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/image/box_filter.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/tests/fnv_digest.h"
#include "fingerprint/matcher/verify/descriptors.h"
#include "fingerprint/matcher/verify/vessa_extractor.h"

namespace matcher_testing {
namespace {

struct Frame {
  uint32_t rows, columns;
  std::vector<uint8_t> pixels;
};

// Frame kinds: 0 full-range noise, 1 noise around grey, 2 narrow noise, 3 flat, 4 ramp,
// 5 binary speckle, 6 stripes with noise.
Frame MakeFrame(uint32_t rows, uint32_t columns, int kind, uint64_t seed) {
  Frame f{rows, columns, std::vector<uint8_t>(size_t{rows} * columns)};
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 11;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      const uint32_t r = static_cast<uint32_t>(Next(&s) >> 11);
      uint32_t v = 0;
      switch (kind) {
        case 0: v = r & 255; break;
        case 1: v = 96 + r % 64; break;
        case 2: v = 127 + r % 3; break;
        case 3: v = 200; break;
        case 4: v = (3 * x + 5 * y) & 255; break;
        case 5: v = (r % 5 == 0) ? 255 : 0; break;
        default: v = ((x + 2 * y) / 3 % 2 ? 220 : 30) + r % 17; break;
      }
      f.pixels[size_t{y} * columns + x] = static_cast<uint8_t>(v);
    }
  }
  return f;
}

struct Size {
  uint32_t rows, columns;
};

constexpr Size kSizes[] = {{1, 1},  {1, 2},   {2, 1},   {1, 9},   {9, 1},  {2, 2},
                           {2, 3},  {3, 2},   {3, 3},   {4, 4},   {3, 17}, {17, 3},
                           {5, 6},  {7, 31},  {31, 33}, {32, 32}, {33, 64}, {64, 65},
                           {160, 160}, {100, 96}, {9, 1100}, {20, 1030}, {5, 18},
                           {4, 19}, {6, 34}, {3, 35}};

template <typename Visit>
void ForEachFrame(Visit visit) {
  uint64_t seed = 1;
  for (Size s : kSizes) {
    for (int kind = 0; kind < 7; ++kind) visit(MakeFrame(s.rows, s.columns, kind, seed++));
  }
}

std::string Hex(uint64_t v) {
  char text[17];
  snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(v));
  return text;
}

TEST(ImageKernelsExactTest, MedianMatchesTheFrozenDigest) {
  Digest digest;
  ForEachFrame([&](const Frame& f) {
    std::vector<uint8_t> out(f.pixels.size(), 0x5A);
    ASSERT_EQ(kq_img_median3x3(f.pixels.data(), f.rows, f.columns, out.data()), 0u);
    std::vector<uint8_t> in_place = f.pixels;
    ASSERT_EQ(kq_img_median3x3(in_place.data(), f.rows, f.columns, in_place.data()), 0u);
    EXPECT_EQ(in_place, out) << f.rows << "x" << f.columns;
    digest.Add(f.rows);
    digest.Add(f.columns);
    digest.Add(out.data(), out.size());
  });
  EXPECT_EQ(Hex(digest.value()), "ca01c8cc405df10d");
}

TEST(ImageKernelsExactTest, BoxMeansMatchTheFrozenDigest) {
  Digest digest;
  ForEachFrame([&](const Frame& f) {
    std::vector<uint8_t> out(f.pixels.size());
    kq_img_mean3x3_round_u8(f.pixels.data(), out.data(), f.columns, f.rows);
    digest.Add(out.data(), out.size());
    kq_img_mean5x5_round_u8(f.pixels.data(), out.data(), f.columns, f.rows);
    digest.Add(out.data(), out.size());
    kq_img_mean9x9_round_u8(f.pixels.data(), out.data(), f.columns, f.rows);
    digest.Add(out.data(), out.size());
    for (uint32_t r : {3u, 7u, 32u}) {
      kq_img_mean_round_u8(f.pixels.data(), out.data(), f.columns, f.rows, r);
      digest.Add(out.data(), out.size());
    }
  });
  EXPECT_EQ(Hex(digest.value()), "efaa0d65bf666551");
}

TEST(ImageKernelsExactTest, ChipPreprocessingMatchesTheFrozenDigest) {
  Digest digest;
  ForEachFrame([&](const Frame& f) {
    std::vector<uint8_t> work = f.pixels;
    kq_chip_preprocess_image(work.data(), f.columns, f.rows);
    digest.Add(work.data(), work.size());
  });
  EXPECT_EQ(Hex(digest.value()), "a65038243bd1b4cd");
}

TEST(ImageKernelsExactTest, ResizeMatchesTheFrozenDigest) {
  const Size targets[] = {{1, 1}, {2, 3}, {7, 5}, {220, 220}, {80, 80}, {40, 41},
                          {33, 300}, {161, 159}};
  Digest digest;
  uint32_t status_sum = 0;
  ForEachFrame([&](const Frame& f) {
    for (Size t : targets) {
      std::vector<uint8_t> out(size_t{t.rows} * t.columns, 0x5A);
      status_sum += kq_img_resize(f.pixels.data(), f.rows, f.columns, out.data(), t.rows,
                                  t.columns);
      digest.Add(out.data(), out.size());
    }
  });
  digest.Add(status_sum);
  EXPECT_EQ(Hex(digest.value()), "23dcaccafaec46fe");
}

// The smoothing and the gradients the keypoint detector is built on.
TEST(ImageKernelsExactTest, BinomialAndSobelMatchTheFrozenDigest) {
  Digest digest;
  ForEachFrame([&](const Frame& f) {
    std::vector<uint8_t> smooth(f.pixels.size(), 0x5A);
    digest.Add(kq_img_binomial3x3_u8(f.pixels.data(), f.rows, f.columns, smooth.data()));
    digest.Add(smooth.data(), smooth.size());
    std::vector<uint8_t> in_place = f.pixels;
    digest.Add(kq_img_binomial3x3_u8(in_place.data(), f.rows, f.columns, in_place.data()));
    EXPECT_EQ(in_place, smooth) << f.rows << "x" << f.columns;
    std::vector<int8_t> gx(f.pixels.size(), 0x5A), gy(f.pixels.size(), 0x5A);
    kq_sobel3x3(f.pixels.data(), f.rows, f.columns, gx.data(), gy.data());
    digest.Add(gx.data(), gx.size());
    digest.Add(gy.data(), gy.size());
  });
  EXPECT_EQ(Hex(digest.value()), "3b215f3d4f2734ba");
}

// Every keypoint of every frame (position, strength, class, orientation) and the statuses.
// The stripes, speckle and noise frames give over 10000 keypoints, so the digest covers
// the circle test's dark and bright runs, the maxima and plateaus and the orientation.
TEST(ImageKernelsExactTest, KeypointDetectionMatchesTheFrozenDigest) {
  Digest digest;
  uint32_t keypoints = 0;
  ForEachFrame([&](const Frame& f) {
    kq_vessa_detection* list = nullptr;
    uint32_t count = 0;
    digest.Add(kq_vessa_detect(f.pixels.data(), f.rows, f.columns, &list, &count));
    digest.Add(count);
    for (uint32_t i = 0; i < count; ++i) {
      const kq_vessa_detection& k = list[i];
      const uint8_t fields[] = {static_cast<uint8_t>(k.x), static_cast<uint8_t>(k.x >> 8),
                                static_cast<uint8_t>(k.y), static_cast<uint8_t>(k.y >> 8),
                                k.orientation, k.strength, k.keypoint_class};
      digest.Add(fields, sizeof(fields));
    }
    keypoints += count;
    kq_free(list);
  });
  EXPECT_GT(keypoints, 10000u);
  EXPECT_EQ(Hex(digest.value()), "7ba9c53fdbfc7ca7");
}

// Distance rows between two packed sets of random descriptors (and of descriptors a few bits
// apart, so small distances occur): every start pair of a grid, row lengths 0 to 37, and the
// status of an unaligned array.
TEST(ImageKernelsExactTest, DescriptorDistanceRowsMatchTheFrozenDigest) {
  constexpr uint32_t kCount = 96;
  uint64_t s = 77;
  std::vector<kq_vessa_keypoint> a(kCount), b(kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    for (auto& byte : a[i].descriptors[1]) byte = static_cast<uint8_t>(Next(&s) >> 24);
    for (uint32_t k = 0; k < KQ_DESCRIPTOR_BYTES; ++k) {
      const uint8_t flips = i % 3 == 0 ? static_cast<uint8_t>(Next(&s) >> 40)
                                       : static_cast<uint8_t>(1u << (Next(&s) >> 61));
      b[i].descriptors[1][k] =
          i % 2 ? static_cast<uint8_t>(Next(&s) >> 32) : a[i].descriptors[1][k] ^ flips;
    }
  }
  kq_vessa_keypoints sa{}, sb{};
  sa.count = sb.count = kCount;
  sa.keypoints = a.data();
  sb.keypoints = b.data();
  uint8_t *pa = nullptr, *pb = nullptr;
  ASSERT_EQ(kq_descriptor_methods_pairs.pack(&sa, &pa), 0u);
  ASSERT_EQ(kq_descriptor_methods_pairs.pack(&sb, &pb), 0u);
  const uint8_t* da = kq_descriptor_packed_array(pa);
  const uint8_t* db = kq_descriptor_packed_array(pb);
  Digest digest;
  std::vector<uint8_t> row(64);
  for (uint32_t i = 0; i < kCount; i += 5) {
    for (uint32_t j = 0; j + 37 <= kCount; j += 3) {
      for (int32_t count : {0, 1, 2, 3, 7, 8, 15, 16, 17, 37}) {
        std::fill(row.begin(), row.end(), 0xA5);
        digest.Add(kq_descriptor_methods_pairs.distance(i, j, count, da, db, row.data()));
        digest.Add(row.data(), row.size());
      }
    }
  }
  digest.Add(kq_descriptor_methods_pairs.distance(0, 0, 4, da + 1, db, row.data()));
  digest.Add(kq_descriptor_methods_pairs.distance(0, 0, 4, da, db + 8, row.data()));
  kq_free(pa);
  kq_free(pb);
  EXPECT_EQ(Hex(digest.value()), "b1a4470ff446c063");
}

}  // namespace
}  // namespace matcher_testing
