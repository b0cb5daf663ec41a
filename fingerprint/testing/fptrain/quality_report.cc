/*
 * Measures how well verifiers tell same-finger pairs from different-finger pairs on rendered
 * prints. RenderAndExtract makes templates, ScorePairs compares them, AddPairValues sorts the
 * values into genuine and impostor lists, and Measure reduces those to error rates that the
 * Describe functions print. Work can be split, frames by master range and pairs by row range, with
 * the Serialize functions turning the results into bytes. Pair values carry no indices, so the
 * steps must agree on one order: row a, then each b above a, over frames grouped by master.
 */
#include "fingerprint/testing/fptrain/quality_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/testing/fptrain/byte_codec.h"
#include "fingerprint/testing/fptrain/pair_features.h"
#include "fingerprint/matcher/verify/verifier_methods.h"
#include "fingerprint/matcher/verify/verify_frame.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace fptrain {
namespace {

// DescribeQuality spells out level14, level15 and FAR1/100 as literal text, so a change to either
// constant needs the same change there.
constexpr uint32_t kReportedLevels[2] = {14, 15};
constexpr uint32_t kOverlapLevel = 6;  // FAR 1/100 for the per-overlap FNMR

struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};
struct TemplateDeleter {
  void operator()(kq_template* t) const { kq_template_delete(t); }
};
using TemplatePtr = std::unique_ptr<kq_template, TemplateDeleter>;

// Indexed by the numeric value of Verifier, which ChosenVerifiers gets by casting the index, so
// the order here must follow the enum.
constexpr const char* kUntrainedNames[4] = {"minutiae-map score", "spectral value 0", "histogram score",
                                            "ridge-map feature 0"};

// Table entries are negative base-2 logarithms in steps of 1/2048: an entry of 20480 means 2^-10,
// a rate of about 0.00098.
double FarOfLevel(uint32_t level) { return std::exp2(-static_cast<double>(kq_far_level_table[level]) / 2048.0); }

// Value `index` of `table`'s vector of the pair, or with `score` the table's own score of it
// (no model).
bool PairValue(PairFeatures* pair, const kq_verifier_methods& table, kq_properties* properties, kq_template* a,
               kq_template* b, uint32_t index, bool score, uint16_t* out) {
  // Of caches by table, so several verifiers reading different values of one table cost a single
  // computation per pair.
  const PairVector& v = pair->Of(&table);
  if (v.status != KQ_STATUS_OK) return false;
  if (score) {
    return table.compute_score(properties, a, b, v.values.data(), static_cast<uint8_t>(v.values.size()), nullptr,
                               out) == KQ_STATUS_OK;
  }
  if (index >= v.values.size()) return false;
  *out = v.values[index];
  return true;
}

// The share of `sorted` (ascending) above `threshold`, or at or below it.
double Rate(const std::vector<double>& sorted, double threshold, bool above) {
  if (sorted.empty()) return 0;
  // A score equal to the threshold counts as not above it, the same rule as everywhere else here.
  // For {1, 3, 3, 7} and threshold 3, one of four is above and three of four are at or below.
  const auto at_or_below = std::upper_bound(sorted.begin(), sorted.end(), threshold) - sorted.begin();
  const auto n = above ? static_cast<std::ptrdiff_t>(sorted.size()) - at_or_below : at_or_below;
  return static_cast<double>(n) / static_cast<double>(sorted.size());
}

// The lowest threshold that at most far x n impostor scores exceed; `sorted` ascending.
double ThresholdAt(const std::vector<double>& sorted, double far) {
  if (sorted.empty()) return 0;
  // With 10 scores and far 0.25, allowed is 2 and the result is sorted[7], which at most two
  // scores exceed; ties can only lower that number. When far x n is below 1, allowed is 0 and the
  // result is the highest score. When all may pass, the result lies just under the lowest score.
  const size_t allowed = static_cast<size_t>(std::floor(far * static_cast<double>(sorted.size())));
  return allowed < sorted.size() ? sorted[sorted.size() - 1 - allowed] : sorted.front() - 1;
}

// Divides by n, not n - 1, so a single value has variance 0. An empty list gives zero for both.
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

