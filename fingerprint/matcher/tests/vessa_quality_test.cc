// Recognition quality of the keypoint family on generated prints: impressions of seeded
// master prints are extracted with kq_vessa_extract and compared with kq_vessa_features.
// Per sensor size it gathers genuine scores (two impressions of one finger) and impostor
// scores (first impressions of different fingers), prints EER, FNMR at FAR 1e-2 and 1e-3,
// d', FNMR per overlap bin and the alignment error against the known relative transform,
// and writes them to "fp_matcher_vessa_quality.txt" in the
// working directory. It asserts only what any working matcher must show on a clean run.
// The CI build is small (6 fingers, 3 impressions: 15 impostor pairs, so both FAR points
// fall at the top impostor) and uses the development seeds from 1000; the separate target
// fp_matcher_vessa_quality_large (FP_VESSA_QUALITY_LARGE) runs 50 fingers of 4 impressions
// (1225 impostor pairs) on the frozen evaluation seeds from 50000.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/vessa_extractor.h"
#include "fingerprint/matcher/verify/vessa_verifier.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace {

using matcher_testing::ImagePtr;
using matcher_testing::TemplatePtr;

constexpr double kPi = 3.14159265358979323846;

struct Frame {
  fpsynth::Impression impression;
  TemplatePtr keypoints;
};

struct ScoreSet {
  std::vector<double> genuine;
  std::vector<double> genuine_overlap;
  std::vector<double> impostor;
  // Genuine pairs that gave an alignment: its mean point error over the first frame, in
  // pixels, and its rotation error, in degrees.
  std::vector<double> alignment_px;
  std::vector<double> alignment_deg;
};

Frame Take(const fpsynth::MasterPrint& master, int width, int height, uint64_t seed, bool clean) {
  fpsynth::ImpressionOptions o;
  o.width = width;
  o.height = height;
  o.placement = fpsynth::RandomPlacement(master, clean ? 0.2 : 30 * kPi / 180, clean ? 8 : 25,
                                         seed);
  if (!clean) {
    o.elastic = 1.5;
    o.noise_sigma = 4;
    o.contrast = 0.8;
  }
  Frame f;
  std::string error;
  EXPECT_TRUE(fpsynth::MakeImpression(master, o, seed, &f.impression, &error)) << error;
  ImagePtr image(kq_image_create(static_cast<uint16_t>(height), static_cast<uint16_t>(width),
                                 static_cast<uint16_t>(master.dpi()),
                                 static_cast<uint16_t>(master.dpi()),
                                 f.impression.pixels.data(), 0));
  kq_template* t = nullptr;
  EXPECT_EQ(kq_vessa_extract(nullptr, image.get(), nullptr, 0, &t), 0u);
  f.keypoints.reset(t);
  return f;
}

// The alignment the matcher found, in the generator's terms. The keypoint matcher maps a point
// p of the first template onto the second as R p + t, in the frames' own pixels (prints at
// 492 to 508 dpi are not resampled; the transform is stored at 500 dpi, 256 units a pixel,
// and read back with kq_transform_get at 500, which gives whole pixels and the angle in
// 256 steps a turn). fpsynth::RelativeTransform(a, b) maps frame a onto frame b the same way.
bool FoundAlignment(const kq_transform* t, fpsynth::RigidTransform* out) {
  if (t == nullptr) return false;
  int16_t x = 0, y = 0;
  uint8_t angle = 0;
  kq_transform_get(t, &x, &y, &angle, 500);
  out->rotation = angle * 2 * kPi / 256;
  out->tx = x;
  out->ty = y;
  return true;
}

// Mean distance between where the two transforms put the points of a 5 x 5 grid over a
// width x height frame, and the difference of their rotations in degrees.
void AlignmentError(const fpsynth::RigidTransform& truth, const fpsynth::RigidTransform& found,
                    int width, int height, double* px, double* deg) {
  double sum = 0;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const double x = (width - 1) * j / 4.0, y = (height - 1) * i / 4.0;
      double tx, ty, fx, fy;
      truth.Apply(x, y, &tx, &ty);
      found.Apply(x, y, &fx, &fy);
      sum += std::hypot(fx - tx, fy - ty);
    }
  }
  *px = sum / 25;
  *deg = std::fabs(std::remainder(found.rotation - truth.rotation, 2 * kPi)) * 180 / kPi;
}

