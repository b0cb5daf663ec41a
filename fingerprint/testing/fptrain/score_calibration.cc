#include "fingerprint/testing/fptrain/score_calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "testing/fpsynth/rng.h"
#include "fingerprint/testing/fptrain/byte_codec.h"
#include "fingerprint/testing/fptrain/linear_model_fit.h"
#include "fingerprint/testing/fptrain/training_crops.h"

namespace fptrain {
namespace {

constexpr uint32_t kBuckets[KQ_THRESHOLD_ROWS] = {1, 2, 4, 8, 16, 32, 64};
constexpr uint16_t kHighestThreshold = 0xFFFE;  // 0xFFFF marks an undefined cell
constexpr double kTailShare = 0.01;             // the top hundredth of the trials feeds the tail fit
constexpr size_t kTailMinimum = 30;             // ... down to the score this many trials exceed
// How far the share of impostors above a threshold moves from one population of 60 masters
// to another at the shallow levels, where the binomial noise is small: up to about 2% of the
// count on held-out runs of the keypoint models.
constexpr double kPopulationShare = 0.025;

struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};
struct TemplateDeleter {
  void operator()(kq_template* t) const { kq_template_delete(t); }
};
using TemplatePtr = std::unique_ptr<kq_template, TemplateDeleter>;

struct Extracted {
  uint64_t master;
  uint32_t touch;  // the touch's index among its master's
  Geometry geometry;
  TemplatePtr templ;
};

// Score targets of the fit in the score's own units: impostors near 8192 and genuine pairs
// near 40960. The score is 4096 (1 + k z), with k = 8 when the option divides the weight sum.
FitTargets TargetsFor(uint32_t option) {
  const double k = (option & ~2u) != 0 ? 8.0 : 1.0;
  return {(8192.0 / 4096 - 1) / k, (40960.0 / 4096 - 1) / k, true};
}

double FarOfLevel(uint32_t level) { return std::exp2(-static_cast<double>(kq_far_level_table[level]) / 2048.0); }

uint16_t ClampThreshold(double t) {
  if (!(t > 0)) return 0;
  return static_cast<uint16_t>(std::min<double>(std::floor(t), kHighestThreshold));
}

// The fit's pairs join two of the first `fit_touches` touches of their masters. The threshold
// trials come from another population of masters: there every pair of a probe among the first
// `fit_touches` touches against a stranger's touch (any of them) is a trial impostor pair.
enum class PairUse { kFit, kTrials };

struct PairRun {
  std::vector<FeatureVector> genuine, impostor, trial_impostor;
  std::vector<std::pair<size_t, size_t>> genuine_pairs, impostor_pairs, trial_impostor_pairs;  // (enrolled, probe)
  uint32_t failed = 0;
};

PairRun ComputePairs(const kq_score_model& model, kq_properties* properties, const std::vector<Extracted>& templates,
                     uint32_t fit_touches, PairUse use) {
  PairRun run;
  for (size_t probe = 0; probe < templates.size(); ++probe) {
    if (templates[probe].touch >= fit_touches) continue;
    for (size_t enrolled = 0; enrolled < templates.size(); ++enrolled) {
      if (probe == enrolled || !(templates[probe].geometry == templates[enrolled].geometry)) continue;
      const bool genuine = templates[probe].master == templates[enrolled].master;
      if (use == PairUse::kFit ? templates[enrolled].touch >= fit_touches : genuine) continue;
      uint16_t* vector = nullptr;
      uint8_t count = 0;
      const kq_status status = model.pair->compute_features(properties, templates[enrolled].templ.get(),
                                                            templates[probe].templ.get(), &vector, &count, nullptr);
      if (status != KQ_STATUS_OK || count != model.expected_count) {
        kq_free(vector);
        ++run.failed;
        continue;
      }
      FeatureVector v(vector, vector + count);
      kq_free(vector);
      if (use == PairUse::kTrials) {
        run.trial_impostor.push_back(std::move(v));
        run.trial_impostor_pairs.emplace_back(enrolled, probe);
      } else if (genuine) {
        run.genuine.push_back(std::move(v));
        run.genuine_pairs.emplace_back(enrolled, probe);
      } else {
        run.impostor.push_back(std::move(v));
        run.impostor_pairs.emplace_back(enrolled, probe);
      }
    }
  }
  return run;
}

// The central 99 % of each class's training values of each feature, joined: from the lower
// of the classes' 0.5 % points to the higher of their 99.5 % points. Impostor pairs outnumber
// genuine ones many times over, so the points of the pooled values would both lie among the
// impostors' values and clamp every genuine pair down to the impostors' best.
struct FeatureRange {
  double low = 0, high = 65535;
};

std::vector<FeatureRange> CentralRanges(const std::vector<FeatureVector>& a, const std::vector<FeatureVector>& b,
                                        size_t count) {
  std::vector<FeatureRange> ranges(count);
  std::vector<uint16_t> values;
  for (size_t i = 0; i < count; ++i) {
    bool first = true;
    for (const auto* set : {&a, &b}) {
      values.clear();
      for (const FeatureVector& v : *set) values.push_back(v[i]);
      if (values.empty()) continue;
      std::sort(values.begin(), values.end());
      const size_t n = values.size();
      const double low = values[static_cast<size_t>(0.005 * static_cast<double>(n))];
      const double high = values[std::min(n - 1, static_cast<size_t>(0.995 * static_cast<double>(n)))];
      ranges[i].low = first ? low : std::min(ranges[i].low, low);
      ranges[i].high = first ? high : std::max(ranges[i].high, high);
      first = false;
    }
  }
  return ranges;
}

// Clamps each feature to its central range and to at most one unit against and `towards`
// units for the genuine side of its centre (units of its divisor), so that no single
// feature, outlier or not, carries a pair's score to saturation.
void BoundFeatures(const std::vector<FeatureRange>& ranges, double towards_units, std::vector<kq_model_entry>* entries) {
  for (size_t i = 0; i < entries->size() && i < ranges.size(); ++i) {
    kq_model_entry& e = (*entries)[i];
    double low = std::max<double>(e.low, ranges[i].low);
    double high = std::min<double>(e.high, ranges[i].high);
    if (e.weight != 0) {
      const double centre = e.centre / 65536.0, unit = e.divisor / 65536.0;
      const double against = e.weight > 0 ? centre - unit : centre - towards_units * unit;
      const double towards = e.weight > 0 ? centre + towards_units * unit : centre + unit;
      low = std::max(low, std::ceil(against));
      high = std::min(high, std::floor(towards));
    }
    e.low = static_cast<uint16_t>(std::clamp(low, 0.0, 65535.0));
    e.high = static_cast<uint16_t>(std::clamp(high, static_cast<double>(e.low), 65535.0));
  }
}

std::string CamelName(const char* name) {
  std::string out = "k";
  bool upper = true;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
    upper = false;
  }
  return out;
}

const char* PairName(const kq_verifier_methods* pair) {
  const struct {
    const kq_verifier_methods* pair;
    const char* name;
  } kPairs[] = {{&kq_methods_spectral_fine, "kq_methods_spectral_fine"},
                {&kq_methods_spectral, "kq_methods_spectral"},
                {&kq_methods_spectral_ridge, "kq_methods_spectral_ridge"},
                {&kq_methods_keypoint_fixed, "kq_methods_keypoint_fixed"},
                {&kq_methods_keypoint_spectral_ridge, "kq_methods_keypoint_spectral_ridge"},
                {&kq_methods_spectral_ridge_keypoint, "kq_methods_spectral_ridge_keypoint"}};
  for (const auto& p : kPairs) {
    if (p.pair == pair) return p.name;
  }
  return nullptr;
}

