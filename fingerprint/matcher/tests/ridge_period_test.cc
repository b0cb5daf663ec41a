#include "fingerprint/matcher/extract/ridge_period.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/tests/fnv_digest.h"
#include "fingerprint/matcher/toolbox/fft.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/toolbox/row_sums.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

class RidgePeriodTest : public MatcherTest {};

Plane Waves(uint32_t rows, uint32_t columns, double gradient_angle, double period) {
  Plane p(rows * columns);
  const double a = gradient_angle * 2 * M_PI / 256;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      double phase = 2 * M_PI * (x * std::cos(a) + y * std::sin(a)) / period;
      p[y * columns + x] = static_cast<uint8_t>(std::lround(128 + 100 * std::cos(phase)));
    }
  }
  return p;
}

struct Maps {
  Plane period, frequency, angle;
  uint32_t status;
};

Maps Spectrum(const Plane& image, uint32_t rows, uint32_t columns, uint32_t b, uint32_t nbr,
         uint32_t nbc, bool reduced) {
  Maps m{Plane(nbr * nbc, 0xEE), Plane(nbr * nbc, 0xEE), Plane(nbr * nbc, 77), 0};
  auto op = reduced ? kq_block_spectrum_reduced : kq_block_spectrum;
  m.status = op(image.data(), rows, columns, b, 18, 5, nbr, nbc, m.period.data(),
                m.frequency.data(), m.angle.data());
  return m;
}

// The reduced path reads an image halved in both directions, with cells of b / 2.
Plane Halve(const Plane& image, uint32_t rows, uint32_t columns) {
  Plane out((rows / 2) * (columns / 2));
  EXPECT_EQ(kq_img_smooth_halve(image.data(), rows, columns, out.data()), 0u);
  return out;
}

// Blocks of the 8 x 8 grid of 12-pixel cells whose 32-pixel window lies in the 96 x 96 image.
bool Interior(uint32_t i) { return i / 8 >= 1 && i / 8 <= 6 && i % 8 >= 1 && i % 8 <= 6; }

TEST_F(RidgePeriodTest, PeriodNineAtAnyAngle) {
  for (double angle : {0.0, 20.0, 45.0, 64.0, 100.0, 150.0}) {
    Plane image = Waves(96, 96, angle, 9);
    Maps full = Spectrum(image, 96, 96, 12, 8, 8, false);
    ASSERT_EQ(full.status, 0u);
    Maps reduced = Spectrum(Halve(image, 96, 96), 48, 48, 6, 8, 8, true);
    ASSERT_EQ(reduced.status, 0u);
    for (uint32_t i = 0; i < 64; ++i) {
      EXPECT_EQ(full.period[i], 9) << angle << " block " << i;
      EXPECT_EQ(reduced.period[i], 9) << angle << " block " << i;
      // Windows that reach past the image are biased by their zero fill.
      if (!Interior(i)) continue;
      EXPECT_NEAR(full.frequency[i], 114, 1) << angle << " block " << i;
      EXPECT_NEAR(reduced.frequency[i], 114, 2) << angle << " block " << i;
    }
    // Doubled angle of the wave vector (row frequency first): twice the angle measured
    // from the rows.
    double expected = std::fmod(2 * (64 - angle) + 512, 256);
    double d = std::fabs(full.angle[27] - expected);
    EXPECT_LE(std::min(d, 256 - d), 3) << angle;
  }
}

TEST_F(RidgePeriodTest, MidPeriodsAreMeasured) {
  for (double period : {6.0, 7.5, 12.0, 16.0}) {
    Plane image = Waves(96, 96, 30, period);
    Maps full = Spectrum(image, 96, 96, 12, 8, 8, false);
    for (uint32_t i = 0; i < 64; ++i) {
      EXPECT_NEAR(full.period[i], period, period > 12 ? 1.0 : 0.6) << period << " block " << i;
    }
  }
}

