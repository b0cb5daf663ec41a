/*
 * Adapts a fingerprint matching library to a table of C-style entry points that enrol, identify,
 * update and pack templates. An operation that needs the matcher turns an image size into a heap
 * option block (preset, then fp_config corrections, then runtime overrides) and creates a library
 * algorithm from it. Enrolment holds these in a session from enrolstart_v2 through enrolAddImage
 * and enrolFinalize to enrolFinish, whereas identification and update build and release them
 * within one call. A global state and a writable preset table outlive the calls, so properties,
 * the current session and adopted sizes influence later requests. A template handle carries a
 * regular part and, in dual mode, a second part.
 */
#include "fingerprint/ta/libfpalgorithm.h"

#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/assess/fake_diff_score.h"
#include "fingerprint/matcher/assess/svm_classifiers.h"
#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/image/box_filter.h"
#include "fingerprint/matcher/templates/enrol_session.h"
#include "fingerprint/matcher/image/preprocessors.h"
#include "fingerprint/matcher/image/quality_estimate.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_config.h"

namespace {

// The library version this adapter is built against.
constexpr const char* kBuiltInVersion = "R8H04";

// The position in this list is the version number that getIalgorithmVersion reports, so "R8H04" is
// 6. Inserting or reordering names changes the numbers callers see.
constexpr const char* kVersionNames[] = {"R5H", "R5L", "R6A", "R7A", "R8A02", "R8E00", "R8H04"};
constexpr uint32_t kVersionCount = sizeof(kVersionNames) / sizeof(kVersionNames[0]);

// getImageQuality has no option block to take a resolution from, so it uses this constant. The
// enrolment and matching paths use option->resolution, which the presets set to 508.
constexpr uint16_t kQualityResolution = 500;

// The library's trained finger and palm classifiers, adapted to the table's signature. A
// classifier that refuses the image leaves the value at 0.0 ("not a finger"). The library has
// no image classification call, so that slot stays empty.
void LibraryPredictFinger(uint8_t* pixels, int16_t width, int16_t height, double* value) {
  kq_svm_predict_finger(pixels, width, height, value);
}
void LibraryPredictPalm(uint8_t* pixels, int16_t width, int16_t height, double* value) {
  kq_svm_predict_palm(pixels, width, height, value);
}
constexpr fp_algo_classifiers LibraryClassifiers() {
  return fp_algo_classifiers{nullptr, LibraryPredictFinger, LibraryPredictPalm};
}

// The initialisers double as the reset state, because fp_algo_reset_for_testing assigns a fresh
// AdapterState over the global one.
struct AdapterState {
  uint32_t algo_ver = kFpAlgoUnknownVersion;
  // For this and the next override, zero means "not set". ApplyCorrections takes positive values
  // only, so setting 0 or a negative number through setProperty withdraws the override.
  int32_t mt_size_override = 0;
  int32_t enrol_samples_override = 0;
  int32_t spare_property = 0;
  // identifyImage puts this back to 1 for each usable image, and the finger and palm classifiers
  // may then rewrite it. Callers read it through setProperty.
  int32_t finger_detected = 1;
  // Borrowed, not owned: enrolstart_v2 sets it and enrolFinish clears it when that same session
  // ends. identify_for_enrolment uses it to leave a template for the next enrolAddImage.
  fp_adapter_session* current_session = nullptr;
  // The start is in microseconds and the minimum in milliseconds; verify_time_check does the
  // conversion.
  uint64_t verify_start_us = 0;
  uint32_t min_verify_ms = 0;
  fp_algo_classifiers classifiers = LibraryClassifiers();
  void (*algorithm_observer)(kq_algorithm*) = nullptr;
};

AdapterState g_adapter;

// The presets as built; the table below is the writable copy that adoption changes.
fp_algo_option Preset(const char* model, uint32_t width, uint32_t height, uint32_t size_class,
                      uint32_t samples, uint32_t quick_match, const char* name, uint32_t reserved_b) {
  // Value initialisation matters here: the fields not assigned below get a defined start, and the
  // copy of the name relies on it for its terminator.
  fp_algo_option o{};
  o.model = model;
  o.width = width;
  o.height = height;
  o.resolution = 508;
  o.size_class = size_class;
  o.enrol_samples = samples;
  o.ver_far = 14;
  o.reserved_a = 1;
  o.reserved_b = reserved_b;
  o.mt_size = 30;
  o.full_search = 1;
  o.quick_match = quick_match;
  // Copying at most size - 1 characters leaves the last byte at the zero it was initialised with,
  // so even an overlong name ends properly.
  std::strncpy(o.algo_name, name, sizeof(o.algo_name) - 1);
  return o;
}

// Six slots are filled and the last is left empty. ChoosePreset depends on both: the first empty
// slot ends its search, and a filled last slot would accept every size.
constexpr int kPresetSlots = 7;

// Runs once when the table is built and again on reset, where it undoes adopted sizes. Order
// matters: the last filled slot is the one that adopts unknown sizes, at present slot 5 with size
// class 7 and 15 samples.
void FillPresets(fp_algo_option* presets) {
  // Name and size class together pick the library variant in select_algo. Slots 4 and 5 therefore
  // ask for the same variant although their image sizes differ.
  presets[0] = Preset("QSR2680", 160, 160, 3, 8, 0, "ruqsq_l", 1);
  presets[1] = Preset("QSR2650", 88, 112, 6, 12, 1, "ruqsq_xs", 0);
  presets[2] = Preset("QSR2620", 56, 192, 8, 15, 1, "ruqsq_xs", 0);
  presets[3] = Preset("QSR3430", 64, 150, 9, 15, 1, "ruq_rectangular_s", 0);
  presets[4] = Preset("QSR3530", 64, 80, 7, 15, 1, "vessasq_xxs", 0);
  presets[5] = Preset("QSR3420", 56, 64, 7, 15, 1, "vessasq_xxs", 0);
  presets[6] = fp_algo_option{};
}

// Writable: adoption rewrites a preset's size for the rest of the run.
struct PresetTable {
  PresetTable() { FillPresets(slots); }
  fp_algo_option slots[kPresetSlots];
};

// The table is built on first use and the returned pointer refers to the live slots, so writes
// through it last until the next FillPresets.
fp_algo_option* Presets() {
  static PresetTable table;
  return table.slots;
}

// Bits count from the least significant one, starting at 0: mask 0x24 has bits 2 and 5 set. The
// index must stay within 0 to 31 for the shift to be defined.
bool Bit(uint32_t mask, int bit) { return (mask >> bit) & 1u; }

// `limit` is the size of the source array, so a source without a terminator is not read past its
// end. The result is cut to fit and terminated: 20 characters into a 16-byte field keep 15.
// `out_size` must be at least 1.
void CopyName(char* out, size_t out_size, const char* name, size_t limit) {
  size_t n = strnlen(name, limit);
  if (n > out_size - 1) n = out_size - 1;
  std::memcpy(out, name, n);
  out[n] = '\0';
}

// The preset for the size: a match, slot 6 when filled, or (when `adopt`) the last filled
// preset rewritten to the size. Null when there is none.
const fp_algo_option* ChoosePreset(uint32_t width, uint32_t height, bool adopt) {
  fp_algo_option* presets = Presets();
  for (int slot = 0; slot < kPresetSlots; ++slot) {
    fp_algo_option& p = presets[slot];
    if (p.model == nullptr) {
      // With slot 0 empty there is no earlier preset to adopt, and slot - 1 would point before the
      // table.
      if (slot == 0 || !adopt) return nullptr;
      // Only the size changes; size class, sample count and name stay. A 100x100 request turns the
      // 56x64 slot into 100x100, and a later 56x64 request then finds no exact match and rewrites
      // the slot back.
      fp_algo_option& last = presets[slot - 1];
      last.width = width;
      last.height = height;
      return &last;
    }
    // Tested before the size comparison, so a filled last slot is returned with its own width and
    // height whatever was asked. That is why identifyImage and identify_for_enrolment compare the
    // option's size with the image's.
    if (slot == kPresetSlots - 1) return &p;
    if (p.width == width && p.height == height) return &p;
  }
  return nullptr;
}

// A regular option may adopt an unknown size and takes its name from algo_name. A second option
// needs a size the table already covers and uses the second_ fields of the configuration.
enum class OptionKind { kRegular, kSecond };

// The corrections of the parameter set, then the adapter's overrides and field 26.
void ApplyCorrections(fp_algo_option* o, OptionKind kind) {
  const struct fp_config* c = fp_config;
  if (c != nullptr) {
    const uint32_t m = c->override_mask;
    // Each mask bit lets one configuration field replace the preset's value; a clear bit leaves
    // the preset as it was. The on/off fields are corrected before the thresholds that depend on
    // them.
    if (Bit(m, 5)) o->enrol_samples = c->enr_samples;
    if (Bit(m, 2)) o->mt_size = kind == OptionKind::kRegular ? c->mt_size : c->second_mt_size;
    if (Bit(m, 3)) o->setting_11 = c->option_b3;
    if (Bit(m, 4)) o->ver_far = c->ver_far;
    if (Bit(m, 6)) o->quality_check = c->qcheck_enable;
    // Tests the corrected value, so bit 6 can open or close this block. With the check off, the
    // thresholds keep the preset's values even when their own bits are set.
    if (o->quality_check != 0) {
      if (Bit(m, 7)) o->min_quality = c->min_quality;
      if (Bit(m, 8)) o->min_area = c->min_area;
      if (Bit(m, 18)) o->min_condition = c->min_condition;
    }
    if (Bit(m, 9)) o->nonfinger_mode = c->nonfinger_mode;
    if (o->nonfinger_mode != 0) {
      if (Bit(m, 10)) o->identify_min_quality = c->identify_min_quality;
      if (Bit(m, 11)) o->identify_min_area = c->identify_min_area;
    }
    if (Bit(m, 13)) {
      o->preproc_mode = c->preproc_mode;
      // Cleared first so that a mode without a record does not keep the preset's one. Mode 2 is
      // handled by number in fp_algo_preprocess, and mode 3 on a second option ends up with no
      // preprocessing at all.
      o->preprocessor = nullptr;
      if (o->preproc_mode == 1) o->preprocessor = &kq_generic_preprocess_record;
      if (o->preproc_mode == 3 && kind == OptionKind::kRegular) {
        o->preprocessor = &kq_vessa_enhance_record;
      }
    }
    if (kind == OptionKind::kRegular) {
      if (Bit(m, 12)) CopyName(o->algo_name, sizeof(o->algo_name), c->algo_name, sizeof(c->algo_name));
    } else {
      // Unlike the regular name, which needs bit 12, the second name replaces the preset's name
      // whatever the mask says.
      CopyName(o->algo_name, sizeof(o->algo_name), c->second_algo_name, sizeof(c->second_algo_name));
    }
    if (Bit(m, 17)) o->setting_27 = c->option_b17;
    if (kind == OptionKind::kRegular) {
      // Bits 10 and 11 also gate the identification thresholds above, so setting one of them can
      // change two fields. These two do not depend on nonfinger_mode.
      if (Bit(m, 10)) o->verify_time_check = c->verify_window_enable;
      if (Bit(m, 11)) o->min_verify_time_ms = c->min_verify_delta_ms;
    }
  }
  // The setProperty overrides come after the configuration and so win over it. They also apply
  // when fp_config is null.
  if (g_adapter.enrol_samples_override > 0) {
    o->enrol_samples = static_cast<uint32_t>(g_adapter.enrol_samples_override);
  }
  if (g_adapter.mt_size_override > 0) o->mt_size = static_cast<uint32_t>(g_adapter.mt_size_override);
  // Assigned without a mask bit, so a value in the preset would not survive. It decides in
  // enrolAddImage whether the library or the adapter counts accepted images.
  o->use_library_count = c != nullptr ? c->lib_count_mode : 0;
}

// Returns a heap copy, so the corrections do not leak into the shared preset table. The caller
// releases it with fp_algo_option_delete; null means no preset fits or memory ran out.
fp_algo_option* CreateOption(uint32_t width, uint32_t height, OptionKind kind) {
  const fp_algo_option* preset = ChoosePreset(width, height, kind == OptionKind::kRegular);
  if (preset == nullptr) return nullptr;
  auto* option = static_cast<fp_algo_option*>(std::malloc(sizeof(fp_algo_option)));
  if (option == nullptr) return nullptr;
  *option = *preset;
  ApplyCorrections(option, kind);
  return option;
}

}  // namespace