double Score(kq_properties* properties, const Frame& a, const Frame& b,
             fpsynth::RigidTransform* alignment = nullptr, bool* aligned = nullptr) {
  uint16_t* v = nullptr;
  uint8_t n = 0;
  if (aligned != nullptr) *aligned = false;
  if (a.keypoints == nullptr || b.keypoints == nullptr) return 0;
  kq_transform* found = nullptr;  // no hint in: matched from the identity
  const kq_status status = kq_vessa_features(properties, a.keypoints.get(), b.keypoints.get(),
                                             &v, &n, &found);
  const double score = (status == 0 && n > 0) ? v[0] : 0;
  if (status == 0 && alignment != nullptr && aligned != nullptr) {
    *aligned = FoundAlignment(found, alignment);
  }
  kq_transform_release(found);
  kq_free(v);
  return score;
}

// One master per finger, seeds from first_seed; grown masters cycle through the five classes.
std::vector<fpsynth::MasterPrint> Masters(uint64_t first_seed, int fingers,
                                          fpsynth::RidgeStyle style) {
  const fpsynth::PrintClass classes[] = {
      fpsynth::PrintClass::kArch, fpsynth::PrintClass::kTentedArch,
      fpsynth::PrintClass::kLeftLoop, fpsynth::PrintClass::kRightLoop,
      fpsynth::PrintClass::kWhorl};
  std::vector<fpsynth::MasterPrint> masters(fingers);
  for (int f = 0; f < fingers; ++f) {
    fpsynth::MasterOptions options;
    options.style = style;
    options.print_class = classes[f % 5];
    std::string error;
    EXPECT_TRUE(fpsynth::MasterPrint::Make(options, first_seed + f, &masters[f], &error))
        << error;
  }
  return masters;
}

// Impressions of masters[f] use seeds (first_seed + f) * 100 + i.
ScoreSet Collect(const std::vector<fpsynth::MasterPrint>& masters, int width, int height,
                 uint64_t first_seed, int impressions, bool clean) {
  matcher_testing::PropertiesPtr properties(kq_properties_create());
  ScoreSet run;
  std::vector<Frame> firsts;
  for (size_t f = 0; f < masters.size(); ++f) {
    const fpsynth::MasterPrint& master = masters[f];
    std::vector<Frame> frames;
    for (int i = 0; i < impressions; ++i)
      frames.push_back(Take(master, width, height, (first_seed + f) * 100 + i, clean));
    for (int i = 1; i < impressions; ++i) {
      fpsynth::RigidTransform found;
      bool aligned = false;
      run.genuine.push_back(Score(properties.get(), frames[0], frames[i], &found, &aligned));
      if (aligned) {
        double px, deg;
        AlignmentError(fpsynth::RelativeTransform(frames[0].impression, frames[i].impression),
                       found, width, height, &px, &deg);
        run.alignment_px.push_back(px);
        run.alignment_deg.push_back(deg);
      }
      run.genuine_overlap.push_back(fpsynth::Overlap(master, frames[0].impression,
                                                     frames[i].impression));
    }
    firsts.push_back(std::move(frames[0]));
  }
  for (size_t a = 0; a < firsts.size(); ++a)
    for (size_t b = a + 1; b < firsts.size(); ++b)
      run.impostor.push_back(Score(properties.get(), firsts[a], firsts[b]));
  return run;
}

// The q-quantile (nearest rank) of v; 0 for an empty v.
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(q * v.size()));
  return v[rank == 0 ? 0 : rank - 1];
}