TEST_F(RidgePeriodTest, EmptyGridsFinishAtTenPixels) {
  // Uniform: flat blocks, no angle written, frequency 0.
  Plane flat(96 * 96, 128);
  Maps m = Spectrum(flat, 96, 96, 12, 8, 8, false);
  ASSERT_EQ(m.status, 0u);
  EXPECT_EQ(m.period, Plane(64, 10));
  EXPECT_EQ(m.frequency, Plane(64, 0));
  EXPECT_EQ(m.angle, Plane(64, 77));
  // A period of 20 fails the radius test on both paths.
  Plane wide = Waves(96, 96, 10, 20);
  m = Spectrum(wide, 96, 96, 12, 8, 8, false);
  EXPECT_EQ(m.period, Plane(64, 10));
  EXPECT_EQ(m.frequency, Plane(64, 0));
  m = Spectrum(Halve(wide, 96, 96), 48, 48, 6, 8, 8, true);
  EXPECT_EQ(m.period, Plane(64, 10));
}

TEST_F(RidgePeriodTest, PeriodBelowTheRangeKeepsItsFrequencyOnlyOnTheReducedPath) {
  Plane image = Waves(96, 96, 0, 4.9);
  Maps full = Spectrum(image, 96, 96, 12, 8, 8, false);
  EXPECT_EQ(full.frequency, Plane(64, 0));
  EXPECT_EQ(full.period, Plane(64, 10));  // nothing measured: the empty-map seed
  // At half resolution the window spans the same 32 nominal pixels; blocks measured below
  // 5 pixels (frequency above 204) keep their frequency.
  Plane half = Waves(48, 48, 0, 4.9 / 2);
  Maps reduced = Spectrum(half, 48, 48, 6, 8, 8, true);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < 64; ++i) {
    if (!Interior(i)) continue;
    EXPECT_NEAR(reduced.frequency[i], 1024 / 4.9, 8) << i;
    kept += reduced.frequency[i] > 204;
  }
  EXPECT_GT(kept, 18u);
}

// A pass over a finer grid of the same image that takes the windows it shares with the block
// pass from that pass's records: exactly those windows (no other block reads a record), and
// maps equal to the plain finer pass's, flat windows leaving the angle map as it was. Block
// sizes whose thirds put a fine window on every block window (12, 9) and one whose thirds
// meet only every third block window along each axis (10); the full and the reduced pass;
// waves with a flat patch.
TEST_F(RidgePeriodTest, AFinerPassReusesTheBlockWindowsItShares) {
  const struct {
    uint32_t rows, columns, b;
    bool reduced;
    uint32_t shared;  // fine windows that are block windows
  } kCases[] = {{96, 96, 12, false, 64}, {90, 81, 9, false, 90}, {100, 100, 10, false, 9},
                {48, 48, 6, true, 64}, {45, 36, 9, true, 20}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.b) + (c.reduced ? " reduced" : " full"));
    Plane image = Waves(c.rows, c.columns, 40, c.reduced ? 4.5 : 9);
    for (uint32_t y = 0; y < c.rows / 3; ++y) {
      for (uint32_t x = 0; x < c.columns / 2; ++x) image[y * c.columns + x] = 90;
    }
    const uint32_t nbr = c.rows / c.b, nbc = c.columns / c.b, fine_b = c.b / 3;
    const uint32_t fine_rows = 3 * nbr, fine_columns = 3 * nbc, fine = fine_rows * fine_columns;
    std::vector<kq_spectrum_window> blocks(nbr * nbc);
    Plane period(nbr * nbc), frequency(nbr * nbc), angle(nbr * nbc, 77);
    ASSERT_EQ(kq_block_spectrum_pass(c.reduced, image.data(), c.rows, c.columns, c.b, 18, 3, nbr,
                                     nbc, period.data(), frequency.data(), angle.data(), nullptr,
                                     blocks.data()),
              0u);
    uint32_t flat = 0;
    for (uint32_t i = 0; i < nbr * nbc; ++i) {
      EXPECT_EQ(blocks[i].frequency, frequency[i]) << i;
      flat += blocks[i].flat;
      if (blocks[i].flat == 0) {
        EXPECT_EQ(blocks[i].angle, angle[i]) << i;
      } else {
        EXPECT_EQ(angle[i], 77) << "a flat window leaves the angle map alone";
      }
    }
    EXPECT_GT(flat, 0u) << "the patch gives flat windows";
    EXPECT_LT(flat, nbr * nbc);
    // The finer pass, from `from`'s records where it shares a window.
    auto fine_pass = [&](const kq_spectrum_windows* from, Plane* f, Plane* a,
                         kq_spectrum_window* keep) {
      *f = Plane(fine);
      *a = Plane(fine, 77);
      return kq_block_spectrum_pass(c.reduced, image.data(), c.rows, c.columns, fine_b, 18, 3,
                                    fine_rows, fine_columns, nullptr, f->data(), a->data(), from,
                                    keep);
    };
    const kq_spectrum_windows earlier = {c.reduced, c.b, nbr, nbc, blocks.data()};
    Plane plain_frequency, plain_angle, frequency_reused, angle_reused;
    std::vector<kq_spectrum_window> plain_records(fine), reused_records(fine);
    ASSERT_EQ(fine_pass(nullptr, &plain_frequency, &plain_angle, plain_records.data()), 0u);
    ASSERT_EQ(fine_pass(&earlier, &frequency_reused, &angle_reused, reused_records.data()), 0u);
    EXPECT_EQ(frequency_reused, plain_frequency);
    EXPECT_EQ(angle_reused, plain_angle);
    for (uint32_t i = 0; i < fine; ++i) {
      const kq_spectrum_window &x = reused_records[i], &y = plain_records[i];
      EXPECT_TRUE(x.period == y.period && x.frequency == y.frequency && x.angle == y.angle &&
                  x.flat == y.flat)
          << i;
    }
    // Records that no analysis gives mark the blocks that read them.
    std::vector<kq_spectrum_window> marked(nbr * nbc, kq_spectrum_window{0, 0xAB, 0xCD, 0});
    const kq_spectrum_windows marks = {c.reduced, c.b, nbr, nbc, marked.data()};
    Plane frequency_marked, angle_marked;
    ASSERT_EQ(fine_pass(&marks, &frequency_marked, &angle_marked, nullptr), 0u);
    uint32_t read = 0;
    for (uint32_t i = 0; i < fine; ++i) {
      const bool from_record = frequency_marked[i] == 0xAB && angle_marked[i] == 0xCD;
      read += from_record;
      if (!from_record) {
        EXPECT_EQ(frequency_marked[i], plain_frequency[i]) << i;
      }
    }
    EXPECT_EQ(read, c.shared);
    // Another pass kind's records are not taken.
    const kq_spectrum_windows other = {!c.reduced, c.b, nbr, nbc, marked.data()};
    ASSERT_EQ(fine_pass(&other, &frequency_marked, &angle_marked, nullptr), 0u);
    EXPECT_EQ(frequency_marked, plain_frequency);
  }
}

