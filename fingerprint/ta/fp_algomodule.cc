#include "fingerprint/ta/fp_algomodule.h"

#include <cstring>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fpsensordevice_enhance.h"

namespace {

struct AlgoModule {
  uint32_t algo_ver = kFpAlgoUnknownVersion;
  fp_algo_entries entries{};
  fp_adapter_session* session = nullptr;
  int32_t last_cnt = 0;
  fp_template_handle* candidates[kAlgoCandidateSlots] = {};
  int32_t candidate_count = 0;
  fp_template_handle* probe = nullptr;
  int32_t winning_index = -1;
  fp_image* image_queue = nullptr;
  uint32_t queue_length = 0;
  uint32_t ring_head = 0;
  fp_check_entry* check_queue = nullptr;
  fp_pending_update pending[kAlgoCandidateSlots] = {};
  fp_quality_record quality{};
};

AlgoModule g_algo;

const char kPrefix[] = "[fpKelnTA][ERR] fp_algomodule ";

void DeleteHandle(fp_template_handle** handle) {
  if (*handle != nullptr && g_algo.entries.templateDelete != nullptr) g_algo.entries.templateDelete(*handle);
  *handle = nullptr;
}

// Whether init has filled the entry table. Commands may arrive before init (or after a
// failed one): the calls that need the adapter then fail instead of calling through null.
bool EntriesReady() {
  return g_algo.entries.enrolFinalize != nullptr && g_algo.entries.enrolAddImage != nullptr &&
         g_algo.entries.getUiFeedBack != nullptr && g_algo.entries.templateUnPack != nullptr &&
         g_algo.entries.identifyImage != nullptr && g_algo.entries.templateGetPackedSize != nullptr &&
         g_algo.entries.templatePack != nullptr;
}

// Ends the open session through the adapter; false when ending reported failure.
bool EndSession() {
  if (g_algo.session == nullptr) return true;
  const int32_t rc = g_algo.entries.enrolFinish(g_algo.session);
  g_algo.session = nullptr;
  return rc == 0;
}

fp_image* ModuleImage() { return g_fp_module != nullptr ? &g_fp_module->image : nullptr; }
fp_image* ModuleLastImage() { return g_fp_module != nullptr ? &g_fp_module->last_image : nullptr; }

void FreeRing() {
  if (g_algo.image_queue != nullptr) {
    for (uint32_t i = 0; i < g_algo.queue_length; ++i) fp_free(g_algo.image_queue[i].pixels);
    fp_free(g_algo.image_queue);
  }
  g_algo.image_queue = nullptr;
  if (g_algo.check_queue != nullptr) fp_free(g_algo.check_queue);
  g_algo.check_queue = nullptr;
}

}  // namespace

int32_t fp_initAlgAndPPLib() {
  g_algo.entries = fp_algo_entries{};
  getIalgorithm(&g_algo.entries, kFpAlgoTableBytes);
  g_algo.algo_ver = getIalgorithmVersion();
  const bool unknown = g_algo.algo_ver > 6;
  if (unknown) fp_err("%sgetIalgorithmVersion error, g_algo_ver:%d\n", kPrefix, static_cast<int>(g_algo.algo_ver));
  g_algo.session = nullptr;
  if (fp_config != nullptr && fp_config->mark_enable != 0) enhance_context_init();
  uint32_t n = 1;
  if (fp_config != nullptr) {
    if (fp_config->anti_tape_crack_enable != 0 && fp_config->image_queue_length != 0) {
      n = fp_config->image_queue_length;
    } else {
      fp_config->image_queue_length = 1;
    }
  }
  FreeRing();
  g_algo.queue_length = n;
  g_algo.ring_head = 0;
  g_algo.image_queue = static_cast<fp_image*>(fp_malloc(n * sizeof(fp_image)));
  if (g_algo.image_queue == nullptr) {
    fp_err("%simage_queue malloc failed.\n", kPrefix);
    return kAlgoErrNoMemory;
  }
  std::memset(g_algo.image_queue, 0, n * sizeof(fp_image));
  g_algo.check_queue = static_cast<fp_check_entry*>(fp_malloc(n * sizeof(fp_check_entry)));
  if (g_algo.check_queue == nullptr) {
    fp_err("%scheck_queue malloc failed.\n", kPrefix);
    FreeRing();
    return kAlgoErrNoMemory;
  }
  std::memset(g_algo.check_queue, 0, n * sizeof(fp_check_entry));
  const fp_image* source = ModuleImage();
  for (uint32_t i = 0; i < n; ++i) {
    fp_image& r = g_algo.image_queue[i];
    if (source != nullptr) {
      r.width = source->width;
      r.height = source->height;
      r.bits_per_pixel = source->bits_per_pixel;
      r.size = source->size;
    }
    r.resolution = 508;
    r.one = 1;
    r.zero = 0;
    r.flag = 1;
    r.pixels = static_cast<uint8_t*>(fp_malloc(r.size != 0 ? r.size : 1));
    if (r.pixels == nullptr) return kAlgoErrNoMemory;
    std::memset(r.pixels, 0, r.size != 0 ? r.size : 1);
  }
  return unknown ? kAlgoErrUnknownVersion : 0;
}