// The position of an entry in this list is the index k that ScorePairs and AddPairValues use for
// its values. Both sides must therefore call this with the same variant and choice, or values end
// up under the wrong verifier.
std::vector<VerifierScores> ChosenVerifiers(const kq_variant_entry& variant, const VerifierChoice& choice) {
  std::vector<VerifierScores> out;
  if (choice.untrained) {
    for (uint32_t k = 0; k < 4; ++k) {
      VerifierScores s;
      s.name = kUntrainedNames[k];
      s.verifier = static_cast<Verifier>(k);
      out.push_back(std::move(s));
    }
  }
  // The chain's own list, which may be another variant's.
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg(choice.trained ? variant.descriptor->create(nullptr) : nullptr);
  kq_score_model_list list = alg != nullptr ? kq_algorithm_get_model_list(alg.get()) : nullptr;
  // The list ends at a null entry. If no algorithm could be created, list is null and no trained
  // entries are added.
  for (uint32_t m = 0; list != nullptr && list[m] != nullptr; ++m) {
    VerifierScores s;
    s.name = "trained " + std::to_string(list[m]->expected_count) + "-value model";
    // The position is kept rather than a pointer, because this algorithm is deleted on return;
    // ScorePairs looks the model up again in the list of its own instance.
    s.model_index = m;
    out.push_back(std::move(s));
  }
  return out;
}

// Handles masters begin up to but not including end. Frames record the absolute number m, so
// batches over disjoint ranges can be joined without two fingers sharing a number.
FrameBatch RenderAndExtract(const std::vector<const kq_variant_entry*>& variants, Geometry geometry,
                            const QualityPlan& plan, uint32_t begin, uint32_t end) {
  FrameBatch batch;
  batch.templates.resize(variants.size());
  std::vector<std::unique_ptr<kq_algorithm, AlgorithmDeleter>> algorithms;
  // A variant whose create returns null still takes its place, so algorithms[v] stays in step with
  // variants[v]; its frames are then recorded as not extracted.
  for (const kq_variant_entry* v : variants) algorithms.emplace_back(v->descriptor->create(nullptr));
  for (uint32_t m = begin; m < end; ++m) {
    // Kept between calls: a report renders the same fingers for each variant and geometry.
    const std::shared_ptr<const fpsynth::MasterPrint> kept = fpsynth::FingerMaster(plan.first_seed + m);
    if (kept == nullptr) continue;
    const fpsynth::MasterPrint& master = *kept;
    std::vector<fpsynth::Impression> impressions;
    for (uint32_t i = 0; i < plan.impressions; ++i) {
      // The seed depends only on the master and the impression number, so splitting the range
      // differently renders the same touches. Seeds are distinct while there are at most 64
      // impressions per master: master seed 3 uses 192 to 255, and 4 starts at 256.
      const uint64_t seed = (plan.first_seed + m) * 64 + i;
      fpsynth::Impression impression;
      // A touch that fails to render leaves no trace in master, templates or impressions, so the
      // overlaps below cover just the frames that exist.
      if (!RenderTouch(master, geometry, seed, &impression)) continue;
      batch.master.push_back(m);
      for (size_t v = 0; v < variants.size(); ++v) {
        TemplateBytes t;
        kq_image* image = kq_image_create(static_cast<uint16_t>(geometry.height), static_cast<uint16_t>(geometry.width),
                                          TouchResolution(), TouchResolution(), impression.pixels.data(), 0);
        kq_template* extracted = nullptr;
        if (algorithms[v] != nullptr && image != nullptr &&
            kq_algorithm_extract_template(algorithms[v].get(), image, nullptr, &extracted) == KQ_STATUS_OK &&
            extracted != nullptr) {
          t.extracted = true;
          t.type = kq_template_get_type(extracted);
          // The bytes are copied because the template is deleted a few lines on.
          const uint8_t* data = kq_template_get_data(extracted);
          t.data.assign(data, data + kq_template_get_size(extracted));
        }
        kq_template_delete(extracted);
        kq_image_delete(image);
        // Pushed even when extraction failed, so templates[v] keeps one entry per entry of master.
        // ScorePairs relies on this to use one frame index for both.
        batch.templates[v].push_back(std::move(t));
      }
      impressions.push_back(std::move(impression));
    }
    // AddPairValues consumes these overlaps by a running count, so they must come in the order in
    // which it meets genuine pairs. Three impressions give 0-1, 0-2, 1-2, which is also the row
    // order of the frames, as one master's frames are adjacent.
    for (size_t a = 0; a < impressions.size(); ++a) {
      for (size_t b = a + 1; b < impressions.size(); ++b) {
        batch.genuine_overlap.push_back(fpsynth::Overlap(master, impressions[a], impressions[b]));
      }
    }
  }
  return batch;
}