// A window's record depends on its own pixels only: each window of a pass, checked against a
// pass over a one-block grid of an image that is just that window's pixels. Grids whose
// windows overlap (the pass shares the pixel sums of overlapping windows) and grids of blocks
// larger than the window (windows of one block row share no pixel row with the next), on
// both paths, over waves with noise and a flat patch; the windows that lie inside the image.
TEST_F(RidgePeriodTest, EachWindowIsMeasuredFromItsOwnPixels) {
  const struct {
    bool reduced;
    uint32_t b, nbr, nbc;
  } kCases[] = {{false, 12, 5, 6}, {false, 40, 2, 2}, {false, 3, 20, 19},
                {true, 6, 11, 12}, {true, 20, 4, 4},  {true, 17, 3, 4}};
  const uint32_t rows = 96, columns = 90;
  Plane image = Waves(rows, columns, 50, 7.5);
  uint64_t noise = 5;
  for (uint8_t& p : image) p = static_cast<uint8_t>(p / 2 + 60 + (Next(&noise) % 9));
  for (uint32_t y = 30; y < 78; ++y) {
    for (uint32_t x = 0; x < 52; ++x) image[y * columns + x] = 120;
  }
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.b) + (c.reduced ? " reduced" : " full"));
    const int32_t size = c.reduced ? 16 : 32;
    const int32_t offset = (size - static_cast<int32_t>(c.b)) / 2;
    const uint32_t blocks = c.nbr * c.nbc;
    std::vector<kq_spectrum_window> records(blocks);
    Plane frequency(blocks, 0xEE), angle(blocks, 0xEE);
    ASSERT_EQ(kq_block_spectrum_pass(c.reduced, image.data(), rows, columns, c.b, 18, 3, c.nbr,
                                     c.nbc, nullptr, frequency.data(), angle.data(), nullptr,
                                     records.data()),
              0u);
    uint32_t flat = 0, checked = 0;
    for (uint32_t br = 0; br < c.nbr; ++br) {
      for (uint32_t bc = 0; bc < c.nbc; ++bc) {
        const int32_t top = static_cast<int32_t>(br * c.b) - offset;
        const int32_t left = static_cast<int32_t>(bc * c.b) - offset;
        if (top < 0 || left < 0 || top + size > static_cast<int32_t>(rows) ||
            left + size > static_cast<int32_t>(columns)) {
          continue;  // cut by the image's edge: the frozen digests cover these
        }
        ++checked;
        Plane window(static_cast<size_t>(size) * size);
        for (int32_t i = 0; i < size; ++i) {
          for (int32_t j = 0; j < size; ++j) {
            window[i * size + j] = image[(top + i) * columns + left + j];
          }
        }
        kq_spectrum_window alone{};
        uint8_t alone_frequency = 0xEE, alone_angle = 0xEE;
        ASSERT_EQ(kq_block_spectrum_pass(c.reduced, window.data(), size, size, size, 18, 3, 1, 1,
                                         nullptr, &alone_frequency, &alone_angle, nullptr,
                                         &alone),
                  0u);
        const uint32_t i = br * c.nbc + bc;
        const kq_spectrum_window& r = records[i];
        EXPECT_TRUE(r.period == alone.period && r.frequency == alone.frequency &&
                    r.angle == alone.angle && r.flat == alone.flat)
            << "block " << i << ": " << r.period << " " << int{r.frequency} << " "
            << int{r.angle} << " " << int{r.flat} << " alone " << alone.period << " "
            << int{alone.frequency} << " " << int{alone.angle} << " " << int{alone.flat};
        EXPECT_EQ(frequency[i], alone_frequency) << i;
        EXPECT_EQ(angle[i], alone_angle) << i;
        flat += r.flat;
      }
    }
    EXPECT_GE(checked, blocks / 2);
    EXPECT_GT(flat, 0u) << "the patch gives flat windows";
    EXPECT_LT(flat, checked);
  }
}

