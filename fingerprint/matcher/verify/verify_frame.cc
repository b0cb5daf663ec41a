/*
 * Decides whether a probe matches enrolled templates by running them through the stages of an
 * extractor chain, cheap decisions first and survivors carried on. In each comparing stage the
 * record's verifier_a yields features, AppendVector joins them to those kept from earlier stages,
 * and verifier_b scores the joined vector. The staged search works on whole fingers: scores go
 * into a top list, the two best are fused, and the fused score is turned into a level on a FAR
 * scale that all stages share. The match search ranks single templates by their own scores
 * instead, and kq_mt_verify runs one verifier pair over one multi-template without a chain.
 * Candidates hold references to template and alignment from creation until pruning or final
 * cleanup, so each exit path has to pass through the matching free function.
 */
#include "fingerprint/matcher/verify/verify_frame.h"

#include <cstring>

#include "fingerprint/matcher/core/algorithm_settings.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/extractor_chain.h"
#include "fingerprint/matcher/core/ta_services.h"
#include "fingerprint/matcher/image/polygon.h"
#include "fingerprint/matcher/templates/container.h"

// One halving of the FAR is 2048, so a step of 2048 is a factor of 2 and a step of 2707 a factor
// of about 2.5 (2707 / 2048 = 1.32 = log2 of 2.5). The values must rise strictly: RecordResult
// looks for the last entry not above a bound, and kq_score_to_level interpolates between
// neighbours.
const uint16_t kq_far_level_table[KQ_FAR_LEVELS] = {
    0,     2048,  4755,  6803,  8851,  11558, 13606, 15654, 18361, 20409,
    22457, 25165, 27213, 29261, 31968, 34016, 36064, 38771, 40819, 42867,
    45575, 47623, 49671, 52378, 54426, 56474, 59181, 61229, 63277};

namespace {

// The template count that each threshold row stands for. Neighbours must differ, because their
// distance is the divisor when rows are interpolated.
const uint32_t kBuckets[KQ_THRESHOLD_ROWS] = {1, 2, 4, 8, 16, 32, 64};

// Cells are stored row after row without a range check. Callers keep row below 7 and column below
// 28, so the last cell, row 6 and column 27, is index 195.
uint16_t Threshold(const uint16_t* table, uint32_t row, uint32_t column) {
  return table[row * KQ_THRESHOLD_COLUMNS + column];
}

// C++ division cuts toward zero, which would round a falling threshold up. This rounds down for
// both signs: -7 / 2 gives -3 with a remainder, so the result becomes -4.
int64_t FloorDiv(int64_t n, int64_t d) {
  int64_t q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
  return q;
}

// Clamps before the cast to 16 bits, since a negative or too large level would otherwise wrap
// round to an unrelated one.
uint16_t ClampLevel(int64_t level) {
  if (level < 0) return 0;
  if (level > KQ_LEVEL_MAX) return KQ_LEVEL_MAX;
  return static_cast<uint16_t>(level);
}

// Level minus (or plus) whole FAR halvings, keeping "no target" as it is.
uint16_t ShiftLevel(uint32_t level, int64_t delta) {
  // Without this test a shift would turn the "no target" mark into an ordinary level. Real levels
  // are clamped, so 4755 shifted by three halvings down (-6144) gives 0.
  if (level >= KQ_LEVEL_NO_TARGET) return KQ_LEVEL_NO_TARGET;
  return ClampLevel(static_cast<int64_t>(level) + delta);
}

// Takes ownership of vector whatever the outcome: it is adopted, copied and freed, or freed on
// failure. On failure the accumulated vector stays as it was, still owned by its candidate.
kq_status AppendVector(uint16_t** accumulated, uint8_t* accumulated_count, uint16_t* vector, uint8_t count) {
  if (*accumulated == nullptr) {
    *accumulated = vector;
    *accumulated_count = count;
    return KQ_STATUS_OK;
  }
  // The count is eight bits: a vector that would pass 255 values is refused.
  uint32_t total = static_cast<uint32_t>(*accumulated_count) + count;
  // Summing in 32 bits makes the excess visible: 200 + 60 is 260 here but would be 4 in the
  // eight-bit count.
  if (total > 255) {
    kq_free(vector);
    return KQ_STATUS_FAILED;
  }
  uint16_t* joined = static_cast<uint16_t*>(kq_malloc(total * sizeof(uint16_t)));
  if (joined == nullptr) {
    kq_free(vector);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  std::memcpy(joined, *accumulated, *accumulated_count * sizeof(uint16_t));
  // An empty vector may be a null pointer, which memcpy must not be given even for zero bytes.
  if (count != 0) std::memcpy(joined + *accumulated_count, vector, count * sizeof(uint16_t));
  kq_free(*accumulated);
  kq_free(vector);
  *accumulated = joined;
  *accumulated_count = static_cast<uint8_t>(total);
  return KQ_STATUS_OK;
}

// One enrolled template in the search.
struct Candidate {
  // Number of the template among the main entries of its multi-template, or its place in the
  // caller's array in the match search. Sorting moves candidates about, so results must report
  // this and not the list position.
  uint32_t entry_index;
  // One reference, dropped by FreeCandidate.
  kq_template* templ;
  // Stored position (pixels at 500 dpi and an angle byte), made into a transform only
  // when a result is recorded.
  int16_t position_x;
  int16_t position_y;
  uint8_t position_angle;
  // Features joined over the stages so far, in stage order. A record with
  // KQ_RECORD_FLAG_FREE_VECTOR empties it after scoring, so the next stage starts a new vector.
  uint16_t* vector;
  uint8_t vector_count;
  // Single score of the current stage only; both searches set it back to 0 when a stage begins.
  uint16_t score;
  // Slot handed to compute_features in each stage, so the alignment found by one stage is the hint
  // for the next.
  kq_transform* alignment;
  // Set by the match search; the staged search keeps its decision in the result instead.
  uint32_t decision;
};

struct Finger {
  // Owned array that is sorted and shortened in place between stages. Slots at or past
  // candidate_count may hold stale pointers and must not be read.
  Candidate** candidates;
  uint32_t candidate_count;
  // Place in the caller's candidate array. SortFingers reorders the fingers, so statistics and
  // results are keyed by this number.
  uint32_t finger_index;
  // Main entries found when the finger was built. Pruning leaves it alone, so fusion and
  // thresholds go on using the enrolled count even when few candidates remain.
  uint8_t template_count;
  // Once set it stays set: ResetFinger does not clear it, and later stages pass the finger over.
  uint32_t done;
  uint32_t current;  // index into candidates; candidate_count when none
  // Highest scores of this stage in falling order, zero where empty. The a list comes from the
  // stage's main model and drives acceptance; the b list comes from the variant 2 model, if there
  // is one, and drives rejection and pruning.
  uint16_t list_a[KQ_TOP_LIST];
  uint16_t best_a;
  uint16_t list_b[KQ_TOP_LIST];
  uint16_t best_b;
  // Borrowed from candidates. PruneFinger may free the candidate, so ResetFinger has to clear this
  // before the next stage reads it.
  Candidate* best;
  uint16_t level;    // match level of best_a in this stage
  bool level_valid;  // level computed since the last reset
  int32_t* entry_ids;  // ids of all entries of the multi-template, in list order
  uint32_t entry_count;
};

// Releases the candidate's own references; a template or transform that a result also retains
// lives on.
void FreeCandidate(Candidate* c) {
  if (c == nullptr) return;
  kq_template_delete(c->templ);
  kq_transform_release(c->alignment);
  kq_free(c->vector);
  kq_free(c);
}

void FreeFinger(Finger* f) {
  if (f == nullptr) return;
  // candidate_count must cover exactly the live candidates. PruneFinger lowers it as it frees,
  // which keeps this loop from freeing one twice.
  for (uint32_t i = 0; i < f->candidate_count; ++i) FreeCandidate(f->candidates[i]);
  kq_free(f->candidates);
  kq_free(f->entry_ids);
  kq_free(f);
}

// Stable sort of candidates by score, highest first (insertion sort: lists are short).
void SortCandidates(Candidate** list, uint32_t n) {
  // The strict comparison below keeps equal scores in their earlier order, so rankings and pruning
  // are repeatable.
  for (uint32_t i = 1; i < n; ++i) {
    Candidate* c = list[i];
    uint32_t j = i;
    while (j > 0 && list[j - 1]->score < c->score) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = c;
  }
}

// Orders by the best single score of the stage just finished, not the fused one. It has to run
// before ResetFinger clears the lists. The next stage then compares the most promising finger
// first in each round, which can bring an early accept forward.
void SortFingers(Finger** fingers, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i) {
    Finger* f = fingers[i];
    uint32_t j = i;
    while (j > 0 && fingers[j - 1]->list_a[0] < f->list_a[0]) {
      fingers[j] = fingers[j - 1];
      --j;
    }
    fingers[j] = f;
  }
}

// The setting picks which of two trained models is preferred: variant 1 when it is 0, variant 0
// otherwise.
uint16_t ModelVariant(const kq_properties* properties) { return kq_setting_get_360(properties) == 0 ? 1 : 0; }

const kq_score_model* FindStageModel(kq_score_model_list models, const kq_verifier_methods* pair,
                                     const kq_properties* properties) {
  uint16_t v = ModelVariant(properties);
  const kq_score_model* m = kq_score_model_find(models, pair, v);
  // Falls back to the other of the two variants, as 0 ^ 1 is 1 and 1 ^ 1 is 0. Variant 2 is thus
  // not returned here; the staged search looks it up by itself.
  return m != nullptr ? m : kq_score_model_find(models, pair, static_cast<uint16_t>(v ^ 1));
}

// A null table is a legal answer: kq_far_decide then reports not supported and kq_score_to_level
// gives 0, so a stage without a model cannot accept.
const uint16_t* TableOf(const kq_score_model* model) { return model != nullptr ? model->thresholds : nullptr; }

}  // namespace