void fp_deinitAlgAndPPLib() {
  fp_clear_check_window();
  fp_clear_pending_updates();
  FreeRing();
  g_algo.queue_length = 0;
}

uint32_t fp_get_algo_version() { return g_algo.algo_ver; }

const char* fp_get_algo_version_name() {
  const char* name = fp_algo_version_name(g_algo.algo_ver);
  return name != nullptr ? name : "unknown ver";
}

// ---- Enrolment ----

int32_t fp_startEnroll() {
  if (!EndSession()) return kAlgoErrEndSession;
  const fp_image* image = ModuleImage();
  if (image == nullptr || g_algo.entries.enrolstart_v2 == nullptr) return kAlgoErrNoSession;
  g_algo.session = g_algo.entries.enrolstart_v2(image->width, image->height);
  if (g_algo.session == nullptr) return kAlgoErrNoSession;
  g_algo.last_cnt = 0;
  return 0;
}

int32_t fp_identifyImage(fp_image* image, fp_enrol_result* result, uint32_t candidate_count) {
  if (g_algo.candidates[0] == nullptr || result == nullptr) return 0;
  int32_t found = -1;
  const uint32_t count = candidate_count < kAlgoCandidateSlots ? candidate_count : kAlgoCandidateSlots;
  const int32_t rc = g_algo.entries.identify_for_enrolment(image, g_algo.candidates, count, &found);
  if (found >= 0 && static_cast<uint32_t>(found) < count) {
    result->status = 3;
    result->quality = g_algo.quality.quality;
    result->accepted = g_algo.last_cnt;
    result->required = fp_config != nullptr ? static_cast<int32_t>(fp_config->enr_samples) : 0;
  }
  return rc;
}

int32_t fp_updateEnrolData(fp_enrol_result* result, fp_image* image) {
  if (result == nullptr) return 0;
  if (!EntriesReady()) return kAlgoErrNoSession;
  result->progress = g_algo.entries.enrolAddImage(g_algo.session, image, &g_algo.quality);
  result->quality = g_algo.quality.quality;
  result->area = g_algo.quality.area;
  uint32_t feedback[5] = {};
  g_algo.entries.getUiFeedBack(g_algo.session, feedback, sizeof feedback);
  const int32_t cur = static_cast<int32_t>(feedback[1]);
  if (cur > g_algo.last_cnt) {
    result->status = 0;
  } else {
    fp_err("%sEnrol failed! cur_cnt:%d, last_cnt:%d, event_:%d\n", kPrefix, cur, g_algo.last_cnt,
           static_cast<int>(feedback[3]));
    result->status = feedback[3] != 0 ? static_cast<int32_t>(feedback[3]) : 4;
  }
  result->accepted = cur;
  g_algo.last_cnt = cur;
  result->required = static_cast<int32_t>(feedback[0]);
  return 0;
}