// The window analysis read plainly from its rules, for the reference below: the power plane
// of |u| <= 8, -3 <= v <= 8 (negative v from the conjugates), the band energy, the sharpening
// where the power passes E >> 7, the peak list over the half plane (ties behind), and the
// candidates in list order.
int64_t PlainQuotient(int64_t num, int64_t den, int32_t fraction) {
  if (den <= 0) return 0;
  int32_t log2 = 0;
  while ((den >> (log2 + 1)) != 0) ++log2;
  const int32_t h = 30 - log2;
  if (h >= fraction) return (num * (int64_t{1} << h)) / (den * (int64_t{1} << (h - fraction)));
  const int64_t divisor = den / (int64_t{1} << (fraction - h));
  return divisor == 0 ? 0 : (num * (int64_t{1} << std::max(h, 0))) / divisor;
}

kq_spectrum_window PlainAnalysis(bool reduced, const int32_t* re, const int32_t* im,
                                 int32_t n, int32_t stride, uint32_t max_period,
                                 uint32_t min_period) {
  int64_t power[17][12], sharp[17][12] = {};
  auto p = [&](int32_t u, int32_t v) { return power[u + 8][v + 3]; };
  auto s = [&](int32_t u, int32_t v) { return sharp[u + 8][v + 3]; };
  for (int32_t u = -8; u <= 8; ++u) {
    for (int32_t v = -3; v <= 8; ++v) {
      const int32_t uu = v >= 0 ? u : -u, vv = v >= 0 ? v : -v;
      const int32_t k = (uu >= 0 ? uu : uu + n) * stride + vv;
      power[u + 8][v + 3] = (int64_t{re[k]} * re[k] + int64_t{im[k]} * im[k]) >> 10;
    }
  }
  int64_t energy = 0;
  for (int32_t u = -8; u <= 8; ++u) {
    for (int32_t v = 0; v <= (reduced ? 7 : 8); ++v) {
      if (v > 0 || u > 0) energy += p(u, v);
    }
  }
  for (int32_t u = -6; u <= 6; ++u) {
    for (int32_t v = -1; v <= 6; ++v) {
      if (p(u, v) <= (energy >> 7)) continue;
      const int64_t axis = p(u - 1, v) + p(u + 1, v) + p(u, v - 1) + p(u, v + 1);
      const int64_t diagonal =
          p(u - 1, v - 1) + p(u - 1, v + 1) + p(u + 1, v - 1) + p(u + 1, v + 1);
      const int64_t far = p(u - 2, v) + p(u + 2, v) + p(u, v - 2) + p(u, v + 2);
      sharp[u + 8][v + 3] =
          reduced ? 4 * p(u, v) - axis : 16 * p(u, v) - 2 * axis - diagonal - far;
    }
  }
  struct Peak {
    int64_t s;
    int32_t u, v;
  };
  std::vector<Peak> list;
  for (int32_t v = 0; v <= 6; ++v) {
    for (int32_t u = v == 0 ? 1 : -6; u <= 6; ++u) {
      const int64_t c = s(u, v);
      bool peak = true;
      for (int32_t du = -1; du <= 1; ++du) {
        for (int32_t dv = -1; dv <= 1; ++dv) {
          if ((du == 0 && dv == 0) || (reduced && du != 0 && dv != 0)) continue;
          peak = peak && c >= s(u + du, v + dv);
        }
      }
      if (!peak || c <= (list.size() == 5 ? list[4].s : 0)) continue;
      size_t at = 0;
      while (at < list.size() && list[at].s >= c) ++at;
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), Peak{c, u, v});
      if (list.size() > 5) list.pop_back();
    }
  }
  const int32_t precision = reduced ? 11 : 12;
  uint32_t period = 0, frequency = 0;
  uint8_t angle = 0;
  for (const Peak& peak : list) {
    const int32_t k = peak.u, l = peak.v;
    int64_t total = 0;
    for (int32_t d = -1; d <= 1; ++d) {
      for (int32_t e = -1; e <= 1; ++e) total += p(k + d, l + e);
    }
    int64_t rows = 0, columns = 0;
    for (int32_t d = -1; d <= 1; ++d) {
      rows += p(k + 1, l + d) - p(k - 1, l + d);
      columns += p(k + d, l + 1) - p(k + d, l - 1);
    }
    const int64_t one = int64_t{1} << precision;
    const int64_t fu = PlainQuotient(rows, total, precision) + one * k;
    const int64_t fv = PlainQuotient(columns, total, precision) + one * l;
    const int64_t rho_squared = fu * fu + fv * fv;
    if (rho_squared <= (reduced ? 11896508 : 47586034)) continue;
    if (total < (energy >> 3)) break;
    const uint32_t rho = kq_isqrt32_floor(static_cast<uint32_t>(rho_squared));
    if (reduced) {
      frequency = std::min<uint32_t>(((rho / 2) + 16) >> 5, 255);
      period = frequency == 0 ? 0 : (frequency / 2 + (1u << 18)) / frequency;
    } else {
      period = rho == 0 ? 0 : (1u << 25) / rho;
    }
    period &= 0xFFFF;
    angle = kq_atan2_trunc_byte(
        static_cast<int32_t>(PlainQuotient(2 * fu * fv, rho_squared, 15)),
        static_cast<int32_t>(PlainQuotient(fu * fu - fv * fv, rho_squared, 15)));
    break;
  }
  if (period < 256 * min_period || period > 256 * max_period) {
    period = 0;
    if (!reduced) frequency = 0;
  }
  if (!reduced && period != 0) {
    frequency = std::min<uint32_t>(((1u << 18) + period / 2) / period, 255);
  }
  return {static_cast<uint16_t>(period), static_cast<uint8_t>(frequency), angle, 0};
}

