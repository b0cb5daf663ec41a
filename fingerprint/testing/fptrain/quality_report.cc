#include "fingerprint/testing/fptrain/quality_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/verifier_methods.h"
#include "fingerprint/matcher/verify/verify_frame.h"
#include "fingerprint/testing/fpsynth/impression.h"
#include "fingerprint/testing/fpsynth/master_print.h"

namespace fptrain {
namespace {

constexpr uint32_t kReportedLevels[2] = {14, 15};
constexpr uint32_t kOverlapLevel = 6;  // FAR 1/100 for the per-overlap FNMR

struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};
struct TemplateDeleter {
  void operator()(kq_template* t) const { kq_template_delete(t); }
};

struct Frame {
  size_t master = 0;
  fpsynth::Impression impression;
  std::unique_ptr<kq_template, TemplateDeleter> templ;
};

double FarOfLevel(uint32_t level) { return std::exp2(-static_cast<double>(kq_far_level_table[level]) / 2048.0); }

// First value of a pair's feature vector at `index`, or its score when `score` is set.
bool PairValue(const kq_verifier_methods& pair, kq_properties* properties, kq_template* a, kq_template* b,
               uint32_t index, bool score, double* out) {
  uint16_t* v = nullptr;
  uint8_t n = 0;
  kq_status status = pair.compute_features(properties, a, b, &v, &n, nullptr);
  if (status == KQ_STATUS_OK && score) {
    uint16_t s = 0;
    status = pair.compute_score(properties, a, b, v, n, nullptr, &s);
    *out = s;
  } else if (status == KQ_STATUS_OK) {
    status = index < n ? KQ_STATUS_OK : KQ_STATUS_FAILED;
    if (status == KQ_STATUS_OK) *out = v[index];
  }
  kq_free(v);
  return status == KQ_STATUS_OK;
}

double Rate(const std::vector<double>& scores, double threshold, bool above) {
  if (scores.empty()) return 0;
  const auto n = std::count_if(scores.begin(), scores.end(), [&](double s) { return above ? s > threshold : s <= threshold; });
  return static_cast<double>(n) / static_cast<double>(scores.size());
}

// The lowest threshold that at most far x n impostor scores exceed.
double ThresholdAt(std::vector<double> impostor, double far) {
  if (impostor.empty()) return 0;
  std::sort(impostor.begin(), impostor.end(), std::greater<double>());
  const size_t allowed = static_cast<size_t>(std::floor(far * static_cast<double>(impostor.size())));
  return allowed < impostor.size() ? impostor[allowed] : impostor.back() - 1;
}

void MeanAndVariance(const std::vector<double>& v, double* mean, double* variance) {
  *mean = 0;
  *variance = 0;
  if (v.empty()) return;
  for (double x : v) *mean += x;
  *mean /= static_cast<double>(v.size());
  for (double x : v) *variance += (x - *mean) * (x - *mean);
  *variance /= static_cast<double>(v.size());
}

}  // namespace

