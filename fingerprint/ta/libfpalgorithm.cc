#include "fingerprint/ta/libfpalgorithm.h"

#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/assess/fake_diff_score.h"
#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/image/box_filter.h"
#include "fingerprint/matcher/image/preprocessors.h"
#include "fingerprint/matcher/image/quality_estimate.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_config.h"

namespace {

// The library version this adapter is built against.
constexpr const char* kBuiltInVersion = "R8H04";

constexpr const char* kVersionNames[] = {"R5H", "R5L", "R6A", "R7A", "R8A02", "R8E00", "R8H04"};
constexpr uint32_t kVersionCount = sizeof(kVersionNames) / sizeof(kVersionNames[0]);

constexpr uint16_t kQualityResolution = 500;

struct AdapterState {
  uint32_t algo_ver = kFpAlgoUnknownVersion;
  int32_t mt_size_override = 0;
  int32_t enrol_samples_override = 0;
  int32_t spare_property = 0;
  int32_t finger_detected = 1;
};

AdapterState g_adapter;

// The presets as built; the table below is the writable copy that adoption changes.
fp_algo_option Preset(const char* model, uint32_t width, uint32_t height, uint32_t size_class,
                      uint32_t samples, uint32_t quick_match, const char* name, uint32_t reserved_b) {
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
  std::strncpy(o.algo_name, name, sizeof(o.algo_name) - 1);
  return o;
}

constexpr int kPresetSlots = 7;

void FillPresets(fp_algo_option* presets) {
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

fp_algo_option* Presets() {
  static PresetTable table;
  return table.slots;
}

bool Bit(uint32_t mask, int bit) { return (mask >> bit) & 1u; }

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
      if (slot == 0 || !adopt) return nullptr;
      fp_algo_option& last = presets[slot - 1];
      last.width = width;
      last.height = height;
      return &last;
    }
    if (slot == kPresetSlots - 1) return &p;
    if (p.width == width && p.height == height) return &p;
  }
  return nullptr;
}

enum class OptionKind { kRegular, kSecond };

// The corrections of the parameter set, then the adapter's overrides and field 26.
void ApplyCorrections(fp_algo_option* o, OptionKind kind) {
  const struct fp_config* c = fp_config;
  if (c != nullptr) {
    const uint32_t m = c->override_mask;
    if (Bit(m, 5)) o->enrol_samples = c->enr_samples;
    if (Bit(m, 2)) o->mt_size = kind == OptionKind::kRegular ? c->mt_size : c->second_mt_size;
    if (Bit(m, 3)) o->setting_11 = c->option_b3;
    if (Bit(m, 4)) o->ver_far = c->ver_far;
    if (Bit(m, 6)) o->quality_check = c->qcheck_enable;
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
      o->preprocessor = nullptr;
      if (o->preproc_mode == 1) o->preprocessor = &kq_generic_preprocess_record;
      if (o->preproc_mode == 3 && kind == OptionKind::kRegular) {
        o->preprocessor = &kq_vessa_enhance_record;
      }
    }
    if (kind == OptionKind::kRegular) {
      if (Bit(m, 12)) CopyName(o->algo_name, sizeof(o->algo_name), c->algo_name, sizeof(c->algo_name));
    } else {
      CopyName(o->algo_name, sizeof(o->algo_name), c->second_algo_name, sizeof(c->second_algo_name));
    }
    if (Bit(m, 17)) o->setting_27 = c->option_b17;
    if (kind == OptionKind::kRegular) {
      if (Bit(m, 10)) o->verify_time_check = c->verify_window_enable;
      if (Bit(m, 11)) o->min_verify_time_ms = c->min_verify_delta_ms;
    }
  }
  if (g_adapter.enrol_samples_override > 0) {
    o->enrol_samples = static_cast<uint32_t>(g_adapter.enrol_samples_override);
  }
  if (g_adapter.mt_size_override > 0) o->mt_size = static_cast<uint32_t>(g_adapter.mt_size_override);
  o->use_library_count = c != nullptr ? c->lib_count_mode : 0;
}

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