// After a stage that compares, a finger keeps at most the template limit of the next record
// (records that skip comparing prune nothing); the first stage that compares meets all of
// them. More templates than the model's trials kept make a stronger impostor than its
// thresholds were set for, and the false-accept rate would rise above the level asked for.
kq_status kq_verify_check_carried_templates(const kq_extractor_chain* chain, const kq_properties* properties,
                                            kq_score_model_list models, const char* caller,
                                            kq_carried_templates_misfit* misfit) {
  const kq_extractor_record* compared = nullptr;  // the last record so far that compares
  uint32_t stage = 0;
  for (const kq_extractor_record* r = chain != nullptr ? chain->first : nullptr; r != nullptr;
       r = r->next, ++stage) {
    // A skipping record still counts as a stage but does not become compared, because it prunes
    // nothing.
    if ((r->flags & KQ_RECORD_FLAG_SKIP_COMPARE) != 0) continue;
    const kq_score_model* model = FindStageModel(models, r->verifier_b, properties);
    // The limit comes from the record right after the last comparing one, since that is where
    // PruneFinger takes it from. If stage 0 compares, stage 1 skips with limit 4 and stage 2
    // compares with limit 2, stage 2 meets up to 4 templates, not 2.
    const uint32_t carried = compared != nullptr ? compared->next->template_limit : KQ_CARRIED_ALL_TEMPLATES;
    // A model value of 0 sets no bound. With a value of 3, a carried limit of 3 passes and one of
    // 5 is refused.
    if (model != nullptr && model->carried_templates != 0 && carried > model->carried_templates) {
      if (misfit != nullptr) *misfit = {stage, carried, model->carried_templates};
      if (carried == KQ_CARRIED_ALL_TEMPLATES) {
        fp_log("%s: stage %u meets all of a finger's templates, its score model holds for %u; refused\n",
               caller, stage, model->carried_templates);
      } else {
        fp_log("%s: stage %u meets up to %u templates of a finger, its score model holds for %u; refused\n",
               caller, stage, carried, model->carried_templates);
      }
      return KQ_STATUS_NOT_SUPPORTED;
    }
    compared = r;
  }
  return KQ_STATUS_OK;
}