// Sparse spectra of a few lines of a handful of magnitudes, so that equal powers and equal
// sharpened values next to each other are common, near the zero frequency (where candidates
// fail the radius test and later ones count) and at the plane's edges, with the zero frequency
// itself strong in half the cases; rows that the analysis does not read hold large values.
TEST_F(RidgePeriodTest, WindowAnalysisFollowsItsRules) {
  uint64_t random = 17;
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced" : "full");
    const int32_t n = reduced ? 16 : 32, stride = reduced ? 9 : kq_internal::kLowColumns;
    std::vector<int32_t> re(n * stride), im(n * stride);
    uint32_t measured = 0, mismatches = 0;
    const uint32_t kTrials = 40000;
    for (uint32_t trial = 0; trial < kTrials && mismatches < 5; ++trial) {
      std::fill(re.begin(), re.end(), 0);
      std::fill(im.begin(), im.end(), 0);
      for (int32_t row = 9; row < n - 8; ++row) {
        for (int32_t v = 0; v < stride; ++v) re[row * stride + v] = 1 << 24;
      }
      auto put = [&](int32_t u, int32_t v, int32_t value) {
        const int32_t k = (u >= 0 ? u : u + n) * stride + v;
        re[k] = value;
        im[k] = (Next(&random) & 1) != 0 ? value : 0;
      };
      const int32_t lines = 1 + static_cast<int32_t>(Next(&random) % 10);
      const int32_t reach = (Next(&random) & 1) != 0 ? 2 : 8;
      for (int32_t i = 0; i < lines; ++i) {
        const int32_t u = static_cast<int32_t>(Next(&random) % (2 * reach + 1)) - reach;
        const int32_t v = static_cast<int32_t>(Next(&random) % (reach + 1));
        put(u, v, static_cast<int32_t>(1 + Next(&random) % 3) << 16);
      }
      if ((Next(&random) & 1) != 0) put(0, 0, static_cast<int32_t>(1 + Next(&random) % 3) << 16);
      if (trial % 4 == 0) {
        for (int32_t row = 0; row < n; ++row) {
          if (row > 8 && row < n - 8) continue;
          for (int32_t v = 0; v < stride; ++v) {
            re[row * stride + v] += static_cast<int32_t>(Next(&random) % 4096) - 2048;
          }
        }
      }
      const uint32_t min_period = trial % 3 == 0 ? 0 : 3;
      const kq_spectrum_window got = kq_internal::AnalyseWindowTransform(
          reduced, re.data(), im.data(), 18, min_period);
      const kq_spectrum_window want =
          PlainAnalysis(reduced, re.data(), im.data(), n, stride, 18, min_period);
      measured += want.period != 0;
      if (got.period != want.period || got.frequency != want.frequency ||
          got.angle != want.angle || got.flat != 0) {
        ++mismatches;
        ADD_FAILURE() << "trial " << trial << ": " << got.period << " " << int{got.frequency}
                      << " " << int{got.angle} << ", want " << want.period << " "
                      << int{want.frequency} << " " << int{want.angle};
      }
    }
    EXPECT_GT(measured, kTrials / 4);
  }
}

