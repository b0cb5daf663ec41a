/*
 * Finds straight page edges with a Hough vote and picks the four that best form a page.
 * findLineCandidates takes the gradients of the scaled image and calls RunPass for two
 * perpendicular orientations; chooseQuadrilateral then scores the combinations. RunPass collects
 * pixel moments per vote cell, extractLines fits a line to a strong cell, and LineCandidate
 * records the edge pixels along it. A line is kept as a distance from the image centre along the
 * normal (sin angle, cos angle), so angle 0 is a horizontal line. A failed or unconvincing search
 * ends in BorderLists.
 */
#include "app_helpers/pagewarp/line_detector.h"

#include <math.h>

#include <algorithm>
#include <limits>

#include "app_helpers/pagewarp/filters.h"

namespace pagewarp {
namespace {

// One column per pixel of distance, -256 to 255 about the image centre; the 512-pixel working
// diagonal is what makes this enough.
constexpr int kDistanceBins = 512;
constexpr int kTrialAngles = 31;
constexpr float kEpsilon = 1.1920929e-7f;

// A float position converted to an index in lo..hi; NaN gives lo.
int ClampToIndex(float t, int lo, int hi) {
  // The negated comparison also catches NaN, which must not reach the cast: converting NaN or an
  // out-of-range float to int is undefined.
  if (!(t > lo)) return lo;
  if (t >= hi) return hi;
  return static_cast<int>(t);
}

// The gradient angle in [0, 2 pi), approximated without atan.
float GradientAngle(int gx, int gy) {
  const float fx = gx, fy = gy;
  // The larger component is the one squared in full in the divisor, so the correction stays within
  // 0.79 radians of the base. For gx = gy = 100 it is 10000 / 12800 = 0.78, or 44.8 degrees
  // instead of 45.
  if (gy * gy <= gx * gx) {
    const float base = gx < 0 ? 3.1415927f : (gy < 0 ? 6.2831855f : 0.0f);
    return base + fx * fy / (fx * fx + 0.28f * fy * fy + kEpsilon);
  }
  const float base = gy < 0 ? 4.712389f : 1.5707964f;
  return base - fx * fy / (fy * fy + 0.28f * fx * fx + kEpsilon);
}

// The dominant edge orientation in degrees, -45..44.
int DominantBin(const ShortImage& gx, const ShortImage& gy) {
  float histogram[90] = {};
  for (int64_t i = 0; i < gx.size(); ++i) {
    const int x = gx.data()[i], y = gy.data()[i];
    const int magnitude2 = x * x + y * y;
    if (magnitude2 <= 1000) continue;
    const float a = GradientAngle(x, y);
    // Folding by 90 degrees lets all four sides of a page vote together: gradients at 3, 93, 183
    // and 273 degrees share bin 3.
    int bin = static_cast<int>(a * 180.0f / 3.1415927f) % 90;
    if (bin < 0) bin += 90;
    histogram[bin] += sqrtf(static_cast<float>(magnitude2));
  }
  int best = 0;
  for (int bin = 1; bin < 90; ++bin) {
    if (histogram[bin] > histogram[best]) best = bin;
  }
  // Bins above 44 become the smaller tilt the other way: bin 88 is -2 degrees.
  return best > 44 ? best - 90 : best;
}

// One pass of the detector at orientation `theta`; fills groups `pass` and `pass` + 2.
bool RunPass(float theta, const ShortImage& gx, const ShortImage& gy, LineGroups* groups,
             int pass) {
  const int w = gx.width(), h = gx.height();
  const float s = sinf(theta), c = cosf(theta);
  GrayImage strength;
  if (!strength.resize(w, h)) return false;
  for (int64_t i = 0; i < strength.size(); ++i) {
    const int projected = static_cast<int>(s * gx.data()[i] + c * gy.data()[i] + 0.5);
    strength.data()[i] = static_cast<uint8_t>(static_cast<int>(abs(projected) * 0.25 + 0.5));
  }
  // The threshold is the sine of 22.5 degrees, so the normal snaps to the nearest of eight pixel
  // steps. At theta = 30 degrees both s = 0.5 and c = 0.87 exceed it, which gives the diagonal (1,
  // 1).
  const int dx = s > 0.38268343f ? 1 : (s < -0.38268343f ? -1 : 0);
  const int dy = c > 0.38268343f ? 1 : (c < -0.38268343f ? -1 : 0);
  GrayImage edges;
  if (!suppressNonMaxima(strength, dx, dy, &edges)) return false;
  // The strongest thin edges, about 1 % of the pixels. The level is at least 1: where fewer
  // pixels have any strength at all, pixels of strength 0 are not edges; else a photo without
  // a page would vote everywhere and come back with invented page edges, not the border.
  const int n = static_cast<int>(static_cast<float>(w) * 0.01f * static_cast<float>(h));
  thresholdAtLeast(std::max(1, upperTailLevel(edges, n) & 0xff), &edges);

  float sin_j[kTrialAngles], cos_j[kTrialAngles];
  for (int j = 0; j < kTrialAngles; ++j) {
    // One-degree steps, 15 to either side, so row 15 is `theta` itself.
    const float angle = theta + (j - 15) * 0.017453292f;
    sin_j[j] = sinf(angle);
    cos_j[j] = cosf(angle);
  }
  MomentGrid accumulator;
  if (!accumulator.resize(kDistanceBins, kTrialAngles)) return false;
  std::fill(accumulator.data(), accumulator.data() + accumulator.size(), Moments{0, 0, 0, 0, 0, 0});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (edges.at(x, y) == 0) continue;
      for (int j = 0; j < kTrialAngles; ++j) {
        // Signed distance from the image centre along trial normal j. For a normal pointing
        // straight down, a pixel 100 rows above the centre has rho -100 and votes in column 156.
        const int rho = static_cast<int>((x - w * 0.5) * sin_j[j] + (y - h * 0.5) * cos_j[j]);
        const int column = rho + kDistanceBins / 2;
        // |rho| < 256 within a 512-pixel diagonal; the check keeps a rounding slip in bounds.
        if (column < 0 || column >= kDistanceBins) continue;
        Moments& m = accumulator.at(column, j);
        m.count += 1;
        m.sumX += x;
        m.sumY += y;
        m.sumXX += static_cast<float>(x * x);
        m.sumXY += static_cast<float>(x * y);
        m.sumYY += static_cast<float>(y * y);
      }
    }
  }
  GrayImage votes;
  if (!votes.resize(kDistanceBins, kTrialAngles)) return false;
  for (int64_t i = 0; i < votes.size(); ++i) {
    // A cell saturates at 300 pixels; 100 pixels give 85. The votes must be taken before the
    // moments are smoothed below: peaks then come from single cells, while each line fit draws on
    // seven.
    const float v = accumulator.data()[i].count * 255.0f / 300.0f;
    votes.data()[i] = static_cast<uint8_t>(v > 255.0f ? 255 : roundHalfEven(v));
  }
  for (int j = 0; j < kTrialAngles; ++j) smoothMomentRow(accumulator.row(j));
  // Dilation waits until the voting is done, so only the thin edges feed votes and moments; the
  // dilated map serves the profiles that LineCandidate samples.
  for (int k = 0; k < 2; ++k) {
    if (!dilateAlong(edges, dx, dy, &edges)) return false;
  }