// ---- Entry table, version, properties ----

void fp_algo_select_version(const char* name) {
  for (uint32_t i = 0; i < kVersionCount; ++i) {
    if (std::strcmp(kVersionNames[i], name) == 0) {
      g_adapter.algo_ver = i;
      return;
    }
  }
}

// An index past the list gives null: 6 returns "R8H04", 7 returns null.
const char* fp_algo_version_name(uint32_t index) {
  return index < kVersionCount ? kVersionNames[index] : nullptr;
}

uint32_t getIalgorithmVersion() { return g_adapter.algo_ver; }

void getIalgorithm(fp_algo_entries* table, uint32_t size) {
  // Runs before the null check, so a call without a table still selects the version.
  fp_algo_select_version(kBuiltInVersion);
  fp_log("kq library %s %s\n", kq_get_product_number(), kq_get_product_revision());
  if (table == nullptr) return;
  // These entries are written whatever `size` says, so the caller's table must at least hold them.
  // Only the later groups are tested against its size.
  table->enrolstart_v2 = enrolstart_v2;
  table->enrolAddImage = enrolAddImage;
  table->enrolFinalize = enrolFinalize;
  table->enrolFinish = enrolFinish;
  table->identifyImage = identifyImage;
  table->identify_for_enrolment = identify_for_enrolment;
  table->update_template = update_template;
  table->unusedEntry = unusedEntry;
  table->templateGetPackedSize = templateGetPackedSize;
  table->templatePack = templatePack;
  table->templateUnPack = templateUnPack;
  table->templateDelete = templateDelete;
  table->getUiFeedBack = getUiFeedBack;
  table->preprocessImage = preprocessImage;
  table->template_fixed_texture_check = template_fixed_texture_check;
  // `size` is the byte size of the caller's table, and a group is filled only when it fits, which
  // keeps shorter tables from being overrun. A size of 96 gets these two entries, 100 adds
  // setProperty and 104 adds the subrect pair.
  if (size > 95) {
    table->getImageQuality = getImageQuality;
    table->getTemplateIds = getTemplateIds;
  }
  if (size > 99) table->setProperty = setProperty;
  if (size > 103) {
    table->getSubrectCount = getSubrectCount;
    table->getSubrect = getSubrect;
  }
}