struct Figures {
  double eer = 0;
  double fnmr_at_far_1e2 = 0;
  double fnmr_at_far_1e3 = 0;
  double d_prime = 0;
  double fnmr_by_overlap[4] = {0, 0, 0, 0};
  int genuine_by_overlap[4] = {0, 0, 0, 0};
};

// Comparisons match when their score exceeds the threshold.
double FalseMatchRate(const std::vector<double>& impostor, double threshold) {
  return static_cast<double>(std::count_if(impostor.begin(), impostor.end(),
                                           [&](double s) { return s > threshold; })) /
         impostor.size();
}
double FalseNonMatchRate(const std::vector<double>& genuine, double threshold) {
  return static_cast<double>(std::count_if(genuine.begin(), genuine.end(),
                                           [&](double s) { return s <= threshold; })) /
         genuine.size();
}

// The lowest threshold whose false-match rate is at most `far`.
double ThresholdAt(std::vector<double> impostor, double far) {
  std::sort(impostor.begin(), impostor.end(), std::greater<double>());
  const size_t allowed = static_cast<size_t>(std::floor(far * impostor.size()));
  return allowed < impostor.size() ? impostor[allowed] : -1;
}

void MeanAndVariance(const std::vector<double>& v, double* mean, double* variance) {
  *mean = 0;
  for (double x : v) *mean += x;
  *mean /= v.size();
  *variance = 0;
  for (double x : v) *variance += (x - *mean) * (x - *mean);
  *variance /= v.size();
}

Figures Measure(const ScoreSet& run) {
  Figures f;
  double best_gap = 2;
  std::vector<double> thresholds(run.genuine);
  thresholds.insert(thresholds.end(), run.impostor.begin(), run.impostor.end());
  thresholds.push_back(-1);
  for (double t : thresholds) {
    const double far = FalseMatchRate(run.impostor, t), frr = FalseNonMatchRate(run.genuine, t);
    if (std::fabs(far - frr) < best_gap) {
      best_gap = std::fabs(far - frr);
      f.eer = (far + frr) / 2;
    }
  }
  f.fnmr_at_far_1e2 = FalseNonMatchRate(run.genuine, ThresholdAt(run.impostor, 1e-2));
  f.fnmr_at_far_1e3 = FalseNonMatchRate(run.genuine, ThresholdAt(run.impostor, 1e-3));
  double mg, vg, mi, vi;
  MeanAndVariance(run.genuine, &mg, &vg);
  MeanAndVariance(run.impostor, &mi, &vi);
  f.d_prime = (vg + vi) > 0 ? (mg - mi) / std::sqrt((vg + vi) / 2) : 0;
  const double threshold = ThresholdAt(run.impostor, 1e-2);
  int misses[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < run.genuine.size(); ++i) {
    const int bin = std::min(3, static_cast<int>(run.genuine_overlap[i] * 4));
    ++f.genuine_by_overlap[bin];
    misses[bin] += run.genuine[i] <= threshold;
  }
  for (int b = 0; b < 4; ++b)
    f.fnmr_by_overlap[b] = f.genuine_by_overlap[b] ? static_cast<double>(misses[b]) / f.genuine_by_overlap[b] : 0;
  return f;
}

std::string Describe(const char* name, int w, int h, const ScoreSet& run, const Figures& f) {
  char line[768];
  double mg, vg, mi, vi;
  MeanAndVariance(run.genuine, &mg, &vg);
  MeanAndVariance(run.impostor, &mi, &vi);
  std::snprintf(line, sizeof line,
                "%s %dx%d: genuine %zu mean %.1f sd %.1f; impostor %zu mean %.1f sd %.1f max %.0f; "
                "EER %.3f; FNMR@FAR1e-2 %.3f; FNMR@FAR1e-3 %.3f; d' %.2f; FNMR by overlap "
                "[0,.25) %.2f (%d) [.25,.5) %.2f (%d) [.5,.75) %.2f (%d) [.75,1] %.2f (%d); "
                "alignment error (%zu aligned) median %.1f px p90 %.1f px, rotation median "
                "%.1f deg p90 %.1f deg\n",
                name, w, h, run.genuine.size(), mg, std::sqrt(vg), run.impostor.size(), mi,
                std::sqrt(vi), *std::max_element(run.impostor.begin(), run.impostor.end()), f.eer,
                f.fnmr_at_far_1e2, f.fnmr_at_far_1e3, f.d_prime, f.fnmr_by_overlap[0],
                f.genuine_by_overlap[0], f.fnmr_by_overlap[1], f.genuine_by_overlap[1],
                f.fnmr_by_overlap[2], f.genuine_by_overlap[2], f.fnmr_by_overlap[3],
                f.genuine_by_overlap[3], run.alignment_px.size(), Quantile(run.alignment_px, 0.5),
                Quantile(run.alignment_px, 0.9), Quantile(run.alignment_deg, 0.5),
                Quantile(run.alignment_deg, 0.9));
  return line;
}