std::vector<VerifierScores> CollectScores(const kq_variant_entry& variant, Geometry geometry, const QualityPlan& plan) {
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg(variant.descriptor->create(nullptr));
  std::vector<VerifierScores> out;
  if (alg == nullptr) return out;
  kq_properties* properties = kq_algorithm_get_properties(alg.get());
  std::vector<fpsynth::MasterPrint> masters;
  std::vector<Frame> frames;
  for (uint32_t m = 0; m < plan.masters; ++m) {
    fpsynth::MasterPrint master;
    std::string error;
    if (!fpsynth::MasterPrint::Make(fpsynth::MasterOptions(), plan.first_seed + m, &master, &error)) continue;
    masters.push_back(std::move(master));
    for (uint32_t i = 0; i < plan.impressions; ++i) {
      const uint64_t seed = (plan.first_seed + m) * 64 + i;
      fpsynth::ImpressionOptions options;
      options.width = geometry.width;
      options.height = geometry.height;
      options.placement = fpsynth::RandomPlacement(masters.back(), 0.3, 20, seed);
      options.noise_sigma = 4;
      Frame f;
      f.master = masters.size() - 1;
      if (!fpsynth::MakeImpression(masters.back(), options, seed + 1, &f.impression, &error)) continue;
      kq_image* image = kq_image_create(static_cast<uint16_t>(geometry.height), static_cast<uint16_t>(geometry.width),
                                        500, 500, f.impression.pixels.data(), 0);
      kq_template* t = nullptr;
      if (image != nullptr && kq_algorithm_extract_template(alg.get(), image, nullptr, &t) == KQ_STATUS_OK) {
        f.templ.reset(t);
      } else {
        kq_template_delete(t);
      }
      kq_image_delete(image);
      frames.push_back(std::move(f));
    }
  }
  const char* untrained[] = {"minutiae-map score", "spectral value 0", "histogram score", "ridge-map feature 0"};
  for (uint32_t k = 0; k < 4; ++k) {
    VerifierScores s;
    s.name = untrained[k];
    s.verifier = static_cast<Verifier>(k);
    out.push_back(std::move(s));
  }
  kq_score_model_list list = kq_algorithm_get_model_list(alg.get());
  for (uint32_t m = 0; list != nullptr && list[m] != nullptr; ++m) {
    VerifierScores s;
    s.name = "trained " + std::to_string(list[m]->expected_count) + "-value model";
    s.model_index = m;
    out.push_back(std::move(s));
  }
  for (size_t a = 0; a < frames.size(); ++a) {
    for (size_t b = a + 1; b < frames.size(); ++b) {
      const bool genuine = frames[a].master == frames[b].master;
      const double overlap =
          genuine ? fpsynth::Overlap(masters[frames[a].master], frames[a].impression, frames[b].impression) : 0;
      kq_template* x = frames[a].templ.get();
      kq_template* y = frames[b].templ.get();
      for (VerifierScores& s : out) {
        double value = 0;
        bool ok = x != nullptr && y != nullptr;
        if (ok) {
          switch (s.verifier) {
            case Verifier::kMinutiaeMap:
              ok = PairValue(kq_methods_spectral, properties, x, y, 0, false, &value);
              break;
            case Verifier::kSpectralValue:
              ok = PairValue(kq_methods_spectral, properties, x, y, 9, false, &value);
              break;
            case Verifier::kHistogram:
              ok = PairValue(kq_methods_spectral_histograms, properties, x, y, 0, true, &value);
              break;
            case Verifier::kRidgeMapFeature:
              // The ridge-map features start from the spectral alignment, as in the chain.
              ok = PairValue(kq_methods_spectral_ridge, properties, x, y, 30, false, &value);
              break;
            case Verifier::kTrainedModel: {
              uint16_t score = 0;
              const kq_score_model* model = list[s.model_index];
              ok = kq_verifier_score_pair(properties, model->pair, model, x, y, &score, nullptr) == KQ_STATUS_OK;
              value = score;
              break;
            }
          }
        }
        // A comparison without a score cannot match: it counts as the lowest score.
        if (!ok) {
          value = 0;
          ++s.failed;
        }
        if (genuine) {
          s.genuine.push_back(value);
          s.genuine_overlap.push_back(overlap);
        } else {
          s.impostor.push_back(value);
        }
      }
    }
  }
  return out;
}