// Re-weighs the fitted features by the linear discriminant of the two classes: with each
// feature in its target units (class a's mean at z_a, class b's at z_b), the weights solve
// C w = mean_b - mean_a for the pooled covariance C of the classes (its diagonal raised by a
// twentieth, so that features that repeat one another share a weight instead of making the
// system singular). Features that carry the same evidence then count it once. With
// `keep_signs`, a feature whose weight would turn against its own direction is dropped and
// the rest solved again: every weight keeps the sign of its feature's class gap, so the
// signed and the absolute weight sums agree and a model shared under another option stays
// bounded. Without it, a weight may turn against its feature's gap where that feature mostly
// repeats others' evidence. Features without a weight stay without one; the weights are
// scaled so the largest in size is 16000. Leaves the entries as fitted when the system
// cannot be solved.
void DiscriminantWeights(const std::vector<FeatureVector>& a, const std::vector<FeatureVector>& b,
                         bool keep_signs, std::vector<kq_model_entry>* entries) {
  std::vector<size_t> active;
  for (size_t i = 0; i < entries->size(); ++i) {
    if ((*entries)[i].weight != 0) active.push_back(i);
  }
  const size_t k = active.size();
  if (k < 2 || a.size() < 2 || b.size() < 2) return;
  std::vector<double> centre(k), span(k);
  for (size_t j = 0; j < k; ++j) {
    const kq_model_entry& e = (*entries)[active[j]];
    centre[j] = e.centre / 65536.0;
    span[j] = (e.weight > 0 ? 1.0 : -1.0) * e.divisor / 65536.0;
  }
  std::vector<double> gap(k, 0.0), covariance(k * k, 0.0), u(k), mean(k);
  for (const auto* set : {&a, &b}) {
    std::fill(mean.begin(), mean.end(), 0.0);
    for (const FeatureVector& v : *set) {
      for (size_t j = 0; j < k; ++j) mean[j] += (v[active[j]] - centre[j]) / span[j];
    }
    for (double& m : mean) m /= static_cast<double>(set->size());
    for (size_t j = 0; j < k; ++j) gap[j] += set == &a ? -mean[j] : mean[j];
    const double share = 0.5 / static_cast<double>(set->size());
    for (const FeatureVector& v : *set) {
      for (size_t j = 0; j < k; ++j) u[j] = (v[active[j]] - centre[j]) / span[j] - mean[j];
      for (size_t r = 0; r < k; ++r) {
        for (size_t c = 0; c <= r; ++c) covariance[r * k + c] += share * u[r] * u[c];
      }
    }
  }
  for (size_t r = 0; r < k; ++r) {
    for (size_t c = 0; c < r; ++c) covariance[c * k + r] = covariance[r * k + c];
    covariance[r * k + r] *= 1.05;
  }
  // Solves the system restricted to `kept` by Gaussian elimination with partial pivoting;
  // false when it is singular.
  auto solve = [&](const std::vector<size_t>& kept, std::vector<double>* out) {
    const size_t n = kept.size();
    std::vector<double> m(n * n), w(n);
    for (size_t r = 0; r < n; ++r) {
      w[r] = gap[kept[r]];
      for (size_t c = 0; c < n; ++c) m[r * n + c] = covariance[kept[r] * k + kept[c]];
    }
    for (size_t col = 0; col < n; ++col) {
      size_t pivot = col;
      for (size_t r = col + 1; r < n; ++r) {
        if (std::fabs(m[r * n + col]) > std::fabs(m[pivot * n + col])) pivot = r;
      }
      if (!(std::fabs(m[pivot * n + col]) > 1e-12)) return false;
      if (pivot != col) {
        for (size_t c = 0; c < n; ++c) std::swap(m[col * n + c], m[pivot * n + c]);
        std::swap(w[col], w[pivot]);
      }
      for (size_t r = col + 1; r < n; ++r) {
        const double f = m[r * n + col] / m[col * n + col];
        if (f == 0) continue;
        for (size_t c = col; c < n; ++c) m[r * n + c] -= f * m[col * n + c];
        w[r] -= f * w[col];
      }
    }
    for (size_t r = n; r-- > 0;) {
      for (size_t c = r + 1; c < n; ++c) w[r] -= m[r * n + c] * w[c];
      w[r] /= m[r * n + r];
    }
    *out = std::move(w);
    return true;
  };
  std::vector<size_t> kept(k);
  for (size_t j = 0; j < k; ++j) kept[j] = j;
  std::vector<double> w;
  while (true) {
    if (kept.empty() || !solve(kept, &w)) return;
    if (!keep_signs) break;
    std::vector<size_t> positive;
    for (size_t j = 0; j < kept.size(); ++j) {
      if (w[j] > 0) positive.push_back(kept[j]);
    }
    if (positive.size() == kept.size()) break;
    kept = std::move(positive);
  }
  double largest = 0;
  for (const double x : w) largest = std::max(largest, std::fabs(x));
  if (!(largest > 0) || !std::isfinite(largest)) return;
  std::vector<int16_t> weights(k, 0);
  for (size_t j = 0; j < kept.size(); ++j) {
    // Never a zero weight: it would take the feature out of the model's entries.
    const double size = std::max(1.0, std::round(std::fabs(w[j]) / largest * 16000.0));
    const double sign = (span[kept[j]] > 0) == (w[j] > 0) ? 1.0 : -1.0;
    weights[kept[j]] = static_cast<int16_t>(sign * size);
  }
  for (size_t j = 0; j < k; ++j) (*entries)[active[j]].weight = weights[j];
}

}  // namespace

bool KeepsSigns(const CalibrationPlan& plan, const char* variant_name, uint16_t expected_count) {
  const bool shared = plan.signed_shared_list != nullptr && std::strcmp(plan.signed_shared_list, variant_name) == 0 &&
                      plan.signed_shared_count == expected_count;
  const bool family = plan.signed_family != nullptr &&
                      std::strncmp(plan.signed_family, variant_name, std::strlen(plan.signed_family)) == 0 &&
                      plan.signed_family_count == expected_count;
  return shared || family;
}

uint16_t HighestModelScore(const std::vector<kq_model_entry>& entries, uint32_t option) {
  if (entries.empty()) return 0;
  // Each term moves with its feature in the direction of its weight's sign and the weight
  // sum does not depend on the vector, so the score is monotone in the sum of the terms:
  // its highest value lies at the vector that maximises the sum or at the one that
  // minimises it (a negative weight sum under signed weights).
  std::vector<uint16_t> most(entries.size()), least(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const kq_model_entry& e = entries[i];
    if (e.weight2 != 0) return 0xFFFF;
    most[i] = e.weight >= 0 ? e.high : e.low;
    least[i] = e.weight >= 0 ? e.low : e.high;
  }
  const uint32_t count = static_cast<uint32_t>(entries.size());
  return std::max(kq_model_score_default(most.data(), nullptr, entries.data(), count, option),
                  kq_model_score_default(least.data(), nullptr, entries.data(), count, option));
}

bool FitScoreModel(const std::vector<FeatureVector>& impostor, const std::vector<FeatureVector>& genuine,
                   uint32_t option, bool shared_under_signed_weights, std::vector<kq_model_entry>* out,
                   std::string* error) {
  std::vector<kq_model_entry> fitted;
  if (!FitLinearModel(impostor, genuine, TargetsFor(option), &fitted, error)) return false;
  const std::vector<FeatureRange> ranges = CentralRanges(impostor, genuine, fitted.size());
  // Two units towards the genuine side unless that lets the score reach the ceiling; then
  // the genuine-side clamps come in by 1/64 unit at a time. The discriminant's weights are
  // taken when some clamp keeps them below the ceiling under the model's option and, for
  // entries another list shares under signed weights (option 0), under those too, their
  // weights then kept on their features' sides; otherwise the separation weights of the fit.
  std::vector<kq_model_entry> discriminant = fitted;
  DiscriminantWeights(impostor, genuine, shared_under_signed_weights, &discriminant);
  for (const bool discriminant_weights : {true, false}) {
    const std::vector<kq_model_entry>& weighted = discriminant_weights ? discriminant : fitted;
    for (int step = 0; step <= 128; ++step) {
      *out = weighted;
      BoundFeatures(ranges, 2.0 - step / 64.0, out);
      if (HighestModelScore(*out, option) <= kHighestModelScore &&
          (!discriminant_weights || !shared_under_signed_weights ||
           HighestModelScore(*out, 0) <= kHighestModelScore)) {
        return true;
      }
    }
  }
  *error = "no clamp keeps the model's score below " + std::to_string(kHighestModelScore);
  return false;
}

std::vector<uint16_t> FusedTrials(const std::vector<std::vector<uint16_t>>& lists,
                                  const std::vector<const std::vector<uint16_t>*>& fills, uint32_t templates,
                                  uint32_t per_list, uint64_t seed, const CarriedTemplates* carried) {
  std::vector<uint16_t> trials;
  fpsynth::Rng rng(seed);
  // The draw moves indices, so that a score and its earlier-stage score stay together.
  std::vector<uint32_t> pool, extra;
  // A partial Fisher-Yates shuffle moves `take` distinct entries to the front of `v`.
  auto pick = [&rng](std::vector<uint32_t>* v, size_t take) {
    for (size_t i = 0; i < take; ++i) {
      const size_t j = i + static_cast<size_t>(rng.Next() % (v->size() - i));
      std::swap((*v)[i], (*v)[j]);
    }
  };
  auto identity = [](std::vector<uint32_t>* v, size_t n) {
    v->resize(n);
    for (size_t i = 0; i < n; ++i) (*v)[i] = static_cast<uint32_t>(i);
  };
  const bool carrying = carried != nullptr && carried->count > 0 && carried->count < templates;
  // (earlier-stage score, score) of a set's templates, in draw order.
  std::vector<std::pair<uint16_t, uint16_t>> set;
  for (size_t l = 0; l < lists.size(); ++l) {
    if (lists[l].empty()) continue;
    const std::vector<uint16_t>* fill = l < fills.size() ? fills[l] : nullptr;
    // A list is carried only with an earlier-stage score beside each of its scores and of its
    // fill's; without them every template of its sets is scored.
    const std::vector<uint16_t>* carrying_list =
        carrying && l < carried->lists.size() ? carried->lists[l] : nullptr;
    const std::vector<uint16_t>* carrying_fill =
        carrying && l < carried->fills.size() ? carried->fills[l] : nullptr;
    const bool carry = carrying_list != nullptr && carrying_list->size() == lists[l].size() &&
                       (fill == nullptr || (carrying_fill != nullptr && carrying_fill->size() == fill->size()));
    for (uint32_t t = 0; t < per_list; ++t) {
      identity(&pool, lists[l].size());
      const size_t take = std::min<size_t>(templates, pool.size());
      pick(&pool, take);
      set.clear();
      for (size_t i = 0; i < take; ++i) {
        set.emplace_back(carry ? (*carrying_list)[pool[i]] : 0, lists[l][pool[i]]);
      }
      if (fill != nullptr && templates > take) {
        identity(&extra, fill->size());
        const size_t more = std::min<size_t>(templates - take, extra.size());
        pick(&extra, more);
        for (size_t i = 0; i < more; ++i) {
          set.emplace_back(carry ? (*carrying_fill)[extra[i]] : 0, (*fill)[extra[i]]);
        }
      }
      if (carry && set.size() > carried->count) {
        std::stable_sort(set.begin(), set.end(), [](const std::pair<uint16_t, uint16_t>& a,
                                                    const std::pair<uint16_t, uint16_t>& b) { return a.first > b.first; });
        set.resize(carried->count);
      }
      uint16_t top[KQ_TOP_LIST] = {};
      for (const auto& entry : set) kq_top20_insert(top, entry.second);
      trials.push_back(kq_score_fuse(top, templates));
    }
  }
  return trials;
}