// A master's frames must come from a single batch. Overlaps exist just for pairs rendered
// together, so a finger split over two batches would have more genuine pairs than overlaps.
void AppendFrames(FrameBatch&& more, FrameBatch* all) {
  all->master.insert(all->master.end(), more.master.begin(), more.master.end());
  all->genuine_overlap.insert(all->genuine_overlap.end(), more.genuine_overlap.begin(), more.genuine_overlap.end());
  // An empty target takes its variant count from the first batch appended.
  if (all->templates.empty()) all->templates.resize(more.templates.size());
  for (size_t v = 0; v < more.templates.size() && v < all->templates.size(); ++v) {
    for (TemplateBytes& t : more.templates[v]) all->templates[v].push_back(std::move(t));
  }
}

// The field order here is the format: DeserializeFrames has to read the same fields, with the same
// types, in the same sequence.
std::vector<uint8_t> SerializeFrames(const FrameBatch& batch) {
  ByteWriter w;
  w.Array(batch.master);
  w.Array(batch.genuine_overlap);
  w.Value(static_cast<uint64_t>(batch.templates.size()));
  for (const std::vector<TemplateBytes>& list : batch.templates) {
    w.Value(static_cast<uint64_t>(list.size()));
    for (const TemplateBytes& t : list) {
      w.Value(static_cast<uint8_t>(t.extracted));
      w.Value(t.type);
      w.Array(t.data);
    }
  }
  return w.bytes;
}

bool DeserializeFrames(const std::vector<uint8_t>& bytes, FrameBatch* out) {
  ByteReader r{bytes};
  r.Array(&out->master);
  r.Array(&out->genuine_overlap);
  uint64_t variants = 0;
  r.Value(&variants);
  // Each variant takes at least the eight bytes of its list length, so a count above the total
  // byte count cannot be real. Rejecting it here bounds the allocation that follows.
  if (!r.ok || variants > bytes.size()) return false;
  out->templates.assign(variants, {});
  for (std::vector<TemplateBytes>& list : out->templates) {
    uint64_t n = 0;
    r.Value(&n);
    // Checks the rule that each variant has one template entry per frame, and also bounds the
    // resize, as master was itself read from these bytes.
    if (!r.ok || n != out->master.size()) return false;
    list.resize(n);
    for (TemplateBytes& t : list) {
      uint8_t extracted = 0;
      r.Value(&extracted);
      t.extracted = extracted != 0;
      r.Value(&t.type);
      r.Array(&t.data);
    }
  }
  // The reads in the inner loop need no checks of their own: after one failure the reader refuses
  // the rest and AtEnd is false. Leftover bytes fail as well. On false, out may be partly filled.
  return r.AtEnd();
}

