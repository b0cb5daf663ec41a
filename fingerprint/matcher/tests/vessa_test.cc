// Keypoint extractor and format 79: working size, keypoint caps, the detector's corner,
// plateau and class rules, the v4 writer and reader with hand-built v1 to v3 fixtures, the
// 256-pixel coordinate limit, end-to-end extraction and allocation failure.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/vessa_extractor.h"
#include "fingerprint/matcher/verify/vessa_template.h"

namespace {

using matcher_testing::Bytes;
using matcher_testing::ForEachAllocationFailure;
using matcher_testing::ImagePtr;
using matcher_testing::MatcherTest;
using matcher_testing::PropertiesPtr;
using matcher_testing::TemplatePtr;

// Checks the path from pixels to template and back: the detector, the writer and reader of format
// 79, and the extractor that joins them. Synthetic images go through the detector, whose output is
// compared with a slow pixel-by-pixel reference built here from the same rules. Template bytes
// come from the writer, the extractor or a hand-made builder and go through ReadBytes. A set that
// was read owns its keypoint array, so the tests clear it before reusing or leaving the result.
// Detection lists and written buffers are released with kq_free.
class VessaTest : public MatcherTest {};

// Dark squares of side 5 on a bright field, spaced 12 apart: each square has four corners.
std::vector<uint8_t> Squares(uint32_t rows, uint32_t columns, uint32_t phase = 0) {
  std::vector<uint8_t> image(static_cast<size_t>(rows) * columns, 200);
  // A pixel is dark when both shifted coordinates fall in 4 to 8 modulo 12. The phase moves rows
  // by its value and columns by twice that: phase 5 puts dark rows at 0 to 3 and 11 to 15, so the
  // top edge cuts the first squares.
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c)
      if ((r + phase) % 12 >= 4 && (r + phase) % 12 < 9 && (c + 2 * phase) % 12 >= 4 &&
          (c + 2 * phase) % 12 < 9)
        image[r * columns + c] = 40;
  return image;
}

ImagePtr MakeImage(uint32_t rows, uint32_t columns, uint16_t dpi,
                   const std::vector<uint8_t>& pixels) {
  return ImagePtr(kq_image_create(static_cast<uint16_t>(rows), static_cast<uint16_t>(columns),
                                  dpi, dpi, pixels.data(), 0));
}

// After a successful read the set holds an allocated keypoint array, to be released with
// kq_vessa_keypoints_clear. ReadBytes starts from a zeroed value, so the tests can clear after a
// refused read as well.
struct Read {
  uint32_t status;
  kq_vessa_keypoints set;
};

// A nonzero drop leaves out class 1; a nonzero maximum keeps only that many of the strongest
// keypoints, and 0 sets no limit.
Read ReadBytes(const Bytes& bytes, uint32_t drop = 0, uint32_t maximum = 0) {
  Read r{};
  r.status = kq_vessa_read(bytes.data(), static_cast<uint32_t>(bytes.size()), &r.set, drop,
                           maximum);
  return r;
}

// High byte first, the byte order of the template's 16-bit fields.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

TEST_F(VessaTest, WorkingSizeKeepsNear500AndScalesOthersTo500) {
  int32_t r1, r2, s1, s2;
  EXPECT_EQ(kq_vessa_working_size(nullptr, 508, 508, 160, 160, &r1, &r2, &s1, &s2), 0u);
  EXPECT_EQ(r1, 508);
  EXPECT_EQ(s2, 160);
  // 160 * 500 / 363 = 220.4, rounded to 220.
  EXPECT_EQ(kq_vessa_working_size(nullptr, 363, 363, 160, 160, &r1, &r2, &s1, &s2), 0u);
  EXPECT_EQ(r1, 500);
  EXPECT_EQ(r2, 500);
  EXPECT_EQ(s1, 220);
  EXPECT_EQ(s2, 220);
  // One axis out of range is enough to rescale both: 509 lies just past the accepted 508, so the
  // 492 axis is scaled too, 100 * 500 / 492 = 101.6, rounded to 102.
  EXPECT_EQ(kq_vessa_working_size(nullptr, 492, 509, 100, 100, &r1, &r2, &s1, &s2), 0u);
  EXPECT_EQ(s1, 102);
  // A zero resolution would divide by zero: refused.
  EXPECT_EQ(kq_vessa_working_size(nullptr, 0, 0, 100, 100, &r1, &r2, &s1, &s2), 1u);
}

