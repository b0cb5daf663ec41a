// The algorithm module: the algorithm-side state of the TA between the command handlers and
// the matching-library adapter. It owns the open enrolment session, the unpacked candidate
// templates of the active group, the probe template and winning index of the last
// identification, the last measured image quality, and what decides when a matched capture
// may update a stored template: a ring of image copies, the check window over the last
// captures (with the adapter's anti-tape test) and the table of pending updates. Every call
// into the library goes through the adapter's entry table. One instance; TA thread only.
#ifndef FINGERPRINT_TA_FP_ALGOMODULE_H_
#define FINGERPRINT_TA_FP_ALGOMODULE_H_

#include <cstdint>

#include "fingerprint/ta/fpsensordevice.h"
#include "fingerprint/ta/libfpalgorithm.h"

constexpr int32_t kAlgoErrNoMemory = -503;
constexpr int32_t kAlgoErrUnknownVersion = -513;
constexpr int32_t kAlgoErrNoSession = -40951;
constexpr int32_t kAlgoErrPack = -40952;
constexpr int32_t kAlgoErrFinish = -40953;
constexpr int32_t kAlgoErrBlobMemory = 6;
constexpr int32_t kAlgoErrEndSession = 9;
constexpr uint32_t kAlgoCandidateSlots = 5;
constexpr uint32_t kAlgoSetPropertyClearPending = 0x8005;

// Filled by an enrolment step (the handlers zero it first).
struct fp_enrol_result {
  int32_t progress;
  int32_t quality;
  int32_t status;  // 0 taken, 1 library feedback, 2 wet, 3 already enrolled, 4 rejected, 5 quality, 6 area
  int32_t accepted;
  int32_t required;
  int32_t reserved;
  int32_t area;
};

struct fp_identify_result {
  int32_t result;  // 1 match; 0 or a negative code otherwise
  int32_t score;
  int32_t winning_index;
  int32_t reserved;
  int32_t area;
  int32_t quality;
};

// A packed template: buffer from fp_malloc, released by whoever receives it.
struct fp_template_blob {
  uint8_t* buffer;
  uint32_t size;
};

struct fp_pending_update {
  fp_template_handle* older;
  fp_template_handle* newer;
  uint32_t count;
};

int32_t fp_initAlgAndPPLib();
void fp_deinitAlgAndPPLib();
uint32_t fp_get_algo_version();
const char* fp_get_algo_version_name();

int32_t fp_startEnroll();
int32_t fp_identifyImage(fp_image* image, fp_enrol_result* result, uint32_t candidate_count);
int32_t fp_updateEnrolData(fp_enrol_result* result, fp_image* image);
int32_t fp_finishEnroll(fp_template_blob* blob);

int32_t fp_identifyStart();
int32_t fp_unpackTemplate(const fp_template_blob* blob, uint32_t* index);
int32_t fp_identifyImage_identify(fp_image* image, fp_identify_result* result, int32_t candidate_count);
void fp_identifyEnd();
int32_t fp_deleteTemplate(uint32_t index);
int32_t fp_check_fixed_texture(uint32_t* use_flag);
int32_t fp_identifyUpdateTemplate(uint8_t* updated);
int32_t fp_packTemplate(fp_template_blob* blob);
int32_t fp_clear_pending_updates();
int32_t fp_clear_check_window();

int32_t fp_get_image_quality(const fp_image* image, fp_quality_record* quality);
int32_t fp_preprocess_image(uint8_t* pixels);
int32_t fp_set_algo_property(uint32_t tag, int32_t value, uint32_t third);
uint32_t fp_get_template_ids(uint32_t second, uint32_t third);
int32_t fp_get_subrect(uint32_t second, uint32_t third);
int32_t fp_get_subrect_count();

// The quality record shared with the handlers.
fp_quality_record* fp_algo_quality();
int32_t fp_algo_winning_index();
// Module state the handlers and tests read.
fp_template_handle* fp_algo_candidate(uint32_t index);
fp_check_entry* fp_algo_check_window(uint32_t* length);
const fp_pending_update* fp_algo_pending(uint32_t index);
bool fp_algo_session_open();
// The adapter's entry table the module calls through, so tests can script single entries
// (the quality estimate) after init; the next init fills it again.
fp_algo_entries* fp_algo_entries_for_testing();

// The command layer's release of its loaded candidates (it deletes each with
// fp_deleteTemplate and resets its own count); called by fp_identifyEnd.
void fp_release_candidates();

#endif  // FINGERPRINT_TA_FP_ALGOMODULE_H_