  GrayImage blurred, left, right;
  if (!gaussianBlur5(votes, &blurred) || !left.resize(kDistanceBins / 2, kTrialAngles) ||
      !right.resize(kDistanceBins / 2, kTrialAngles)) {
    return false;
  }
  for (int j = 0; j < kTrialAngles; ++j) {
    for (int k = 0; k < kDistanceBins / 2; ++k) {
      // The right half is read from the outside in, so k = 0 is the cell farthest from the centre
      // in both images. The clamp at 0 matters because a negative difference would wrap in
      // uint8_t.
      const int l = kDistanceBins - 1 - k;
      left.at(k, j) = static_cast<uint8_t>(std::max(0, votes.at(k, j) - blurred.at(k, j)));
      right.at(k, j) = static_cast<uint8_t>(std::max(0, votes.at(l, j) - blurred.at(l, j)));
    }
  }
  // Negative distances go to group `pass`, the others to `pass` + 2. In pass 0 the normal points
  // roughly down, so these are top and bottom; in pass 1 it points roughly left, so they are right
  // and left.
  return extractLines(left, accumulator, edges, false, &(*groups)[pass]) &&
         extractLines(right, accumulator, edges, true, &(*groups)[pass + 2]);
}

// The sides run clockwise from the top left corner, each given as direction, then point: the right
// side is (0, 1) from (w, 0).
LineLists BorderLists(int width, int height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  LineLists lists;
  lists[0] = {LineRay{1, 0, 0, 0}};
  lists[1] = {LineRay{0, 1, w, 0}};
  lists[2] = {LineRay{-1, 0, w, h}};
  lists[3] = {LineRay{0, -1, 0, h}};
  return lists;
}

}  // namespace