const char* fp_algo_version_name(uint32_t index) {
  return index < kVersionCount ? kVersionNames[index] : nullptr;
}

uint32_t getIalgorithmVersion() { return g_adapter.algo_ver; }

void getIalgorithm(fp_algo_entries* table, uint32_t size) {
  fp_algo_select_version(kBuiltInVersion);
  fp_log("kq library %s %s\n", kq_get_product_number(), kq_get_product_revision());
  if (table == nullptr) return;
  table->unusedEntry = unusedEntry;
  table->templateGetPackedSize = templateGetPackedSize;
  table->templatePack = templatePack;
  table->templateUnPack = templateUnPack;
  table->templateDelete = templateDelete;
  table->getUiFeedBack = getUiFeedBack;
  table->preprocessImage = preprocessImage;
  table->template_fixed_texture_check = template_fixed_texture_check;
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

int32_t setProperty(uint32_t tag, int32_t value) {
  switch (tag) {
    case kFpPropMtSize:
      g_adapter.mt_size_override = value;
      return 0;
    case kFpPropEnrolSamples:
      g_adapter.enrol_samples_override = value;
      return 0;
    case kFpPropFingerDetected:
      return g_adapter.finger_detected;
    case kFpPropSpare:
      g_adapter.spare_property = value;
      return 0;
    default:
      return -1;
  }
}

int32_t getUiFeedBack(const fp_enrol_session* session, uint32_t* feedback, uint32_t size) {
  if (session == nullptr || feedback == nullptr) return 0;
  const uint32_t values[5] = {session->option != nullptr ? session->option->enrol_samples : 0,
                              static_cast<uint32_t>(session->accepted), session->coverage & 0xFFu,
                              session->event, session->fill_part};
  const uint32_t words = size / sizeof(uint32_t) < 5 ? size / sizeof(uint32_t) : 5;
  std::memcpy(feedback, values, words * sizeof(uint32_t));
  return 0;
}

fp_enrol_session* fp_algo_get_feedback_property(const kq_properties* properties) {
  return static_cast<fp_enrol_session*>(kq_properties_get(properties, KQ_PROP_ADAPTER_CONTEXT));
}

int32_t getImageQuality(const fp_enrol_session* session, const fp_image* image,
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

uint32_t getTemplateIds(const fp_enrol_session* session, uint32_t second, uint32_t third) {
  (void)session;
  (void)second;
  return third;
}

int32_t getSubrectCount() { return 0; }

int32_t getSubrect(const fp_enrol_session* session, uint32_t second, uint32_t third) {
  (void)session;
  (void)second;
  return third != 0 ? 1 : 0;
}

int32_t template_fixed_texture_check(fp_check_entry* window, uint32_t length, fp_check_entry* newest) {
  (void)newest;
  if (window == nullptr) return 0;
  if (fp_config == nullptr || fp_config->anti_tape_crack_enable == 0) {
    for (uint32_t i = 0; i < length; ++i) window[i].suspect = 0;
    return 0;
  }
  if (length <= 2) return 0;
  const fp_image* first = window[0].image;
  if (first == nullptr) return 0;
  for (uint32_t i = 0; i + 2 < length; ++i) {
    const fp_image* a = window[i].image;
    const fp_image* b = window[i + 1].image;
    const fp_image* c = window[i + 2].image;
    if (a == nullptr || b == nullptr || c == nullptr) continue;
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
  if (fp_config == nullptr) return nullptr;
  return CreateOption(width, height, OptionKind::kSecond);
}

void fp_algo_option_delete(fp_algo_option* option) { std::free(option); }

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
    if (option->mt_size != 0) settings->capacity = static_cast<uint8_t>(option->mt_size);
    if (option->enrol_samples != 0) settings->sample_count = option->enrol_samples & 0xFFu;
  }
  if (option->full_search != 0) kq_algorithm_set_search_option(algorithm, 0, 1);
  return algorithm;
}

void fp_algo_preprocess(const fp_algo_option* option, kq_algorithm* algorithm, uint8_t* pixels,
                        bool in_place) {
  if (option == nullptr || pixels == nullptr) return;
  const auto rows = static_cast<uint16_t>(option->height);
  const auto columns = static_cast<uint16_t>(option->width);
  if (option->preprocessor != nullptr && option->preprocessor->preprocess != nullptr) {
    const auto resolution = static_cast<uint16_t>(option->resolution);
    kq_image* input = in_place ? kq_image_wrap(rows, columns, resolution, resolution, pixels, 0)
                               : kq_image_create(rows, columns, resolution, resolution, pixels, 0);
    if (input == nullptr) return;
    kq_image* output = nullptr;
    kq_properties* properties = algorithm != nullptr ? kq_algorithm_get_properties(algorithm) : nullptr;
    option->preprocessor->preprocess(properties, input, &output);
    if (output != nullptr && kq_image_get_rows(output) == rows && kq_image_get_columns(output) == columns &&
        kq_image_get_data(output) != nullptr) {
      std::memmove(pixels, kq_image_get_data(output), static_cast<size_t>(rows) * columns);
    }
    kq_image_delete(output);
    kq_image_delete(input);
    return;
  }
  if (option->preproc_mode == 2) {
    const auto width = static_cast<int16_t>(option->width);
    const auto height = static_cast<int16_t>(option->height);
    if (width > 0 && height > 0) {
      kq_chip_preprocess_image(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    }
  }
}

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
  if (length < *offset || length - *offset < kPartHeader) return -1;
  const uint8_t* p = buffer + *offset;
  const uint32_t size = static_cast<uint32_t>(p[1]) | static_cast<uint32_t>(p[2]) << 8 |
                        static_cast<uint32_t>(p[3]) << 16 | static_cast<uint32_t>(p[4]) << 24;
  if (length - *offset - kPartHeader < size) return -1;
  *out = kq_template_create(p[0], p + kPartHeader, size);
  if (*out == nullptr) return -1;
  *offset += kPartHeader + size;
  return 0;
}

}  // namespace