// Scores rows row_begin up to row_end, where row a pairs frame a with each later frame. The caller
// passes the full template list even for a part, because the partners of a row run to the end of
// the list.
PairValues ScorePairs(const kq_variant_entry& variant, const VerifierChoice& choice,
                      const std::vector<TemplateBytes>& templates, size_t row_begin, size_t row_end) {
  const std::vector<VerifierScores> verifiers = ChosenVerifiers(variant, choice);
  PairValues out;
  out.values.resize(verifiers.size());
  out.failed.assign(verifiers.size(), 0);
  out.cpu_seconds.assign(verifiers.size(), 0);
  std::vector<std::clock_t> ticks(verifiers.size(), 0);
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg(variant.descriptor->create(nullptr));
  kq_properties* properties = alg != nullptr ? kq_algorithm_get_properties(alg.get()) : nullptr;
  kq_score_model_list list = alg != nullptr ? kq_algorithm_get_model_list(alg.get()) : nullptr;
  std::vector<TemplatePtr> held;
  for (const TemplateBytes& t : templates) {
    // Frames without a template hold null, which keeps held indexed by frame; their pairs fail in
    // the loop below.
    held.emplace_back(t.extracted ? kq_template_create(t.type, t.data.data(), static_cast<uint32_t>(t.data.size()))
                                  : nullptr);
  }
  row_end = std::min(row_end, templates.size());
  for (size_t a = row_begin; a < row_end; ++a) {
    for (size_t b = a + 1; b < templates.size(); ++b) {
      kq_template* x = held[a].get();
      kq_template* y = held[b].get();
      // Lives for one pair, so cached vectors are shared between verifiers but not between pairs.
      // Nothing is computed until a verifier asks, so null templates do no harm here.
      PairFeatures pair(properties, x, y);
      for (size_t k = 0; k < verifiers.size(); ++k) {
        // The first verifier to need a vector is charged for computing it, and later ones sharing
        // the table pay little. With the untrained verifiers chosen, the minutiae-map score bears
        // the spectral search, so the times depend on the order of the list.
        const std::clock_t start = std::clock();
        uint16_t value = 0;
        bool ok = x != nullptr && y != nullptr && properties != nullptr;
        if (ok) {
          switch (verifiers[k].verifier) {
            case Verifier::kMinutiaeMap:
              ok = PairValue(&pair, kq_methods_spectral, properties, x, y, 0, false, &value);
              break;
            case Verifier::kSpectralValue:
              ok = PairValue(&pair, kq_methods_spectral, properties, x, y, 9, false, &value);
              break;
            case Verifier::kHistogram:
              ok = PairValue(&pair, kq_methods_spectral_histograms, properties, x, y, 0, true, &value);
              break;
            case Verifier::kRidgeMapFeature:
              // The ridge-map features start from the spectral alignment, as in the chain.
              ok = PairValue(&pair, kq_methods_spectral_ridge, properties, x, y, 30, false, &value);
              break;
            case Verifier::kTrainedModel:
              ok = list != nullptr && pair.ModelScore(*list[verifiers[k].model_index], &value) == KQ_STATUS_OK;
              break;
          }
        }
        // A comparison without a score cannot match: it counts as the lowest score.
        if (!ok) {
          value = 0;
          ++out.failed[k];
        }
        // Exactly one value per verifier and pair, failed or not. AddPairValues finds the pair
        // from the position alone, so a skipped value would shift all that follow.
        out.values[k].push_back(value);
        ticks[k] += std::clock() - start;
      }
    }
  }
  for (size_t k = 0; k < verifiers.size(); ++k) out.cpu_seconds[k] = static_cast<double>(ticks[k]) / CLOCKS_PER_SEC;
  return out;
}

std::vector<uint8_t> SerializePairValues(const PairValues& values) {
  ByteWriter w;
  w.Array(values.failed);
  w.Array(values.cpu_seconds);
  for (const std::vector<uint16_t>& v : values.values) w.Array(v);
  return w.bytes;
}

// The number of verifiers is not written separately; it is taken from the length of failed, and
// cpu_seconds must match it.
bool DeserializePairValues(const std::vector<uint8_t>& bytes, PairValues* out) {
  ByteReader r{bytes};
  r.Array(&out->failed);
  r.Array(&out->cpu_seconds);
  if (!r.ok || out->cpu_seconds.size() != out->failed.size()) return false;
  out->values.assign(out->failed.size(), {});
  for (std::vector<uint16_t>& v : out->values) r.Array(&v);
  return r.AtEnd();
}

// Returns run boundaries: run i covers rows[i] up to rows[i + 1]. Early rows hold more pairs, so
// the split balances pairs, not rows. Five frames in two parts have 10 pairs; rows 0 and 1 hold 4
// + 3 = 7, which reaches the share of 5, giving {0, 2, 5}. With few frames there can be fewer runs
// than parts, so callers should go by the length of the result.
std::vector<size_t> PairRowSplit(size_t frames, size_t parts) {
  std::vector<size_t> rows = {0};
  const double total = static_cast<double>(frames) * (static_cast<double>(frames) - 1) / 2;
  parts = std::max<size_t>(1, parts);
  double seen = 0;
  // A run ends after the row that reaches its share; the last run takes what is left.
  for (size_t a = 0; a + 1 < frames && rows.size() < parts; ++a) {
    seen += static_cast<double>(frames - 1 - a);
    if (seen >= total * static_cast<double>(rows.size()) / static_cast<double>(parts)) rows.push_back(a + 1);
  }
  rows.push_back(frames);
  return rows;
}