void smoothMomentRow(Moments* row) {
  // Cells are overwritten while the window still needs their old values, hence the copy. `row`
  // must hold kDistanceBins cells.
  Moments raw[kDistanceBins];
  std::copy(row, row + kDistanceBins, raw);
  auto mirror = [](int i) {
    if (i < 0) return -i;
    if (i >= kDistanceBins) return 2 * (kDistanceBins - 1) - i;
    return i;
  };
  // A running sum over the copy. The voting makes every moment a whole number far below
  // 2^53, so in double the running sum is exact and each cell is its seven-cell sum rounded
  // once (float additions would round at every step and drift along the row).
  auto add = [](double* sum, const Moments& m, double sign) {
    sum[0] += sign * m.count;
    sum[1] += sign * m.sumX;
    sum[2] += sign * m.sumY;
    sum[3] += sign * m.sumXX;
    sum[4] += sign * m.sumXY;
    sum[5] += sign * m.sumYY;
  };
  double sum[6] = {};
  for (int k = -3; k <= 3; ++k) add(sum, raw[mirror(k)], 1);
  for (int i = 0; i < kDistanceBins; ++i) {
    if (i > 0) {
      // At i = 1 cell 4 enters and cell -3, mirrored to 3, leaves.
      add(sum, raw[mirror(i + 3)], 1);
      add(sum, raw[mirror(i - 4)], -1);
    }
    row[i] = Moments{static_cast<float>(sum[0]), static_cast<float>(sum[1]),
                     static_cast<float>(sum[2]), static_cast<float>(sum[3]),
                     static_cast<float>(sum[4]), static_cast<float>(sum[5])};
  }
}

bool extractLines(const GrayImage& peaks, const MomentGrid& accumulator, const GrayImage& edges,
                  bool mirrored, LineGroup* group) {
  GrayImage q;
  if (!keepLocalMaxima(peaks, 15, 10, &q)) return false;
  const int tail = upperTailLevel(q, 5) & 0xff;
  // With a highest peak of 50 this level is 20; a tail level of 30 would raise the threshold to
  // 30.
  const int strongest = static_cast<int>(maxValue(q) * 0.4 + 0.5);
  // At least 1: with fewer than five peaks, all of height 1, both levels come out as 0 and
  // every cell with moments, peak or not, would become a line, and the search over the
  // product of the group sizes would run for hours.
  const int threshold = std::max({tail, strongest, 1});
  const double cx = edges.width() * 0.5, cy = edges.height() * 0.5;
  for (int row = 0; row < q.height(); ++row) {
    for (int column = 0; column < q.width(); ++column) {
      if (q.at(column, row) < threshold) continue;
      // Undoes the flip made in RunPass: column 10 of the mirrored half is accumulator column 501.
      const Moments& m =
          accumulator.at(mirrored ? kDistanceBins - 1 - column : column, row);
      const bool has_count = fabsf(m.count) > kEpsilon;
      const float mean_x = has_count ? m.sumX / m.count : 0.0f;
      const float mean_y = has_count ? m.sumY / m.count : 0.0f;
      const double ex = mean_x - cx, ey = mean_y - cy;
      // Scatter about the mean from the sums alone, since the sum of (x - mean)^2 equals sumXX -
      // mean_x * sumX.
      const double sxx = m.sumXX - mean_x * m.sumX;
      const double sxy = m.sumXY - mean_y * m.sumX;
      const double syy = m.sumYY - mean_y * m.sumY;
      double length = sqrt(ex * ex + ey * ey);
      double nx = length > 0 ? ex / length : 1.0, ny = length > 0 ? ey / length : 0.0;
      // Power iteration with the adjugate of the scatter matrix. It shares the eigenvectors but
      // swaps the eigenvalues, so the rounds converge to the direction of least spread, the line's
      // normal. No inverse is taken, which matters because pixels exactly on one line make the
      // scatter singular. For a horizontal run sxy and syy are 0, and one round turns a start of
      // (0.6, 0.8) into (0, 1).
      for (int round = 0; round < 32; ++round) {
        const double x = syy * nx - sxy * ny;
        const double y = sxx * ny - sxy * nx;
        length = sqrt(x * x + y * y);
        if (!(length > 0) || !std::isfinite(length)) break;
        nx = x / length;
        ny = y / length;
      }
      if (!(length > 0) || !std::isfinite(length)) continue;  // no direction: no line
      // Reversing the normal reverses rho too, so the foot does not depend on which way the
      // iteration settled.
      const double rho = ex * nx + ey * ny;
      const float foot_x = static_cast<float>(nx * rho), foot_y = static_cast<float>(ny * rho);
      if (!std::isfinite(foot_x) || !std::isfinite(foot_y)) continue;
      group->push_back(std::make_unique<LineCandidate>(foot_x, foot_y, edges));
    }
  }
  return true;
}