bool CarryingModel(const kq_extractor_chain* chain, kq_score_model_list list, uint32_t model, uint32_t* carrying,
                   uint32_t* count) {
  if (chain == nullptr || list == nullptr) return false;
  const kq_extractor_record* compared = nullptr;  // the last record so far that compares
  for (const kq_extractor_record* r = chain->first; r != nullptr; r = r->next) {
    if (r->verifier_b == list[model]->pair) {
      if (compared == nullptr || compared->next == nullptr) return false;
      for (uint32_t m = 0; list[m] != nullptr; ++m) {
        if (m == model || list[m]->pair != compared->verifier_b) continue;
        *carrying = m;
        *count = compared->next->template_limit;
        return true;
      }
      return false;
    }
    if ((r->flags & KQ_RECORD_FLAG_SKIP_COMPARE) == 0) compared = r;
  }
  return false;
}

namespace {

// The impostor tail beyond the trials, in x = ln(1 / FAR): the score rises as x^g for an
// exponent g between 1/2 (about a normal tail, whose score grows with the normal quantile)
// and 1 (an exponential tail, a constant step per decade), chosen with the slope by least
// squares through the trials' quantiles from the top hundredth down to the score that
// kTailMinimum trials exceed. Scores of many bounded terms fall off faster than
// exponentially, so a constant step per decade overshoots every deep level by thousands of
// score units (genuine touches rejected for nothing); the exponent follows how fast the
// trials themselves bend. The curve runs through that deepest quantile taken
// kTailAnchorDeviations binomial standard deviations towards fewer trials, so that a
// population whose deepest trials happen to lie low does not pull every deeper level down
// with them. Where the top thousandth falls off more slowly than the curve says (a few
// look-alike strangers), the tail turns heavier beyond the fitted range: an exponential fit
// to that thousandth (its excesses' mean as the scale) then holds the levels, the higher of
// the two. Rows with too few trials for a form (fewer than 2 x kTailMinimum in the top
// hundredth) take the exponential fit to their top hundredth, the heavier form.
// A score of bounded terms has a highest value, and its tail can fall off faster than any
// exponent of 1/2 allows, flattening towards that end: the curve then lies thousands of
// units above every deep level. Beyond the top hundredth's score u, the excesses of such a
// tail follow a generalized Pareto law, P(S > u + y | S > u) = (1 + xi y / sigma)^(-1/xi),
// whose shape xi is below 0 for a tail with an end. Where the trials show one even at the
// upper end of the shape's uncertainty (its estimate plus kEndShapeErrors standard errors,
// the larger of the likelihood's and the spread of the estimates between ranges of masters,
// each range left out in turn), the law at that upper shape bounds the levels, through the
// anchor as the curve runs, and the lower of the two holds them; the thousandth's
// exponential still takes over where it is heavier.
constexpr double kTailAnchorDeviations = 2.5;
constexpr double kHeavierScale = 1.25;  // the thousandth's scale over the curve's that marks a heavier tail
constexpr int kTailPoints = 8;          // quantiles in the fit, evenly spaced in ln(count)
constexpr int kTailExponentSteps = 50;  // exponents tried from 1/2 to 1
constexpr double kEndShapeErrors = 3.0;
constexpr int kEndProfileSteps = 200;   // grid of the likelihood's profile before refining

struct ExponentialTail {
  double s0 = 0, share = 1, scale = 1;
  bool valid = false;
};

// The generalized Pareto law beyond `threshold`, which a share `share` of the trials exceed,
// with the shape and scale that bound the levels, and the shift that takes it through the
// anchor.
struct EndedTail {
  double threshold = 0, share = 1, shape = 0, scale = 1, shift = 0;
  bool valid = false;
};

struct TailFit {
  bool power = false;  // the power curve holds the tail; otherwise the hundredth's exponential
  double anchor = 0, anchor_x = 0, slope = 0, exponent = 1;
  ExponentialTail exponential;  // the hundredth's (no power curve) or the heavier thousandth's
  EndedTail ended;              // a tail with an end, where the trials show one
};

// The number of trials of a descending vector that lie above `t`.
size_t CountAbove(const std::vector<uint16_t>& descending, double t) {
  return static_cast<size_t>(std::lower_bound(descending.begin(), descending.end(), t,
                                              [](uint16_t a, double b) { return a > b; }) -
                             descending.begin());
}

// The standard deviation of the pooled count above `t` as the spread between ranges shows it
// (each range sorted descending): the ranges are independent populations of masters, and
// the trials within one share its masters, so the count varies between populations far
// more than a binomial count would. The variance of a total over K clusters:
// K / (K - 1) x the sum of (c_r - p n_r)^2, p the pooled share.
double RangeDeviation(const std::vector<std::vector<uint16_t>>& ranges, double t) {
  double above = 0, trials = 0;
  std::vector<double> counts(ranges.size());
  for (size_t r = 0; r < ranges.size(); ++r) {
    counts[r] = static_cast<double>(CountAbove(ranges[r], t));
    above += counts[r];
    trials += static_cast<double>(ranges[r].size());
  }
  if (trials == 0 || ranges.size() < 2) return 0;
  const double share = above / trials;
  double sum = 0;
  for (size_t r = 0; r < ranges.size(); ++r) {
    const double d = counts[r] - share * static_cast<double>(ranges[r].size());
    sum += d * d;
  }
  const double k = static_cast<double>(ranges.size());
  return std::sqrt(k / (k - 1) * sum);
}

// The lowest threshold among the descending trials, no deeper than index `deepest`, at which
// the pooled count above it plus `deviations` standard deviations of its spread between the
// ranges stays at most `allowed`: the deepest index where that holds, by bisection (the count
// and its spread fall as the threshold rises; at the highest trial both are 0).
uint16_t LowestHoldingThreshold(const std::vector<uint16_t>& descending, const std::vector<std::vector<uint16_t>>& ranges,
                                size_t deepest, double deviations, double allowed) {
  const auto holds = [&](size_t i) {
    const double t = descending[i];
    return static_cast<double>(CountAbove(descending, t)) + deviations * RangeDeviation(ranges, t) <= allowed;
  };
  size_t lowest = 0, highest = deepest;  // holds(lowest) while the search runs
  if (holds(highest)) return descending[highest];
  while (highest - lowest > 1) {
    const size_t mid = lowest + (highest - lowest) / 2;
    (holds(mid) ? lowest : highest) = mid;
  }
  return descending[lowest];
}

ExponentialTail FitExponentialTail(const std::vector<uint16_t>& descending, size_t tail) {
  ExponentialTail fit;
  const size_t n = descending.size();
  if (n == 0 || tail == 0) return fit;
  tail = std::min(tail, n);
  fit.s0 = descending[std::min(tail, n - 1)];
  double excess = 0;
  for (size_t i = 0; i < tail; ++i) excess += descending[i] - fit.s0;
  fit.scale = std::max(1.0, excess / static_cast<double>(tail));
  fit.share = static_cast<double>(tail) / static_cast<double>(n);
  fit.valid = true;
  return fit;
}

// Where a function that rises and then falls on [a, b] is highest, by golden section.
template <typename Function>
double GoldenMaximum(const Function& f, double a, double b, int steps) {
  const double golden = (std::sqrt(5.0) - 1) / 2;
  for (int i = 0; i < steps; ++i) {
    const double c = b - golden * (b - a), d = a + golden * (b - a);
    if (f(c) > f(d)) {
      b = d;
    } else {
      a = c;
    }
  }
  return (a + b) / 2;
}

// The maximum-likelihood shape of the generalized Pareto law of `excesses` (each >= 0), by
// the profile over theta = shape / scale: for a given theta the shape is the mean of
// ln(1 + theta y) and the log-likelihood -k (1 + shape + ln(shape / theta)), at theta 0 the
// exponential's -k (1 + ln mean). Theta lies above -1 / (largest excess); it is searched on a
// grid of theta x mean from that bound to 5 (a shape far heavier than any score's), then
// refined by golden section around the best grid point. False when every excess is 0.
bool ParetoShape(const std::vector<double>& excesses, double* shape) {
  const double k = static_cast<double>(excesses.size());
  double mean = 0, largest = 0;
  for (double y : excesses) {
    mean += y / k;
    largest = std::max(largest, y);
  }
  if (excesses.empty() || !(largest > 0)) return false;
  const auto shape_at = [&](double theta) {
    double sum = 0;
    for (double y : excesses) sum += std::log1p(theta * y);
    return sum / k;
  };
  const auto profile = [&](double t) {  // t = theta x mean
    if (std::fabs(t) < 1e-12) return -k * (1 + std::log(mean));
    const double theta = t / mean, xi = shape_at(theta);
    return -k * (1 + xi + std::log(xi / theta));
  };
  const double lowest = -mean / largest * (1 - 1e-9), highest = 5;
  const double step = (highest - lowest) / kEndProfileSteps;
  int best = 0;
  double best_value = profile(lowest);
  for (int i = 1; i <= kEndProfileSteps; ++i) {
    const double v = profile(lowest + step * i);
    if (v > best_value) {
      best_value = v;
      best = i;
    }
  }
  const double t = GoldenMaximum(profile, lowest + step * std::max(0, best - 1),
                                 lowest + step * std::min(kEndProfileSteps, best + 1), 60);
  *shape = std::fabs(t) < 1e-12 ? 0.0 : shape_at(t / mean);
  return true;
}

// The scale of the generalized Pareto law of `excesses` at a given shape, by maximum
// likelihood (golden section over ln scale; for a negative shape the scale keeps every excess
// below the law's end, -scale / shape).
double ParetoScale(const std::vector<double>& excesses, double shape) {
  double largest = 0, mean = 0;
  for (double y : excesses) {
    largest = std::max(largest, y);
    mean += y / static_cast<double>(excesses.size());
  }
  const auto log_likelihood = [&](double log_scale) {
    const double scale = std::exp(log_scale);
    double sum = 0;
    for (double y : excesses) sum += std::log1p(shape * y / scale);
    const double k = static_cast<double>(excesses.size());
    return std::fabs(shape) < 1e-12 ? -k * log_scale - k * mean / scale : -k * log_scale - (1 + 1 / shape) * sum;
  };
  double a = std::log(std::max(mean, 1.0) / 100);
  if (shape < 0) a = std::max(a, std::log(-shape * largest) + 1e-9);
  const double b = std::max(std::log(std::max(mean, 1.0) * 100), a + std::log(100.0));
  return std::exp(GoldenMaximum(log_likelihood, a, b, 80));
}

// The excesses of the `top` highest of descending trials over the next one, `threshold`.
std::vector<double> ExcessesOver(const std::vector<uint16_t>& descending, size_t top, double* threshold) {
  *threshold = descending[std::min(top, descending.size() - 1)];
  std::vector<double> excesses(top);
  for (size_t i = 0; i < top; ++i) excesses[i] = descending[i] - *threshold;
  return excesses;
}

double EndedScore(const EndedTail& e, double far) {
  const double z = std::log(e.share / far);
  return e.threshold + e.shift + (std::fabs(e.shape) < 1e-12 ? e.scale * z : e.scale / e.shape * std::expm1(e.shape * z));
}

// The tail with an end of a row, when its trials show one (see above); the caller shifts it
// through the anchor.
EndedTail FitEndedTail(const std::vector<uint16_t>& descending, const std::vector<std::vector<uint16_t>>& ranges) {
  EndedTail e;
  double shape = 0;
  const std::vector<double> excesses =
      ExcessesOver(descending, static_cast<size_t>(static_cast<double>(descending.size()) * kTailShare), &e.threshold);
  // Below a shape of -1/2 the likelihood's estimate is irregular (its error no longer
  // shrinks as one over the root of the count): no end is taken from it.
  if (!ParetoShape(excesses, &shape) || shape <= -0.5) return e;
  double error = (1 + shape) / std::sqrt(static_cast<double>(excesses.size()));
  if (ranges.size() >= 2) {
    // The shape without each range in turn: the jackknife's standard error.
    std::vector<double> shapes;
    for (size_t left_out = 0; left_out < ranges.size(); ++left_out) {
      size_t rest = 0;
      for (size_t r = 0; r < ranges.size(); ++r) rest += r == left_out ? 0 : ranges[r].size();
      const size_t top = static_cast<size_t>(static_cast<double>(rest) * kTailShare);
      std::vector<uint16_t> others;
      for (size_t r = 0; r < ranges.size(); ++r) {
        if (r == left_out) continue;
        const size_t take = std::min(ranges[r].size(), top + 1);
        others.insert(others.end(), ranges[r].begin(), ranges[r].begin() + static_cast<std::ptrdiff_t>(take));
      }
      std::sort(others.begin(), others.end(), std::greater<uint16_t>());
      if (top == 0 || others.size() <= top) return e;
      double threshold = 0, s = 0;
      if (!ParetoShape(ExcessesOver(others, top, &threshold), &s)) return e;
      shapes.push_back(s);
    }
    double mean = 0;
    for (double s : shapes) mean += s / static_cast<double>(shapes.size());
    double sum = 0;
    for (double s : shapes) sum += (s - mean) * (s - mean);
    const double k = static_cast<double>(shapes.size());
    error = std::max(error, std::sqrt((k - 1) / k * sum));
  }
  e.shape = shape + kEndShapeErrors * error;
  if (!(e.shape < 0)) return e;  // the trials do not show an end
  e.scale = ParetoScale(excesses, e.shape);
  e.share = static_cast<double>(excesses.size()) / static_cast<double>(descending.size());
  e.valid = true;
  return e;
}

TailFit FitTail(const std::vector<uint16_t>& descending, const std::vector<std::vector<uint16_t>>& ranges) {
  const size_t n = descending.size();
  const double top = static_cast<double>(n) * kTailShare;
  TailFit fit;
  if (top < 2.0 * kTailMinimum) {
    fit.exponential = FitExponentialTail(descending, std::max(kTailMinimum, static_cast<size_t>(top)));
    return fit;
  }
  const auto at_count = [&](double count) {
    return static_cast<double>(descending[std::min(n - 1, static_cast<size_t>(count))]);
  };
  // The trial that c trials exceed stands for the share (c + 1/2) / n.
  const auto x_of = [n](size_t count) { return std::log(static_cast<double>(n) / (static_cast<double>(count) + 0.5)); };
  const double deepest = static_cast<double>(kTailMinimum);
  double x[kTailPoints], s[kTailPoints];
  for (int i = 0; i < kTailPoints; ++i) {
    const double count = deepest * std::pow(top / deepest, static_cast<double>(i) / (kTailPoints - 1));
    x[i] = x_of(static_cast<size_t>(count));
    s[i] = at_count(count);
  }
  double best_residual = -1;
  for (int step = 0; step <= kTailExponentSteps; ++step) {
    const double g = 0.5 + 0.5 * step / kTailExponentSteps;
    double u[kTailPoints], mean_u = 0, mean_s = 0;
    for (int i = 0; i < kTailPoints; ++i) {
      u[i] = std::pow(x[i], g);
      mean_u += u[i] / kTailPoints;
      mean_s += s[i] / kTailPoints;
    }
    double suu = 0, sus = 0;
    for (int i = 0; i < kTailPoints; ++i) {
      suu += (u[i] - mean_u) * (u[i] - mean_u);
      sus += (u[i] - mean_u) * (s[i] - mean_s);
    }
    const double slope = suu > 0 ? std::max(0.0, sus / suu) : 0.0;
    double residual = 0;
    for (int i = 0; i < kTailPoints; ++i) {
      const double r = s[i] - mean_s - slope * (u[i] - mean_u);
      residual += r * r;
    }
    if (best_residual < 0 || residual < best_residual) {
      best_residual = residual;
      fit.exponent = g;
      fit.slope = slope;
    }
  }
  fit.power = true;
  fit.anchor_x = x_of(kTailMinimum);
  fit.anchor = at_count(std::max(0.0, deepest - kTailAnchorDeviations * std::sqrt(deepest)));
  if (ranges.size() >= 2) {
    // With several ranges of masters, the deepest trials are a few look-alike pairs of
    // masters that one range may hold and another not: the anchor also keeps the count
    // kTailAnchorDeviations standard deviations of its spread between the ranges below
    // kTailMinimum.
    fit.anchor = std::max<double>(fit.anchor, LowestHoldingThreshold(descending, ranges, std::min(n - 1, kTailMinimum),
                                                                     kTailAnchorDeviations, deepest));
  }
  fit.ended = FitEndedTail(descending, ranges);
  if (fit.ended.valid) {
    fit.ended.shift = std::max(0.0, fit.anchor - EndedScore(fit.ended, std::exp(-fit.anchor_x)));
  }
  const size_t thousandth = static_cast<size_t>(top / 10);
  if (thousandth >= kTailMinimum) {
    const ExponentialTail deep = FitExponentialTail(descending, thousandth);
    // The curve's own scale there: the score it adds per unit of x.
    const double x_deep = x_of(thousandth);
    const double curve_scale = fit.slope * fit.exponent * std::pow(x_deep, fit.exponent - 1);
    if (deep.scale > kHeavierScale * curve_scale) fit.exponential = deep;
  }
  return fit;
}

// The score that a share `far` of the trials exceeds under the fit.
double TailScore(const TailFit& fit, double far) {
  double score = 0;
  if (fit.power) {
    score = fit.anchor + fit.slope * (std::pow(std::log(1 / far), fit.exponent) - std::pow(fit.anchor_x, fit.exponent));
    if (fit.ended.valid) score = std::min(score, EndedScore(fit.ended, far));
  }
  const ExponentialTail& e = fit.exponential;
  if (e.valid) score = std::max(score, e.s0 + e.scale * std::log(e.share / far));
  return score;
}

// The share of a probe's best score that the frame's fusion keeps for `templates` templates
// when the second best is 0: the fused score of (top, second) is the mean of the two weighted
// 10 : w, w rising with the template count, so this share is 10 / (10 + w).
// (w is whole: it is read back from the frame's fused score of (60000, 0), which truncates.)
double TopShareOfFusion(uint32_t templates) {
  constexpr uint16_t kTop = 60000;
  uint16_t list[KQ_TOP_LIST] = {};
  list[0] = kTop;
  const double fused = kq_score_fuse(list, templates);
  if (fused <= 0) return 1;
  const double w = std::round(10.0 * kTop / fused - 10.0);
  return 10.0 / (10.0 + std::max(0.0, w));
}

}  // namespace