// Walks the pairs again in the order of ScorePairs to give each value its masters. Runs must be
// added in row order with the same genuine_at, since it counts the genuine pairs of all rows so
// far. On false, scores may already hold part of the run.
bool AddPairValues(const FrameBatch& frames, size_t row_begin, const PairValues& values, size_t* genuine_at,
                   std::vector<VerifierScores>* scores) {
  if (values.values.size() != scores->size() || values.failed.size() != scores->size() ||
      values.cpu_seconds.size() != scores->size()) {
    return false;
  }
  const size_t n = frames.master.size();
  size_t pair = 0;
  // The end row is not passed in; the walk stops at the first row boundary where the values are
  // used up. Values that end inside a row are caught by the size check in the inner loop.
  for (size_t a = row_begin; a < n && (scores->empty() || pair < values.values[0].size()); ++a) {
    for (size_t b = a + 1; b < n; ++b, ++pair) {
      const bool genuine = frames.master[a] == frames.master[b];
      if (genuine && *genuine_at >= frames.genuine_overlap.size()) return false;
      for (size_t k = 0; k < scores->size(); ++k) {
        if (pair >= values.values[k].size()) return false;
        VerifierScores& s = (*scores)[k];
        const double value = values.values[k][pair];
        if (genuine) {
          s.genuine.push_back(value);
          s.genuine_overlap.push_back(frames.genuine_overlap[*genuine_at]);
        } else {
          s.impostor.push_back(value);
          s.impostor_masters.emplace_back(frames.master[a], frames.master[b]);
        }
      }
      *genuine_at += genuine;
    }
  }
  for (size_t k = 0; k < scores->size(); ++k) {
    // Catches values left over after the last row, and lists of unequal length.
    if (pair != values.values[k].size()) return false;
    (*scores)[k].failed += values.failed[k];
    (*scores)[k].cpu_seconds += values.cpu_seconds[k];
  }
  return true;
}