QualityFigures Measure(const VerifierScores& scores, const uint16_t* thresholds) {
  QualityFigures f;
  std::vector<double> candidates(scores.genuine);
  candidates.insert(candidates.end(), scores.impostor.begin(), scores.impostor.end());
  candidates.push_back(-1);
  double best_gap = 2;
  for (double t : candidates) {
    const double far = Rate(scores.impostor, t, true), frr = Rate(scores.genuine, t, false);
    if (std::fabs(far - frr) < best_gap) {
      best_gap = std::fabs(far - frr);
      f.eer = (far + frr) / 2;
    }
  }
  const double n = static_cast<double>(scores.impostor.size());
  for (int k = 0; k < 2; ++k) {
    const double far = FarOfLevel(kReportedLevels[k]);
    f.level_measured[k] = n * far >= 30;
    f.frr_at_level[k] = Rate(scores.genuine, ThresholdAt(scores.impostor, far), false);
  }
  double mg, vg, mi, vi;
  MeanAndVariance(scores.genuine, &mg, &vg);
  MeanAndVariance(scores.impostor, &mi, &vi);
  f.d_prime = vg + vi > 0 ? (mg - mi) / std::sqrt((vg + vi) / 2) : 0;
  const double threshold = ThresholdAt(scores.impostor, FarOfLevel(kOverlapLevel));
  uint32_t misses[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < scores.genuine.size(); ++i) {
    const int bin = std::min(3, static_cast<int>(scores.genuine_overlap[i] * 4));
    ++f.genuine_by_overlap[bin];
    misses[bin] += scores.genuine[i] <= threshold;
  }
  for (int b = 0; b < 4; ++b) {
    f.fnmr_by_overlap[b] = f.genuine_by_overlap[b] != 0 ? static_cast<double>(misses[b]) / f.genuine_by_overlap[b] : 0;
  }
  if (thresholds != nullptr) {
    for (uint32_t level = 1; level < KQ_THRESHOLD_COLUMNS; ++level) {
      const double far = FarOfLevel(level);
      if (n * far < 30) break;
      LevelCheck c;
      c.level = level;
      c.threshold = thresholds[level];
      c.nominal = far;
      c.observed = Rate(scores.impostor, c.threshold, true);
      c.bound = 3 * std::sqrt(far * (1 - far) / n);
      f.far_checks.push_back(c);
    }
  }
  return f;
}

uint32_t ScoresDigest(const VerifierScores& scores) {
  std::vector<uint8_t> bytes;
  auto append = [&bytes](const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + length);
  };
  for (const std::vector<double>* v : {&scores.genuine, &scores.genuine_overlap, &scores.impostor}) {
    const uint64_t n = v->size();
    append(&n, sizeof(n));
    append(v->data(), v->size() * sizeof(double));
  }
  append(&scores.failed, sizeof(scores.failed));
  return kq_crc32(bytes.data(), bytes.size());
}

std::string DescribeQuality(const kq_variant_entry& variant, Geometry geometry, const VerifierScores& s,
                            const QualityFigures& f) {
  double mg, vg, mi, vi;
  MeanAndVariance(s.genuine, &mg, &vg);
  MeanAndVariance(s.impostor, &mi, &vi);
  char line[1024];
  std::snprintf(line, sizeof(line),
                "%s %dx%d %s: genuine %zu mean %.0f; impostor %zu mean %.0f; %u without a score; EER %.3f; "
                "FRR@level14 %.3f%s; FRR@level15 %.3f%s; d' %.2f; FNMR@FAR1/100 by overlap [0,.25) %.2f (%u) "
                "[.25,.5) %.2f (%u) [.5,.75) %.2f (%u) [.75,1] %.2f (%u)",
                variant.name, geometry.width, geometry.height, s.name.c_str(), s.genuine.size(), mg, s.impostor.size(),
                mi, s.failed, f.eer, f.frr_at_level[0], f.level_measured[0] ? "" : " (at the top impostor)",
                f.frr_at_level[1], f.level_measured[1] ? "" : " (at the top impostor)", f.d_prime,
                f.fnmr_by_overlap[0], f.genuine_by_overlap[0], f.fnmr_by_overlap[1], f.genuine_by_overlap[1],
                f.fnmr_by_overlap[2], f.genuine_by_overlap[2], f.fnmr_by_overlap[3], f.genuine_by_overlap[3]);
  std::string text = line;
  for (const LevelCheck& c : f.far_checks) {
    std::snprintf(line, sizeof(line), "; level %u FAR %.4f (nominal %.4f)", c.level, c.observed, c.nominal);
    text += line;
  }
  return text + "\n";
}

}  // namespace fptrain