int32_t fp_finishEnroll(fp_template_blob* blob) {
  if (blob == nullptr || !EntriesReady()) return kAlgoErrFinish;
  fp_template_handle* handle = nullptr;
  if (g_algo.entries.enrolFinalize(g_algo.session, &handle) != 0 || handle == nullptr) {
    fp_err("%sNo memory for template pTpl\n", kPrefix);
    DeleteHandle(&handle);
    return kAlgoErrFinish;
  }
  const uint32_t size = g_algo.entries.templateGetPackedSize(handle);
  blob->buffer = static_cast<uint8_t*>(fp_malloc(size));
  if (blob->buffer == nullptr) {
    fp_err("%sNo memory for template pTpl\n", kPrefix);
    DeleteHandle(&handle);
    return kAlgoErrBlobMemory;
  }
  blob->size = size;
  if (g_algo.entries.templatePack(handle, blob->buffer) != 0) {
    fp_err("%sAlgo template pack error\n", kPrefix);
    DeleteHandle(&handle);
    return kAlgoErrFinish;
  }
  DeleteHandle(&handle);
  const bool ended = EndSession();
  g_algo.last_cnt = 0;
  if (!ended) {
    fp_err("%sAlgo Enroll finish error\n", kPrefix);
    return kAlgoErrFinish;
  }
  fp_identifyEnd();
  fp_clear_pending_updates();
  fp_clear_check_window();
  return 0;
}

// ---- Identification ----

int32_t fp_identifyStart() { return EndSession() ? 0 : kAlgoErrEndSession; }

int32_t fp_unpackTemplate(const fp_template_blob* blob, uint32_t* index) {
  if (index == nullptr || *index >= kAlgoCandidateSlots || !EntriesReady()) return -1;
  DeleteHandle(&g_algo.candidates[*index]);
  if (blob == nullptr || blob->buffer == nullptr || blob->size == 0) return 0;
  const int32_t rc = g_algo.entries.templateUnPack(blob->buffer, blob->size, &g_algo.candidates[*index]);
  ++*index;
  return rc;
}

int32_t fp_identifyImage_identify(fp_image* image, fp_identify_result* result, int32_t candidate_count) {
  if (image == nullptr || result == nullptr || candidate_count < 1) {
    fp_err("[fpKelnTA][ERR]fp_identifyImage_identify input error! size: %d\n\n", candidate_count);
    if (image == nullptr || result == nullptr) return 0;
  }
  if (!EntriesReady()) {
    result->winning_index = -1;
    result->score = 0;
    return -1;
  }
  const uint32_t count = candidate_count < 0 ? 0
                         : static_cast<uint32_t>(candidate_count) < kAlgoCandidateSlots
                             ? static_cast<uint32_t>(candidate_count)
                             : kAlgoCandidateSlots;
  // The probe of an earlier capture is released before the new one is handed out.
  DeleteHandle(&g_algo.probe);
  int32_t winning = -1;
  int32_t score = 0;
  g_algo.entries.identifyImage(image, g_algo.candidates, count, &winning, &score, &g_algo.quality, 1,
                               &g_algo.probe);
  result->area = g_algo.quality.area;
  result->quality = g_algo.quality.quality;
  result->winning_index = winning;
  result->score = score;
  g_algo.candidate_count = static_cast<int32_t>(count);
  g_algo.winning_index = winning;
  if (winning < 0) {
    if (winning == -2) fp_err("%swinning_index:%d, Not finger!!!!\n\n", kPrefix, winning);
    result->result = winning;
  } else if (static_cast<int32_t>(count) > winning) {
    result->result = 1;
    result->score = (g_algo.quality.quality + g_algo.quality.area) >> 1;
  } else {
    result->result = winning;
  }
  if (fp_config != nullptr && fp_config->anti_tape_crack_enable != 0 && result->result <= 0) {
    DeleteHandle(&g_algo.probe);
    uint32_t use = 0;
    fp_check_fixed_texture(&use);
    if (g_algo.check_queue != nullptr && g_algo.queue_length != 0) {
      g_algo.check_queue[g_algo.queue_length - 1].suspect = 1;
      DeleteHandle(&g_algo.check_queue[0].templ);
    }
  }
  return 0;
}

