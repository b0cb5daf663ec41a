// The synthetic print generator: determinism by seed, exact spiral-point minutiae, the period
// range, rendering inside and outside the finger, the ground-truth transforms and overlap,
// sensor effects, option errors and the PGM files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"
#include "testing/fpsynth/pgm.h"
#include "testing/fpsynth/rng.h"
#include "testing/fpsynth/tests/winding.h"

namespace fpsynth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The check is non-fatal: if Make fails, the test is marked failed and still gets a
// default-constructed print back. The seed and the core flag are the only settings tests vary
// here; other options stay at their defaults.
MasterPrint Master(uint64_t seed, bool core = true) {
  MasterOptions options;
  options.has_core = core;
  MasterPrint master;
  std::string error;
  EXPECT_TRUE(MasterPrint::Make(options, seed, &master, &error)) << error;
  return master;
}

// This seed belongs to the impression and is separate from the master's. Tests hold one fixed
// while changing the other to tell which of them caused a difference.
Impression Render(const MasterPrint& master, const ImpressionOptions& options, uint64_t seed) {
  Impression imp;
  std::string error;
  EXPECT_TRUE(MakeImpression(master, options, seed, &imp, &error)) << error;
  return imp;
}

// Puts the middle of the frame on the middle of the master. Rotation and sensor effects keep their
// defaults, so tests change single fields from here.
ImpressionOptions Centred(const MasterPrint& master, int w, int h) {
  ImpressionOptions o;
  o.width = w;
  o.height = h;
  o.placement.centre_x = 0.5 * master.width();
  o.placement.centre_y = 0.5 * master.height();
  return o;
}

// Winding of the phase around a circle, in turns (phase differences wrapped to (-pi, pi]).
double Winding(const MasterPrint& master, double cx, double cy, double r) {
  // The wrap is a full 2 * pi because the phase is an angle over the whole circle. A ridge
  // direction, which repeats after pi, would need pi here.
  return TurnsAround([&](double x, double y) { return master.Phase(x, y); }, cx, cy, r, 256,
                     2 * kPi);
}

TEST(RngTest, SameSeedSameSequenceAndRanges) {
  Rng a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t x = a.Next();
    EXPECT_EQ(x, b.Next());
    differs = differs || x != c.Next();
    const double u = a.Uniform();
    // The result is dropped on purpose. Each call advances the state by one step, so b has to make
    // the same draws as a or the next round's comparison of Next() would fail.
    b.Uniform();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
    const int k = a.UniformInt(-3, 3);
    b.UniformInt(-3, 3);
    EXPECT_GE(k, -3);
    EXPECT_LE(k, 3);
  }
  EXPECT_TRUE(differs);
  // Frozen first value: generated prints must not change under anyone's feet.
  EXPECT_EQ(Rng(0).Next(), 0xe220a8397b1dcdafULL);
}

TEST(MasterPrintTest, DeterministicBySeed) {
  const MasterPrint a = Master(7), b = Master(7), c = Master(8);
  ASSERT_EQ(a.minutiae().size(), b.minutiae().size());
  for (size_t i = 0; i < a.minutiae().size(); ++i) {
    EXPECT_EQ(a.minutiae()[i].x, b.minutiae()[i].x);
    EXPECT_EQ(a.minutiae()[i].polarity, b.minutiae()[i].polarity);
  }
  // All three impressions use seed 1, so a difference between ia and ic can only come from the
  // master.
  const Impression ia = Render(a, Centred(a, 96, 96), 1);
  const Impression ib = Render(b, Centred(b, 96, 96), 1);
  const Impression ic = Render(c, Centred(c, 96, 96), 1);
  EXPECT_EQ(ia.pixels, ib.pixels);
  EXPECT_NE(ia.pixels, ic.pixels);
}