uint32_t templateGetPackedSize(const fp_template_handle* handle) {
  if (handle == nullptr) return 0;
  uint32_t size = PartSize(handle->regular) + 2 * kPartHeader;
  if (fp_algo_dual_mode()) size += PartSize(handle->second);
  return size;
}

int32_t templatePack(const fp_template_handle* handle, uint8_t* buffer) {
  if (handle == nullptr || buffer == nullptr) return -1;
  uint8_t* next = WritePart(buffer, handle->regular);
  if (fp_algo_dual_mode()) {
    WritePart(next, handle->second);
  } else {
    std::memset(next, 0, kPartHeader);
  }
  return 0;
}

int32_t templateUnPack(const uint8_t* buffer, uint32_t length, fp_template_handle** out) {
  if (out == nullptr) return -1;
  *out = static_cast<fp_template_handle*>(std::calloc(1, sizeof(fp_template_handle)));
  if (*out == nullptr || buffer == nullptr) return -1;
  uint32_t offset = 0;
  if (ReadPart(buffer, length, &offset, &(*out)->regular) != 0) return -1;
  if (fp_algo_dual_mode() && ReadPart(buffer, length, &offset, &(*out)->second) != 0) return -1;
  return 0;
}

void templateDelete(fp_template_handle* handle) {
  if (handle == nullptr) return;
  kq_template_delete(handle->regular);
  kq_template_delete(handle->second);
  std::free(handle);
}

void fp_algo_reset_for_testing() {
  g_adapter = AdapterState{};
  FillPresets(Presets());
}