void fp_identifyEnd() {
  DeleteHandle(&g_algo.probe);
  fp_release_candidates();
  for (auto& c : g_algo.candidates) DeleteHandle(&c);
  g_algo.candidate_count = 0;
  g_algo.winning_index = 0;
}

int32_t fp_deleteTemplate(uint32_t index) {
  if (index < kAlgoCandidateSlots) DeleteHandle(&g_algo.candidates[index]);
  return 0;
}

int32_t fp_check_fixed_texture(uint32_t* use_flag) {
  uint32_t unused = 0;
  if (use_flag == nullptr) use_flag = &unused;
  const uint32_t n = g_algo.queue_length;
  if (n == 0 || g_algo.check_queue == nullptr || g_algo.image_queue == nullptr) {
    *use_flag = 0;
    DeleteHandle(&g_algo.probe);
    return 0;
  }
  fp_check_entry* w = g_algo.check_queue;
  // The oldest entry leaves the window: its template, if the caller did not take it, goes.
  if (n > 1) {
    DeleteHandle(&w[0].templ);
    for (uint32_t i = 0; i + 1 < n; ++i) w[i] = w[i + 1];
  } else {
    DeleteHandle(&w[0].templ);
  }
  fp_image* ring = &g_algo.image_queue[g_algo.ring_head];
  std::memset(ring->pixels, 0, ring->size);
  const fp_image* last = ModuleLastImage();
  if (last != nullptr && last->pixels != nullptr) {
    std::memcpy(ring->pixels, last->pixels, last->size < ring->size ? last->size : ring->size);
  }
  w[n - 1] = fp_check_entry{ring, g_algo.winning_index, g_algo.probe, 0};
  g_algo.probe = nullptr;
  g_algo.ring_head = g_algo.ring_head + 1 >= n ? 0 : g_algo.ring_head + 1;
  if (w[0].image == nullptr) {
    *use_flag = 0;
    return 0;
  }
  const int32_t rc = g_algo.entries.template_fixed_texture_check(w, n, &w[n - 1]);
  if (rc != 0) {
    fp_err("%stemplate_fixed_texture_check error:%d\n", kPrefix, rc);
    DeleteHandle(&w[0].templ);
    return rc;
  }
  if (w[0].suspect == 0) {
    *use_flag = 1;
  } else {
    DeleteHandle(&w[0].templ);
    *use_flag = 0;
  }
  return 0;
}

int32_t fp_identifyUpdateTemplate(uint8_t* updated) {
  uint8_t unused = 0;
  if (updated == nullptr) updated = &unused;
  uint32_t use = 0;
  const int32_t rc = fp_check_fixed_texture(&use);
  if (rc != 0 || use == 0) {
    *updated = 0;
    return rc;
  }
  fp_check_entry& oldest = g_algo.check_queue[0];
  const int32_t finger = oldest.finger_index;
  if (finger < 0 || finger >= static_cast<int32_t>(kAlgoCandidateSlots)) {
    DeleteHandle(&oldest.templ);
    *updated = 0;
    return 0;
  }
  fp_pending_update& p = g_algo.pending[finger];
  DeleteHandle(&p.older);
  p.older = p.newer;
  p.newer = oldest.templ;
  oldest.templ = nullptr;
  if (p.count < 2) ++p.count;
  if (p.count != 2) {
    *updated = 0;
    return 0;
  }
  fp_template_handle* probe = p.older;
  p.older = nullptr;
  const uint32_t index = static_cast<uint32_t>(finger);
  const uint32_t count = g_algo.candidate_count < 0 ? 0 : static_cast<uint32_t>(g_algo.candidate_count);
  const int32_t result = g_algo.entries.update_template(ModuleImage(), probe, g_algo.candidates, count, &index,
                                                        nullptr);
  DeleteHandle(&probe);
  *updated = static_cast<uint8_t>(result & 0xFF);
  return 0;
}