LineCandidate::LineCandidate(float foot_x, float foot_y, const GrayImage& edges)
    : footY(foot_y), footX(foot_x) {
  distance = hypotf(footY, footX);
  // x comes first because the normal is (sin, cos): a foot at (0, -100), above the centre, gives
  // angle pi and cosine -1.
  angle = atan2f(footX, footY);
  sinAngle = sinf(angle);
  cosAngle = cosf(angle);
  const int w = edges.width(), h = edges.height();
  const int length = static_cast<int>(sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h) + 0.5);
  profile.assign(length, 0);
  half = length / 2;
  for (int i = 0; i < length; ++i) {
    const float u = static_cast<float>(i - half);
    const float fx = distance * sinAngle - cosAngle * u + w / 2;
    const float fy = sinAngle * u + distance * cosAngle + h / 2;
    // Tested before the cast so that far-off positions and NaN never reach it; samples off the
    // image stay 0.
    if (!(fx > -1.0f && fx < w && fy > -1.0f && fy < h)) continue;
    const int x = static_cast<int>(fx), y = static_cast<int>(fy);
    if (x >= 0 && x < w && y >= 0 && y < h) profile[i] = edges.at(x, y) != 0 ? 1 : 0;
  }
  // Running counts let any stretch be counted with two lookups: samples 0, 1, 1, 0 become 0, 1, 2,
  // 2.
  for (int i = 1; i < length; ++i) profile[i] = static_cast<int16_t>(profile[i] + profile[i - 1]);
}

// Position on `l`, in pixels from its foot, where `a` meets it; the profile uses the same axis.
// With `l` at angle 0 and distance 100, and `a` at angle pi / 2 and distance 50, it is 50 / -1 =
// -50. Parallel lines give an infinite or NaN result.
float crossing(const LineCandidate& l, const LineCandidate& a) {
  return (a.distance - l.distance * (a.cosAngle * l.cosAngle + l.sinAngle * a.sinAngle)) /
         (l.sinAngle * a.cosAngle - l.cosAngle * a.sinAngle);
}

int edgesUpTo(const LineCandidate& line, float t) {
  if (line.profile.empty()) return 0;
  // Clamping gives even an infinite crossing a valid index, and NaN reads the start of the
  // profile.
  const int k = ClampToIndex(t, -line.half, line.half - 1);
  return line.profile[line.half + k];
}

int coverage(const LineCandidate& line, const LineCandidate& a, const LineCandidate& b) {
  const float ta = crossing(line, a), tb = crossing(line, b);
  return edgesUpTo(line, std::max(ta, tb)) - edgesUpTo(line, std::min(ta, tb));
}