// Overrides stored here act on option blocks created afterwards; a running enrolment session keeps
// the block it started with. Unknown tags return -1.
int32_t setProperty(uint32_t tag, int32_t value) {
  switch (tag) {
    case kFpPropMtSize:
      g_adapter.mt_size_override = value;
      return 0;
    case kFpPropEnrolSamples:
      g_adapter.enrol_samples_override = value;
      return 0;
    case kFpPropFingerDetected:
      // A read in the guise of a write: `value` is ignored and the stored flag is the return
      // value, so 0 here means "no finger" and not success.
      return g_adapter.finger_detected;
    case kFpPropSpare:
      g_adapter.spare_property = value;
      return 0;
    default:
      return -1;
  }
}

int32_t getUiFeedBack(const fp_adapter_session* session, uint32_t* feedback, uint32_t size) {
  if (session == nullptr || feedback == nullptr) return 0;
  // The order of these five words is the layout callers read: sample goal, accepted images,
  // coverage, event, fill part. New values can only be appended without breaking them.
  const uint32_t values[5] = {session->option != nullptr ? session->option->enrol_samples : 0,
                              static_cast<uint32_t>(session->accepted), session->coverage & 0xFFu,
                              session->feedback.event, session->fill_part};
  // `size` is in bytes, and only whole words that fit are copied: 14 bytes receive three words,
  // and 20 or more receive all five.
  const uint32_t words = size / sizeof(uint32_t) < 5 ? size / sizeof(uint32_t) : 5;
  std::memcpy(feedback, values, words * sizeof(uint32_t));
  return 0;
}

int32_t getImageQuality(const fp_adapter_session* session, const fp_image* image,
                        fp_quality_record* quality) {
  (void)session;
  if (image == nullptr || image->pixels == nullptr || image->width <= 0 || image->height <= 0 ||
      quality == nullptr) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  kq_properties* properties = kq_properties_create();
  kq_image* library_image =
      kq_image_create(static_cast<uint16_t>(image->height), static_cast<uint16_t>(image->width),
                      kQualityResolution, kQualityResolution, image->pixels, 0);
  kq_quality* result = nullptr;
  kq_status status = kq_quality_estimate(properties, library_image, &result);
  // The record is written only on success; on failure the caller's previous values stay, so the
  // returned status has to be checked first.
  if (status == KQ_STATUS_OK && result != nullptr) {
    quality->area = kq_quality_get_area(result);
    quality->quality = kq_quality_get_quality(result);
    quality->condition = kq_quality_get_condition(result);
  }
  kq_quality_delete(result);
  kq_image_delete(library_image);
  kq_properties_delete(properties);
  return static_cast<int32_t>(status);
}

int32_t unusedEntry() { return -2; }

uint32_t getTemplateIds(const fp_adapter_session* session, uint32_t second, uint32_t third) {
  (void)session;
  (void)second;
  return third;
}

int32_t getSubrectCount() { return 0; }

int32_t getSubrect(const fp_adapter_session* session, uint32_t second, uint32_t third) {
  (void)session;
  (void)second;
  return third != 0 ? 1 : 0;
}

// Slides over each run of three neighbouring images and marks all three when their score exceeds
// the threshold. A window of 5 entries yields the runs starting at 0, 1 and 2, so one entry can be
// judged up to three times and a single hit is enough to mark it.
int32_t template_fixed_texture_check(fp_check_entry* window, uint32_t length, fp_check_entry* newest) {
  (void)newest;
  if (window == nullptr) return 0;
  if (fp_config == nullptr || fp_config->anti_tape_crack_enable == 0) {
    // With the check disabled, old marks are wiped. With it enabled, marks are only added here, so
    // entries that were suspect before the call stay suspect.
    for (uint32_t i = 0; i < length; ++i) window[i].suspect = 0;
    return 0;
  }
  if (length <= 2) return 0;
  const fp_image* first = window[0].image;
  if (first == nullptr) return 0;
  // Written as i + 2 < length rather than i < length - 2, which would wrap around for lengths
  // below 2.
  for (uint32_t i = 0; i + 2 < length; ++i) {
    const fp_image* a = window[i].image;
    const fp_image* b = window[i + 1].image;
    const fp_image* c = window[i + 2].image;
    // A gap skips just the runs that touch it. A missing first image is different: it ends the
    // whole check above, because its size is needed for every score.
    if (a == nullptr || b == nullptr || c == nullptr) continue;
    // The first image's width and height are applied to all three buffers, so the images of one
    // window must share one size.
    uint32_t score = kq_fake_diff_score(a->pixels, b->pixels, c->pixels, first->width, first->height);
    if (score > fp_config->anti_tape_crack_threshold) {
      window[i].suspect = window[i + 1].suspect = window[i + 2].suspect = 1;
    }
  }
  return 0;
}

// ---- Options, algorithms, preprocessing ----

fp_algo_option* create_option_v2(uint32_t width, uint32_t height) {
  return CreateOption(width, height, OptionKind::kRegular);
}

fp_algo_option* create_option_qox(uint32_t width, uint32_t height) {
  // The second algorithm's name comes from the configuration alone, so without one there is
  // nothing to build.
  if (fp_config == nullptr) return nullptr;
  return CreateOption(width, height, OptionKind::kSecond);
}

void fp_algo_option_delete(fp_algo_option* option) { std::free(option); }

// Searches the catalogue in three passes, from strict to loose: exact name, then family with size
// code and suffix, then family with size code. The first matching row wins, so catalogue order
// decides among equals. Null means no row fits; create_algorithm accepts that, which lets callers
// nest the two calls.
const kq_algorithm_descriptor* select_algo(const char* name, uint32_t size_class, uint32_t variant) {
  if (name == nullptr) name = "qox";
  const char* suffix = variant != 0 ? "-spmem" : "";
  for (uint32_t i = 0; i < KQ_VARIANT_COUNT; ++i) {
    if (std::strcmp(kq_variant_catalogue[i].name, name) == 0) return kq_variant_catalogue[i].descriptor;
  }
  for (uint32_t i = 0; i < KQ_VARIANT_COUNT; ++i) {
    const kq_variant_entry& row = kq_variant_catalogue[i];
    if (std::strcmp(row.family, name) == 0 && row.size_code == size_class &&
        std::strstr(row.name, suffix) != nullptr) {
      return row.descriptor;
    }
  }
  // Reached when no row carries the wanted suffix: the request falls back to the first row of that
  // family and size instead of failing.
  for (uint32_t i = 0; i < KQ_VARIANT_COUNT; ++i) {
    const kq_variant_entry& row = kq_variant_catalogue[i];
    if (std::strcmp(row.family, name) == 0 && row.size_code == size_class) return row.descriptor;
  }
  return nullptr;
}