int32_t fp_packTemplate(fp_template_blob* blob) {
  if (blob == nullptr) return kAlgoErrPack;
  const int32_t i = g_algo.winning_index;
  fp_template_handle* handle =
      i >= 0 && i < static_cast<int32_t>(kAlgoCandidateSlots) ? g_algo.candidates[i] : nullptr;
  if (handle == nullptr) {
    fp_err("%stemplatePack error!\n\n", kPrefix);
    return kAlgoErrPack;
  }
  const uint32_t size = g_algo.entries.templateGetPackedSize(handle);
  auto* buffer = static_cast<uint8_t*>(fp_malloc(size));
  if (buffer == nullptr) {
    fp_err("%stemplate_t->tpl is NULL\n\n", kPrefix);
    return kAlgoErrBlobMemory;
  }
  if (g_algo.entries.templatePack(handle, buffer) != 0) {
    fp_err("%stemplatePack error!\n\n", kPrefix);
    fp_free(buffer);
    blob->buffer = nullptr;
    blob->size = 0;
    return kAlgoErrPack;
  }
  blob->buffer = buffer;
  blob->size = size;
  return 0;
}

int32_t fp_clear_pending_updates() {
  for (auto& p : g_algo.pending) {
    DeleteHandle(&p.older);
    DeleteHandle(&p.newer);
    p.count = 0;
  }
  return 0;
}

int32_t fp_clear_check_window() {
  if (g_algo.check_queue == nullptr) return 0;
  for (uint32_t i = 0; i < g_algo.queue_length; ++i) DeleteHandle(&g_algo.check_queue[i].templ);
  std::memset(g_algo.check_queue, 0, g_algo.queue_length * sizeof(fp_check_entry));
  return 0;
}

int32_t fp_get_image_quality(const fp_image* image, fp_quality_record* quality) {
  if (g_algo.entries.getImageQuality == nullptr) return -1;
  return g_algo.entries.getImageQuality(g_algo.session, image, quality);
}

int32_t fp_preprocess_image(uint8_t* pixels) {
  const fp_image* image = ModuleImage();
  if (image != nullptr && g_algo.entries.preprocessImage != nullptr) {
    g_algo.entries.preprocessImage(pixels, image->width, image->height);
  }
  return 0;
}

int32_t fp_set_algo_property(uint32_t tag, int32_t value, uint32_t third) {
  (void)third;
  if (tag == kAlgoSetPropertyClearPending) return fp_clear_pending_updates();
  return g_algo.entries.setProperty != nullptr ? g_algo.entries.setProperty(tag, value) : -1;
}

// The queries below may arrive before init has filled the entry table: they answer -1.
uint32_t fp_get_template_ids(uint32_t second, uint32_t third) {
  if (g_algo.entries.getTemplateIds == nullptr) return static_cast<uint32_t>(-1);
  return g_algo.entries.getTemplateIds(g_algo.session, second, third);
}

int32_t fp_get_subrect(uint32_t second, uint32_t third) {
  if (g_algo.entries.getSubrect == nullptr) return -1;
  return g_algo.entries.getSubrect(g_algo.session, second, third);
}

int32_t fp_get_subrect_count() {
  return g_algo.entries.getSubrectCount != nullptr ? g_algo.entries.getSubrectCount() : -1;
}

fp_quality_record* fp_algo_quality() { return &g_algo.quality; }
fp_algo_entries* fp_algo_entries_for_testing() { return &g_algo.entries; }
int32_t fp_algo_winning_index() { return g_algo.winning_index; }
fp_template_handle* fp_algo_candidate(uint32_t index) {
  return index < kAlgoCandidateSlots ? g_algo.candidates[index] : nullptr;
}
fp_check_entry* fp_algo_check_window(uint32_t* length) {
  if (length != nullptr) *length = g_algo.queue_length;
  return g_algo.check_queue;
}
const fp_pending_update* fp_algo_pending(uint32_t index) {
  return index < kAlgoCandidateSlots ? &g_algo.pending[index] : nullptr;
}
bool fp_algo_session_open() { return g_algo.session != nullptr; }