// Keeps the count highest impostor values per verifier, highest first, and adds to what earlier
// runs left in tails. Frame numbers are absolute, so entries of different runs can stand side by
// side. Runs should come in row order for ties to favour the earliest pair.
void AddImpostorTail(const FrameBatch& frames, size_t row_begin, const PairValues& values, size_t count,
                     std::vector<std::vector<TailPair>>* tails) {
  tails->resize(values.values.size());
  const size_t n = frames.master.size();
  for (size_t k = 0; k < values.values.size(); ++k) {
    std::vector<TailPair>& tail = (*tails)[k];
    // Strictly greater: an equal later pair never displaces an earlier one.
    auto later = [](const TailPair& x, const TailPair& y) { return x.value > y.value; };
    size_t pair = 0;
    for (size_t a = row_begin; a < n && pair < values.values[k].size(); ++a) {
      for (size_t b = a + 1; b < n && pair < values.values[k].size(); ++b, ++pair) {
        if (frames.master[a] == frames.master[b]) continue;
        const uint16_t v = values.values[k][pair];
        // Once the tail is full, a value must beat its last entry. With count 2 and {90, 80},
        // another 80 is skipped, while 85 gives {90, 85}. A count of 0 skips all, and is tested
        // first because back() needs an entry.
        if (tail.size() >= count && (count == 0 || v <= tail.back().value)) continue;
        const TailPair entry = {v, static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
        tail.insert(std::upper_bound(tail.begin(), tail.end(), entry, later), entry);
        if (tail.size() > count) tail.pop_back();
      }
    }
  }
}

std::string DescribeTail(const FrameBatch& frames, const std::vector<TailPair>& tail, size_t shown) {
  std::vector<uint32_t> impression(frames.master.size(), 0);
  for (size_t f = 1; f < frames.master.size(); ++f) {
    // Restarts at 0 whenever the master changes, which works because a master's frames are
    // adjacent. The number counts frames that were rendered, so it can be lower than the
    // impression number behind the seed if a touch was dropped.
    impression[f] = frames.master[f] == frames.master[f - 1] ? impression[f - 1] + 1 : 0;
  }
  std::string text;
  std::vector<std::pair<uint32_t, uint32_t>> master_pairs;
  char item[96];
  for (size_t i = 0; i < tail.size(); ++i) {
    const uint32_t a = tail[i].first_frame, b = tail[i].second_frame;
    master_pairs.emplace_back(frames.master[a], frames.master[b]);
    // Entries past shown are left out of the text but still count towards the distinct master
    // pairs.
    if (i >= shown) continue;
    std::snprintf(item, sizeof(item), "%s%u (master %u #%u, master %u #%u)", i == 0 ? "" : ", ", tail[i].value,
                  frames.master[a], impression[a], frames.master[b], impression[b]);
    text += item;
  }
  // std::unique drops adjacent repeats only, hence the sort. Few distinct pairs in a long tail
  // mean that a few finger pairs cause most of the high scores.
  std::sort(master_pairs.begin(), master_pairs.end());
  const size_t distinct = std::unique(master_pairs.begin(), master_pairs.end()) - master_pairs.begin();
  std::snprintf(item, sizeof(item), "; the top %zu from %zu master pairs", tail.size(), distinct);
  return text + item;
}

std::vector<VerifierScores> CollectScores(const kq_variant_entry& variant, Geometry geometry, const QualityPlan& plan,
                                          const VerifierChoice& choice) {
  // Created just to learn whether the variant can run at all, before any rendering is paid for. An
  // empty result means failure here or in AddPairValues.
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg(variant.descriptor->create(nullptr));
  if (alg == nullptr) return {};
  const FrameBatch frames = RenderAndExtract({&variant}, geometry, plan, 0, plan.masters);
  std::vector<VerifierScores> out = ChosenVerifiers(variant, choice);
  size_t genuine_at = 0;
  const PairValues values = ScorePairs(variant, choice, frames.templates[0], 0, frames.master.size());
  if (!AddPairValues(frames, 0, values, &genuine_at, &out)) return {};
  return out;
}

namespace {

// The jackknife standard error over masters of the share of impostor pairs above
// `threshold`: the share without each master's pairs, spread around their mean.
double MasterJackknifeError(const VerifierScores& scores, uint32_t threshold) {
  // A result of 0 can also mean that no estimate was possible: no impostors, lists out of step, or
  // fewer than two usable masters.
  if (scores.impostor_masters.size() != scores.impostor.size() || scores.impostor.empty()) return 0;
  uint32_t masters = 0;
  for (const auto& m : scores.impostor_masters) masters = std::max({masters, m.first + 1, m.second + 1});
  std::vector<double> pairs(masters, 0), above(masters, 0);
  double all_above = 0;
  for (size_t i = 0; i < scores.impostor.size(); ++i) {
    const double passed = scores.impostor[i] > threshold ? 1 : 0;
    all_above += passed;
    // An impostor pair belongs to two different masters, so it is counted under both and drops out
    // when either is left out.
    for (uint32_t m : {scores.impostor_masters[i].first, scores.impostor_masters[i].second}) {
      pairs[m] += 1;
      above[m] += passed;
    }
  }
  const double n = static_cast<double>(scores.impostor.size());
  std::vector<double> left_out;
  for (uint32_t m = 0; m < masters; ++m) {
    // A master in every pair is skipped, as removing it would leave nothing to divide by. Take
    // pairs 0-1, 0-2 and 1-2 with only 0-1 above: leaving out 0 or 1 gives 0, leaving out 2 gives
    // 1, and the error is sqrt(2/3 x 2/3), about 0.67.
    if (pairs[m] > 0 && pairs[m] < n) left_out.push_back((all_above - above[m]) / (n - pairs[m]));
  }
  if (left_out.size() < 2) return 0;
  double mean = 0;
  for (double r : left_out) mean += r;
  mean /= static_cast<double>(left_out.size());
  double spread = 0;
  for (double r : left_out) spread += (r - mean) * (r - mean);
  const double g = static_cast<double>(left_out.size());
  return std::sqrt((g - 1) / g * spread);
}

}  // namespace

QualityFigures Measure(const VerifierScores& scores, const uint16_t* thresholds) {
  QualityFigures f;
  std::vector<double> genuine(scores.genuine), impostor(scores.impostor);
  std::sort(genuine.begin(), genuine.end());
  std::sort(impostor.begin(), impostor.end());
  // Candidates in trial order: the first of equal gaps sets the EER.
  std::vector<double> candidates(scores.genuine);
  candidates.insert(candidates.end(), scores.impostor.begin(), scores.impostor.end());
  // Scores start at 0, so at -1 everything passes. This also leaves one candidate when both lists
  // are empty.
  candidates.push_back(-1);
  // Rates lie between 0 and 1, so no gap reaches 2 and the first candidate is always taken.
  double best_gap = 2;
  for (double t : candidates) {
    const double far = Rate(impostor, t, true), frr = Rate(genuine, t, false);
    if (std::fabs(far - frr) < best_gap) {
      best_gap = std::fabs(far - frr);
      f.eer = (far + frr) / 2;
    }
  }
  const double n = static_cast<double>(scores.impostor.size());
  for (int k = 0; k < 2; ++k) {
    const double far = FarOfLevel(kReportedLevels[k]);
    // A level counts as measured when at least 30 impostors are expected above its threshold; at a
    // rate of 1/1000 that takes 30000 impostor pairs.
    f.level_measured[k] = n * far >= 30;
    f.frr_at_level[k] = Rate(genuine, ThresholdAt(impostor, far), false);
  }
  double mg, vg, mi, vi;
  MeanAndVariance(scores.genuine, &mg, &vg);
  MeanAndVariance(scores.impostor, &mi, &vi);
  // The distance of the means over the root of the averaged variances; 0 when neither list varies,
  // to avoid dividing by zero.
  f.d_prime = vg + vi > 0 ? (mg - mi) / std::sqrt((vg + vi) / 2) : 0;
  const double threshold = ThresholdAt(impostor, FarOfLevel(kOverlapLevel));
  uint32_t misses[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < scores.genuine.size(); ++i) {
    // Quarter-wide bins, closed below: 0.25 goes to bin 1. An overlap of exactly 1 would give 4,
    // so it is held to bin 3.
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
      LevelCheck c;
      c.level = level;
      c.threshold = thresholds[level];
      c.nominal = far;
      c.observed = Rate(impostor, c.threshold, true);
      // Three standard deviations of a binomial share. With a rate of 0.01 and 10000 impostors
      // that is 3 x 0.000995, about 0.003.
      c.bound = 3 * std::sqrt(far * (1 - far) / n);
      c.trials = scores.impostor.size();
      c.above = static_cast<uint64_t>(std::count_if(scores.impostor.begin(), scores.impostor.end(),
                                                    [&c](double x) { return x > c.threshold; }));
      c.interval = ClopperPearson95(c.trials, c.above);
      c.tail = BinomialTail(c.trials, c.above, far);
      c.master_error = MasterJackknifeError(scores, c.threshold);
      (n * far >= 30 ? f.far_checks : f.tail_checks).push_back(c);
    }
  }
  return f;
}