bool ThresholdsFromTrials(const std::vector<std::vector<uint16_t>>& trials_per_row, uint16_t highest_score,
                          CalibratedModel* out, std::string* error, const std::vector<std::vector<size_t>>* range_ends) {
  out->thresholds.assign(kThresholdCells, 0);
  out->highest_score = highest_score;
  bool held = true;
  for (uint32_t row = 0; row < KQ_THRESHOLD_ROWS; ++row) {
    std::vector<uint16_t> d = trials_per_row[row];
    // Each range's trials on their own, when the row holds several ranges.
    std::vector<std::vector<uint16_t>> ranges;
    if (range_ends != nullptr && row < range_ends->size() && (*range_ends)[row].size() >= 2) {
      size_t begin = 0;
      for (size_t end : (*range_ends)[row]) {
        end = std::min(std::max(end, begin), d.size());
        ranges.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(begin), d.begin() + static_cast<std::ptrdiff_t>(end));
        std::sort(ranges.back().begin(), ranges.back().end(), std::greater<uint16_t>());
        begin = end;
      }
    }
    std::sort(d.begin(), d.end(), std::greater<uint16_t>());
    const size_t n = d.size();
    out->trials[row] = static_cast<uint32_t>(n);
    out->extrapolated[row] = 0;
    out->closed[row] = 0;
    const TailFit fit = FitTail(d, ranges);
    uint16_t previous = 0;
    for (uint32_t level = 0; level < KQ_THRESHOLD_COLUMNS; ++level) {
      const double far = FarOfLevel(level);
      // The trial score that more than FAR x trials trials, less two binomial standard
      // deviations and kPopulationShare of the count, reach: the threshold must not lie
      // below it (0 when there are no trials or every trial may pass). The margin keeps the
      // level at its nominal rate on impostors other than the training run's, where the
      // run's own count is only an estimate of that rate: the binomial part for the count's
      // own noise, the share for the difference between populations of masters.
      const double expected = far * static_cast<double>(n);
      // (FAR 1, level 0, lets every trial pass.)
      const double margin = far >= 1 ? 0 : 2 * std::sqrt(expected * (1 - far)) + kPopulationShare * expected;
      const size_t allowed = static_cast<size_t>(std::max(0.0, std::floor(expected - margin)));
      double observed = allowed >= n ? 0 : d[allowed];
      if (!ranges.empty() && far < 1 && allowed < n) {
        // With several ranges of masters, the count must also stay two of their spread's
        // standard deviations inside the nominal count.
        observed = std::max<double>(observed, LowestHoldingThreshold(d, ranges, allowed, 2, expected));
      }
      double needed = observed;
      if (n == 0 || static_cast<double>(n) * far < 30.0) {
        // Too few trials: the tail fit, unless the trials themselves show it too low.
        needed = std::max(needed, TailScore(fit, far));
        out->extrapolated[row] |= 1u << level;
      }
      if (row > 0 && ((out->extrapolated[row] >> level) & 1u) != 0) {
        // A stranger holding more templates holds every smaller set's best and second-best
        // scores, and the fused score of (best, second) for k templates is at least
        // TopShareOfFusion(k) / TopShareOfFusion(k') of their fused score for k' < k. So the
        // row's quantile is at least that share of the row with fewer templates: a tail whose
        // own draws happened to miss a look-alike pair does not fall below what its
        // neighbour's draws show.
        const double ratio = TopShareOfFusion(kBuckets[row]) / TopShareOfFusion(kBuckets[row - 1]);
        needed = std::max(needed, ratio * out->thresholds[(row - 1) * KQ_THRESHOLD_COLUMNS + level]);
      }
      needed = std::max<double>(needed, previous);
      uint16_t t = ClampThreshold(needed);
      if (t >= highest_score && highest_score < kHighestThreshold) {
        // No score of the model passes: the level is held by rejecting every comparison. The
        // cell lies above the highest score, for the frame's level search passes a score
        // equal to a row's last cell.
        t = std::max<uint16_t>(t, highest_score + 1);
        out->closed[row] |= 1u << level;
      } else if (needed >= kHighestThreshold && highest_score >= kHighestThreshold) {
        // The model can score at or above every threshold that may be written.
        if (held) {
          *error = std::to_string(kBuckets[row]) + " templates: level " + std::to_string(level) +
                   " needs a threshold of " + std::to_string(static_cast<long long>(std::ceil(needed))) +
                   " and the model reaches " + std::to_string(highest_score) + ", above what 65534 rejects";
        }
        held = false;
      }
      out->thresholds[row * KQ_THRESHOLD_COLUMNS + level] = t;
      previous = t;
    }
  }
  // The frame refuses a table whose deepest cell is 0.
  uint16_t& deepest = out->thresholds[kThresholdCells - 1];
  if (deepest == 0) deepest = 1;
  return held;
}