// The plane of powers that the window analysis reads, against the plain sums: every cell,
// the conjugate columns v = -1..-3 included (a fault there shows in few windows' results),
// and the band energy, on transforms of random values in both layouts.
TEST_F(RidgePeriodTest, AnalysisPlaneHoldsThePowersAndTheirConjugates) {
  uint64_t random = 5;
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced" : "full");
    const int32_t n = reduced ? 16 : 32, stride = reduced ? 9 : kq_internal::kLowColumns;
    std::vector<int32_t> re(n * stride), im(n * stride);
    for (int trial = 0; trial < 50; ++trial) {
      for (size_t k = 0; k < re.size(); ++k) {
        // Within the parts' bound of the pass's transforms (below 2^18 + 2^15).
        re[k] = static_cast<int32_t>(Next(&random) % (1u << 19)) - (1 << 18);
        im[k] = static_cast<int32_t>(Next(&random) % (1u << 19)) - (1 << 18);
      }
      std::vector<int64_t> cells(kq_internal::kAnalysisPlaneCells, -1);
      const int64_t energy =
          kq_internal::AnalysisPlane(reduced, re.data(), im.data(), cells.data());
      int64_t want_energy = 0;
      for (int32_t u = -8; u <= 8; ++u) {
        for (int32_t v = -3; v <= 8; ++v) {
          const int32_t uu = v >= 0 ? u : -u, vv = v >= 0 ? v : -v;
          const int32_t k = (uu >= 0 ? uu : uu + n) * stride + vv;
          const int64_t power = (int64_t{re[k]} * re[k] + int64_t{im[k]} * im[k]) >> 10;
          EXPECT_EQ(cells[(u + 8) * 12 + v + 3], power) << "u " << u << " v " << v;
          if ((v >= 1 && v <= (reduced ? 7 : 8)) || (v == 0 && u >= 1)) want_energy += power;
        }
      }
      EXPECT_EQ(energy, want_energy);
    }
  }
}