TEST(MasterPrintTest, EverySpiralPointIsAnExactMinutiaOfItsPolarity) {
  for (bool core : {true, false}) {
    for (uint64_t seed : {1u, 2u, 3u}) {
      const MasterPrint m = Master(seed, core);
      ASSERT_GE(m.minutiae().size(), 10u) << seed;
      for (const Minutia& p : m.minutiae()) {
        // The winding is signed, so this checks the polarity as well as the position. Points lie
        // at least 12 pixels apart (checked below), so a circle of radius 3 around one of them
        // cannot enclose another.
        EXPECT_NEAR(Winding(m, p.x, p.y, 3.0), p.polarity, 1e-6) << seed;
        EXPECT_GE(p.angle, 0.0);
        EXPECT_LT(p.angle, kPi);
        EXPECT_TRUE(m.InMask(p.x, p.y));
      }
      // Spiral points keep their spacing, and nothing else winds the phase.
      for (size_t i = 0; i < m.minutiae().size(); ++i)
        for (size_t j = i + 1; j < m.minutiae().size(); ++j)
          EXPECT_GE(std::hypot(m.minutiae()[i].x - m.minutiae()[j].x,
                               m.minutiae()[i].y - m.minutiae()[j].y),
                    12.0);
      int free_points = 0;
      Rng rng(seed);
      // Rejected draws don't count: the loop runs until 20 points have been accepted. An accepted
      // point is at least 6 pixels from every minutia, so its circle of radius 2 stays at least 4
      // pixels clear and must show no turn.
      while (free_points < 20) {
        const double x = rng.Uniform(40, 280), y = rng.Uniform(40, 360);
        bool near = false;
        for (const Minutia& p : m.minutiae()) near = near || std::hypot(p.x - x, p.y - y) < 6;
        if (near) continue;
        ++free_points;
        EXPECT_NEAR(Winding(m, x, y, 2.0), 0.0, 1e-6) << x << "," << y;
      }
    }
  }
}

TEST(MasterPrintTest, PeriodStaysWithinSevenToTwelveAtFiveHundredDpi) {
  for (int dpi : {500, 508, 1000}) {
    MasterOptions o;
    o.dpi = dpi;
    MasterPrint m;
    std::string error;
    ASSERT_TRUE(MasterPrint::Make(o, 5, &m, &error));
    // The limits are pixel counts at 500 dpi and grow with the resolution: at 1000 dpi the scale
    // is 2 and the range becomes 14 to 24 pixels. The 1e-9 below only absorbs rounding.
    const double scale = dpi / 500.0;
    for (int y = 0; y < m.height(); y += 7)
      for (int x = 0; x < m.width(); x += 7) {
        EXPECT_GE(m.Period(x, y), 7.0 * scale - 1e-9);
        EXPECT_LE(m.Period(x, y), 12.0 * scale + 1e-9);
      }
  }
}