bool ThresholdsOverGeometries(const std::vector<std::vector<std::vector<uint16_t>>>& trials_per_geometry,
                              uint16_t highest_score, CalibratedModel* out, std::string* error,
                              const std::vector<std::vector<std::vector<size_t>>>* range_ends) {
  bool held = true;
  for (size_t g = 0; g < trials_per_geometry.size(); ++g) {
    CalibratedModel one;
    std::string one_error;
    const std::vector<std::vector<size_t>>* ends =
        range_ends != nullptr && g < range_ends->size() ? &(*range_ends)[g] : nullptr;
    if (!ThresholdsFromTrials(trials_per_geometry[g], highest_score, &one, &one_error, ends) && held) {
      held = false;
      *error = one_error;
    }
    if (g == 0) {
      out->thresholds = one.thresholds;
      out->highest_score = one.highest_score;
      std::copy(std::begin(one.trials), std::end(one.trials), std::begin(out->trials));
      std::copy(std::begin(one.extrapolated), std::end(one.extrapolated), std::begin(out->extrapolated));
      std::copy(std::begin(one.closed), std::end(one.closed), std::begin(out->closed));
      continue;
    }
    for (uint32_t cell = 0; cell < kThresholdCells; ++cell) {
      out->thresholds[cell] = std::max(out->thresholds[cell], one.thresholds[cell]);
    }
    for (uint32_t row = 0; row < KQ_THRESHOLD_ROWS; ++row) {
      out->trials[row] = std::min(out->trials[row], one.trials[row]);
      out->extrapolated[row] |= one.extrapolated[row];
      out->closed[row] |= one.closed[row];
    }
  }
  if (trials_per_geometry.empty()) {
    return ThresholdsFromTrials(std::vector<std::vector<uint16_t>>(KQ_THRESHOLD_ROWS), highest_score, out, error);
  }
  return held;
}

void LowerCells(const CalibratedModel& other, CalibratedModel* model) {
  for (uint32_t row = 0; row < KQ_THRESHOLD_ROWS; ++row) {
    for (uint32_t j = 0; j < KQ_THRESHOLD_COLUMNS; ++j) {
      const uint32_t cell = row * KQ_THRESHOLD_COLUMNS + j;
      if (other.thresholds[cell] >= model->thresholds[cell]) continue;
      model->thresholds[cell] = other.thresholds[cell];
      const uint32_t bit = 1u << j;
      model->extrapolated[row] = (model->extrapolated[row] & ~bit) | (other.extrapolated[row] & bit);
      model->closed[row] = (model->closed[row] & ~bit) | (other.closed[row] & bit);
    }
  }
}

namespace {

// The touches of masters [first_seed, first_seed + masters) at every geometry, extracted once
// through the algorithm's chain; `failed` counts the touches that gave no template.
std::vector<Extracted> ExtractTouches(kq_algorithm* alg, const std::vector<Geometry>& geometries, uint64_t first_seed,
                                      uint32_t masters, uint32_t touches, uint32_t* failed) {
  std::vector<Extracted> templates;
  const uint16_t dpi = TouchResolution();
  for (TrainingCrop& crop : TrainingTouches(geometries, first_seed, masters, touches)) {
    kq_image* image = kq_image_create(static_cast<uint16_t>(crop.geometry.height),
                                      static_cast<uint16_t>(crop.geometry.width), dpi, dpi, crop.pixels.data(), 0);
    kq_template* t = nullptr;
    const kq_status status =
        image == nullptr ? KQ_STATUS_OUT_OF_MEMORY : kq_algorithm_extract_template(alg, image, nullptr, &t);
    kq_image_delete(image);
    if (status != KQ_STATUS_OK || t == nullptr) {
      kq_template_delete(t);
      ++*failed;
      continue;
    }
    templates.push_back({crop.master_seed, crop.impression, crop.geometry, TemplatePtr(t)});
  }
  return templates;
}

// The variant's algorithm and model list; false with `error` set when either is missing.
bool CreateAlgorithm(const kq_variant_entry& variant, std::unique_ptr<kq_algorithm, AlgorithmDeleter>* alg,
                     kq_score_model_list* list, std::string* error) {
  alg->reset(variant.descriptor->create(nullptr));
  if (*alg == nullptr) {
    *error = std::string(variant.name) + ": no algorithm";
    return false;
  }
  *list = kq_algorithm_get_model_list(alg->get());
  if (*list == nullptr || (*list)[0] == nullptr) {
    *error = std::string(variant.name) + ": no model list";
    return false;
  }
  return true;
}

// The score of a stored pair under a calibrated model's entries.
uint16_t PairScore(const kq_score_model& catalogue, const std::vector<kq_model_entry>& entries,
                   kq_properties* properties, const std::vector<Extracted>& from, const std::pair<size_t, size_t>& p,
                   const FeatureVector& v) {
  const kq_score_model trained = {catalogue.pair, catalogue.variant, catalogue.expected_count, nullptr,
                                  entries.data(), catalogue.option, 0, catalogue.thresholds};
  uint16_t s = 0;
  catalogue.pair->compute_score(properties, from[p.first].templ.get(), from[p.second].templ.get(), v.data(),
                                static_cast<uint8_t>(v.size()), &trained, &s);
  return s;
}

size_t GeometryIndex(const std::vector<Geometry>& geometries, const Geometry& g) {
  return static_cast<size_t>(std::find(geometries.begin(), geometries.end(), g) - geometries.begin());
}

}  // namespace