TEST_F(VessaTest, MaxKeypointsFollowsAreaOrTheProcessWideSetting) {
  // One keypoint per 25 pixels, at most 350: 96 * 96 / 25 would be 368 and is capped, while 80 *
  // 80 / 25 gives 256.
  EXPECT_EQ(kq_vessa_max_keypoints(96, 96), 350);
  EXPECT_EQ(kq_vessa_max_keypoints(80, 80), 256);
  EXPECT_EQ(kq_vessa_max_keypoints(93, 94), 349);  // 8742 / 25, under 8775
  PropertiesPtr container(kq_properties_create());
  ASSERT_EQ(kq_setting_set(container.get(), "kq.vessa.max_keypoints", 7), 0u);
  EXPECT_EQ(kq_vessa_max_keypoints(80, 80), 256);  // the algorithm's container is not read
  // Only the low 16 bits of the setting count, so 0x10005 acts as 5. It replaces the limit derived
  // from the area.
  ASSERT_EQ(kq_setting_set(nullptr, "kq.vessa.max_keypoints", 0x10005), 0u);
  EXPECT_EQ(kq_vessa_max_keypoints(80, 80), 5);
  EXPECT_EQ(kq_vessa_detector_border(), 4u);
}

TEST_F(VessaTest, PeakInterpolationRoundsHalfAwayFromZero) {
  // With D = a - 2b + d, the offset is (a - d) * 1024 / D in units of 1/256. D = 0 would divide by
  // zero, so the position is returned unchanged.
  EXPECT_EQ(kq_peak_interpolate(20, 5, 5, 5), 20);     // D = 0
  EXPECT_EQ(kq_peak_interpolate(20, 10, 20, 10), 20);  // symmetric
  // a = 0, b = 10, d = 5: D = -15, Q = trunc(-5120 / -15) = 341, 341 / 256 -> 1.
  EXPECT_EQ(kq_peak_interpolate(20, 0, 10, 5), 21);
  // The mirror case: D is still -15 but a - d is +5, so Q = -341 and the position moves back by 1.
  EXPECT_EQ(kq_peak_interpolate(20, 5, 10, 0), 19);
  // a = 0, d = 3, D = -3: Q = 1024, +4. D = 16, a - d = +-2: Q = +-128,
  // exactly half a unit, rounded away from zero.
  EXPECT_EQ(kq_peak_interpolate(4, 0, 3, 3), 8);
  // D = 10 - 2 + 8 = 16, so the middle value is a valley here; the formula works the same for
  // either sign of D.
  EXPECT_EQ(kq_peak_interpolate(4, 10, 1, 8), 5);
  EXPECT_EQ(kq_peak_interpolate(4, 8, 1, 10), 3);
}