// Puts the levels with enough expected impostors first and the sparse ones after them.
std::vector<LevelCheck> AllLevelChecks(const QualityFigures& figures) {
  std::vector<LevelCheck> all = figures.far_checks;
  all.insert(all.end(), figures.tail_checks.begin(), figures.tail_checks.end());
  return all;
}

std::string DescribeFarCounts(const VerifierScores& scores, const QualityFigures& figures) {
  auto at_ceiling = [](const std::vector<double>& v) { return std::count(v.begin(), v.end(), 65535.0); };
  char item[160];
  std::snprintf(item, sizeof(item), "at 65535: %td genuine, %td impostor", at_ceiling(scores.genuine),
                at_ceiling(scores.impostor));
  std::string text = item;
  const double n = static_cast<double>(scores.impostor.size());
  for (const LevelCheck& c : AllLevelChecks(figures)) {
    std::snprintf(item, sizeof(item), "; level %u: %llu above %u (%.1f expected), FAR %.2e [%.2e, %.2e], master error %.1e%s",
                  c.level, static_cast<unsigned long long>(c.above), c.threshold, c.nominal * n, c.observed,
                  c.interval.low, c.interval.high, c.master_error, ExceedsNominal(c) ? " ABOVE NOMINAL" : "");
    text += item;
  }
  return text;
}

// Depends on the order of the scores, so parts must be merged in the same order to give the same
// digest. cpu_seconds is left out, as it changes from run to run.
uint32_t ScoresDigest(const VerifierScores& scores) {
  std::vector<uint8_t> bytes;
  auto append = [&bytes](const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + length);
  };
  for (const std::vector<double>* v : {&scores.genuine, &scores.genuine_overlap, &scores.impostor}) {
    // Each list is preceded by its length, so moving a value from the end of one list to the start
    // of the next changes the bytes.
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
  // Only levels with enough expected impostors are printed here; DescribeFarCounts covers the
  // sparse ones as well.
  for (const LevelCheck& c : f.far_checks) {
    std::snprintf(line, sizeof(line), "; level %u FAR %.4f (nominal %.4f)", c.level, c.observed, c.nominal);
    text += line;
  }
  return text + "\n";
}

}  // namespace fptrain