uint64_t CalibrationFirstSeed(const CalibrationPlan& plan) {
  return plan.calibration_first_seed != 0 ? plan.calibration_first_seed : plan.first_seed + plan.masters;
}

uint32_t CalibrationRanges(const CalibrationPlan& plan) { return std::max<uint32_t>(1, plan.calibration_ranges); }

std::string EntriesSymbol(const char* list_name, uint16_t expected_count) {
  return CamelName(list_name) + std::to_string(expected_count) + "Entries";
}

bool FitVariant(const kq_variant_entry& variant, const CalibrationPlan& plan, const SharedEntries* shared,
                VariantCalibration* out, std::string* error) {
  out->variant = &variant;
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg;
  kq_score_model_list list = nullptr;
  if (!CreateAlgorithm(variant, &alg, &list, error)) return false;
  const uint64_t calibration_seed = CalibrationFirstSeed(plan);
  const uint64_t calibration_masters = static_cast<uint64_t>(CalibrationRanges(plan)) * plan.masters;
  if (calibration_seed < plan.first_seed + plan.masters && plan.first_seed < calibration_seed + calibration_masters) {
    *error = std::string(variant.name) + ": the calibration masters overlap the fitted ones";
    return false;
  }
  // Touches at the geometries of the sensors the algorithm is built for.
  const std::vector<Geometry> geometries = SensorGeometries(variant);
  const std::vector<Extracted> templates =
      ExtractTouches(alg.get(), geometries, plan.first_seed, plan.masters, plan.impressions, &out->failed_extractions);
  out->templates = static_cast<uint32_t>(templates.size());
  kq_properties* properties = kq_algorithm_get_properties(alg.get());
  out->models.clear();
  for (uint32_t m = 0; list[m] != nullptr; ++m) {
    const kq_score_model& catalogue = *list[m];
    CalibratedModel model;
    model.catalogue_model = &catalogue;
    const PairRun run = ComputePairs(catalogue, properties, templates, plan.impressions, PairUse::kFit);
    model.genuine_pairs = static_cast<uint32_t>(run.genuine.size());
    model.impostor_pairs = static_cast<uint32_t>(run.impostor.size());
    model.failed_pairs = run.failed;
    if (shared != nullptr && shared->expected_count == catalogue.expected_count) {
      model.entries = shared->entries;
      model.shared_entries = shared->symbol;
    } else if (!FitScoreModel(run.impostor, run.genuine, catalogue.option,
                              KeepsSigns(plan, variant.name, catalogue.expected_count), &model.entries, error)) {
      *error = std::string(variant.name) + ": " + *error;
      return false;
    }
    for (size_t i = 0; i < run.impostor.size(); ++i) {
      model.impostor_mean_score +=
          PairScore(catalogue, model.entries, properties, templates, run.impostor_pairs[i], run.impostor[i]);
    }
    for (size_t i = 0; i < run.genuine.size(); ++i) {
      model.genuine_mean_score +=
          PairScore(catalogue, model.entries, properties, templates, run.genuine_pairs[i], run.genuine[i]);
    }
    if (!run.impostor.empty()) model.impostor_mean_score /= static_cast<double>(run.impostor.size());
    if (!run.genuine.empty()) model.genuine_mean_score /= static_cast<double>(run.genuine.size());
    model.highest_score = HighestModelScore(model.entries, catalogue.option);
    out->models.push_back(std::move(model));
  }
  return true;
}

bool TrialsOfRange(const VariantCalibration& fitted, const CalibrationPlan& plan, uint32_t range, RangeTrials* out,
                   std::string* error) {
  const kq_variant_entry& variant = *fitted.variant;
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg;
  kq_score_model_list list = nullptr;
  if (!CreateAlgorithm(variant, &alg, &list, error)) return false;
  const std::vector<Geometry> geometries = SensorGeometries(variant);
  const uint32_t touches = std::max(plan.impressions, plan.enrolled_touches);
  out->failed_extractions = 0;
  const std::vector<Extracted> strangers =
      ExtractTouches(alg.get(), geometries, CalibrationFirstSeed(plan) + static_cast<uint64_t>(range) * plan.masters,
                     plan.masters, touches, &out->failed_extractions);
  kq_properties* properties = kq_algorithm_get_properties(alg.get());
  const kq_extractor_chain* chain = kq_algorithm_get_chain(alg.get());
  out->models.clear();
  // Per model so far, each (enrolled, probe) pair's score: an earlier model's scores choose
  // the templates carried into a later model's stage.
  std::vector<std::map<std::pair<size_t, size_t>, uint16_t>> pair_scores;
  for (uint32_t m = 0; list[m] != nullptr; ++m) {
    if (m >= fitted.models.size() || fitted.models[m].catalogue_model != list[m]) {
      *error = std::string(variant.name) + ": the fitted models are not the variant's list";
      return false;
    }
    const kq_score_model& catalogue = *list[m];
    uint32_t carrying = 0, carried = 0;
    const bool carries = plan.carried_templates && CarryingModel(chain, list, m, &carrying, &carried) && carrying < m;
    const PairRun run = ComputePairs(catalogue, properties, strangers, plan.impressions, PairUse::kTrials);
    // One list per probe and enrolled finger: a trial is a probe against one stranger's
    // templates, so that the finger-level likeness of two masters stays in the tail.
    std::map<std::pair<size_t, uint64_t>, std::vector<uint16_t>> per_finger, carrying_per_finger;
    std::map<std::pair<size_t, size_t>, uint16_t> scores;
    for (size_t i = 0; i < run.trial_impostor.size(); ++i) {
      const std::pair<size_t, size_t>& p = run.trial_impostor_pairs[i];
      const uint16_t score =
          PairScore(catalogue, fitted.models[m].entries, properties, strangers, p, run.trial_impostor[i]);
      per_finger[{p.second, strangers[p.first].master}].push_back(score);
      if (plan.carried_templates) scores[p] = score;
      if (carries) {
        const auto earlier = pair_scores[carrying].find(p);
        carrying_per_finger[{p.second, strangers[p.first].master}].push_back(
            earlier != pair_scores[carrying].end() ? earlier->second : 0);
      }
    }
    pair_scores.push_back(std::move(scores));
    RangeTrials::ModelLists lists;
    lists.failed_pairs = run.failed;
    if (carries) {
      lists.carried = carried;
      lists.carrying = carrying;
    }
    for (auto& entry : per_finger) {
      lists.probe.push_back(static_cast<uint32_t>(entry.first.first));
      lists.geometry.push_back(static_cast<uint32_t>(GeometryIndex(geometries, strangers[entry.first.first].geometry)));
      lists.lists.push_back(std::move(entry.second));
      if (carries) lists.carrying_scores.push_back(std::move(carrying_per_finger[entry.first]));
    }
    out->models.push_back(std::move(lists));
  }
  return true;
}

void ProbeFills(const RangeTrials::ModelLists& at, bool earlier, std::vector<std::vector<uint16_t>>* fills,
                std::vector<std::vector<uint16_t>>* earlier_fills) {
  std::map<uint32_t, std::vector<uint16_t>> by_probe, earlier_by_probe;
  for (size_t l = 0; l < at.lists.size(); ++l) {
    std::vector<uint16_t>& scores = by_probe[at.probe[l]];
    scores.insert(scores.end(), at.lists[l].begin(), at.lists[l].end());
    if (!earlier) continue;
    std::vector<uint16_t>& before = earlier_by_probe[at.probe[l]];
    before.insert(before.end(), at.carrying_scores[l].begin(), at.carrying_scores[l].end());
  }
  for (size_t l = 0; l < at.lists.size(); ++l) {
    // The probe's scores less this stranger's own.
    std::vector<uint16_t> pool = by_probe[at.probe[l]];
    std::vector<uint16_t> earlier_pool;
    if (earlier) earlier_pool = earlier_by_probe[at.probe[l]];
    for (uint16_t own : at.lists[l]) {
      auto found = std::find(pool.begin(), pool.end(), own);
      if (found == pool.end()) continue;
      if (earlier) earlier_pool.erase(earlier_pool.begin() + (found - pool.begin()));
      pool.erase(found);
    }
    fills->push_back(std::move(pool));
    earlier_fills->push_back(std::move(earlier_pool));
  }
}

