// NV21 scaling and rotations, and the 16-bit depth-map rotations.
#include "camera_effects/refocus/nv21_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Fills w * h luma bytes and then w * h / 2 chroma bytes. The factor 31 is odd, so i * 31 modulo
// 256 repeats only after 256 bytes and a byte taken from a nearby wrong place shows up as a
// mismatch.
Bytes Frame(int w, int h, int seed) {
  Bytes f(size_t(w) * h * 3 / 2);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 31 + seed);
  return f;
}

TEST(ScaleNv21Test, EqualSizesCopyLumaAndTakeChromaFromEvenRows) {
  const int w = 6, h = 8;
  const Bytes src = Frame(w, h, 3);
  Bytes dst(src.size(), 0);
  ASSERT_EQ(ScaleNV21(dst.data(), w, h, src.data(), w, h, src.size()), 1);
  // Only the 48 luma bytes are compared as a straight copy. Chroma is not one even at equal sizes,
  // because odd rows repeat the even row above them.
  EXPECT_TRUE(std::equal(src.begin(), src.begin() + w * h, dst.begin()));
  // Destination chroma row j is source chroma row 2 * (j / 2): rows 0, 0, 2, 2.
  for (int j = 0; j < h / 2; ++j) {
    const int from = 2 * (j / 2);
    for (int b = 0; b < w; ++b) {
      ASSERT_EQ(dst[w * h + j * w + b], src[w * h + from * w + b]) << j << "," << b;
    }
  }
}

TEST(ScaleNv21Test, HalvesByNearestNeighbour) {
  const int sw = 8, sh = 8, dw = 4, dh = 4;
  const Bytes src = Frame(sw, sh, 1);
  Bytes dst(size_t(dw) * dh * 3 / 2, 0);
  ASSERT_EQ(ScaleNV21(dst.data(), dw, dh, src.data(), sw, sh, src.size()), 1);
  for (int y = 0; y < dh; ++y) {
    // The top-left pixel of each 2 x 2 block is taken: destination row 1, column 3 is src[2 * 8 +
    // 6] = src[22].
    for (int x = 0; x < dw; ++x) EXPECT_EQ(dst[y * dw + x], src[2 * y * sw + 2 * x]);
  }
  // Chroma pair k of row j: source row 2 * (ymap[j] / 2) = 2 * (2j / 2) = 2j, pair xmap[k] = 2k.
  for (int j = 0; j < dh / 2; ++j) {
    for (int k = 0; k < dw / 2; ++k) {
      // A pair is two bytes, so source pair 2k starts at byte 4k. For j = 1, k = 1, dst[16 + 4 +
      // 2] must equal src[64 + 16 + 4].
      EXPECT_EQ(dst[dw * dh + j * dw + 2 * k], src[sw * sh + 2 * j * sw + 4 * k]);
      EXPECT_EQ(dst[dw * dh + j * dw + 2 * k + 1], src[sw * sh + 2 * j * sw + 4 * k + 1]);
    }
  }
}

TEST(ScaleNv21Test, RefusesShortSourceAndNullBuffers) {
  const Bytes src = Frame(4, 4, 0);
  // None of the 24 source bytes equals 0xAB, so even a partial copy would disturb this fill.
  Bytes dst(src.size(), 0xAB);
  EXPECT_EQ(ScaleNV21(dst.data(), 4, 4, src.data(), 4, 4, src.size() - 1), 0);
  EXPECT_EQ(dst, Bytes(src.size(), 0xAB));  // nothing written
  EXPECT_EQ(ScaleNV21(nullptr, 4, 4, src.data(), 4, 4, src.size()), 0);
  EXPECT_EQ(ScaleNV21(dst.data(), 4, 4, nullptr, 4, 4, src.size()), 0);
}

TEST(Nv21RotateTest, Rotate180KnownPixelsAndTwiceIsIdentity) {
  const int w = 4, h = 2;
  const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8, /*V,U pairs*/ 10, 11, 20, 21};
  Bytes once(src.size()), twice(src.size());
  ASSERT_EQ(NV21Rotate180(once.data(), src.data(), w, h), 1);
  // Chroma pairs swap places as units; the two bytes inside a pair keep their order, otherwise the
  // colour channels would be exchanged.
  EXPECT_EQ(once, (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 20, 21, 10, 11}));
  NV21Rotate180(twice.data(), once.data(), w, h);
  EXPECT_EQ(twice, src);
}

TEST(Nv21RotateTest, Rotate90KnownPixelsAndFourTimesIsIdentity) {
  const int w = 4, h = 2;
  const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21};
  Bytes out(src.size());
  // The single chroma row of two pairs turns into two rows of one pair, which leaves its bytes in
  // the same order.
  ASSERT_EQ(NV21Rotate90(out.data(), src.data(), w, h), 1);
  // Clockwise: the destination is 2 wide and 4 tall; its first row is (5, 1).
  EXPECT_EQ(out, (Bytes{5, 1, 6, 2, 7, 3, 8, 4, 10, 11, 20, 21}));

  for (auto [fw, fh] : {std::pair{6, 4}, std::pair{8, 6}, std::pair{4, 4}}) {
    const Bytes start = Frame(fw, fh, 9);
    Bytes a = start, b(start.size());
    int cw = fw, ch = fh;
    for (int turn = 0; turn < 4; ++turn) {
      // The turned frame has its sides exchanged, so cw and ch are swapped before the next turn
      // reads it. Swapping the buffers leaves the newest frame in a and makes b the scratch
      // output.
      NV21Rotate90(b.data(), a.data(), cw, ch);
      std::swap(cw, ch);
      std::swap(a, b);
    }
    EXPECT_EQ(a, start) << fw << "x" << fh;
  }
}

TEST(DepthRotateTest, CounterClockwiseTurns) {
  const std::vector<uint16_t> src = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 tall
  std::vector<uint16_t> out(6);
  ASSERT_EQ(DepthRotateCCW90(out.data(), src.data(), 3, 2), 1);
  // Counter-clockwise: 2 wide, 3 tall; the top row is the old right column (3, 6).
  EXPECT_EQ(out, (std::vector<uint16_t>{3, 6, 2, 5, 1, 4}));
  // out still holds the previous result, so an element left unwritten would keep an old value.
  ASSERT_EQ(DepthRotateCCW180(out.data(), src.data(), 3, 2), 1);
  EXPECT_EQ(out, (std::vector<uint16_t>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(DepthRotateCCW90(out.data(), src.data(), 0, 2), 0);
  EXPECT_EQ(DepthRotateCCW180(out.data(), src.data(), 3, 0), 0);
  EXPECT_EQ(DepthRotateCCW90(nullptr, src.data(), 3, 2), 0);
  EXPECT_EQ(DepthRotateCCW180(out.data(), nullptr, 3, 2), 0);
}

}  // namespace