TEST_F(VessaTest, UniformImageHasNoKeypointsAndMakesNoTemplate) {
  std::vector<uint8_t> flat(64 * 64, 90);
  kq_vessa_detection* list = nullptr;
  // Starts at a value the detector would not give, so that the 0 checked below must have been
  // written by the call.
  uint32_t count = 99;
  EXPECT_EQ(kq_vessa_detect(flat.data(), 64, 64, &list, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
  ImagePtr image = MakeImage(64, 64, 500, flat);
  // A non-null start value shows that the extractor itself stores null. An image without keypoints
  // is a success without a template, so callers have to test the pointer as well as the status.
  kq_template* out = reinterpret_cast<kq_template*>(1);
  EXPECT_EQ(kq_vessa_extract(nullptr, image.get(), nullptr, 0, &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(kq_vessa_extract(nullptr, image.get(), nullptr, 0, nullptr), 1u);
}

// The detector's keypoints from the rules of its steps 2 to 5, pixel by pixel, on the
// binomial smoothing of the image: the 12-of-16 circle score, local maxima, plateaus, and
// the class from the 11 x 11 mean and the 3 x 3 count. Raster order.
struct Expected {
  uint32_t x, y;
  int strength, keypoint_class;
};

std::vector<Expected> KeypointsByTheRules(const std::vector<uint8_t>& image, uint32_t rows,
                                          uint32_t columns) {
  std::vector<uint8_t> g(image.size());
  EXPECT_EQ(kq_img_binomial3x3_u8(image.data(), rows, columns, g.data()), 0u);
  // The 16 offsets go round the circle in order. The run test below relies on this: neighbours in
  // the table must be neighbours on the circle.
  static const int kCircle[16][2] = {{0, -3}, {1, -3}, {2, -2}, {3, -1}, {3, 0},  {3, 1},
                                     {2, 2},  {1, 3},  {0, 3},  {-1, 3}, {-2, 2}, {-3, 1},
                                     {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}};  // (dx, dy)
  // The circle reaches 3 pixels from its centre, so a border of 4 keeps every read of g within the
  // image. It equals kq_vessa_detector_border().
  const int border = 4;
  auto inside = [&](int r, int c) {
    return r >= border && c >= border && r < static_cast<int>(rows) - border &&
           c < static_cast<int>(columns) - border;
  };
  // Scores are filled in for the whole image first, because the maximum test and the class rule
  // both read the scores of later neighbours. Pixels in the border keep 0.
  std::vector<int> score(image.size(), 0);
  for (int r = 0; r < static_cast<int>(rows); ++r) {
    for (int c = 0; c < static_cast<int>(columns); ++c) {
      if (!inside(r, c)) continue;
      const int centre = g[r * columns + c];
      int best = 0;
      for (int side : {-1, 1}) {  // darker, brighter
        // Nothing is lost by skipping: with a centre of 2 or less no byte is below centre - 2, and
        // with 253 or more none is above centre + 2.
        if (side < 0 ? centre - 2 <= 0 : centre + 2 > 254) continue;
        // Each of the 16 start points is tried, and the run wraps: first = 10 covers entries 10 to
        // 15 and then 0 to 5.
        for (int first = 0; first < 16; ++first) {
          int sum = 0;
          bool all = true;
          for (int i = 0; i < 12 && all; ++i) {
            const int* o = kCircle[(first + i) % 16];
            const int p = g[(r + o[1]) * columns + (c + o[0])];
            all = side < 0 ? p < centre - 2 : p > centre + 2;
            sum += std::abs(p - centre);
          }
          // The sum of a run that broke off is partial and must not count, hence the check of all.
          // The best run over both sides wins.
          if (all && sum > best) best = sum;
        }
      }
      // The mean difference over the 12 pixels, rounded down. Each pixel of a full run differs by
      // at least 3, so a corner scores at least 3 and 0 can stand for no corner.
      score[r * columns + c] = best / 12;
    }
  }
  auto at = [&](int r, int c) {
    return r < 0 || c < 0 || r >= static_cast<int>(rows) || c >= static_cast<int>(columns)
               ? 0
               : score[r * columns + c];
  };
  // Ties pass, so each pixel of an equal-valued plateau counts as a maximum; the loop below thins
  // them out.
  auto maximum = [&](int r, int c) {
    if (!inside(r, c) || at(r, c) == 0) return false;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (at(r + dy, c + dx) > at(r, c)) return false;
    return true;
  };
  std::vector<Expected> out;
  for (int r = 0; r < static_cast<int>(rows); ++r) {
    for (int c = 0; c < static_cast<int>(columns); ++c) {
      // Two adjacent maxima must have equal scores. A pixel gives way if its right neighbour or
      // one of the three below is also a maximum, so the later one in raster order stays.
      if (!maximum(r, c) || maximum(r, c + 1) || maximum(r + 1, c - 1) || maximum(r + 1, c) ||
          maximum(r + 1, c + 1)) {
        continue;
      }
      // The window is clipped at the image edge and the mean is taken over the pixels really
      // present: a keypoint in column 4 has 10 columns to average over, not 11.
      int sum = 0, pixels = 0, count = 0;
      for (int dy = -5; dy <= 5; ++dy)
        for (int dx = -5; dx <= 5; ++dx)
          if (r + dy >= 0 && c + dx >= 0 && r + dy < static_cast<int>(rows) &&
              c + dx < static_cast<int>(columns)) {
            sum += at(r + dy, c + dx);
            ++pixels;
          }
      // Counts the scores in the 3 x 3 block that reach the mean, which is rounded down. A lone
      // corner of score 100 has mean 100 / 121 = 0, so all nine pixels count, zeros included, and
      // it falls in class 1.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (r + dy >= 0 && c + dx >= 0 && r + dy < static_cast<int>(rows) &&
              c + dx < static_cast<int>(columns) && at(r + dy, c + dx) >= sum / pixels) {
            ++count;
          }
      // Counts of 8 or 9 give class 1, 2 to 7 give class 3, and 0 or 1 give class 2.
      out.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(r), at(r, c),
                     count > 7 ? 1 : (count >= 2 ? 3 : 2)});
    }
  }
  return out;
}

// Runs the detector and expects exactly the keypoints of the rules; returns them.
std::vector<Expected> ExpectKeypointsByTheRules(const std::vector<uint8_t>& image, uint32_t rows,
                                                uint32_t columns) {
  const std::vector<Expected> expected = KeypointsByTheRules(image, rows, columns);
  kq_vessa_detection* list = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(kq_vessa_detect(image.data(), rows, columns, &list, &count), 0u);
  EXPECT_EQ(count, expected.size());
  // Bounded by both lengths, so a wrong count is reported above without reading past either list.
  // Entries are compared by index, so the detector must also deliver them in raster order.
  for (uint32_t i = 0; i < count && i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "keypoint " << i << " expected at " << expected[i].x << ","
                                    << expected[i].y);
    EXPECT_EQ(list[i].x, expected[i].x);
    EXPECT_EQ(list[i].y, expected[i].y);
    EXPECT_EQ(list[i].strength, expected[i].strength);
    EXPECT_EQ(list[i].keypoint_class, expected[i].keypoint_class);
  }
  kq_free(list);
  return expected;
}