TEST_F(RidgePeriodTest, CleanPass) {
  struct Case {
    std::vector<uint16_t> in;
    std::vector<uint16_t> out;
  };
  // 3 x 3 grids.
  const Case cases[] = {
      // An isolated value goes.
      {{0, 0, 0, 0, 2304, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // One neighbour: the mean of the two.
      {{0, 0, 0, 0, 2304, 2560, 0, 0, 0}, {0, 0, 0, 0, 2432, 2432, 0, 0, 0}},
      // 8, 9 and 30 around 9: the trimmed mean drops 8 and 30.
      {{0, 2048, 0, 2304, 2304, 7680, 0, 0, 0}, {0, 2176, 0, 2304, 2304, 4992, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> map = c.in;
    ASSERT_EQ(kq_period_map_clean(map.data(), 3, 3), 0u);
    EXPECT_EQ(map, c.out);
  }
}

TEST_F(RidgePeriodTest, FinishFillsHolesAndSmooths) {
  std::vector<uint16_t> map(5 * 5, 0);
  for (uint32_t i : {0u, 1u, 5u, 6u}) map[i] = 9 * 256;
  Plane out(25);
  ASSERT_EQ(kq_period_map_finish(map.data(), 5, 5, out.data()), 0u);
  EXPECT_EQ(out, Plane(25, 9));
  // Without an output the map is cleaned once only.
  std::vector<uint16_t> once = {0, 0, 0, 0, 2304, 0, 0, 0, 0};
  ASSERT_EQ(kq_period_map_finish(once.data(), 3, 3, nullptr), 0u);
  EXPECT_EQ(once, std::vector<uint16_t>(9, 0));
}

// The band statistics' row mover against the plain loop: widths on both sides of its
// eight-pixel turns, pixels up to 255, sums that wrap in 32 bits, and the sums past the
// width left alone.
TEST_F(RidgePeriodTest, RowSumsMatchThePlainLoop) {
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  constexpr size_t kSentinels = 9;
  for (size_t width : {0, 1, 7, 8, 9, 15, 16, 17, 23, 31, 33, 168, 171}) {
    std::vector<uint8_t> row(width);
    for (size_t c = 0; c < width; ++c) {
      row[c] = c % 5 == 0 ? 255 : static_cast<uint8_t>(next() >> 24);
    }
    std::vector<uint32_t> sum(width + kSentinels), squares(width + kSentinels);
    for (size_t c = 0; c < sum.size(); ++c) {
      sum[c] = c % 3 == 0 ? 0xFFFFFF00u + (next() & 0xFF) : next();
      squares[c] = c % 3 == 1 ? 0xFFFF0000u + (next() & 0xFFFF) : next() & 0xFF;
    }
    std::vector<uint32_t> want_sum = sum, want_squares = squares;
    for (size_t c = 0; c < width; ++c) {
      want_sum[c] += row[c];
      want_squares[c] += uint32_t{row[c]} * row[c];
    }
    const std::vector<uint32_t> before_sum = sum, before_squares = squares;
    kq_internal::MoveRowSums<true>(row.data(), width, sum.data(), squares.data());
    EXPECT_EQ(sum, want_sum) << width;
    EXPECT_EQ(squares, want_squares) << width;
    kq_internal::MoveRowSums<false>(row.data(), width, sum.data(), squares.data());
    EXPECT_EQ(sum, before_sum) << width;
    EXPECT_EQ(squares, before_squares) << width;
  }
}

TEST_F(RidgePeriodTest, EveryAllocationFailure) {
  Plane image = Waves(48, 48, 30, 9);
  for (bool reduced : {false, true}) {
    Plane input = reduced ? Halve(image, 48, 48) : image;
    uint32_t side = reduced ? 24 : 48, b = reduced ? 6 : 12;
    ForEachAllocationFailure([&] {
      Maps m = Spectrum(input, side, side, b, 4, 4, reduced);
      EXPECT_EQ(m.status, kq_alloc_failure_hit() ? 9u : 0u);
    });
  }
}

}  // namespace
}  // namespace matcher_testing