// The library's settings block names the multi-template capacity and the enrolment sample
// count; those two option fields go there. Its other words are the variant's own (secondary
// template count and type, link flags, tuning values), and it has no quality thresholds:
// the adapter applies the thresholds itself when it checks enrolment images.
kq_algorithm* create_algorithm(const kq_algorithm_descriptor* descriptor, const fp_algo_option* option) {
  if (descriptor == nullptr || descriptor->create == nullptr || option == nullptr) return nullptr;
  kq_algorithm* algorithm = descriptor->create(nullptr);
  if (algorithm == nullptr) return nullptr;
  kq_algorithm_settings* settings = kq_algorithm_get_settings(algorithm);
  if (settings != nullptr) {
    // Zero keeps the library's own value. Both settings take just the low eight bits, so option
    // values should stay within 1 to 255; 256 would be stored as 0.
    if (option->mt_size != 0) settings->capacity = static_cast<uint8_t>(option->mt_size);
    if (option->enrol_samples != 0) settings->sample_count = option->enrol_samples & 0xFFu;
  }
  if (option->full_search != 0) kq_algorithm_set_search_option(algorithm, 0, 1);
  // The observer sees the algorithm fully configured and before its first use. Ownership does not
  // pass to it: the algorithm is still returned to the caller, who deletes it.
  if (g_adapter.algorithm_observer != nullptr) g_adapter.algorithm_observer(algorithm);
  return algorithm;
}