TEST_F(VessaTest, DetectorFindsSquareCornersAwayFromTheBorder) {
  const uint32_t n = 40;
  const std::vector<Expected> keypoints = ExpectKeypointsByTheRules(Squares(n, n), n, n);
  // Without this an empty list would pass the loop below unchecked.
  ASSERT_GT(keypoints.size(), 0u);
  for (const Expected& k : keypoints) {
    // Each keypoint lies within one pixel of a square corner (the squares span rows and
    // columns 4 to 8 modulo 12).
    auto near_edge = [](uint32_t v) {
      uint32_t m = v % 12;
      return (m >= 3 && m <= 5) || (m >= 7 && m <= 9);
    };
    EXPECT_TRUE(near_edge(k.x) && near_edge(k.y)) << k.x << "," << k.y;
  }
}

// Corners of every strength and all three classes, up to the last rows and columns the
// detector looks at: faint noise (smoothed, a few gray levels, where the circle test's
// margin of 2 decides) and coarse noise, at sizes that are not multiples of a vector's
// lanes, and squares cut by the border.
TEST_F(VessaTest, DetectorKeepsItsRulesOnNoiseAndAtTheBorder) {
  struct Fixture {
    uint32_t rows, columns;
    std::vector<uint8_t> pixels;
  };
  std::vector<Fixture> fixtures;
  // A small generator written out here gives the same pixels on every platform. The upper bits are
  // used because the low bits of such a generator repeat with short periods.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  // The values stay within a byte: spread 16 gives 120 to 135, spread 60 gives 98 to 157 and
  // spread 256 gives 0 to 255.
  for (const uint32_t spread : {16u, 60u, 256u}) {
    Fixture f{37, 53, {}};
    for (uint32_t i = 0; i < f.rows * f.columns; ++i) {
      f.pixels.push_back(static_cast<uint8_t>(128 - spread / 2 + next() % spread));
    }
    fixtures.push_back(f);
  }
  fixtures.push_back({45, 52, Squares(45, 52, 5)});
  // Indexed by class, with entry 0 left unused. The checks at the end make sure that the fixtures
  // really reached each of the three class rules.
  int classes[4] = {};
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(testing::Message() << f.rows << " x " << f.columns);
    for (const Expected& k : ExpectKeypointsByTheRules(f.pixels, f.rows, f.columns)) {
      ++classes[k.keypoint_class];
    }
  }
  EXPECT_GT(classes[1], 0);
  EXPECT_GT(classes[2], 0);
  EXPECT_GT(classes[3], 0);
}

// Two adjacent pixels with the same top score keep one keypoint: the right one.
TEST_F(VessaTest, PlateauKeepsTheRightHandPixel) {
  const uint32_t n = 21;
  std::vector<uint8_t> image(n * n, 60);
  // The block's mirror axis lies between columns 10 and 11, and smoothing keeps that symmetry, so
  // both pixels of row 10 get the same score.
  for (uint32_t r = 9; r <= 11; ++r)
    for (uint32_t c = 9; c <= 12; ++c) image[r * n + c] = 230;  // 3 x 4: symmetric in columns
  kq_vessa_detection* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(kq_vessa_detect(image.data(), n, n, &list, &count), 0u);
  // Must stop the test on failure, since list[0] is read next.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].y, 10);
  EXPECT_EQ(list[0].x, 11);
  kq_free(list);
}

// Orientation and descriptors follow from the position, the kind and the byte index, so records or
// kinds that get mixed up show as wrong bytes. Record(10, 11, ...) has orientation 41, and its
// kind 2 starts with 10 + 14 = 24.
kq_vessa_keypoint Record(uint16_t x, uint16_t y, uint8_t strength, uint8_t cls) {
  kq_vessa_keypoint k{};
  k.x = x;
  k.y = y;
  k.orientation = static_cast<uint8_t>(x * 3 + y);
  k.strength = strength;
  k.keypoint_class = cls;
  for (uint32_t kind = 0; kind < 3; ++kind)
    for (uint32_t b = 0; b < 16; ++b) k.descriptors[kind][b] = static_cast<uint8_t>(x + 7 * kind + b);
  return k;
}