#if defined(FP_VESSA_QUALITY_LARGE)
constexpr uint64_t kSeeds = 50000;  // frozen evaluation range
constexpr int kFingers = 50;
constexpr int kImpressions = 4;
#else
constexpr uint64_t kSeeds = 1000;  // development range
constexpr int kFingers = 6;
constexpr int kImpressions = 3;
#endif

TEST(VessaQualityTest, CleanImpressionsOfOneFingerBeatEveryImpostor) {
  const ScoreSet run = Collect(Masters(kSeeds, kFingers, fpsynth::RidgeStyle::kPhase), 160, 160,
                               kSeeds, kImpressions, true);
  const double top_impostor = *std::max_element(run.impostor.begin(), run.impostor.end());
  for (size_t i = 0; i < run.genuine.size(); ++i)
    EXPECT_GT(run.genuine[i], top_impostor) << "genuine pair " << i;
  // Every clean pair is aligned, and typically within a few pixels of the known transform
  // (a wrong reading of the matcher's units or direction gives tens of pixels).
  EXPECT_EQ(run.alignment_px.size(), run.genuine.size());
  EXPECT_LT(Quantile(run.alignment_px, 0.5), 4.0);
  EXPECT_LT(Quantile(run.alignment_deg, 0.5), 3.0);
  RecordProperty("report", Describe("clean", 160, 160, run, Measure(run)));  // in the XML report
}

// The noisy run per sensor size, on phase prints or on grown ones (ridges grown along a
// zero-pole orientation field, minutiae nobody placed); the report goes to `file`.
void ReportPerSensorSize(fpsynth::RidgeStyle style, uint64_t first_seed, const char* name,
                         const char* file) {
  const std::vector<fpsynth::MasterPrint> masters = Masters(first_seed, kFingers, style);
  std::string report;
  for (const fpsynth::SensorSize& size : fpsynth::kSensorSizes) {
    const ScoreSet run =
        Collect(masters, size.width, size.height, first_seed, kImpressions, false);
    const Figures f = Measure(run);
    report += Describe(name, size.width, size.height, run, f);
    if (size.width == 160 && size.height == 160) {
      double mg, vg, mi, vi;
      MeanAndVariance(run.genuine, &mg, &vg);
      MeanAndVariance(run.impostor, &mi, &vi);
      // On the largest sensor same-finger pairs must score above strangers on average.
      EXPECT_GT(mg, mi);
    }
  }
  ::testing::Test::RecordProperty("report", report);  // in the XML report, not printed
  std::FILE* out = std::fopen(file, "w");
  ASSERT_NE(out, nullptr);
  std::fputs(report.c_str(), out);
  std::fclose(out);
}

TEST(VessaQualityTest, ReportPerSensorSize) {
  ReportPerSensorSize(fpsynth::RidgeStyle::kPhase, kSeeds + 100, "noisy",
                      "fp_matcher_vessa_quality.txt");
}

TEST(VessaQualityTest, ReportPerSensorSizeOnGrownPrints) {
  ReportPerSensorSize(fpsynth::RidgeStyle::kGrown, kSeeds + 200, "grown",
                      "fp_matcher_vessa_quality_grown.txt");
}

}  // namespace