bool ThresholdsFromRanges(const CalibrationPlan& plan, const std::vector<RangeTrials>& ranges,
                          VariantCalibration* fitted, std::string* error) {
  const kq_variant_entry& variant = *fitted->variant;
  const size_t geometries = SensorGeometries(variant).size();
  fitted->calibration_ranges = static_cast<uint32_t>(ranges.size());
  for (size_t m = 0; m < fitted->models.size(); ++m) {
    CalibratedModel& model = fitted->models[m];
    // A bucket larger than a stranger's templates takes the rest from the probe's scores
    // against the other strangers of its range.
    std::vector<const std::vector<uint16_t>*> lists, carrying_lists;
    std::vector<std::vector<uint16_t>> fill_pools, carrying_fills;
    std::vector<uint32_t> geometry, range_of;
    const bool listed = !ranges.empty() && ranges[0].models.size() > m;
    const uint32_t carried = listed ? ranges[0].models[m].carried : 0;
    const uint32_t carrying = listed ? ranges[0].models[m].carrying : 0;
    for (const RangeTrials& range : ranges) {
      if (range.models.size() != fitted->models.size() || range.models[m].carried != carried ||
          range.models[m].carrying != carrying ||
          (carried > 0 && range.models[m].carrying_scores.size() != range.models[m].lists.size())) {
        *error = std::string(variant.name) + ": a range's trials are not the variant's models";
        return false;
      }
      const RangeTrials::ModelLists& at = range.models[m];
      model.failed_pairs += at.failed_pairs;
      model.carried_templates = carried;
      model.carrying_model = carrying;
      for (size_t l = 0; carried > 0 && l < at.lists.size(); ++l) {
        if (at.carrying_scores[l].size() != at.lists[l].size()) {
          *error = std::string(variant.name) + ": a range's carried templates are not its trials'";
          return false;
        }
      }
      ProbeFills(at, carried > 0, &fill_pools, &carrying_fills);
      for (size_t l = 0; l < at.lists.size(); ++l) {
        lists.push_back(&at.lists[l]);
        carrying_lists.push_back(carried > 0 ? &at.carrying_scores[l] : nullptr);
        geometry.push_back(at.geometry[l]);
        range_of.push_back(static_cast<uint32_t>(&range - ranges.data()));
      }
    }
    const uint32_t draws = std::max<uint32_t>(1, plan.trials_per_probe / std::max<uint32_t>(1, plan.masters - 1));
    // The trials of each sensor geometry on their own: one table serves every geometry, so
    // each cell holds the highest threshold any of them needs.
    // Each range's trials follow one another in a row, their ends kept, so that the
    // thresholds can allow for the spread between the ranges.
    // With carried templates, the same draws fused from all of their templates as well: see
    // below.
    std::vector<std::vector<std::vector<uint16_t>>> trials(geometries), all_templates(carried > 0 ? geometries : 0);
    std::vector<std::vector<std::vector<size_t>>> ends(geometries);
    for (size_t g = 0; g < geometries; ++g) {
      trials[g].resize(KQ_THRESHOLD_ROWS);
      ends[g].resize(KQ_THRESHOLD_ROWS);
      if (carried > 0) all_templates[g].resize(KQ_THRESHOLD_ROWS);
      for (uint32_t r = 0; r < ranges.size(); ++r) {
        std::vector<std::vector<uint16_t>> at_geometry;
        std::vector<const std::vector<uint16_t>*> fills_at_geometry;
        CarriedTemplates carried_at_geometry;
        carried_at_geometry.count = carried;
        for (size_t l = 0; l < lists.size(); ++l) {
          if (geometry[l] != g || range_of[l] != r) continue;
          at_geometry.push_back(*lists[l]);
          fills_at_geometry.push_back(&fill_pools[l]);
          if (carried > 0) {
            carried_at_geometry.lists.push_back(carrying_lists[l]);
            carried_at_geometry.fills.push_back(&carrying_fills[l]);
          }
        }
        for (uint32_t row = 0; row < KQ_THRESHOLD_ROWS; ++row) {
          const uint64_t seed = plan.trial_seed + 97 * row + m + 7919 * g + 104729ull * r;
          const std::vector<uint16_t> fused =
              FusedTrials(at_geometry, fills_at_geometry, kBuckets[row], draws, seed, &carried_at_geometry);
          trials[g][row].insert(trials[g][row].end(), fused.begin(), fused.end());
          ends[g][row].push_back(trials[g][row].size());
          if (carried > 0) {
            const std::vector<uint16_t> every = FusedTrials(at_geometry, fills_at_geometry, kBuckets[row], draws, seed);
            all_templates[g][row].insert(all_templates[g][row].end(), every.begin(), every.end());
          }
        }
      }
    }
    const auto unheld = [&]() {
      *error = std::string(variant.name) + " " + std::to_string(model.catalogue_model->expected_count) +
               "-value model: a level cannot be held: " + *error;
      return false;
    };
    if (!ThresholdsOverGeometries(trials, model.highest_score, &model, error, &ends)) return unheld();
    if (carried > 0) {
      // Each carried trial is at most the same draw's fusion of all its templates (the carried
      // scores are some of them), so the table of the latter also holds every level for the
      // carried trials. Beyond the measured levels the carried table is a tail curve of its
      // own, whose deeper slope can put it above the table of all templates although every
      // trial lies below; each cell takes the lower of the two.
      CalibratedModel every = model;
      if (!ThresholdsOverGeometries(all_templates, model.highest_score, &every, error, &ends)) return unheld();
      LowerCells(every, &model);
    }
  }
  return true;
}

bool CalibrateVariant(const kq_variant_entry& variant, const CalibrationPlan& plan, const SharedEntries* shared,
                      VariantCalibration* out, std::string* error) {
  if (!FitVariant(variant, plan, shared, out, error)) return false;
  std::vector<RangeTrials> ranges(CalibrationRanges(plan));
  for (uint32_t r = 0; r < ranges.size(); ++r) {
    if (!TrialsOfRange(*out, plan, r, &ranges[r], error)) return false;
  }
  return ThresholdsFromRanges(plan, ranges, out, error);
}

uint32_t CalibrationCrc32(const std::vector<VariantCalibration>& calibrations) {
  std::vector<uint8_t> bytes;
  auto append = [&](const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + length);
  };
  for (const VariantCalibration& c : calibrations) {
    for (const CalibratedModel& m : c.models) {
      for (const kq_model_entry& e : m.entries) {
        const uint32_t fields[] = {e.low, e.high, e.centre, e.divisor, static_cast<uint16_t>(e.weight),
                                   static_cast<uint16_t>(e.weight2)};
        append(fields, sizeof(fields));
      }
      append(m.thresholds.data(), m.thresholds.size() * sizeof(uint16_t));
    }
  }
  return kq_crc32(bytes.data(), bytes.size());
}

uint32_t CatalogueModelsCrc32() {
  std::vector<VariantCalibration> lists;
  for (const kq_variant_entry* v = kq_variant_catalogue; v->name != nullptr; ++v) {
    kq_score_model_list list = kq_variant_model_list(v->name);
    if (list == nullptr) continue;
    VariantCalibration c;
    c.variant = v;
    for (uint32_t m = 0; list[m] != nullptr; ++m) {
      CalibratedModel model;
      model.catalogue_model = list[m];
      if (list[m]->model_ref_2 != nullptr) {
        model.entries.assign(list[m]->model_ref_2, list[m]->model_ref_2 + list[m]->expected_count);
      }
      model.thresholds.assign(list[m]->thresholds, list[m]->thresholds + kThresholdCells);
      c.models.push_back(std::move(model));
    }
    lists.push_back(std::move(c));
  }
  return CalibrationCrc32(lists);
}