TEST_F(VessaTest, Version4RoundTripsClassByClass) {
  std::vector<kq_vessa_keypoint> records = {Record(10, 11, 50, 3), Record(20, 21, 90, 1),
                                            Record(30, 31, 70, 2), Record(40, 41, 60, 1),
                                            Record(50, 51, 80, 0)};
  kq_vessa_keypoints set{};
  set.columns = 200;
  set.rows = 180;
  set.descriptor_mask = 5;  // kinds 0 and 2
  set.count = static_cast<uint32_t>(records.size());
  set.keypoints = records.data();
  for (uint32_t i = 0; i < 12; ++i) set.projection[i] = static_cast<uint8_t>(i + 1);
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(kq_vessa_write(&set, &bytes, &length), 0u);
  // 26 bytes are the 14 of the header checked below plus 12 of projection. Each record takes 4
  // bytes for position, orientation and strength and 16 for each of the two kinds, so the total is
  // 26 + 4 * 36 = 170.
  ASSERT_EQ(length, 26u + 4 * (4 + 32));  // the class-0 record is not written
  Bytes written(bytes, bytes + length);
  kq_free(bytes);
  // Version 4, mask 5, 200 columns, 180 rows, then the number of records in classes 1, 2 and 3.
  // Records carry no class of their own, so these counts alone tell the reader where each class
  // ends.
  const Bytes header = {0, 4, 0, 5, 0, 200, 0, 180, 0, 2, 0, 1, 0, 1};
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 14), header);
  Read r = ReadBytes(written);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.set.descriptor_mask, 5u);
  EXPECT_EQ(r.set.columns, 200);
  EXPECT_EQ(r.set.rows, 180);
  EXPECT_EQ(r.set.class_counts[1], 2u);
  EXPECT_EQ(r.set.class_counts[2], 1u);
  EXPECT_EQ(r.set.class_counts[3], 1u);
  EXPECT_EQ(memcmp(r.set.projection, set.projection, 12), 0);
  ASSERT_EQ(r.set.count, 4u);
  // Records are grouped by class and keep their input order within a class: 1 and 3 are class 1, 2
  // is class 2 and 0 is class 3.
  const uint32_t order[] = {1, 3, 2, 0};
  for (uint32_t i = 0; i < 4; ++i) {
    const kq_vessa_keypoint& got = r.set.keypoints[i];
    const kq_vessa_keypoint& want = records[order[i]];
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.orientation, want.orientation);
    EXPECT_EQ(got.strength, want.strength);
    EXPECT_EQ(got.keypoint_class, want.keypoint_class);
    EXPECT_EQ(memcmp(got.descriptors[0], want.descriptors[0], 16), 0);
    EXPECT_EQ(got.descriptors[1][0], 0);  // kind 1 is not in the mask
    EXPECT_EQ(memcmp(got.descriptors[2], want.descriptors[2], 16), 0);
  }
  // The array has to go before r is assigned again, or the only pointer to it would be lost.
  kq_vessa_keypoints_clear(&r.set);

  // Dropping class 1 skips its records and zeroes its count.
  r = ReadBytes(written, 1);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.set.count, 2u);
  EXPECT_EQ(r.set.class_counts[1], 0u);
  EXPECT_EQ(r.set.keypoints[0].x, 30);
  kq_vessa_keypoints_clear(&r.set);

  // A maximum count keeps the strongest and orders them by class.
  r = ReadBytes(written, 0, 3);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.set.count, 3u);
  // Strengths 90, 70 and 60 survive and 50 goes. The two of class 1 come first, so 60 stands
  // before 70.
  EXPECT_EQ(r.set.keypoints[0].strength, 90);
  EXPECT_EQ(r.set.keypoints[1].strength, 60);
  EXPECT_EQ(r.set.keypoints[2].strength, 70);
  // The counts describe what was kept, not what is stored: the only class 3 record was the
  // weakest, so that count drops to 0.
  EXPECT_EQ(r.set.class_counts[1], 2u);
  EXPECT_EQ(r.set.class_counts[2], 1u);
  EXPECT_EQ(r.set.class_counts[3], 0u);
  kq_vessa_keypoints_clear(&r.set);
}

TEST_F(VessaTest, WriterRefusesWhatVersion4CannotHold) {
  std::vector<kq_vessa_keypoint> records = {Record(10, 11, 50, 3)};
  kq_vessa_keypoints set{};
  set.count = 1;
  set.keypoints = records.data();
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  set.descriptor_mask = 0;
  EXPECT_EQ(kq_vessa_write(&set, &bytes, &length), 13u);
  set.descriptor_mask = 8;  // no known kind
  EXPECT_EQ(kq_vessa_write(&set, &bytes, &length), 13u);
  set.descriptor_mask = 2;
  // set.keypoints points at this vector, so the change reaches the writer without rebuilding the
  // set.
  records[0].x = 256;  // would be stored as 0
  EXPECT_EQ(kq_vessa_write(&set, &bytes, &length), 13u);
  // None of the refused calls handed out a buffer, so there is nothing to free before the accepted
  // write below, which uses the largest coordinate that fits.
  EXPECT_EQ(bytes, nullptr);
  records[0].x = 255;
  ASSERT_EQ(kq_vessa_write(&set, &bytes, &length), 0u);
  kq_free(bytes);
}