float segmentLength(const LineCandidate& line, const LineCandidate& a, const LineCandidate& b) {
  return fabsf(crossing(line, a) - crossing(line, b));
}

int totalEdges(const LineCandidate& line) {
  return line.profile.empty() ? 0 : line.profile.back();
}

bool nearlyParallel(const LineCandidate& l, const LineCandidate& m) {
  return fabsf(l.sinAngle * m.sinAngle + l.cosAngle * m.cosAngle) > 0.5f;
}

LineRay toRay(const LineCandidate& line, int width, int height) {
  const double w = width, h = height;
  // The profile length is the working image's diagonal, so k scales up to the target: 5000 / 512 =
  // 9.77 for 4000 x 3000 pixels.
  const float k = static_cast<float>(sqrt(w * w + h * h)) / static_cast<float>(line.profile.size());
  LineRay ray;
  ray.pointX = static_cast<float>(w * 0.5 + line.footX * k);
  ray.pointY = static_cast<float>(h * 0.5 + line.footY * k);
  const double length = sqrt(static_cast<double>(line.footY) * line.footY +
                             static_cast<double>(line.footX) * line.footX);
  if (length > 0) {
    ray.dirX = static_cast<float>(-line.footY / length);
    ray.dirY = static_cast<float>(line.footX / length);
  } else {
    // A line through the centre has no foot vector; its direction follows from the angle.
    ray.dirX = -line.cosAngle;
    ray.dirY = line.sinAngle;
  }
  return ray;
}

bool intersect(const LineRay& a, const LineRay& b, float* x, float* y) {
  const float e = a.dirX * b.dirY - b.dirX * a.dirY;
  // `x` and `y` stay unset here, so callers must check the result before reading them.
  if (e == 0) return false;
  const float t = (b.dirX * (a.pointY - b.pointY) - b.dirY * (a.pointX - b.pointX)) / e;
  *x = a.pointX + t * a.dirX;
  *y = a.pointY + t * a.dirY;
  return true;
}

// `a` and `c` are opposite sides: true means they meet between the corners that `b` and `d` cut on
// `a`, judged by y alone. Parallel opposite sides give false.
bool crossesInside(const LineRay& a, const LineRay& b, const LineRay& c, const LineRay& d) {
  float acx, acy, abx, aby, adx, ady;
  if (!intersect(a, c, &acx, &acy) || !intersect(a, b, &abx, &aby) ||
      !intersect(a, d, &adx, &ady)) {
    return false;
  }
  return (aby < acy && acy < ady) || (ady < acy && acy < aby);
}

float scoreQuadrilateral(const LineCandidate* l[4]) {
  double covered = 0, outside = 0;
  float lengths = 0;
  for (int k = 0; k < 4; ++k) {
    const LineCandidate& line = *l[k];
    const LineCandidate& next = *l[(k + 1) % 4];
    const LineCandidate& prev = *l[(k + 3) % 4];
    const int cov = coverage(line, next, prev);
    covered += cov;
    lengths += segmentLength(line, next, prev);
    // Edge samples beyond the corners count against a line, since a page side ends at its corners.
    outside += totalEdges(line) - cov;
  }
  // With sides totalling 1000, 900 samples covered and 50 outside, this is (900 - 70) * 0.94 /
  // 1000 + 0.06 * 1000 / 840 = 0.85.
  float score = static_cast<float>(((covered - 1.4 * outside) * 0.94) / lengths +
                                   (0.06f * lengths) / 840.0f);
  // Each shape test takes off 10, far more than an ordinary score near 1, so a single failure
  // drops such a shape below the 0.2 that chooseQuadrilateral demands.
  if (nearlyParallel(*l[0], *l[1]) || nearlyParallel(*l[1], *l[2]) ||
      nearlyParallel(*l[2], *l[3]) || nearlyParallel(*l[3], *l[0])) {
    score -= 10;
  }
  LineRay r[4];
  for (int k = 0; k < 4; ++k) r[k] = toRay(*l[k], 100, 100);
  if (crossesInside(r[0], r[1], r[2], r[3]) || crossesInside(r[1], r[2], r[3], r[0])) {
    score -= 10;
  }
  const float s0 = segmentLength(*l[0], *l[1], *l[3]);
  const float s1 = segmentLength(*l[1], *l[2], *l[0]);
  const float s2 = segmentLength(*l[2], *l[3], *l[1]);
  const float s3 = segmentLength(*l[3], *l[0], *l[2]);
  // NaN is tested by itself because comparisons with it are false. Sides of 100 and 100 against
  // 1100 and 1100 fail the tenfold limit; opposite sides of 100 and 310 fail the threefold one.
  if (std::isnan(s0) || std::isnan(s1) || std::isnan(s2) || std::isnan(s3) ||
      std::max(s0, s2) * 10 < std::min(s1, s3) || std::max(s1, s3) * 10 < std::min(s0, s2) ||
      s2 > 3 * s0 || s0 > 3 * s2 || s3 > 3 * s1 || s1 > 3 * s3) {
    score -= 10;
  }
  // Parallel sides meet at infinity and make the score infinite or undefined: such a shape is
  // no quadrilateral and must never win.
  if (!std::isfinite(score)) return -std::numeric_limits<float>::infinity();
  return score;
}