namespace {

kq_status ScoreWith(const kq_verifier_methods* pair, kq_properties* properties, kq_template* enrolled,
                    kq_template* probe, const uint16_t* vector, uint8_t count, const kq_score_model* model,
                    uint16_t* score) {
  *score = 0;
  // The score is already 0 at this point, so a caller that goes on after an error sees no match
  // rather than an old value.
  if (pair == nullptr || pair->compute_score == nullptr) return KQ_STATUS_FAILED;
  return pair->compute_score(properties, enrolled, probe, vector, count, model, score);
}

// Maps the frame's corners through the alignment, clips the result against the unmoved frame and
// returns the shared area as a percentage. A missing alignment leaves the corners in place; an
// empty frame or a failed polygon step gives -1, meaning unknown.
int32_t OverlapPercent(const kq_transform* alignment, uint16_t width, uint16_t height) {
  if (width == 0 || height == 0) return -1;
  const kq_point rect[4] = {{0, 0},
                            {static_cast<int16_t>(width), 0},
                            {static_cast<int16_t>(width), static_cast<int16_t>(height)},
                            {0, static_cast<int16_t>(height)}};
  kq_polygon* mapped = kq_polygon_create();
  kq_polygon* frame = kq_polygon_create();
  int32_t percent = -1;
  if (mapped != nullptr && frame != nullptr && kq_polygon_append(frame, rect, 4) == KQ_STATUS_OK) {
    bool ok = true;
    for (const kq_point& p : rect) {
      kq_point q = p;
      if (alignment != nullptr) kq_transform_apply(alignment, p.x, p.y, &q.x, &q.y);
      // A lost corner would give a smaller polygon with a plausible but wrong area, so one failed
      // append suppresses the clipping.
      if (kq_polygon_append(mapped, &q, 1) != KQ_STATUS_OK) ok = false;
    }
    kq_polygon* overlap = ok ? kq_polygon_clip(mapped, frame) : nullptr;
    if (overlap != nullptr) {
      // Widened to 64 bits before the multiplication by 100. For a 100 x 80 frame and an overlap
      // of 6000, 600000 / 80 / 100 gives 75.
      percent = static_cast<int32_t>(static_cast<int64_t>(kq_polygon_area(overlap)) * 100 / height / width);
    }
    kq_polygon_free(overlap);
  }
  kq_polygon_free(mapped);
  kq_polygon_free(frame);
  return percent;
}

// Overwrites the result with a new best match. Everything that can run out of memory is created
// before the first field changes, so on failure the previous match is still complete.
kq_status RecordResult(kq_verify_result* result, const Finger* finger, const Candidate* candidate,
                       kq_template* probe, uint32_t decision, uint16_t level) {
  kq_transform* stored =
      kq_transform_create_500(candidate->position_x, candidate->position_y, candidate->position_angle);
  if (stored == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  // The verifier's alignment relates the probe to one enrolled template; combining it with that
  // template's stored position places the probe in the finger's common frame. Without an alignment
  // the stored position stands in for it.
  kq_transform* transform = candidate->alignment != nullptr ? kq_transform_relative(stored, candidate->alignment)
                                                            : kq_transform_retain(stored);
  kq_transform_release(stored);
  if (transform == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_transform_release(result->transform);
  result->transform = transform;
  kq_template* old_probe = result->probe_template;
  // The new reference is taken before the old one is dropped, which holds even when both are the
  // same template.
  result->probe_template = kq_template_retain(probe);
  kq_template_delete(old_probe);
  result->level = level;
  result->decision = decision;
  result->matched_entry_index = static_cast<int32_t>(candidate->entry_index);
  result->matched_finger_index = static_cast<int32_t>(finger->finger_index);
  uint32_t far_index = 0;
  if (level > 0) {
    // Subtracting 1 makes the comparison strict, like the accept test: level 4755 gives far_index
    // 1, and only 4756 reaches index 2. Level 0 is kept out because the subtraction would wrap.
    uint32_t bound = level - 1u > KQ_LEVEL_MAX ? KQ_LEVEL_MAX : level - 1u;
    for (uint32_t j = 0; j <= 27; ++j) {
      if (kq_far_level_table[j] <= bound) far_index = j;
    }
  }
  result->far_index = far_index;
  // The frame size is read from the result. One that still has the zero size from
  // kq_verify_result_create gets -1 here.
  result->overlap_percent = OverlapPercent(transform, result->probe_width, result->probe_height);
  return KQ_STATUS_OK;
}

// The counters form one row of KQ_STAT_STAGES per finger. Chains may be longer than that, so
// callers must expect null and go on without counting.
kq_verify_stage_stats* StatsFor(kq_verify_result* result, uint32_t finger_index, uint32_t stage) {
  if (result->stats == nullptr || stage >= KQ_STAT_STAGES || finger_index >= result->candidate_count) {
    return nullptr;
  }
  return &result->stats[finger_index * KQ_STAT_STAGES + stage];
}

// Builds the fingers of the staged search: one per candidate multi-template, with one
// candidate per main entry (the entries kq_mt_count_main counts and kq_mt_get_main
// fetches, walked once). The entries point into the caller's packed bytes, which outlive
// the search.
kq_status BuildFinger(kq_template* packed, uint32_t finger_index, Finger** out) {
  if (packed == nullptr) return KQ_STATUS_INVALID_DATA;
  // Wraps the packed bytes without copying them. The view holds an extra reference to packed,
  // which its release callback drops; if the wrap fails, that reference has to be dropped by hand.
  kq_template* view = kq_template_wrap(kq_template_get_type(packed), kq_template_get_data(packed),
                                       kq_template_get_size(packed), 0, kq_template_release_callback,
                                       kq_template_retain(packed));
  if (view == nullptr) {
    kq_template_delete(packed);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  kq_multitemplate* mt = nullptr;
  kq_status status = kq_multitemplate_unpack(view, &mt);
  kq_template_delete(view);  // the entries hold their own references
  if (status != KQ_STATUS_OK) return status == KQ_STATUS_OUT_OF_MEMORY ? status : KQ_STATUS_INVALID_DATA;
  Finger* finger = static_cast<Finger*>(kq_calloc(1, sizeof(Finger)));
  // The extra slot keeps the request above zero bytes for an empty multi-template, where an
  // allocator may answer null and look like a failure.
  Candidate** list = static_cast<Candidate**>(kq_calloc(static_cast<size_t>(mt->count) + 1, sizeof(Candidate*)));
  int32_t* ids = static_cast<int32_t*>(kq_calloc(static_cast<size_t>(mt->count) + 1, sizeof(int32_t)));
  if (kq_check_allocations(finger, list, ids, nullptr, nullptr, nullptr, nullptr, 3) != 0) {
    kq_multitemplate_destroy(mt);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  finger->candidates = list;
  finger->entry_ids = ids;
  finger->finger_index = finger_index;
  uint32_t k = 0;
  for (kq_mt_entry* e = mt->entries; e != nullptr && status == KQ_STATUS_OK; e = e->next) {
    ids[finger->entry_count++] = e->id;
    uint16_t length = 0;
    const uint8_t* record = nullptr;
    for (const kq_mt_attribute* a = e->attributes; a != nullptr; a = a->next) {
      if (a->tag == KQ_MT_TAG_POSITION) {
        record = a->data;
        length = a->length;
        break;
      }
    }
    // The length test must come before the read of byte 5. An entry with no position record, or
    // one that is too short, counts as a main entry at position 0, 0 and angle 0.
    if (record != nullptr && length >= 6 && (record[5] & (KQ_MT_FLAG_SECONDARY | KQ_MT_FLAG_UPDATE_MARK)) != 0) {
      continue;
    }
    Candidate* c = static_cast<Candidate*>(kq_calloc(1, sizeof(Candidate)));
    if (c == nullptr) {
      status = KQ_STATUS_OUT_OF_MEMORY;
      break;
    }
    c->entry_index = k++;
    // The multi-template is destroyed below, so the candidate needs its own reference.
    c->templ = kq_template_retain(e->templ);
    if (record != nullptr && length >= 6) {
      // High byte first and signed: bytes 0x01 0x2C give 300, and 0xFF 0xF6 give -10.
      c->position_x = static_cast<int16_t>((record[0] << 8) | record[1]);
      c->position_y = static_cast<int16_t>((record[2] << 8) | record[3]);
      c->position_angle = record[4];
    }
    list[finger->candidate_count++] = c;
  }
  finger->template_count = static_cast<uint8_t>(k);
  kq_multitemplate_destroy(mt);
  // Candidates made before the failure already hang on the finger, so FreeFinger releases them
  // with it.
  if (status != KQ_STATUS_OK) {
    FreeFinger(finger);
    return status;
  }
  *out = finger;
  return KQ_STATUS_OK;
}

// Clears what belongs to one stage. The candidates' vectors and alignments stay, since the next
// stage builds on them, and done stays so that a dropped finger does not come back.
void ResetFinger(Finger* f) {
  std::memset(f->list_a, 0, sizeof(f->list_a));
  std::memset(f->list_b, 0, sizeof(f->list_b));
  f->best_a = 0;
  f->best_b = 0;
  f->best = nullptr;
  f->level = 0;
  f->level_valid = false;
  for (uint32_t i = 0; i < f->candidate_count; ++i) f->candidates[i]->score = 0;
  f->current = 0;
  // A finger that pruning emptied, or that had no main entry, has nothing to compare and must not
  // keep the search going.
  if (f->candidate_count == 0) f->done = 1;
}

// Between stages: keeps at most the next record's template limit of a finger's
// candidates, those that hold the next record's template type, best first.
void PruneFinger(Finger* f, const kq_extractor_record* next, uint32_t keep, const kq_properties* properties,
                 uint32_t parameter_2, const uint16_t* table_b) {
  uint32_t w = 0;
  for (uint32_t i = 0; i < f->candidate_count; ++i) {
    Candidate* c = f->candidates[i];
    // A candidate without the next template type could not be compared there, so it goes whatever
    // its score. The write index never passes the read index, so the list can be packed in place.
    if (kq_template_has_format(c->templ, next->template_type) != 0) {
      f->candidates[w++] = c;
    } else {
      FreeCandidate(c);
    }
  }
  f->candidate_count = w;
  SortCandidates(f->candidates, w);
  // The default of all ones becomes -1 in the cast, which turns the level test off and leaves the
  // count limit alone.
  const int32_t forced = static_cast<int32_t>(kq_setting_get(properties, "kq.forcedpruning.templates", UINT32_MAX));
  int64_t bound = 0;
  if (forced >= 0) {
    if (parameter_2 > 27) {
      bound = KQ_LEVEL_NO_TARGET;
    } else {
      // The setting counts FAR halvings below the record's level: parameter_2 = 4 and a setting of
      // 2 give 8851 - 4096 = 4755.
      bound = static_cast<int64_t>(kq_far_level_table[parameter_2]) - 2048 * static_cast<int64_t>(forced);
      if (bound < 0) bound = 0;
    }
  }
  // The list is sorted, so the weakest is at the end and the first candidate that passes both
  // tests ends the loop. Each is judged as a single template (count 1), and all of them may go;
  // ResetFinger then marks the finger done.
  while (f->candidate_count > 0) {
    Candidate* last = f->candidates[f->candidate_count - 1];
    bool too_many = f->candidate_count > keep;
    bool too_weak = forced >= 0 && kq_score_to_level(last->score, 1, table_b) < bound;
    if (!too_many && !too_weak) break;
    FreeCandidate(last);
    f->candidate_count -= 1;
  }
}

struct StagedSearch {
  Finger** fingers = nullptr;
  uint32_t finger_count = 0;
  kq_template* probe = nullptr;  // working copy, one reference
};

void FreeSearch(StagedSearch* s) {
  for (uint32_t i = 0; i < s->finger_count; ++i) FreeFinger(s->fingers[i]);
  kq_free(s->fingers);
  kq_template_delete(s->probe);
}

}  // namespace

// The list ends with a null pointer. If two entries share pair and variant, the earlier one wins.
const kq_score_model* kq_score_model_find(kq_score_model_list list, const kq_verifier_methods* pair,
                                          uint16_t variant) {
  if (list == nullptr) return nullptr;
  for (kq_score_model_list m = list; *m != nullptr; ++m) {
    if ((*m)->pair == pair && (*m)->variant == variant) return *m;
  }
  return nullptr;
}

// The caller gets the first reference. The count fixes the size of the statistics, so it should be
// the number of candidates later given to the staged search; StatsFor gives fingers beyond it
// none.
kq_verify_result* kq_verify_result_create(uint32_t count) {
  kq_verify_result* r = static_cast<kq_verify_result*>(kq_calloc(1, sizeof(kq_verify_result)));
  kq_verify_stage_stats* stats =
      static_cast<kq_verify_stage_stats*>(kq_calloc(static_cast<size_t>(count) * KQ_STAT_STAGES + 1,
                                                    sizeof(kq_verify_stage_stats)));
  if (kq_check_allocations(r, stats, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0) return nullptr;
  r->refcount = 1;
  r->overlap_percent = -1;
  r->matched_entry_index = -1;
  r->matched_finger_index = -1;
  r->matched_entry_id = KQ_MT_RECORD_ID;
  r->candidate_count = count;
  r->stats = stats;
  // -1 means that no comparison has passed the reject threshold yet. The early reject test depends
  // on it, as index 0 is a valid first comparison.
  for (uint32_t i = 0; i < count * KQ_STAT_STAGES; ++i) stats[i].reject_index = -1;
  return r;
}

void kq_verify_result_release(kq_verify_result* result) {
  if (result == nullptr) return;
  if (--result->refcount != 0) return;
  kq_transform_release(result->transform);
  kq_template_delete(result->probe_template);
  kq_image_delete(result->probe_image);
  kq_free(result->stats);
  kq_free(result);
}

// Keeps the list in falling order and lets its last value fall off. Inserting 7 into 9, 7, 3 gives
// 9, 7, 7, 3. A score of 0 is not stored, because empty slots are 0 and the comparison is strict.
void kq_top20_insert(uint16_t* list, uint16_t score) {
  for (uint32_t i = 0; i < KQ_TOP_LIST; ++i) {
    if (list[i] < score) {
      std::memmove(list + i + 1, list + i, (KQ_TOP_LIST - 1 - i) * sizeof(uint16_t));
      list[i] = score;
      return;
    }
  }
}

// Weighted mean of the two best scores, with weight 10 for the best and a weight for the second
// that grows with the enrolled count: 1 at 2 templates, 2 at 10, 4 at 35, 5 from 36. With 10
// templates, 1000 and 400 fuse to (10000 + 800) / 12 = 900. Until a second score arrives its slot
// counts as 0, so a lone score is lowered.
uint16_t kq_score_fuse(const uint16_t* list, uint32_t template_count) {
  if (template_count == 0) return 0;
  if (template_count == 1) return list[0];
  uint32_t w = template_count <= 35 ? (6 * template_count + 60) / 56 : 5;
  return static_cast<uint16_t>((10u * list[0] + w * list[1]) / (10 + w));
}

// Compares a score with the threshold for a FAR index, interpolated over the template count. The
// score must lie strictly above it. Both outputs are preset to "no" and 0xFFFF, so callers that
// ignore the status still read a refusal.
kq_status kq_far_decide(void* context, uint16_t score, uint32_t template_count, uint32_t far_level,
                        const uint16_t* thresholds, uint32_t* out_flag, uint16_t* out_threshold) {
  (void)context;
  if (out_flag != nullptr) *out_flag = 0;
  if (out_threshold != nullptr) *out_threshold = 0xFFFF;
  if (thresholds == nullptr) return KQ_STATUS_NOT_SUPPORTED;
  // A zero threshold would let any positive score through, so a table whose last cell is 0 is
  // refused before it is used.
  if (Threshold(thresholds, 6, 27) == 0) return KQ_STATUS_FAILED;
  if (out_flag == nullptr || far_level > 27) return KQ_STATUS_INVALID_ARGUMENT;
  // Counts above 64 have no row and extend the line through rows 32 and 64: at 96 the threshold is
  // the one for 32 plus twice the difference between the two.
  uint32_t hi = 6, lo = 5;
  if (template_count <= 64) {
    uint32_t k = 0;
    while (kBuckets[k] < template_count) ++k;
    // The upper row is the first bucket that reaches the count. Counts 0 and 1 use row 0 alone,
    // and hi equal to lo skips the interpolation and its zero divisor.
    hi = k;
    lo = k == 0 ? 0 : k - 1;
  }
  const uint16_t t_hi = Threshold(thresholds, hi, far_level);
  const uint16_t t_lo = Threshold(thresholds, lo, far_level);
  // 0xFFFF marks an undefined cell; mixing it into the interpolation would give a number that
  // looks like a real threshold.
  if (t_hi == 0xFFFF || t_lo == 0xFFFF) return KQ_STATUS_NOT_SUPPORTED;
  uint16_t t = t_hi;
  if (hi != lo) {
    // For 6 templates the rows are 4 and 8. Thresholds 300 and 341 give floor(41 * 2 / 4) = 20, so
    // 320; falling ones, 301 and 290, give floor(-22 / 4) = -6, so 295.
    int64_t step = FloorDiv((static_cast<int64_t>(t_hi) - t_lo) * (static_cast<int64_t>(template_count) - kBuckets[lo]),
                            kBuckets[hi] - kBuckets[lo]);
    t = static_cast<uint16_t>(t_lo + step);
  }
  *out_flag = t < score ? 1 : 0;
  if (out_threshold != nullptr) *out_threshold = t;
  return KQ_STATUS_OK;
}

// Answers the reverse question to kq_far_decide: how strict a FAR this score would still meet. It
// builds the threshold row for the template count, finds the two columns around the score and
// interpolates their levels. Counts are clamped to 1 to 64, so unlike there nothing is extended
// past the last row.
uint16_t kq_score_to_level(uint16_t score, uint32_t template_count, const uint16_t* thresholds) {
  if (thresholds == nullptr) return 0;
  uint32_t n = template_count < 1 ? 1 : (template_count > 64 ? 64 : template_count);
  uint32_t k = 0;
  while (k + 1 < KQ_THRESHOLD_ROWS && kBuckets[k + 1] <= n) ++k;
  uint32_t k1 = k + 1 < KQ_THRESHOLD_ROWS ? k + 1 : k;
  // Weight of the upper row in 256ths. For 6 templates, between 4 and 8, it is 2 * 256 / 4 = 128,
  // half each. On the last row both indices are equal and the weight is 0, which avoids a division
  // by zero.
  const uint32_t w_hi = k1 == k ? 0 : (n - kBuckets[k]) * 256 / (kBuckets[k1] - kBuckets[k]);
  const uint32_t w_lo = 256 - w_hi;
  // The interpolated row is built only as far as the search needs it.
  int64_t previous = 0;
  for (uint32_t j = 1; j < KQ_THRESHOLD_COLUMNS; ++j) {
    // Non-negative and below 2^24: the division by 256 is a shift.
    const int64_t current = (w_hi * Threshold(thresholds, k1, j) + w_lo * Threshold(thresholds, k, j)) >> 8;
    // Holds only if current is above previous, so the division below cannot be by zero and flat
    // steps are passed over. With thresholds 200 and 300 in columns 1 and 2, score 250 gives 2048
    // + 50 * 2707 / 100 = 3401. Below column 1 the interpolation starts from score 0 and level 0.
    if (previous <= score && score < current) {
      int64_t base = kq_far_level_table[j - 1];
      int64_t level = base + (static_cast<int64_t>(score) - previous) *
                                 (static_cast<int64_t>(kq_far_level_table[j]) - base) / (current - previous);
      return ClampLevel(level);
    }
    previous = current;
  }
  // Reached when no column interval holds the score, normally because it is at or above the last
  // threshold.
  return KQ_LEVEL_MAX;
}

// Compares one pair of templates from scratch, without features from earlier stages. On an error
// after the features were computed, out_transform may already hold an alignment, so the caller
// must release it in either case.
kq_status kq_verifier_score_pair(kq_properties* properties, const kq_verifier_methods* pair,
                                 const kq_score_model* model, kq_template* enrolled, kq_template* probe,
                                 uint16_t* out_score, kq_transform** out_transform) {
  *out_score = 0;
  if (pair == nullptr || pair->compute_features == nullptr) return KQ_STATUS_FAILED;
  uint16_t* vector = nullptr;
  uint8_t count = 0;
  kq_status status = pair->compute_features(properties, enrolled, probe, &vector, &count, out_transform);
  if (status == KQ_STATUS_OK) {
    // The model's weights fit one vector length only, so a vector of another length is refused
    // rather than scored.
    if (model == nullptr || count != model->expected_count ||
        (model->model_ref_1 == nullptr && model->model_ref_2 == nullptr)) {
      status = KQ_STATUS_FAILED;
    } else {
      status = ScoreWith(pair, properties, enrolled, probe, vector, count, model, out_score);
    }
  }
  kq_free(vector);
  return status;
}

// The vector length is not checked against expected_count here; the caller has to pass a vector
// that fits the model.
kq_status kq_verifier_linear_score(void* context, const uint16_t* vector, uint8_t count,
                                   const kq_score_model* model, uint16_t* out_score) {
  (void)context;
  *out_score = 0;
  if (model == nullptr || (model->model_ref_1 == nullptr && model->model_ref_2 == nullptr)) {
    return KQ_STATUS_NO_MODEL;
  }
  *out_score = kq_model_score_default(vector, model->model_ref_1, model->model_ref_2, count, model->option);
  return KQ_STATUS_OK;
}

// Scores every main entry against the probe and fuses over the finger. It does not stop at an
// accept, because the best entry and its transform are also wanted.
kq_status kq_mt_verify(kq_mt_manager* manager, const kq_verifier_methods* pair, kq_properties* properties,
                       kq_template* probe, uint32_t far_level, kq_mt_verify_record* out_record,
                       uint32_t* out_decision, kq_transform** out_transform, int32_t* out_entry_index,
                       const kq_score_model* model) {
  const uint32_t n = kq_mt_count_main(manager);
  // Leaves before any output is written, so callers must preset their outputs, as
  // kq_mt_verify_packed does.
  if (n == 0) return KQ_STATUS_NOT_SUPPORTED;
  uint16_t top[KQ_TOP_LIST] = {};
  uint16_t best_fused = 0;
  int32_t best_index = -1;
  kq_transform* best_transform = nullptr;
  uint32_t accepted = 0;
  bool scored = false;
  kq_status error = KQ_STATUS_OK;
  for (uint32_t i = 0; i < n && error == KQ_STATUS_OK; ++i) {
    kq_transform* position = nullptr;
    kq_template* enrolled = kq_mt_get_main(manager, i, &position, nullptr);
    if (enrolled == nullptr) {
      kq_transform_release(position);
      continue;
    }
    uint16_t score = 0;
    kq_transform* alignment = nullptr;
    kq_status status = kq_verifier_score_pair(properties, pair, model, enrolled, probe, &score, &alignment);
    kq_template_delete(enrolled);
    // An entry that cannot be compared is passed over, while other errors end the loop. It still
    // counts in n, so fusion and thresholds use the full enrolled count.
    if (status == KQ_STATUS_INVALID_DATA) {
      kq_transform_release(alignment);
      kq_transform_release(position);
      continue;
    }
    if (status == KQ_STATUS_OK) {
      scored = true;
      // Must be tested before the insertion, while top[0] is still the old best. On a tie the
      // earlier entry stays, and if every score is 0 best_index stays -1.
      if (score > top[0]) {
        best_index = static_cast<int32_t>(i);
        if (alignment != nullptr) {
          kq_transform* t = kq_transform_relative(position, alignment);
          if (t == nullptr) {
            status = KQ_STATUS_OUT_OF_MEMORY;
          } else {
            kq_transform_release(best_transform);
            best_transform = t;
          }
        }
      }
      if (status == KQ_STATUS_OK) {
        kq_top20_insert(top, score);
        uint16_t fused = kq_score_fuse(top, n);
        if (fused > best_fused) best_fused = fused;
        // An accept is final: later scores can raise best_fused but no longer change the decision.
        if (accepted == 0) {
          uint32_t flag = 0;
          status = kq_far_decide(nullptr, fused, n, far_level, TableOf(model), &flag, nullptr);
          if (status == KQ_STATUS_OK) accepted = flag;
        }
      }
    }
    kq_transform_release(alignment);
    kq_transform_release(position);
    if (status != KQ_STATUS_OK) error = status;
  }
  kq_status result = KQ_STATUS_OK;
  if (error != KQ_STATUS_OK) {
    // An error before the first successful scoring means no entry could be scored.
    result = scored ? error : KQ_STATUS_INVALID_DATA;
  } else if (!scored) {
    result = KQ_STATUS_INVALID_DATA;
  } else if (out_record != nullptr && best_index >= 0) {
    // The vectors of the loop were freed after scoring, so the best entry's is computed again. If
    // that fails the record is left alone and the verification result still stands. The score
    // stored with it is the fused one, not this entry's own.
    kq_template* enrolled = kq_mt_get_main(manager, static_cast<uint32_t>(best_index), nullptr, nullptr);
    uint16_t* vector = nullptr;
    uint8_t count = 0;
    if (enrolled != nullptr &&
        pair->compute_features(properties, enrolled, probe, &vector, &count, nullptr) == KQ_STATUS_OK) {
      out_record->score = best_fused;
      out_record->valid = 1;
      out_record->count = count;
      if (count != 0) std::memcpy(out_record->values, vector, count * sizeof(uint16_t));
    }
    kq_free(vector);
    kq_template_delete(enrolled);
  }
  // On failure no partial match may leak out: the transform is dropped, the decision is no, and
  // the index is 0 rather than -1.
  if (result != KQ_STATUS_OK) {
    kq_transform_release(best_transform);
    best_transform = nullptr;
    best_index = 0;
    accepted = 0;
  }
  if (out_decision != nullptr) *out_decision = accepted;
  if (out_transform != nullptr) {
    *out_transform = best_transform;
  } else {
    kq_transform_release(best_transform);
  }
  if (out_entry_index != nullptr) *out_entry_index = best_index;
  return result;
}

kq_status kq_mt_verify_packed(kq_template* packed, const kq_verifier_methods* pair, kq_properties* properties,
                              kq_template* probe, uint32_t far_level, kq_mt_verify_record* out_record,
                              uint32_t* out_decision, kq_transform** out_transform, int32_t* out_entry_index,
                              const kq_score_model* model) {
  // Preset because unpacking can fail, and kq_mt_verify can return, before anything is written.
  if (out_record != nullptr) out_record->score = 0;
  if (out_decision != nullptr) *out_decision = 0;
  if (out_transform != nullptr) *out_transform = nullptr;
  kq_status why = KQ_STATUS_OK;
  kq_mt_manager* manager = kq_mt_manager_unpack_with_status(packed, &why);
  if (manager == nullptr) return why == KQ_STATUS_OUT_OF_MEMORY ? KQ_STATUS_OUT_OF_MEMORY : KQ_STATUS_INVALID_DATA;
  kq_status status = kq_mt_verify(manager, pair, properties, probe, far_level, out_record, out_decision,
                                  out_transform, out_entry_index, model);
  kq_mt_manager_release(manager);
  return status;
}

// Searches all candidate fingers stage by stage until one is accepted, all are dropped or the
// chain ends. The best match below the target is recorded too, with decision 0, so the return
// status tells only whether the search ran; the decision is in the result. The result's level
// should start at 0, since only a higher one replaces it.
kq_status kq_verify_staged(kq_template* const* candidates, uint32_t count, const kq_extractor_chain* chain,
                           kq_properties* properties, kq_template* probe_template, kq_image* probe_image,
                           uint32_t far_level, kq_verify_result* result, kq_score_model_list models,
                           const kq_algorithm_settings* settings) {
  if (result == nullptr || (candidates == nullptr && count != 0)) return KQ_STATUS_INVALID_ARGUMENT;
  if (probe_template != nullptr && probe_image != nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  // Checked before the result is touched, so a refused chain leaves it unchanged.
  if (kq_verify_check_carried_templates(chain, properties, models, "kq_verify_staged", nullptr) != KQ_STATUS_OK) {
    return KQ_STATUS_NOT_SUPPORTED;
  }
  const uint32_t target = far_level > 27 ? KQ_LEVEL_NO_TARGET : kq_far_level_table[far_level];
  StagedSearch search;
  if (probe_template != nullptr) {
    // Extraction below gets the address of the probe and may change it, so the search works on a
    // copy and the caller's template keeps its contents.
    search.probe = kq_template_copy(probe_template);
    if (search.probe == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  }
  result->far_level = far_level;
  kq_image* old_image = result->probe_image;
  result->probe_image = kq_image_retain(probe_image);
  kq_image_delete(old_image);

  kq_status status = KQ_STATUS_OK;
  search.fingers = static_cast<Finger**>(kq_calloc(count + 1, sizeof(Finger*)));
  if (search.fingers == nullptr) status = KQ_STATUS_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < count && status == KQ_STATUS_OK; ++i) {
    Finger* f = nullptr;
    status = BuildFinger(candidates[i], i, &f);
    if (status == KQ_STATUS_OK) search.fingers[search.finger_count++] = f;
  }
  uint32_t stage = 0;
  // A failed build skips the stages but still reaches the common cleanup, which frees the fingers
  // made so far.
  bool finished = status != KQ_STATUS_OK;
  const kq_extractor_record* record = chain != nullptr ? chain->first : nullptr;
  for (; record != nullptr && !finished; record = record->next, ++stage) {
    // A stage can ask for parameter_1 more halvings than the caller did: a target of 11558 with
    // parameter_1 = 2 becomes 15654. Reported levels are shifted back by the same amount, so
    // levels from different stages can be compared.
    const uint32_t stage_target = ShiftLevel(target, 2048 * static_cast<int64_t>(record->parameter_1));
    // The stage's template type is extracted only when the stage is reached and the probe lacks
    // it, so an early accept saves the later extractions.
    if (kq_template_has_format(search.probe, record->template_type) == 0 && probe_image != nullptr) {
      kq_context* context = kq_context_create(0, nullptr);
      if (context == nullptr) {
        status = KQ_STATUS_OUT_OF_MEMORY;
        break;
      }
      status = kq_extractor_record_extract(record, chain, properties, probe_image, context, &search.probe);
      kq_context_release(context);
      if (status != KQ_STATUS_OK) break;
    }
    const kq_score_model* model = FindStageModel(models, record->verifier_b, properties);
    // Variant 2 is a second model for the same vector, used for rejecting and pruning. Without one
    // the main model serves both purposes.
    const kq_score_model* model_b = kq_score_model_find(models, record->verifier_b, 2);
    if (model_b == nullptr) model_b = model;
    const kq_extractor_record* next = record->next;
    for (uint32_t i = 0; i < search.finger_count; ++i) ResetFinger(search.fingers[i]);
    uint32_t reject_far = 0;
    uint8_t min_templates = 255;
    const bool has_limits = kq_extractor_record_get_verify_limits(record, &reject_far, &min_templates) != 0;
    if ((record->flags & KQ_RECORD_FLAG_SKIP_COMPARE) == 0) {
      bool any = true;
      // Each round compares one candidate of each open finger, so a matching finger can be
      // accepted without first finishing all templates of those before it.
      while (any && !finished) {
        any = false;
        for (uint32_t fi = 0; fi < search.finger_count && !finished; ++fi) {
          Finger* f = search.fingers[fi];
          if (f->done != 0 || f->current >= f->candidate_count) continue;
          any = true;
          Candidate* c = f->candidates[f->current];
          kq_verify_stage_stats* stats = StatsFor(result, f->finger_index, stage);
          uint16_t* vector = nullptr;
          uint8_t vector_count = 0;
          if (record->verifier_a == nullptr || record->verifier_a->compute_features == nullptr) {
            status = KQ_STATUS_FAILED;
            finished = true;
            break;
          }
          // verifier_a makes the features of this stage, while verifier_b below scores the whole
          // joined vector. Appending therefore has to come first.
          status = record->verifier_a->compute_features(properties, c->templ, search.probe, &vector, &vector_count,
                                                        &c->alignment);
          if (stats != nullptr) stats->comparisons += 1;
          if (status == KQ_STATUS_OK) status = AppendVector(&c->vector, &c->vector_count, vector, vector_count);
          else kq_free(vector);
          uint16_t score_a = 0, score_b = 0;
          if (status == KQ_STATUS_OK) {
            status = ScoreWith(record->verifier_b, properties, c->templ, search.probe, c->vector, c->vector_count,
                               model, &score_a);
          }
          if (status == KQ_STATUS_OK) {
            // Without a variant-2 model both scores come from the same model.
            if (model_b == model) {
              score_b = score_a;
            } else {
              status = ScoreWith(record->verifier_b, properties, c->templ, search.probe, c->vector,
                                 c->vector_count, model_b, &score_b);
            }
          }
          if (status != KQ_STATUS_OK) {
            finished = true;
            break;
          }
          // Freed only now because both models score the same vector.
          if ((record->flags & KQ_RECORD_FLAG_FREE_VECTOR) != 0) {
            kq_free(c->vector);
            c->vector = nullptr;
            c->vector_count = 0;
          }
          c->score = score_a;
          if (stats != nullptr) {
            // Holds the best single score of the stage, before fusion.
            if (score_a > stats->best_fused) stats->best_fused = score_a; else stats->not_improving += 1;
          }
          // Fusion reads the two best scores only: it changes when one of them does.
          const bool head_a_changed = score_a > f->list_a[1];
          // Both tests must run before the insertions, which move the old second score. With 900
          // and 600 on the list, 650 changes the fusion and 600 does not.
          const bool head_b_changed = score_b > f->list_b[1];
          kq_top20_insert(f->list_a, score_a);
          kq_top20_insert(f->list_b, score_b);
          // A tie moves best to the later candidate. With an empty list a score of 0 also matches,
          // so best is set from the first comparison on.
          if (score_a == f->list_a[0]) f->best = c;
          if (head_a_changed || !f->level_valid) {
            const uint16_t fused_a = kq_score_fuse(f->list_a, f->template_count);
            if (fused_a > f->best_a || !f->level_valid) {
              if (fused_a > f->best_a) f->best_a = fused_a;
              // The level follows the best fused score; recomputed only when it moves.
              f->level = kq_score_to_level(f->best_a, f->template_count, TableOf(model));
              f->level_valid = true;
            }
          }
          const uint16_t level = f->level;
          const uint16_t reported = ShiftLevel(level, -2048 * static_cast<int64_t>(record->parameter_1));
          // The level has to be strictly above the target. The first finger to get there ends the
          // whole search; others are not tried for a better score.
          if (level > stage_target && f->best != nullptr) {
            status = RecordResult(result, f, f->best, search.probe, 1, reported);
            finished = true;
            break;
          }
          // Keeps the strongest match over all fingers and stages, for a search that ends without
          // an accept.
          if (reported > result->level && f->best != nullptr) {
            status = RecordResult(result, f, f->best, search.probe, 0, reported);
            if (status != KQ_STATUS_OK) {
              finished = true;
              break;
            }
          }
          if (head_b_changed) {
            const uint16_t fused_b = kq_score_fuse(f->list_b, f->template_count);
            if (fused_b > f->best_b) f->best_b = fused_b;
          }
          if (has_limits) {
            uint32_t flag = 0;
            // Judges the single score, not the fused one. The first pass is noted in reject_index
            // and protects the finger for this stage. With min_templates = 4, a finger with no
            // pass among its first four comparisons is dropped at the fourth. Without statistics
            // for the stage there is no early reject.
            if (kq_far_decide(nullptr, score_b, f->template_count, reject_far, TableOf(model_b), &flag, nullptr) ==
                KQ_STATUS_OK) {
              if (flag == 1) {
                if (stats != nullptr && stats->reject_index < 0) {
                  stats->reject_index = static_cast<int32_t>(stats->comparisons - 1);
                }
              } else if (stats != nullptr && min_templates <= stats->comparisons && stats->reject_index < 0) {
                result->early_reject = 1;
                f->done = 1;
              }
            }
          }
          if (settings != nullptr && settings->verification_hook != nullptr) {
            // Called after each comparison that did not end the search; a status other than OK
            // stops it and becomes the return value.
            kq_status hook = settings->verification_hook();
            if (hook != KQ_STATUS_OK) {
              status = hook;
              finished = true;
              break;
            }
          }
          f->current += 1;
          // The finger's last candidate has been compared: decide whether it goes on to the next
          // record. In the last stage there is nothing to prepare.
          if (f->current >= f->candidate_count && f->done == 0 && next != nullptr) {
            const uint32_t keep = next->template_limit;
            uint32_t flag = 0;
            kq_status decided =
                kq_far_decide(nullptr, f->best_b, f->template_count, record->parameter_2, TableOf(model_b), &flag, nullptr);
            // Only a clear "below threshold" drops the finger. If no threshold is defined the
            // finger is kept, unless the next record's limit is 0.
            if ((decided == KQ_STATUS_OK && flag == 0) || keep == 0) {
              f->done = 1;
            } else {
              PruneFinger(f, next, keep, properties, record->parameter_2, TableOf(model_b));
              // The list has just become shorter; moving current to its new end keeps the
              // survivors from being compared again in this stage.
              f->current = f->candidate_count;
            }
          }
        }
      }
    }
    if (finished) break;
    bool all_done = true;
    for (uint32_t i = 0; i < search.finger_count; ++i) {
      if (search.fingers[i]->done == 0) all_done = false;
    }
    if (all_done) {
      // Leaving the loop here skips its own increment, so the finished stage is counted by hand.
      // An accept in stage 1 reports 1, and running out of fingers after stage 1 reports 2.
      ++stage;
      break;
    }
    SortFingers(search.fingers, search.finger_count);
  }
  result->stage = stage;
  std::memset(result->cleared, 0, sizeof(result->cleared));
  // The id of the matched entry index of the matched multi-template (what
  // kq_mt_packed_entry_id answers), from the ids read while building the fingers.
  for (uint32_t i = 0; i < search.finger_count; ++i) {
    const Finger* f = search.fingers[i];
    // The fingers have been reordered, so the matched one is found by its number and not by its
    // position.
    if (static_cast<int32_t>(f->finger_index) != result->matched_finger_index) continue;
    const int32_t index = result->matched_entry_index;
    result->matched_entry_id =
        index >= 0 && static_cast<uint32_t>(index) < f->entry_count ? f->entry_ids[index] : KQ_MT_RECORD_ID;
  }
  FreeSearch(&search);
  return status;
}

// Ranks separate templates against the probe. Nothing is fused: each is judged alone, and the best
// ones are returned with score, decision and transform.
kq_status kq_match_search(kq_template* const* templates, uint8_t count, const kq_extractor_chain* chain,
                          kq_properties* properties, kq_template* probe, uint32_t far_level,
                          uint8_t* in_out_result_count, kq_match_result* results, kq_score_model_list models) {
  if (in_out_result_count == nullptr || (templates == nullptr && count != 0)) return KQ_STATUS_INVALID_ARGUMENT;
  // The count is both input and output, so it is read before it is cleared; on an error the caller
  // then sees 0 results.
  const uint32_t wanted = *in_out_result_count;
  *in_out_result_count = 0;
  if (wanted != 0 && results == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  Candidate** list = static_cast<Candidate**>(kq_calloc(static_cast<size_t>(count) + 1, sizeof(Candidate*)));
  if (list == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  uint32_t n = 0;
  kq_status status = KQ_STATUS_OK;
  for (uint32_t i = 0; i < count; ++i) {
    Candidate* c = static_cast<Candidate*>(kq_calloc(1, sizeof(Candidate)));
    if (c == nullptr) {
      status = KQ_STATUS_OUT_OF_MEMORY;
      break;
    }
    c->entry_index = i;
    c->templ = kq_template_retain(templates[i]);
    list[n++] = c;
  }
  for (const kq_extractor_record* r = chain != nullptr ? chain->first : nullptr;
       r != nullptr && status == KQ_STATUS_OK && (r->flags & KQ_RECORD_FLAG_SEARCH_STOP) == 0; r = r->next) {
    const kq_score_model* model = FindStageModel(models, r->verifier_b, properties);
    for (uint32_t i = 0; i < n; ++i) list[i]->score = 0;
    if ((r->flags & KQ_RECORD_FLAG_SKIP_COMPARE) == 0) {
      for (uint32_t i = 0; i < n && status == KQ_STATUS_OK; ++i) {
        Candidate* c = list[i];
        // The probe's own candidate is never compared: it keeps score 0 and no decision.
        if (c->templ == probe) continue;
        uint16_t* vector = nullptr;
        uint8_t vector_count = 0;
        if (r->verifier_a == nullptr || r->verifier_a->compute_features == nullptr) {
          status = KQ_STATUS_FAILED;
          break;
        }
        status = r->verifier_a->compute_features(properties, c->templ, probe, &vector, &vector_count, &c->alignment);
        if (status == KQ_STATUS_OK) status = AppendVector(&c->vector, &c->vector_count, vector, vector_count);
        else kq_free(vector);
        if (status == KQ_STATUS_OK) {
          status = ScoreWith(r->verifier_b, properties, c->templ, probe, c->vector, c->vector_count, model, &c->score);
        }
        // Done after a failed score as well; the vector is then no longer needed, as the loop
        // ends.
        if ((r->flags & KQ_RECORD_FLAG_FREE_VECTOR) != 0) {
          kq_free(c->vector);
          c->vector = nullptr;
          c->vector_count = 0;
        }
        uint32_t flag = 0;
        // The status may be ignored because the flag stays 0 without a usable threshold. The
        // template count is 1, since each candidate stands for itself.
        kq_far_decide(nullptr, c->score, 1, far_level, TableOf(model), &flag, nullptr);
        c->decision = flag;
      }
    }
    if (status != KQ_STATUS_OK) break;
    const kq_extractor_record* next = r->next;
    SortCandidates(list, n);
    // The next record ends the search, so this is the last stage and the sorted list is the
    // answer. If the chain is empty or starts with a stop record, this is not reached and the call
    // succeeds with 0 results.
    if (next == nullptr || (next->flags & KQ_RECORD_FLAG_SEARCH_STOP) != 0) {
      uint32_t written = n < wanted ? n : wanted;
      for (uint32_t i = 0; i < written; ++i) {
        results[i].score = list[i]->score;
        results[i].decision = list[i]->decision;
        // The caller gets its own reference, as the candidate's is dropped in the cleanup below.
        results[i].transform = kq_transform_retain(list[i]->alignment);
        results[i].index = list[i]->entry_index;
      }
      *in_out_result_count = static_cast<uint8_t>(written);
      break;
    }
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (kq_template_has_format(list[i]->templ, next->template_type) != 0) {
        list[w++] = list[i];
      } else {
        FreeCandidate(list[i]);
      }
    }
    n = w;
    // Never prunes below the number of results asked for: a limit of 5 with 8 wanted keeps 8.
    // Losing templates of the wrong type above can still leave fewer.
    const uint32_t keep = next->template_limit > wanted ? next->template_limit : wanted;
    while (n > keep) FreeCandidate(list[--n]);
  }
  for (uint32_t i = 0; i < n; ++i) FreeCandidate(list[i]);
  kq_free(list);
  return status;
}