// Versions 1 to 3, built by hand from the layout: P = 4, Q = 3 (12 bits, 2 pattern bytes).
Bytes OlderVersion(uint32_t version, uint8_t kind_code, const std::vector<uint32_t>& counts) {
  // The layout is an 8-byte head, three class counts from version 2 on, 12 projection bytes in
  // version 3, records of 8 bytes and the image size at the very end. Version 3 with four records
  // takes 8 + 6 + 12 + 32 + 4 = 62 bytes.
  Bytes b;
  Put16(b, version);
  b.push_back(4);
  b.push_back(3);
  b.push_back(kind_code);
  b.push_back(0xAA);
  uint32_t n = 0;
  for (uint32_t c : counts) n += c;
  // Version 1 stores no class counts and its records all read as class 3, so only the third count
  // applies.
  if (version == 1) n = counts[2];
  Put16(b, n);
  if (version >= 2)
    for (uint32_t c : counts) Put16(b, c);
  if (version == 3)
    for (int i = 0; i < 12; ++i) b.push_back(static_cast<uint8_t>(100 + i));
  for (uint32_t i = 0; i < n; ++i) {
    Put16(b, 300 + i);  // two-byte coordinates
    Put16(b, 40 + i);
    b.push_back(static_cast<uint8_t>(i * 10));  // orientation
    b.push_back(static_cast<uint8_t>(200 - i));  // strength
    b.push_back(static_cast<uint8_t>(0xF0 | i));
    b.push_back(0x0F);
  }
  Put16(b, 320);  // columns
  Put16(b, 96);   // rows
  return b;
}

TEST_F(VessaTest, OlderVersionsReadFromHandBuiltFixtures) {
  for (uint32_t version : {1u, 2u, 3u}) {
    Read r = ReadBytes(OlderVersion(version, 7, {1, 1, 2}));
    ASSERT_EQ(r.status, 0u) << version;
    // These versions have no descriptor mask. Their pattern bytes land at the start of kind 0,
    // with zeros after them.
    EXPECT_EQ(r.set.descriptor_mask, 0u);
    EXPECT_EQ(r.set.columns, 320);
    EXPECT_EQ(r.set.rows, 96);
    const uint32_t n = version == 1 ? 2 : 4;
    ASSERT_EQ(r.set.count, n);
    EXPECT_EQ(r.set.class_counts[3], 2u);
    EXPECT_EQ(r.set.keypoints[0].keypoint_class, version == 1 ? 3 : 1);
    // Coordinates take two bytes here, so values above 255 come back intact, unlike in version 4.
    EXPECT_EQ(r.set.keypoints[n - 1].x, 300 + n - 1);
    EXPECT_EQ(r.set.keypoints[n - 1].y, 40 + n - 1);
    EXPECT_EQ(r.set.keypoints[1].orientation, 10);
    EXPECT_EQ(r.set.keypoints[1].strength, 199);
    EXPECT_EQ(r.set.keypoints[1].descriptors[0][0], 0xF1);
    EXPECT_EQ(r.set.keypoints[1].descriptors[0][1], 0x0F);
    EXPECT_EQ(r.set.keypoints[1].descriptors[0][2], 0);
    EXPECT_EQ(r.set.projection[0], version == 3 ? 100 : 0);
    kq_vessa_keypoints_clear(&r.set);
  }
  // Dropping class 1 still steps over its record.
  Read r = ReadBytes(OlderVersion(3, 7, {1, 1, 2}), 1);
  ASSERT_EQ(r.status, 0u);
  // Of the four records 301, 302 and 303 remain; the first one, at 300, was class 1.
  ASSERT_EQ(r.set.count, 3u);
  EXPECT_EQ(r.set.keypoints[0].x, 301);
  EXPECT_EQ(r.set.class_counts[1], 0u);
  kq_vessa_keypoints_clear(&r.set);
}