bool findLineCandidates(const GrayImage& gray, LineGroups* groups) {
  const int64_t w0 = gray.width(), h0 = gray.height();
  if (w0 <= 0 || h0 <= 0) return false;
  // A 4000 x 3000 photo gets 512 / 5000 = 0.1024, about 410 x 307 pixels; a photo with a shorter
  // diagonal than 512 is enlarged.
  const float scale = 512.0f / static_cast<float>(sqrt(static_cast<double>(w0 * w0 + h0 * h0)));
  GrayImage work;
  if (!resizeNearest(gray, scale, scale, &work) || work.width() < 4 || work.height() < 4) {
    return false;
  }
  ShortImage gx, gy;
  if (!gaussianBlur5(work, &work) || !sobelX(work, &gx) || !sobelY(work, &gy)) return false;
  // The normal is (sin, cos) while the gradient angle runs from the x axis, which reverses the
  // sign: a dominant bin of 10 gives passes at -10 and -100 degrees.
  const double first = -DominantBin(gx, gy) * 3.141592653589793 / 180.0;
  const float thetas[2] = {static_cast<float>(first),
                           static_cast<float>(static_cast<float>(first) - 3.141592653589793 / 2)};
  for (int pass = 0; pass < 2; ++pass) {
    // A failure in the second pass leaves the first pass's lines in `groups`, so callers must
    // ignore them on false.
    if (!RunPass(thetas[pass], gx, gy, groups, pass)) return false;
  }
  return true;
}

LineLists chooseQuadrilateral(const LineGroups& groups, int width, int height) {
  float best = -std::numeric_limits<float>::infinity();
  const LineCandidate* chosen[4] = {};
  for (const auto& l0 : groups[0]) {
    for (const auto& l1 : groups[1]) {
      for (const auto& l2 : groups[2]) {
        for (const auto& l3 : groups[3]) {
          const LineCandidate* lines[4] = {l0.get(), l1.get(), l2.get(), l3.get()};
          const float score = scoreQuadrilateral(lines);
          if (score > best) {
            best = score;
            std::copy(lines, lines + 4, chosen);
          }
        }
      }
    }
  }
  // This also catches an empty group: no combination was scored, best is still -infinity and
  // `chosen` holds null pointers.
  if (!(best >= 0.2f)) return BorderLists(width, height);
  LineLists lists;
  for (int i = 0; i < 4; ++i) {
    lists[i].push_back(toRay(*chosen[i], width, height));
    // The chosen line appears again within its own group, and the opposite group follows. Groups
    // of 3 and 4 lines give 1 + 3 + 4 = 8 rays.
    for (const auto& line : groups[i]) lists[i].push_back(toRay(*line, width, height));
    for (const auto& line : groups[(i + 2) % 4]) lists[i].push_back(toRay(*line, width, height));
  }
  return lists;
}

LineLists detectLineGroups(const GrayImage& gray) {
  LineGroups groups;
  if (!findLineCandidates(gray, &groups)) return BorderLists(gray.width(), gray.height());
  return chooseQuadrilateral(groups, gray.width(), gray.height());
}

}  // namespace pagewarp