// Replaces the contents of `pixels` with the preprocessed image. The size comes from the option
// block and not from the image, so the buffer must hold option height times width bytes; callers
// make sure the two agree.
void fp_algo_preprocess(const fp_algo_option* option, kq_algorithm* algorithm, uint8_t* pixels,
                        bool in_place) {
  if (option == nullptr || pixels == nullptr) return;
  const auto rows = static_cast<uint16_t>(option->height);
  const auto columns = static_cast<uint16_t>(option->width);
  if (option->preprocessor != nullptr && option->preprocessor->preprocess != nullptr) {
    const auto resolution = static_cast<uint16_t>(option->resolution);
    // In place, the preprocessor works directly on the caller's buffer and saves a copy. Otherwise
    // it gets its own input image, and `pixels` changes only when the result is written back.
    kq_image* input = in_place ? kq_image_wrap(rows, columns, resolution, resolution, pixels, 0)
                               : kq_image_create(rows, columns, resolution, resolution, pixels, 0);
    if (input == nullptr) return;
    kq_image* output = nullptr;
    kq_properties* properties = algorithm != nullptr ? kq_algorithm_get_properties(algorithm) : nullptr;
    option->preprocessor->preprocess(properties, input, &output);
    // A result of another size would not fit the buffer, so it is dropped and nothing is copied
    // back.
    if (output != nullptr && kq_image_get_rows(output) == rows && kq_image_get_columns(output) == columns &&
        kq_image_get_data(output) != nullptr) {
      // memmove rather than memcpy, because with a wrapped input the output may share memory with
      // `pixels`.
      std::memmove(pixels, kq_image_get_data(output), static_cast<size_t>(rows) * columns);
    }
    kq_image_delete(output);
    kq_image_delete(input);
    return;
  }
  // Mode 2 has no preprocessor record, so it is reached only when the pointer above is null. Modes
  // without a record and other than 2 leave the pixels alone.
  if (option->preproc_mode == 2) {
    const auto width = static_cast<int16_t>(option->width);
    const auto height = static_cast<int16_t>(option->height);
    if (width > 0 && height > 0) {
      kq_chip_preprocess_image(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    }
  }
}

// Builds a complete option block and algorithm for this one step, so the preprocessing follows the
// same configuration as matching. As a regular request, an unknown size here also rewrites the
// preset table.
void preprocessImage(uint8_t* pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  fp_algo_option* option = create_option_v2(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (option == nullptr) return;
  kq_algorithm* algorithm = create_algorithm(select_algo(option->algo_name, option->size_class, 0), option);
  fp_algo_preprocess(option, algorithm, pixels, false);
  kq_algorithm_delete(algorithm);
  fp_algo_option_delete(option);
}

// ---- Template handles ----

bool fp_algo_dual_mode() {
  return fp_config != nullptr && fp_config->dual_mode != 0 && fp_config->second_algo != 0;
}

namespace {

constexpr uint32_t kPartHeader = 5;  // type byte and 32-bit size

uint32_t PartSize(const kq_template* part) { return part != nullptr ? kq_template_get_size(part) : 0; }

// Writes the low byte of the format id, the size as four bytes with the lowest first, then the
// data, and returns the position after them. Size 0x1234 gives 34 12 00 00. A null part becomes
// five zero bytes. The buffer's capacity is not known here; the caller must have sized it.
uint8_t* WritePart(uint8_t* out, const kq_template* part) {
  const uint32_t size = PartSize(part);
  out[0] = part != nullptr ? static_cast<uint8_t>(kq_template_get_format_id(part) & 0xFFu) : 0;
  out[1] = static_cast<uint8_t>(size);
  out[2] = static_cast<uint8_t>(size >> 8);
  out[3] = static_cast<uint8_t>(size >> 16);
  out[4] = static_cast<uint8_t>(size >> 24);
  if (size != 0) std::memcpy(out + kPartHeader, kq_template_get_data(part), size);
  return out + kPartHeader + size;
}

// Reads one part at `offset`; -1 when its header or data would lie beyond `length`.
int32_t ReadPart(const uint8_t* buffer, uint32_t length, uint32_t* offset, kq_template** out) {
  // The first test guards the subtraction in the second, which would wrap if the offset lay beyond
  // the length.
  if (length < *offset || length - *offset < kPartHeader) return -1;
  const uint8_t* p = buffer + *offset;
  const uint32_t size = static_cast<uint32_t>(p[1]) | static_cast<uint32_t>(p[2]) << 8 |
                        static_cast<uint32_t>(p[3]) << 16 | static_cast<uint32_t>(p[4]) << 24;
  // Compares against the bytes left instead of adding `size` to the offset, because a huge stored
  // size could overflow that sum. With 20 bytes and offset 0, 15 remain after the header, so a
  // size of 16 is refused.
  if (length - *offset - kPartHeader < size) return -1;
  *out = kq_template_create(p[0], p + kPartHeader, size);
  if (*out == nullptr) return -1;
  *offset += kPartHeader + size;
  return 0;
}

}  // namespace

uint32_t templateGetPackedSize(const fp_template_handle* handle) {
  if (handle == nullptr) return 0;
  // Two headers are counted in either mode, because templatePack writes an empty second one in
  // single mode. A regular part of 1000 bytes needs 1010; in dual mode with a second part of 600
  // it needs 1610.
  uint32_t size = PartSize(handle->regular) + 2 * kPartHeader;
  if (fp_algo_dual_mode()) size += PartSize(handle->second);
  return size;
}

// `buffer` must have at least templateGetPackedSize bytes for the same handle and mode, as no
// length is passed in.
int32_t templatePack(const fp_template_handle* handle, uint8_t* buffer) {
  if (handle == nullptr || buffer == nullptr) return -1;
  uint8_t* next = WritePart(buffer, handle->regular);
  if (fp_algo_dual_mode()) {
    WritePart(next, handle->second);
  } else {
    // An all-zero header marks the absent second part and fills the space already counted for it.
    std::memset(next, 0, kPartHeader);
  }
  return 0;
}

// The handle is allocated before the input is checked and stays in *out when -1 is returned,
// possibly with one part filled. The caller releases it with templateDelete in both cases.
int32_t templateUnPack(const uint8_t* buffer, uint32_t length, fp_template_handle** out) {
  if (out == nullptr) return -1;
  *out = static_cast<fp_template_handle*>(std::calloc(1, sizeof(fp_template_handle)));
  if (*out == nullptr || buffer == nullptr) return -1;
  uint32_t offset = 0;
  if (ReadPart(buffer, length, &offset, &(*out)->regular) != 0) return -1;
  // In single mode, bytes after the regular part are not looked at, whether they hold an empty
  // header or a real second part.
  if (fp_algo_dual_mode() && ReadPart(buffer, length, &offset, &(*out)->second) != 0) return -1;
  return 0;
}

// The handle owns both parts, so pointers borrowed from it, such as those in a PartList array, end
// with it.
void templateDelete(fp_template_handle* handle) {
  if (handle == nullptr) return;
  kq_template_delete(handle->regular);
  kq_template_delete(handle->second);
  std::free(handle);
}

// ---- Requests: one option block and algorithm each ----

namespace {

// The option block and algorithm of one request, released together.
struct Request {
  fp_algo_option* option = nullptr;
  kq_algorithm* algorithm = nullptr;

  // With a null option the algorithm stays null as well. An option can also exist without an
  // algorithm, when no variant fits or creation fails, so callers have to test the two separately.
  Request(fp_algo_option* o) : option(o) {
    if (option != nullptr) {
      algorithm = create_algorithm(select_algo(option->algo_name, option->size_class, 0), option);
    }
  }
  ~Request() {
    kq_algorithm_delete(algorithm);
    fp_algo_option_delete(option);
  }
  // A copy would release the same option and algorithm a second time.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  uint16_t resolution() const { return static_cast<uint16_t>(option->resolution); }
};

// Besides the null checks this requires positive sizes, since callers go on to cast width and
// height to unsigned types.
bool UsableImage(const fp_image* image) {
  return image != nullptr && image->pixels != nullptr && image->width > 0 && image->height > 0;
}

kq_image* CopyImage(const fp_image* image, uint16_t resolution) {
  return kq_image_create(static_cast<uint16_t>(image->height), static_cast<uint16_t>(image->width), resolution,
                         resolution, image->pixels, 0);
}

// Wraps the caller's pixels instead of copying them, so the buffer must stay valid and unchanged
// until the returned image is deleted.
kq_image* ImageOver(const fp_image* image, uint16_t resolution) {
  return kq_image_wrap(static_cast<uint16_t>(image->height), static_cast<uint16_t>(image->width), resolution,
                       resolution, image->pixels, 0);
}

// The chosen parts of the candidates, or null when a candidate or its part is missing or
// the list cannot be allocated.
kq_template** PartList(fp_template_handle* const* candidates, uint32_t count, bool second) {
  if (candidates == nullptr || count == 0) return nullptr;
  auto** list = static_cast<kq_template**>(std::calloc(count, sizeof(kq_template*)));
  if (list == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    kq_template* part = candidates[i] != nullptr ? (second ? candidates[i]->second : candidates[i]->regular)
                                                 : nullptr;
    // One missing part voids the whole list. Skipping it would shift the later entries, and the
    // library's match index would no longer name the right candidate.
    if (part == nullptr) {
      std::free(list);
      return nullptr;
    }
    list[i] = part;
  }
  return list;
}

// Reads the goal back from the algorithm rather than from the option block, so a sample count the
// library set for itself is respected as well.
uint32_t EnrolSamples(kq_algorithm* algorithm) {
  kq_algorithm_settings* settings = kq_algorithm_get_settings(algorithm);
  return settings != nullptr ? settings->sample_count & 0xFFu : 0;
}

// Whole-number division rounds down: 5 of 12 gives 41. The result is not capped, so 13 of 12 gives
// 108, and a goal of zero gives 0.
int32_t Percent(uint32_t count, uint32_t samples) {
  return samples != 0 ? static_cast<int32_t>(count * 100 / samples) : 0;
}

}  // namespace

// ---- Enrolment ----

fp_adapter_session* fp_algo_current_session() { return g_adapter.current_session; }

// A chain of steps in which each runs only if the ones before succeeded. The session starts
// zeroed, so at any failure the pointers not yet reached are null and enrolFinish can release a
// half-built session.
fp_adapter_session* enrolstart_v2(int16_t width, int16_t height) {
  auto* session = static_cast<fp_adapter_session*>(std::calloc(1, sizeof(fp_adapter_session)));
  if (session == nullptr) return nullptr;
  bool ok = width > 0 && height > 0;
  if (ok) session->option = create_option_v2(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // Covers the rejected size too: the option was not created then, and the zeroed session still
  // holds null.
  ok = session->option != nullptr;
  if (ok) {
    session->algorithm =
        create_algorithm(select_algo(session->option->algo_name, session->option->size_class, 0), session->option);
    ok = session->algorithm != nullptr;
  }
  if (ok) {
    session->enrolment =
        kq_enrol_session_create(session->algorithm, kq_context_default(), &kq_feedback_ops_default, nullptr);
    ok = session->enrolment != nullptr;
  }
  if (ok) {
    kq_enrol_session_set_duplicate_tolerance(session->enrolment,
                                             fp_config != nullptr ? fp_config->enrol_setting : 0, 0);
  }
  // The second chain is built only in dual mode, and a failure in it fails the whole start rather
  // than falling back to a single algorithm.
  if (ok && fp_algo_dual_mode()) {
    session->second_option = create_option_qox(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    ok = session->second_option != nullptr;
    if (ok) {
      session->second_algorithm = create_algorithm(
          select_algo(session->second_option->algo_name, session->second_option->size_class, 0),
          session->second_option);
      ok = session->second_algorithm != nullptr;
    }
    if (ok) {
      session->second_enrolment = kq_enrol_session_create(session->second_algorithm, kq_context_default(),
                                                          &kq_feedback_ops_default, nullptr);
      ok = session->second_enrolment != nullptr;
    }
  }
  if (!ok) {
    enrolFinish(session);
    return nullptr;
  }
  session->fill_part = 0;
  // The algorithm's properties now hold a pointer into the session. enrolFinish takes it out again
  // before the session memory is freed.
  kq_properties_set(kq_algorithm_get_properties(session->algorithm), &session->feedback, KQ_PROP_ADAPTER_CONTEXT,
                    nullptr);
  // A newer session replaces the pointer without ending the older one, which its own caller must
  // still pass to enrolFinish.
  g_adapter.current_session = session;
  return session;
}

namespace {

// The image thresholds of the option block against the capture's quality record: the
// event of the first failing check, or 0.
uint32_t ThresholdEvent(const fp_algo_option* o, const fp_quality_record* q) {
  // A zero threshold switches its check off, and a value equal to the threshold passes: with 40, a
  // quality of 39 is rejected and 40 accepted. When several checks fail, quality is reported
  // before area and area before condition.
  if (o->min_quality != 0 && o->min_quality > q->quality) return 5;
  if (o->min_area != 0 && o->min_area > q->area) return 6;
  if (o->min_condition != 0 && o->min_condition > q->condition) return 2;
  return 0;
}

// False also when there is no second option. enrolAddImage and enrolFinalize must agree on this
// answer: the first decides whether the second enrolment is fed, the other whether it is read.
bool DifferentAlgorithms(const fp_adapter_session* s) {
  return s->second_option != nullptr && std::strcmp(s->option->algo_name, s->second_option->algo_name) != 0;
}

}  // namespace

// Returns the progress in percent, or 0 for an image that was refused. A refusal by a threshold
// also leaves its reason in the feedback event, which getUiFeedBack passes on.
int32_t enrolAddImage(fp_adapter_session* session, fp_image* image, const fp_quality_record* quality) {
  if (session == nullptr || session->option == nullptr || !UsableImage(image)) return 0;
  const fp_algo_option* option = session->option;
  // Clears the previous capture's event, so the feedback describes this image alone.
  session->feedback.event = 0;
  session->width = static_cast<uint16_t>(image->width);
  session->height = static_cast<uint16_t>(image->height);
  session->resolution = static_cast<uint16_t>(option->resolution);
  session->bits_per_pixel = image->bits_per_pixel;
  session->one = image->one;
  session->zero = image->zero;
  session->buffer_size = image->size;
  // Preprocessing takes its size from the option block, so an image of another size is enrolled as
  // it came.
  if (static_cast<uint32_t>(image->width) == option->width && static_cast<uint32_t>(image->height) == option->height) {
    // Overwrites the caller's pixels, and has to come before the copies below so that both carry
    // the processed image.
    fp_algo_preprocess(option, session->algorithm, image->pixels, true);
  }
  kq_image* regular = CopyImage(image, static_cast<uint16_t>(option->resolution));
  kq_image* second = session->second_option != nullptr
                         ? CopyImage(image, static_cast<uint16_t>(session->second_option->resolution))
                         : nullptr;
  int32_t result = 0;
  bool rejected = regular == nullptr;
  if (!rejected && quality != nullptr) {
    kq_properties* properties = kq_properties_create();
    kq_quality* estimate = nullptr;
    kq_quality_estimate(properties, regular, &estimate);
    // The estimate only decides whether the thresholds are applied; the values compared are those
    // in the caller's record. Without a record or an estimate the image goes on to enrolment.
    if (estimate != nullptr) {
      const uint32_t event = ThresholdEvent(option, quality);
      if (event != 0) {
        session->feedback.event = event;
        rejected = true;
      }
    }
    kq_quality_delete(estimate);
    kq_properties_delete(properties);
  }
  if (!rejected) {
    uint8_t coverage = 0;
    const kq_status status = kq_enrol_add_image(session->enrolment, regular, nullptr, &coverage);
    session->coverage = coverage;
    const uint32_t samples = EnrolSamples(session->algorithm);
    // Either the library says how many images it has accepted, or the adapter counts one more for
    // this capture.
    const int32_t count = option->use_library_count != 0
                              ? static_cast<int32_t>(kq_enrol_accepted(session->enrolment))
                              : session->accepted + 1;
    // Reached only with the library's count, since accepted + 1 cannot equal accepted. The image
    // did not raise the count, so neither the second enrolment nor frame_count moves. With 3 of 12
    // accepted, the result is 4 * 100 / 12 = 33.
    if (count == session->accepted) {
      result = Percent(static_cast<uint32_t>(count) + 1, samples);
    } else {
      session->accepted = count;
      // With equal algorithm names the second enrolment is left empty, and enrolFinalize draws
      // both parts from the first one.
      if (DifferentAlgorithms(session) && session->second_enrolment != nullptr) {
        fp_adapter_session* current = g_adapter.current_session;
        kq_template* kept = current != nullptr ? current->kept_template : nullptr;
        uint8_t second_coverage = 0;
        // Image and template are alternatives: a template kept by identify_for_enrolment takes the
        // image's place, which then is passed as null.
        kq_enrol_add_image(session->second_enrolment, kept != nullptr ? nullptr : second, kept,
                           &second_coverage);
        session->second_coverage = second_coverage;
        if (kept != nullptr) {
          kq_template_delete(kept);
          // A kept template serves one image. Clearing the pointer stops the next image from
          // reusing it and enrolFinish from deleting it again.
          current->kept_template = nullptr;
        }
      }
      if (status == KQ_STATUS_LIMIT_REACHED) {
        // The library needs no more images, so the count jumps to the goal and the progress to
        // 100, even if fewer frames were added.
        session->accepted = static_cast<int32_t>(samples);
        result = 100;
      } else if (status == KQ_STATUS_OK) {
        // Progress follows the frames the library took with an OK status, not `accepted`: the
        // third such frame of 12 gives 25.
        ++session->frame_count;
        result = Percent(session->frame_count, samples);
      }
    }
  }
  kq_image_delete(second);
  kq_image_delete(regular);
  return result;
}

// Like templateUnPack, leaves an allocated handle in *out even when it returns -1, and the caller
// must delete it. The session stays open, so enrolFinish is still needed afterwards.
int32_t enrolFinalize(fp_adapter_session* session, fp_template_handle** out) {
  if (out == nullptr) return -1;
  *out = static_cast<fp_template_handle*>(std::calloc(1, sizeof(fp_template_handle)));
  if (*out == nullptr || session == nullptr) return -1;
  fp_template_handle* handle = *out;
  if (session->second_algorithm != nullptr && session->second_enrolment != nullptr) {
    kq_enrol_session* second_source = DifferentAlgorithms(session) ? session->second_enrolment : session->enrolment;
    // The conditions run left to right, so the second template is requested only after the regular
    // one exists. Any failure returns at once, with the finished parts still owned by the handle.
    if (kq_enrol_finish(session->algorithm, session->enrolment, &handle->regular) != KQ_STATUS_OK ||
        handle->regular == nullptr ||
        kq_enrol_finish(session->second_algorithm, second_source, &handle->second) != KQ_STATUS_OK ||
        handle->second == nullptr) {
      return -1;
    }
    session->second_part_size = kq_template_get_size(handle->second);
  } else if (kq_enrol_finish(session->algorithm, session->enrolment, &handle->regular) != KQ_STATUS_OK ||
             handle->regular == nullptr) {
    return -1;
  }
  session->regular_part_size = kq_template_get_size(handle->regular);
  return 0;
}

// Also serves as the cleanup of a failed enrolstart_v2, so any member may still be null here. The
// enrolment sessions go before the algorithms they were created from.
int32_t enrolFinish(fp_adapter_session* session) {
  if (session == nullptr) return 0;
  if (g_adapter.current_session == session) g_adapter.current_session = nullptr;
  kq_enrol_session_delete(session->enrolment);
  if (session->algorithm != nullptr) {
    // Removes the pointer to session->feedback while both the algorithm and the session still
    // exist.
    kq_properties_remove(kq_algorithm_get_properties(session->algorithm), KQ_PROP_ADAPTER_CONTEXT);
  }
  kq_algorithm_delete(session->algorithm);
  fp_algo_option_delete(session->option);
  kq_enrol_session_delete(session->second_enrolment);
  kq_algorithm_delete(session->second_algorithm);
  fp_algo_option_delete(session->second_option);
  kq_template_delete(session->kept_template);
  std::free(session);
  return 0;
}

// ---- Identification ----

void fp_algo_set_classifiers(const fp_algo_classifiers* classifiers) {
  g_adapter.classifiers = classifiers != nullptr ? *classifiers : LibraryClassifiers();
}

// Call right before verification: verify_time_check measures from the timestamp taken here.
void fp_algo_begin_verify_window(uint32_t min_verify_time_ms) {
  g_adapter.min_verify_ms = min_verify_time_ms;
  uint64_t now = 0;
  fp_get_timestamp(&now);
  g_adapter.verify_start_us = now;
}

uint32_t verify_time_check() {
  uint64_t now = 0;
  fp_get_timestamp(&now);
  const int64_t elapsed_ms = static_cast<int64_t>(now - g_adapter.verify_start_us) / 1000;
  // Returns 1 while the elapsed time lies between the minimum and 5000 ms, both included. With a
  // minimum of 200, a start at 1000000 us and now at 1250000 us, 250 ms have passed and the result
  // is 1; at 150 ms it is 0.
  return g_adapter.min_verify_ms <= static_cast<uint64_t>(elapsed_ms) && elapsed_ms <= 5000 ? 1 : 0;
}

namespace {

// The hook takes no arguments, so the time window reaches it through g_adapter.
kq_status VerificationHook() { return verify_time_check(); }

// Decision value of a classifier over a copy of the pixels; 0.0 without the classifier.
double Predict(void (*classifier)(uint8_t*, int16_t, int16_t, double*), const kq_image* image, int16_t width,
               int16_t height) {
  double value = 0.0;
  if (classifier == nullptr) return value;
  const uint32_t n = kq_image_get_pixel_count(image);
  // The classifiers take a writable buffer, and the same image may be passed to the finger and
  // then to the palm classifier, so each gets its own copy.
  auto* copy = static_cast<uint8_t*>(std::malloc(n));
  if (copy == nullptr) return value;
  std::memcpy(copy, kq_image_get_data(image), n);
  classifier(copy, width, height, &value);
  std::free(copy);
  return value;
}

// The no-match flags of a capture (step 10 of identification).
int32_t NoMatchFlags(const fp_algo_option* option, kq_image* image, int16_t width, int16_t height,
                     fp_quality_record* record) {
  // Without an estimate these stay 0, so any non-zero minimum in the configuration then raises its
  // flag.
  uint32_t area = 0, quality = 0;
  kq_properties* properties = kq_properties_create();
  kq_quality* estimate = nullptr;
  kq_quality_estimate(properties, image, &estimate);
  if (estimate != nullptr) {
    area = kq_quality_get_area(estimate);
    quality = kq_quality_get_quality(estimate);
    if (record != nullptr) {
      record->area = kq_quality_get_area(estimate);
      record->quality = kq_quality_get_quality(estimate);
      record->condition = kq_quality_get_condition(estimate);
    }
  }
  kq_quality_delete(estimate);
  const struct fp_config* c = fp_config;
  int32_t flags = kFpNoMatch;
  // Read from fp_config directly and not from the option block, so these two flags do not depend
  // on the mask bits or on nonfinger_mode.
  if (c != nullptr && c->identify_min_area > area) flags += kFpPartial;
  if (c != nullptr && c->identify_min_quality > quality) flags += kFpDirty;
  const uint32_t mode = option->nonfinger_mode;
  if (mode != 0) {
    bool finger = false;
    const fp_algo_classifiers& k = g_adapter.classifiers;
    // The three low mode bits each switch on one classifier. They are joined by "or": one that
    // sees a finger is enough to keep kFpNotAFinger out. In mode 3, a failed image classification
    // followed by a positive finger value adds no flag.
    if ((mode & 1u) != 0) {
      uint8_t q = 0, a = 0, cond = 0;
      uint16_t skin = 0, artificial = 0;
      kq_image* copy = kq_image_clone(image);
      // The classify slot is empty by default, in which case this bit contributes nothing and mode
      // 1 alone reports "not a finger". The call gets a clone because `image` is still needed by
      // the classifiers below.
      const bool classified = k.classify != nullptr && copy != nullptr &&
                              k.classify(properties, copy, &q, &a, &cond, &skin, &artificial) == 0;
      kq_image_delete(copy);
      finger = classified && c != nullptr && q >= c->identify_min_quality && a >= c->identify_min_area &&
               cond >= c->identify_min_condition && skin >= c->skin_score_limit &&
               artificial >= c->artificial_score_limit;
    }
    if ((mode & 2u) != 0) {
      const double value = Predict(k.predict_finger, image, width, height);
      g_adapter.finger_detected = static_cast<int32_t>(value) > 0 ? 1 : 0;
      if (value > 0.0) finger = true;
    }
    if ((mode & 4u) != 0) {
      const double value = Predict(k.predict_palm, image, width, height);
      g_adapter.finger_detected = static_cast<int32_t>(value) > 0 ? 1 : 0;
      // With the palm bit set, the flag needs both a palm value of 0 or less and no finger found
      // earlier. In mode 6, a finger value of 0.0 with a palm value of 1.5 adds nothing.
      if (value <= 0.0 && !finger) flags += kFpNotAFinger;
    } else if (!finger) {
      flags += kFpNotAFinger;
    }
  }
  kq_properties_delete(properties);
  return flags;
}

}  // namespace

// Returns 1 with the candidate's index, or 0 with a negative number: the negated NoMatchFlags, or
// -1 when the image is unusable or the request cannot be prepared. `score` is set to 0 and not
// filled in. The image's pixels are left preprocessed.
int32_t identifyImage(fp_image* image, fp_template_handle* const* candidates, uint32_t count,
                      int32_t* winning_index, int32_t* score, fp_quality_record* quality, uint32_t flag,
                      fp_template_handle** probe) {
  (void)flag;
  int32_t winning = 0;
  if (score != nullptr) *score = 0;
  if (probe != nullptr) *probe = nullptr;
  if (!UsableImage(image)) {
    if (winning_index != nullptr) *winning_index = -1;
    return 0;
  }
  g_adapter.finger_detected = 1;
  // A request that cannot be prepared reports no match, never an index.
  winning = -1;
  int32_t result = 0;
  const auto width = image->width;
  const auto height = image->height;
  Request request(create_option_v2(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
  kq_image* raw = nullptr;
  kq_image* processed = nullptr;
  // Guards the preprocessing below, which uses the option's size on the image's buffer. A
  // catch-all preset could return a block of another size.
  if (request.option != nullptr && request.option->width == static_cast<uint32_t>(width) &&
      request.option->height == static_cast<uint32_t>(height)) {
    // Taken before preprocessing overwrites the pixels, because NoMatchFlags judges the capture as
    // it came from the sensor.
    raw = CopyImage(image, request.resolution());
    if (raw != nullptr) {
      fp_algo_preprocess(request.option, request.algorithm, image->pixels, false);
      processed = CopyImage(image, request.resolution());
    }
  }
  if (processed != nullptr) {
    kq_template** list = PartList(candidates, count, false);
    // Starts as a failure, so a missing candidate part or algorithm takes the no-match path below
    // without a verification.
    kq_status status = KQ_STATUS_FAILED;
    uint32_t decision = 0;
    int32_t match = -1;
    kq_template* updated = nullptr;
    if (list != nullptr && request.algorithm != nullptr) {
      if (request.option->verify_time_check != 0) {
        // The window opens directly before the verification, so preprocessing time does not count
        // towards the minimum.
        fp_algo_begin_verify_window(request.option->min_verify_time_ms);
        kq_algorithm_set_verification_hook(request.algorithm, VerificationHook);
      }
      // The library takes the count as eight bits, so a candidate list must not exceed 255
      // entries.
      status = kq_algorithm_verify_image(request.algorithm, list, static_cast<uint8_t>(count), processed,
                                         request.option->ver_far, &decision, nullptr, &match, nullptr, &updated);
    }
    std::free(list);
    // An OK status alone is not a match: the decision must be 1 and the index must lie within the
    // candidates.
    if (status == KQ_STATUS_OK && decision == 1 && match >= 0 && static_cast<uint32_t>(match) < count) {
      winning = match;
      result = 1;
      if (updated != nullptr && probe != nullptr) {
        *probe = static_cast<fp_template_handle*>(std::calloc(1, sizeof(fp_template_handle)));
        if (*probe != nullptr) {
          (*probe)->regular = updated;
          // The handle owns the template now. Clearing the pointer keeps the delete below from
          // freeing it; if the handle could not be allocated, that delete releases it.
          updated = nullptr;
        }
      }
      kq_template_delete(updated);
    } else {
      kq_template_delete(updated);
      winning = -NoMatchFlags(request.option, raw, width, height, quality);
    }
  }
  kq_image_delete(processed);
  kq_image_delete(raw);
  if (winning_index != nullptr) *winning_index = winning;
  return result;
}

// ---- Duplicate check and template update ----

int32_t identify_for_enrolment(fp_image* image, fp_template_handle* const* candidates, uint32_t count,
                               int32_t* found_index) {
  if (found_index == nullptr) return 0;
  // -1 from the start, not 0: a check that cannot run must not name candidate 0 as the
  // finger already enrolled.
  *found_index = -1;
  if (!UsableImage(image)) return 0;
  // Looks at second_algo alone, not at dual_mode. The choice selects the option block and also
  // which part of each candidate is compared, so probe and candidates belong to the same
  // algorithm.
  const bool second = fp_config != nullptr && fp_config->second_algo != 0;
  const auto width = static_cast<uint32_t>(image->width);
  const auto height = static_cast<uint32_t>(image->height);
  Request request(second ? create_option_qox(width, height) : create_option_v2(width, height));
  if (request.option == nullptr || request.option->width != width || request.option->height != height) return 0;
  // Overwrites the caller's pixels, and the probe is then extracted from that same buffer.
  fp_algo_preprocess(request.option, request.algorithm, image->pixels, true);
  kq_template* probe = nullptr;
  kq_image* over = ImageOver(image, request.resolution());
  if (over != nullptr && request.algorithm != nullptr) {
    kq_algorithm_extract_template(request.algorithm, over, kq_context_default(), &probe);
  }
  kq_image_delete(over);
  bool matched = false;
  // Quick match hands all candidates to the library in one call, and only this branch can report a
  // duplicate. The first preset has it switched off; the other filled ones have it on.
  if (request.option->quick_match != 0) {
    kq_template** list = PartList(candidates, count, second);
    uint32_t decision = 0;
    int32_t match = -1;
    if (list != nullptr &&
        kq_algorithm_verify(request.algorithm, list, static_cast<uint8_t>(count), probe, request.option->ver_far,
                            &decision, nullptr, &match, nullptr) == KQ_STATUS_OK &&
        decision == 1 && match >= 0 && static_cast<uint32_t>(match) < count) {
      *found_index = match;
      matched = true;
    }
    std::free(list);
  } else {
    // One by one, as specified: the score call has no place for the score, which the
    // library refuses, so the search ends at the first candidate without a duplicate.
    for (uint32_t i = 0; i < count && candidates != nullptr && candidates[i] != nullptr; ++i) {
      kq_template* part = second ? candidates[i]->second : candidates[i]->regular;
      kq_template* one[1] = {part};
      if (kq_algorithm_verify_score(request.algorithm, one, 1, probe, nullptr) != KQ_STATUS_OK) break;
    }
  }
  // Keeps the probe for the second enrolment, where the next enrolAddImage can use it instead of
  // extracting again. It replaces one left from an earlier check, and it is a copy because the
  // probe itself is deleted below.
  if (!matched) {
    fp_adapter_session* current = g_adapter.current_session;
    if (current != nullptr) {
      kq_template_delete(current->kept_template);
      current->kept_template = kq_template_copy(probe);
    }
  }
  kq_template_delete(probe);
  return 0;
}

// Returns -1 for unusable arguments, 0 when nothing was updated and 1 when the candidate got a new
// regular part. The pixels are used as they are, without preprocessing; identifyImage leaves them
// in processed form.
int32_t update_template(fp_image* image, fp_template_handle* handle, fp_template_handle* const* candidates,
                        uint32_t count, const uint32_t* candidate_index, void* scratch) {
  (void)scratch;
  // The index is checked against `count` here, before it is used to read the candidate list.
  if (!UsableImage(image) || candidates == nullptr || candidate_index == nullptr || *candidate_index >= count) {
    return -1;
  }
  fp_template_handle* candidate = candidates[*candidate_index];
  Request request(create_option_v2(static_cast<uint32_t>(image->width), static_cast<uint32_t>(image->height)));
  if (request.option == nullptr || request.algorithm == nullptr || candidate == nullptr) return 0;
  kq_template* scratch_probe = nullptr;
  kq_template* probe = nullptr;
  kq_image* over = ImageOver(image, request.resolution());
  if (over != nullptr) {
    // A handle that already has a regular template, such as the probe from identifyImage, is
    // extended in place and keeps ownership. Otherwise a local probe is extracted.
    if (handle != nullptr && handle->regular != nullptr) {
      kq_algorithm_extract_template_ex(request.algorithm, over, kq_context_default(), &handle->regular);
      probe = handle->regular;
    } else {
      kq_algorithm_extract_template(request.algorithm, over, kq_context_default(), &scratch_probe);
      probe = scratch_probe;
    }
  }
  kq_image_delete(over);
  int32_t result = 0;
  if (probe != nullptr) {
    kq_template* updated = nullptr;
    kq_template* probes[1] = {probe};
    kq_algorithm_update_multitemplate(request.algorithm, candidate->regular, probes, 1, &updated);
    if (updated != nullptr) {
      // The updated template itself takes the candidate's place: a copy that could fail
      // would leave the candidate without its part.
      kq_template_delete(candidate->regular);
      candidate->regular = updated;
      result = 1;
    }
  }
  // Null on the path that used the handle's template, so that one is not deleted here.
  kq_template_delete(scratch_probe);
  return result;
}

// Affects algorithms created from now on; null switches the observer off.
void fp_algo_set_algorithm_observer(void (*observer)(kq_algorithm* algorithm)) {
  g_adapter.algorithm_observer = observer;
}

void fp_algo_reset_for_testing() {
  // Must come before the assignment below, which would drop the last pointer held here to the
  // session. enrolFinish also clears that pointer.
  if (g_adapter.current_session != nullptr) enrolFinish(g_adapter.current_session);
  g_adapter = AdapterState{};
  // Restores the preset sizes that adoption has rewritten; the state reset above does not cover
  // the table.
  FillPresets(Presets());
}