TEST(MasterPrintTest, RendersRidgesInsideTheFingerAndWhiteOutside) {
  const MasterPrint m = Master(11);
  EXPECT_EQ(m.Intensity(0, 0), 255.0);
  EXPECT_EQ(m.Intensity(m.width() - 1, m.height() - 1), 255.0);
  double lo = 255, hi = 0;
  for (int x = 100; x < 220; ++x) {
    const double v = m.Intensity(x, m.height() / 2.0);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_LT(lo, 40.0);   // ridges reach near 128 - A
  EXPECT_GT(hi, 216.0);  // and valleys near 128 + A
}

TEST(MasterPrintTest, RejectsUnusableOptions) {
  // Each row spoils one thing: width, height, dpi, a minimum above the maximum, a negative
  // minimum. The test only asks for some error text, so a row breaking two rules would hide which
  // one was refused.
  struct Case {
    int width, height, dpi, min_m, max_m;
  } cases[] = {{31, 100, 508, 1, 2}, {100, 5000, 508, 1, 2}, {100, 100, 100, 1, 2},
               {100, 100, 508, 5, 4}, {100, 100, 508, -1, 4}};
  for (const Case& c : cases) {
    MasterOptions o;
    o.width = c.width;
    o.height = c.height;
    o.dpi = c.dpi;
    o.min_minutiae = c.min_m;
    o.max_minutiae = c.max_m;
    MasterPrint m;
    std::string error;
    EXPECT_FALSE(MasterPrint::Make(o, 1, &m, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ImpressionTest, PlainImpressionSamplesTheMasterAtItsPlacement) {
  const MasterPrint m = Master(3);
  ImpressionOptions o = Centred(m, 120, 160);
  // Moves the frame off the centre, so that code ignoring the placement would not pass.
  o.placement.centre_x += 7;
  const Impression imp = Render(m, o, 9);
  for (int v = 0; v < 160; v += 13)
    for (int u = 0; u < 120; u += 11) {
      // 60 and 80 are half the frame's size, so pixel (60, 80) shows the placement centre itself.
      // There is no rotation, which leaves a plain shift, and the comparison below is exact.
      const double x = u - 60 + o.placement.centre_x, y = v - 80 + o.placement.centre_y;
      EXPECT_EQ(imp.pixels[v * 120 + u], static_cast<uint8_t>(std::round(m.Intensity(x, y))));
    }
}

TEST(ImpressionTest, EverySensorSizeRendersOnTheFinger) {
  const MasterPrint m = Master(4);
  for (const SensorSize& s : kSensorSizes) {
    const Impression imp = Render(m, Centred(m, s.width, s.height), 1);
    EXPECT_EQ(imp.pixels.size(), static_cast<size_t>(s.width * s.height));
    EXPECT_DOUBLE_EQ(imp.coverage, 1.0) << s.width << "x" << s.height;
    for (const Minutia& p : imp.minutiae) {
      EXPECT_GE(p.x, 0);
      EXPECT_LE(p.x, s.width - 1);
      EXPECT_GE(p.y, 0);
      EXPECT_LE(p.y, s.height - 1);
    }
  }
  // A frame half off the finger reports partial coverage.
  ImpressionOptions o = Centred(m, 96, 96);
  // Puts the frame's middle column on the master's left edge: the 48 columns with u below 48 fall
  // at negative x, so about half the frame at most can be covered.
  o.placement.centre_x = 0;
  const double coverage = Render(m, o, 1).coverage;
  EXPECT_GT(coverage, 0.05);
  EXPECT_LT(coverage, 0.6);
}

// Matches each frame-a minutia to frame b through the relative transform.
void ExpectMinutiaeAgree(const Impression& a, const Impression& b, double tolerance) {
  const RigidTransform t = RelativeTransform(a, b);
  int matched = 0;
  for (const Minutia& p : a.minutiae) {
    double x, y;
    t.Apply(p.x, p.y, &x, &y);
    // A point that maps onto or past b's border may have no partner listed in b, so it is skipped
    // rather than counted as a mismatch.
    if (x < 3 || y < 3 || x > b.width - 4 || y > b.height - 4) continue;
    double best = 1e9;
    const Minutia* found = nullptr;
    for (const Minutia& q : b.minutiae) {
      const double d = std::hypot(q.x - x, q.y - y);
      if (d < best) best = d, found = &q;
    }
    // A fatal check leaves only this helper, not the calling test, and needs the helper to return
    // void.
    ASSERT_NE(found, nullptr);
    EXPECT_LT(best, tolerance);
    EXPECT_EQ(found->polarity, p.polarity);
    // Directions repeat after pi, so the difference is folded into [-pi/2, pi/2]. Angles of 0.005
    // and 3.135 differ by 3.13, which folds to about -0.012, a near match.
    const double angle = std::remainder(p.angle + t.rotation - found->angle, kPi);
    EXPECT_LT(std::fabs(angle), 1e-6 + tolerance * 0.1);
    ++matched;
  }
  // Guards against passing with nothing compared, since the loop may skip points.
  EXPECT_GT(matched, 2);
}

TEST(ImpressionTest, GroundTruthMinutiaeFollowTheRelativeTransform) {
  const MasterPrint m = Master(21);
  struct Case {
    double rot_a, rot_b, elastic;
  } cases[] = {{0, 0.3, 0}, {-0.5, 0.5, 0}, {kPi, -2.0, 0}, {0.2, -0.1, 2.0}};
  for (const Case& c : cases) {
    ImpressionOptions oa = Centred(m, 160, 160), ob = Centred(m, 160, 160);
    oa.placement.rotation = c.rot_a;
    ob.placement.rotation = c.rot_b;
    ob.placement.centre_x += 12;
    ob.placement.centre_y -= 9;
    // Both frames get the same amplitude but are rendered with different seeds, 1 and 2.
    oa.elastic = ob.elastic = c.elastic;
    const Impression a = Render(m, oa, 1), b = Render(m, ob, 2);
    // Exact without elastic change; with it, each frame moves a point by up to sqrt(2) times
    // the displacement amplitude.
    ExpectMinutiaeAgree(a, b, c.elastic == 0 ? 1e-6 : 2 * std::sqrt(2.0) * c.elastic + 0.1);
  }
}

TEST(ImpressionTest, OverlapOfShiftedFrames) {
  const MasterPrint m = Master(5);
  const ImpressionOptions oa = Centred(m, 96, 96);
  ImpressionOptions ob = oa;
  const Impression a = Render(m, oa, 1);
  EXPECT_DOUBLE_EQ(Overlap(m, a, Render(m, ob, 2)), 1.0);
  ob.placement.centre_x += 48;  // half a frame across
  EXPECT_NEAR(Overlap(m, a, Render(m, ob, 2)), 0.5, 0.02);
  // The shifts add up to 148 pixels, more than the 96-pixel width, so the frames no longer touch.
  ob.placement.centre_x += 100;
  EXPECT_DOUBLE_EQ(Overlap(m, a, Render(m, ob, 2)), 0.0);
  ob = oa;
  // Two equal squares turned by 45 degrees about one centre share a regular octagon of 2 *
  // (sqrt(2) - 1), about 0.83 of the area. The bounds below bracket that.
  ob.placement.rotation = kPi / 4;  // rotated about the same centre: the inscribed part
  const double rotated = Overlap(m, a, Render(m, ob, 2));
  EXPECT_GT(rotated, 0.78);
  EXPECT_LT(rotated, 0.9);
}

// Needs a non-empty frame: with no pixels the division gives NaN.
double Mean(const std::vector<uint8_t>& p) {
  double s = 0;
  for (uint8_t v : p) s += v;
  return s / p.size();
}

// b must be at least as long as a. The bytes are promoted to int before subtracting, so 3 - 10 is
// -7 and counts as 7 instead of wrapping.
double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += std::abs(a[i] - b[i]);
  return s / a.size();
}

TEST(ImpressionTest, SensorEffectsChangeTheFrameAsNamed) {
  const MasterPrint m = Master(6);
  const ImpressionOptions plain = Centred(m, 96, 96);
  const Impression base = Render(m, plain, 1);

  ImpressionOptions o = plain;
  o.noise_sigma = 4;
  const Impression noisy = Render(m, o, 1);
  // The mean absolute value of normal noise is sigma * sqrt(2 / pi), here about 3.19 grey levels.
  EXPECT_NEAR(MeanAbsDiff(base.pixels, noisy.pixels), 4 * std::sqrt(2 / kPi), 0.4);
  EXPECT_NE(noisy.pixels, Render(m, o, 2).pixels);  // new sensor noise per seed
  EXPECT_EQ(noisy.pixels, Render(m, o, 1).pixels);

  // Each effect starts again from the plain options; otherwise the effects would pile up and the
  // comparison with base would test a mixture.
  o = plain;
  o.blur_passes = 2;
  EXPECT_GT(MeanAbsDiff(base.pixels, Render(m, o, 1).pixels), 5);

  o = plain;
  o.contrast = 0.5;
  const Impression low = Render(m, o, 1);
  // Contrast scales the distance from mid-grey 128: a pixel of 28 becomes 78. Rounding of the base
  // pixel adds up to 0.25 after halving and rounding of the result 0.5, so 1.0 is enough.
  EXPECT_NEAR(low.pixels[0] - 128.0, 0.5 * (base.pixels[0] - 128.0), 1.0);

  o = plain;
  o.wetness = 0.8;
  const double wet = Mean(Render(m, o, 1).pixels);
  o.wetness = -0.8;
  const double dry = Mean(Render(m, o, 1).pixels);
  EXPECT_LT(wet, Mean(base.pixels) - 10);
  EXPECT_GT(dry, Mean(base.pixels) + 10);

  o = plain;
  o.breaks = 30;
  EXPECT_GT(Mean(Render(m, o, 1).pixels), Mean(base.pixels));

  o = plain;
  o.banding = 10;
  EXPECT_GT(MeanAbsDiff(base.pixels, Render(m, o, 1).pixels), 3);

  o = plain;
  o.saturate_above = 200;
  // No grey from 200 to 254 may remain: a pixel is either below the threshold or full white.
  for (uint8_t v : Render(m, o, 1).pixels) EXPECT_TRUE(v < 200 || v == 255);
}

TEST(ImpressionTest, RejectsUnusableOptions) {
  const MasterPrint m = Master(1);
  // Seven copies of a usable frame, each spoiled in one field below. A new case needs a larger
  // count here as well.
  std::vector<ImpressionOptions> bad(7, Centred(m, 64, 80));
  bad[0].width = 0;
  bad[1].height = 2000;
  bad[2].elastic = -1;
  bad[3].noise_sigma = -1;
  bad[4].wetness = 1.5;
  bad[5].breaks = -2;
  bad[6].blur_passes = 100;
  for (const ImpressionOptions& o : bad) {
    Impression imp;
    std::string error;
    EXPECT_FALSE(MakeImpression(m, o, 1, &imp, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(imp.pixels.empty());
  }
}

class PgmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place. Each test gets its
    // own directory, so parallel runs don't collide.
    char pattern[] = "/tmp/fpsynth_pgm_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Files go first, since the directory can only be removed once empty. Removing a name that was
    // never written just fails, and the result is ignored.
    for (const std::string& f : files_) std::remove(f.c_str());
    std::remove(dir_.c_str());
  }
  std::string Path(const std::string& name) {
    // The name is recorded before the file exists, so cleanup covers it even when the test stops
    // early.
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  void WriteRaw(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(PgmTest, RoundTripsAFrame) {
  const MasterPrint m = Master(2);
  const Impression imp = Render(m, Centred(m, 56, 64), 1);
  const std::string path = Path("frame.pgm");
  std::string error;
  ASSERT_TRUE(WritePgm(path, imp.width, imp.height, imp.pixels, &error)) << error;
  int w = 0, h = 0;
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadPgm(path, &w, &h, &back, &error)) << error;
  EXPECT_EQ(w, 56);
  EXPECT_EQ(h, 64);
  EXPECT_EQ(back, imp.pixels);
}

TEST_F(PgmTest, ReadsCommentsAndRejectsBadFiles) {
  std::string error;
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  const std::string good = Path("comment.pgm");
  // The pixel bytes are appended as single characters to a std::string, which keeps them out of
  // the text literal, where a hex escape would swallow following hex digits.
  WriteRaw(good, std::string("P5\n# made by hand\n2 1\n255\n") + '\x07' + '\xff');
  ASSERT_TRUE(ReadPgm(good, &w, &h, &px, &error)) << error;
  EXPECT_EQ(px, (std::vector<uint8_t>{7, 255}));

  // Among the rows are a wrong magic number, a 16-bit maximum value, one pixel byte where two are
  // due, a zero width and a width that is not a number.
  const std::string cases[] = {"P2\n2 1\n255\nab", "P5\n2 1\n65535\nabcd", "P5\n2 1\n255\na",
                               "P5\n0 1\n255\n", "P5\nx 1\n255\nab", ""};
  int i = 0;
  for (const std::string& bytes : cases) {
    const std::string path = Path("bad" + std::to_string(i++) + ".pgm");
    WriteRaw(path, bytes);
    // Reset for each case, so that a reader that clears or partly fills the output before failing
    // is caught.
    px = {1};
    EXPECT_FALSE(ReadPgm(path, &w, &h, &px, &error)) << bytes;
    EXPECT_EQ(px, std::vector<uint8_t>{1});  // output untouched on failure
  }
  EXPECT_FALSE(ReadPgm(dir_ + "/missing.pgm", &w, &h, &px, &error));
  // A 3 x 3 frame needs 9 bytes and gets 8, so the writer must refuse the mismatch.
  EXPECT_FALSE(WritePgm(Path("short.pgm"), 3, 3, std::vector<uint8_t>(8), &error));
  EXPECT_FALSE(WritePgm(dir_ + "/no/such/dir.pgm", 1, 1, std::vector<uint8_t>(1), &error));
}

}  // namespace
}  // namespace fpsynth