TEST_F(VessaTest, ReaderRefusesBadBytes) {
  // The smallest valid template: mask 2, a 10 x 10 image and one record of class 3. The resize
  // adds the 12 projection bytes and one record of 4 + 16 bytes, all zero.
  Bytes v4 = {0, 4, 0, 2, 0, 10, 0, 10, 0, 0, 0, 0, 0, 1};
  v4.resize(26 + 20, 0);
  Bytes mask_zero = v4;
  mask_zero[3] = 0;
  Bytes short_v4(v4.begin(), v4.end() - 1);
  Bytes empty_v4 = v4;
  // Byte 13 is the low byte of the class 3 count, so no record is announced any more.
  empty_v4[13] = 0;
  Bytes only_class1 = v4;
  // Byte 9 is the low byte of the class 1 count: the single record moves to class 1, and dropping
  // that class leaves nothing.
  only_class1[9] = 1;
  only_class1[13] = 0;
  Bytes v2_mismatch = OlderVersion(2, 7, {1, 1, 2});
  // Byte 7 is the low byte of the total, which now says 5 while the class counts add up to 4.
  v2_mismatch[7] = 5;
  Bytes big_pattern = OlderVersion(1, 7, {0, 0, 1});
  // 12 * 11 = 132 bits would not fit the 16 bytes of a descriptor.
  big_pattern[2] = 12;
  big_pattern[3] = 11;  // 132 bits
  Bytes short_old = OlderVersion(2, 7, {1, 0, 0});
  short_old.pop_back();
  // In the table, 3 stands for bytes that are cut short or contradict themselves, and 13 for an
  // unsupported version or kind code or for a template that leaves no keypoint.
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t drop;
    uint32_t status;
  } cases[] = {
      {"good", v4, 0, 0},
      {"mask 0", mask_zero, 0, 3},
      {"short v4", short_v4, 0, 3},
      {"header only", Bytes(v4.begin(), v4.begin() + 20), 0, 3},
      {"one byte", {0}, 0, 3},
      {"no keypoints", empty_v4, 0, 13},
      {"only class 1 dropped", only_class1, 1, 13},
      {"version 5", {0, 5, 0, 0}, 0, 13},
      {"version 0", {0, 0, 0, 0}, 0, 13},
      {"kind code 6", OlderVersion(2, 6, {1, 1, 2}), 0, 13},
      {"counts differ from n", v2_mismatch, 0, 3},
      {"pattern over 128 bits", big_pattern, 0, 3},
      {"size missing", short_old, 0, 3},
  };
  for (const Case& c : cases) {
    Read r = ReadBytes(c.bytes, c.drop);
    EXPECT_EQ(r.status, c.status) << c.name;
    kq_vessa_keypoints_clear(&r.set);
  }
  kq_vessa_keypoints set{};
  // A null pointer and a zero length are each refused before any parsing, with a code of their own
  // that maps to the public invalid-argument status.
  EXPECT_EQ(kq_vessa_read(nullptr, 10, &set, 0, 0), 14u);
  EXPECT_EQ(kq_vessa_read(v4.data(), 0, &set, 0, 0), 14u);
  EXPECT_EQ(kq_status_from_internal(14), KQ_STATUS_INVALID_ARGUMENT);
}

TEST_F(VessaTest, ExtractionWritesAReadableTemplate) {
  const uint32_t n = 96;
  ImagePtr image = MakeImage(n, n, 500, Squares(n, n));
  TemplatePtr out;
  kq_template* t = nullptr;
  ASSERT_EQ(kq_vessa_extract(nullptr, image.get(), nullptr, 12, &t), 0u);
  // Ownership passes to out at once, so a failing assertion further down still releases the
  // template.
  out.reset(t);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, KQ_TEMPLATE_FORMAT_VESSA);
  Read r = ReadBytes(Bytes(t->data, t->data + t->size));
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.set.descriptor_mask, 2u);
  EXPECT_EQ(r.set.columns, n);
  EXPECT_GT(r.set.count, 10u);
  EXPECT_LE(r.set.count, 350u);
  uint32_t descriptor_bits = 0;
  for (uint32_t i = 0; i < r.set.count; ++i) {
    // At 500 dpi the image is not resampled, so positions are input pixels and the detector's
    // border of 4 shows directly.
    EXPECT_LT(r.set.keypoints[i].x, n - 4);
    // Counts nonzero bytes, not bits. Mask 2 means that kind 1 is the one filled in.
    for (uint8_t byte : r.set.keypoints[i].descriptors[1]) descriptor_bits += byte != 0;
  }
  EXPECT_GT(descriptor_bits, 0u);
  kq_vessa_keypoints_clear(&r.set);
}

TEST_F(VessaTest, ExtractionHonoursMaskCapAndResolution) {
  const uint32_t n = 160;
  std::vector<uint8_t> pixels = Squares(n, n);
  // 363 dpi: resampled to 220 x 220 at 500.
  {
    ImagePtr image = MakeImage(n, n, 363, pixels);
    kq_template* t = nullptr;
    ASSERT_EQ(kq_vessa_extract(nullptr, image.get(), nullptr, 0, &t), 0u);
    TemplatePtr out(t);
    Read r = ReadBytes(Bytes(t->data, t->data + t->size));
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.set.columns, 220);
    EXPECT_EQ(r.set.rows, 220);
    EXPECT_LE(r.set.count, 350u);
    kq_vessa_keypoints_clear(&r.set);
  }
  // The process-wide cap, and a mask whose left half is background.
  ASSERT_EQ(kq_setting_set(nullptr, "kq.vessa.max_keypoints", 5), 0u);
  // 508 dpi is still within the range left unscaled, so keypoint columns can be compared with the
  // mask's columns.
  ImagePtr image = MakeImage(n, n, 508, pixels);
  std::vector<uint8_t> mask(n * n, 255);
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t c = 0; c < n / 2; ++c) mask[r * n + c] = 127;
  ASSERT_EQ(kq_image_set_second_plane(image.get(), mask.data()), 0u);
  kq_template* t = nullptr;
  ASSERT_EQ(kq_vessa_extract(nullptr, image.get(), nullptr, 0, &t), 0u);
  TemplatePtr out(t);
  Read r = ReadBytes(Bytes(t->data, t->data + t->size));
  ASSERT_EQ(r.status, 0u);
  // All five places go to keypoints on the right, so those on the background do not use up the
  // cap.
  EXPECT_EQ(r.set.count, 5u);
  for (uint32_t i = 0; i < r.set.count; ++i) EXPECT_GE(r.set.keypoints[i].x, n / 2);
  kq_vessa_keypoints_clear(&r.set);
}