std::string FormatModelSource(const std::vector<VariantCalibration>& calibrations, const CalibrationPlan& plan,
                              const char* tool) {
  std::string text;
  char line[4096];
  std::string family;
  if (plan.signed_family != nullptr) {
    family = std::string("\n// The ") + plan.signed_family + "* variants' " + std::to_string(plan.signed_family_count) +
             "-value models keep every discriminant weight on its\n// feature's side.\n//";
  }
  std::snprintf(line, sizeof(line),
                "// The score model lists of the catalogue's variants, trained by %s\n"
                "// (fingerprint/testing/fptrain). Do not edit by hand: rerun the trainer.\n"
                "//\n"
                "// Training run: fpsynth masters 0x%llX to 0x%llX, %u touches each rendered at every\n"
                "// geometry of the sensors a variant's algorithm is built for, at %u dpi, and extracted\n"
                "// once through the variant's chain.\n"
                "// Models: the linear-model fitter on the pair's feature vectors of genuine pairs (two\n"
                "// impressions of one master) against impostor pairs, held in the quadratic slot with\n"
                "// weight2 0.%s Thresholds: from fpsynth masters 0x%llX to 0x%llX, which the fit\n"
                "// never saw, in %u ranges of %u masters, each compared within itself, scored with the\n"
                "// fitted model; per template-count bucket, trials of one probe (one of a master's first\n"
                "// %u touches) against one stranger's templates (distinct ones among %u touches of the\n"
                "// stranger; a larger bucket takes the rest from the probe's other strangers in its range;\n"
                "// %u trials per probe; trial seed 0x%llX), fused as the\n"
                "// verification frame fuses them; per geometry, the score that at most FAR x trials less\n"
                "// two binomial standard deviations of the trials and two standard deviations of the\n"
                "// count's spread between the ranges exceed, each cell the highest any geometry needs.\n"
                "// A level\n"
                "// with fewer than 30/FAR trials comes from a tail curve in x = ln(1/FAR): the score grows\n"
                "// as x^g, g from 1/2 to 1 and the slope fitted by least squares to the trials' quantiles\n"
                "// from the top hundredth to the 30th highest trial, the curve through that quantile taken\n"
                "// 2.5 binomial standard deviations higher (and 2.5 standard deviations of the count's\n"
                "// spread between the ranges); where the top thousandth falls off more\n"
                "// slowly than the curve, the higher of the curve and an exponential fit to that thousandth\n"
                "// (never below the score that more than FAR x trials trials reach, nor below the share of\n"
                "// the row with fewer templates that a stranger's fused score keeps of its fewer\n"
                "// templates' fused score): marked in the table comments. A model's highest\n"
                "// reachable score stays at most %u; a level whose\n"
                "// threshold reaches it is closed (its cell above that score: no comparison passes).\n"
                "// CRC-32 of all entries and thresholds: 0x%08X.\n",
                tool, static_cast<unsigned long long>(plan.first_seed),
                static_cast<unsigned long long>(plan.first_seed + plan.masters - 1), plan.impressions, TouchResolution(),
                family.c_str(), static_cast<unsigned long long>(CalibrationFirstSeed(plan)),
                static_cast<unsigned long long>(CalibrationFirstSeed(plan) +
                                                static_cast<uint64_t>(CalibrationRanges(plan)) * plan.masters - 1),
                CalibrationRanges(plan), plan.masters, plan.impressions,
                std::max(plan.impressions, plan.enrolled_touches), plan.trials_per_probe,
                static_cast<unsigned long long>(plan.trial_seed), kHighestModelScore,
                CalibrationCrc32(calibrations));
  text += line;
  text += "#include <cstring>\n\n#include \"fingerprint/matcher/core/variants.h\"\n"
          "#include \"fingerprint/matcher/verify/verifier_methods.h\"\n\nnamespace {\n";
  std::string lookup = "const NamedList kLists[] = {\n";
  for (const VariantCalibration& c : calibrations) {
    const std::string list_name = c.variant->name;
    const std::string camel = CamelName(c.variant->name);
    std::snprintf(line, sizeof(line), "\n// %s: %u templates (%u extractions failed).\n", c.variant->name, c.templates,
                  c.failed_extractions);
    text += line;
    if (c.calibration_ranges != 0 && c.calibration_ranges != CalibrationRanges(plan)) {
      std::snprintf(line, sizeof(line), "// Thresholds from %u ranges of %u masters: 0x%llX to 0x%llX.\n",
                    c.calibration_ranges, plan.masters, static_cast<unsigned long long>(CalibrationFirstSeed(plan)),
                    static_cast<unsigned long long>(CalibrationFirstSeed(plan) +
                                                    static_cast<uint64_t>(c.calibration_ranges) * plan.masters - 1));
      text += line;
    }
    std::string members;
    for (const CalibratedModel& m : c.models) {
      const kq_score_model& cm = *m.catalogue_model;
      const std::string base = camel + std::to_string(cm.expected_count);
      std::snprintf(line, sizeof(line),
                    "// %u values: %u genuine and %u impostor pairs (%u without a vector); mean scores %.0f and "
                    "%.0f; highest reachable score %u.\n",
                    cm.expected_count, m.genuine_pairs, m.impostor_pairs, m.failed_pairs, m.genuine_mean_score,
                    m.impostor_mean_score, m.highest_score);
      text += line;
      if (m.carried_templates > 0 && m.carrying_model < c.models.size()) {
        std::snprintf(line, sizeof(line),
                      "// Its trials keep the %u templates of each that the %u-value model scores highest, those\n"
                      "// the search carries into this model's stage, fused at the trial's template count; each\n"
                      "// cell at most the one of the same trials fused from all of their templates.\n",
                      m.carried_templates, c.models[m.carrying_model].catalogue_model->expected_count);
        text += line;
      }
      const std::string entries = m.shared_entries.empty() ? base + "Entries" : m.shared_entries;
      if (m.shared_entries.empty()) {
        std::snprintf(line, sizeof(line), "const kq_model_entry %s[%u] = {\n", entries.c_str(), cm.expected_count);
        text += line;
        text += FormatModel(m.entries);
        text += "};\n";
      }
      std::snprintf(line, sizeof(line), "const uint16_t %sThresholds[KQ_THRESHOLD_ROWS * KQ_THRESHOLD_COLUMNS] = {\n",
                    base.c_str());
      text += line;
      for (uint32_t row = 0; row < KQ_THRESHOLD_ROWS; ++row) {
        std::snprintf(line, sizeof(line), "    // %u templates: %u trials; extrapolated from level %d", kBuckets[row],
                      m.trials[row], m.extrapolated[row] == 0 ? -1 : __builtin_ctz(m.extrapolated[row]));
        text += line;
        if (m.closed[row] != 0) {
          std::snprintf(line, sizeof(line), "; closed from level %d", __builtin_ctz(m.closed[row]));
          text += line;
        }
        text += "\n";
        for (uint32_t j = 0; j < KQ_THRESHOLD_COLUMNS; ++j) {
          std::snprintf(line, sizeof(line), "%s%u,%s", j % 14 == 0 ? "    " : "",
                        m.thresholds[row * KQ_THRESHOLD_COLUMNS + j], j % 14 == 13 ? "\n" : " ");
          text += line;
        }
      }
      text += "};\n";
      // The carried count goes into the model: the search refuses a chain that carries more.
      std::snprintf(line, sizeof(line), "const kq_score_model %s = {&%s, %u, %u, nullptr, %s, %u, %u, %sThresholds};\n",
                    base.c_str(), PairName(cm.pair), cm.variant, cm.expected_count, entries.c_str(), cm.option,
                    m.carried_templates, base.c_str());
      text += line;
      members += "&" + base + ", ";
    }
    text += "const kq_score_model* const " + camel + "[] = {" + members + "nullptr};\n";
    lookup += "    {\"" + list_name + "\", " + camel + "},\n";
  }
  std::snprintf(line, sizeof(line), "const uint32_t kq_variant_models_crc32 = 0x%08Xu;\n\n",
                CalibrationCrc32(calibrations));
  text += "\nstruct NamedList {\n  const char* name;\n  kq_score_model_list list;\n};\n\n" + lookup +
          "};\n\n}  // namespace\n\n" + line +
          "kq_score_model_list kq_variant_model_list(const char* variant_name) {\n"
          "  if (variant_name == nullptr) return nullptr;\n"
          "  for (const NamedList& l : kLists) {\n"
          "    if (std::strcmp(l.name, variant_name) == 0) return l.list;\n"
          "  }\n"
          "  return nullptr;\n"
          "}\n";
  return text;
}

std::vector<uint8_t> SerializeCalibration(const VariantCalibration& c) {
  ByteWriter w;
  w.Value(c.variant);
  w.Value(c.templates);
  w.Value(c.failed_extractions);
  w.Value(c.calibration_ranges);
  w.Value(static_cast<uint64_t>(c.models.size()));
  for (const CalibratedModel& m : c.models) {
    w.Value(m.catalogue_model);
    w.Array(m.entries);
    w.Array(m.thresholds);
    w.Put(m.extrapolated, sizeof(m.extrapolated));
    w.Put(m.closed, sizeof(m.closed));
    w.Value(m.highest_score);
    w.Put(m.trials, sizeof(m.trials));
    w.Value(m.genuine_pairs);
    w.Value(m.impostor_pairs);
    w.Value(m.failed_pairs);
    w.Value(m.genuine_mean_score);
    w.Value(m.impostor_mean_score);
    w.Array(std::vector<char>(m.shared_entries.begin(), m.shared_entries.end()));
    w.Value(m.carried_templates);
    w.Value(m.carrying_model);
  }
  return w.bytes;
}

bool DeserializeCalibration(const std::vector<uint8_t>& bytes, VariantCalibration* out) {
  ByteReader r{bytes};
  r.Value(&out->variant);
  r.Value(&out->templates);
  r.Value(&out->failed_extractions);
  r.Value(&out->calibration_ranges);
  uint64_t models = 0;
  r.Value(&models);
  if (!r.ok || models > 16) return false;
  out->models.assign(models, CalibratedModel{});
  for (CalibratedModel& m : out->models) {
    r.Value(&m.catalogue_model);
    r.Array(&m.entries);
    r.Array(&m.thresholds);
    r.Get(m.extrapolated, sizeof(m.extrapolated));
    r.Get(m.closed, sizeof(m.closed));
    r.Value(&m.highest_score);
    r.Get(m.trials, sizeof(m.trials));
    r.Value(&m.genuine_pairs);
    r.Value(&m.impostor_pairs);
    r.Value(&m.failed_pairs);
    r.Value(&m.genuine_mean_score);
    r.Value(&m.impostor_mean_score);
    std::vector<char> shared;
    r.Array(&shared);
    m.shared_entries.assign(shared.begin(), shared.end());
    r.Value(&m.carried_templates);
    r.Value(&m.carrying_model);
  }
  return r.AtEnd();
}

std::vector<uint8_t> SerializeRangeTrials(const RangeTrials& t) {
  ByteWriter w;
  w.Value(t.failed_extractions);
  w.Value(static_cast<uint64_t>(t.models.size()));
  for (const RangeTrials::ModelLists& m : t.models) {
    w.Value(m.failed_pairs);
    w.Array(m.probe);
    w.Array(m.geometry);
    w.Value(static_cast<uint64_t>(m.lists.size()));
    for (const std::vector<uint16_t>& list : m.lists) w.Array(list);
    w.Value(m.carried);
    w.Value(m.carrying);
    w.Value(static_cast<uint64_t>(m.carrying_scores.size()));
    for (const std::vector<uint16_t>& list : m.carrying_scores) w.Array(list);
  }
  return w.bytes;
}

bool DeserializeRangeTrials(const std::vector<uint8_t>& bytes, RangeTrials* out) {
  ByteReader r{bytes};
  r.Value(&out->failed_extractions);
  uint64_t models = 0;
  r.Value(&models);
  if (!r.ok || models > 16) return false;
  out->models.assign(models, RangeTrials::ModelLists{});
  for (RangeTrials::ModelLists& m : out->models) {
    r.Value(&m.failed_pairs);
    r.Array(&m.probe);
    r.Array(&m.geometry);
    uint64_t lists = 0;
    r.Value(&lists);
    if (!r.ok || lists != m.probe.size() || lists != m.geometry.size()) return false;
    m.lists.assign(lists, {});
    for (std::vector<uint16_t>& list : m.lists) r.Array(&list);
    r.Value(&m.carried);
    r.Value(&m.carrying);
    uint64_t carrying = 0;
    r.Value(&carrying);
    if (!r.ok || (carrying != 0 && carrying != lists)) return false;
    m.carrying_scores.assign(carrying, {});
    for (std::vector<uint16_t>& list : m.carrying_scores) r.Array(&list);
  }
  return r.AtEnd();
}

}  // namespace fptrain