// Format 79 holds coordinates below 256: wider images lose the keypoints beyond, they are
// never wrapped onto small coordinates.
TEST_F(VessaTest, KeypointsAt256OrBeyondAreLeftOut) {
  const uint32_t rows = 40, columns = 300;
  ImagePtr image = MakeImage(rows, columns, 500, Squares(rows, columns));
  kq_template* t = nullptr;
  ASSERT_EQ(kq_vessa_extract(nullptr, image.get(), nullptr, 0, &t), 0u);
  TemplatePtr out(t);
  Read r = ReadBytes(Bytes(t->data, t->data + t->size));
  ASSERT_EQ(r.status, 0u);
  uint32_t near_right = 0;
  // Positions just below the limit must survive, so that a template cut too early would not pass.
  for (uint32_t i = 0; i < r.set.count; ++i) near_right += r.set.keypoints[i].x > 240;
  EXPECT_GT(near_right, 0u);
  // Every keypoint the detector found left of 256 is kept (the cap is not reached), and none
  // reappears wrapped: the count equals the detector's count below 256.
  std::vector<uint8_t> pixels = Squares(rows, columns);
  std::vector<uint8_t> working(rows * columns);
  // The direct detector run needs the same normalised pixels as the extractor works on, or the two
  // counts could not be compared.
  kq_img_normalise_global(pixels.data(), rows, columns, 128, 100, working.data());
  kq_vessa_detection* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(kq_vessa_detect(working.data(), rows, columns, &list, &count), 0u);
  uint32_t below_256 = 0, beyond = 0;
  // The conditional picks one of the two counters and increments it.
  for (uint32_t i = 0; i < count; ++i) (list[i].x < 256 ? below_256 : beyond)++;
  kq_free(list);
  // Without keypoints past the limit the test would prove nothing about leaving them out.
  EXPECT_GT(beyond, 0u);
  ASSERT_LT(below_256, 350u);
  EXPECT_EQ(r.set.count, below_256);
  kq_vessa_keypoints_clear(&r.set);
}

TEST_F(VessaTest, AllocationFailureReleasesEverything) {
  const uint32_t n = 64;
  std::vector<uint8_t> pixels = Squares(n, n);
  std::vector<uint8_t> mask(n * n, 255);
  // 500 dpi is used as it is, while 400 goes through resampling to 500, so failures in that step's
  // allocations are reached too. The second plane and all three descriptor kinds add their own.
  for (uint16_t dpi : {500, 400}) {
    ImagePtr image = MakeImage(n, n, dpi, pixels);
    ASSERT_EQ(kq_image_set_second_plane(image.get(), mask.data()), 0u);
    PropertiesPtr properties(kq_properties_create());
    ASSERT_EQ(kq_setting_set(properties.get(), "kq.vessa.verify.descriptors", 7), 0u);
    ForEachAllocationFailure([&] {
      kq_template* t = nullptr;
      kq_status status = kq_vessa_extract(properties.get(), image.get(), nullptr, 0, &t);
      // The squares always yield keypoints, so a success without a template, as with a uniform
      // image, would mean that a failed allocation went unreported.
      EXPECT_EQ(status == 0, t != nullptr) << status;
      if (status != 0) {
        EXPECT_EQ(status, 9u);
      }
      kq_template_delete(t);
    });
  }
  // Five records with a maximum of 3, so the read also passes through the selection of the
  // strongest.
  Bytes v3 = OlderVersion(3, 7, {2, 1, 2});
  ForEachAllocationFailure([&] {
    Read r = ReadBytes(v3, 0, 3);
    EXPECT_TRUE(r.status == 0 || r.status == 9);
    // Runs after failed reads too; whatever a read obtained has to be released in each round.
    kq_vessa_keypoints_clear(&r.set);
  });
}

}  // namespace
