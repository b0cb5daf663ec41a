// The TA's adapter to the matching library: the only code of the TA that calls the library.
// The algorithm module reaches it through the entry table that `getIalgorithm` fills; the
// library reaches back into it through the enrolment session stored under key 192 of an
// algorithm's property container. The adapter keeps the library's objects: enrolment
// sessions, option blocks, algorithm objects and template handles, each allocated with the
// plain heap allocator (not the TA's counted one) and owned by the record that made it.
//
// Single-threaded: everything here runs on the TA's one command thread.
#ifndef FINGERPRINT_TA_LIBFPALGORITHM_H_
#define FINGERPRINT_TA_LIBFPALGORITHM_H_

#include <cstdint>

#include "fingerprint/matcher/core/ta_services.h"  // fp_enrol_session, the feedback lookup
#include "fingerprint/ta/fpsensordevice.h"

struct kq_algorithm;
struct kq_algorithm_descriptor;
struct kq_enrol_session;
struct kq_image;
struct kq_preprocessor;
struct kq_properties;
struct kq_template;

// Quality record shared with the algorithm module and the handlers (4 bytes).
struct fp_quality_record {
  uint16_t area;
  uint8_t quality;
  uint8_t condition;
};

// A template of an enrolled finger: the regular part and, in dual mode, the second part.
// Each part is one library reference owned by the handle.
struct fp_template_handle {
  kq_template* regular;
  kq_template* second;
};

// One entry of the algorithm module's check window (oldest first).
struct fp_check_entry {
  fp_image* image;              // a record of the module's image ring, not owned
  int32_t finger_index;         // winning index at capture time
  fp_template_handle* templ;    // owned by the window, or null
  uint32_t suspect;             // 1: the anti-tape check marked it
};

// Option block: the settings of one request for one sensor size. The preset table holds
// seven of them; each request works on its own heap copy.
struct fp_algo_option {
  const char* model;                      // 1 sensor model name; null marks an empty preset
  uint32_t width;                         // 2
  uint32_t height;                        // 3
  uint32_t resolution;                    // 4 dots per inch
  uint32_t size_class;                    // 5 matched against the algorithm table
  uint32_t enrol_samples;                 // 6
  uint32_t ver_far;                       // 7
  uint32_t reserved_a;                    // 8
  uint32_t reserved_b;                    // 9
  uint32_t mt_size;                       // 10
  uint32_t setting_11;                    // 11
  uint32_t setting_12;                    // 12
  uint32_t full_search;                   // 13
  uint32_t quick_match;                   // 14
  uint32_t setting_15;                    // 15
  const kq_preprocessor* preprocessor;    // 16
  uint32_t quality_check;                 // 17
  uint32_t min_quality;                   // 18
  uint32_t min_area;                      // 19
  uint32_t min_condition;                 // 20
  uint32_t nonfinger_mode;                // 21 bit 0 classify, bit 1 finger svm, bit 2 palm svm
  uint32_t identify_min_quality;          // 22 copied, not read
  uint32_t identify_min_area;             // 23 copied, not read
  char algo_name[256];                    // 24
  uint32_t preproc_mode;                  // 25 1 library, 2 chip, 3 vessa
  uint32_t use_library_count;             // 26
  uint32_t setting_27;                    // 27
  uint32_t verify_time_check;             // 28
  uint32_t min_verify_time_ms;            // 29
};

// The adapter's enrolment session. Its first member is the part the library sees, so the
// container entry under key 192 points at both.
struct fp_adapter_session {
  fp_enrol_session feedback;
  uint16_t width;
  uint16_t height;
  uint16_t resolution;
  uint8_t bits_per_pixel;
  uint8_t one;
  uint8_t zero;
  uint32_t buffer_size;
  fp_algo_option* option;
  kq_enrol_session* enrolment;
  fp_algo_option* second_option;
  kq_enrol_session* second_enrolment;
  uint32_t second_part_size;
  kq_algorithm* second_algorithm;
  uint32_t reserved_10;
  uint32_t second_coverage;       // one byte written by the library
  uint32_t reserved_12;
  uint32_t regular_part_size;
  kq_algorithm* algorithm;
  int32_t accepted;
  uint32_t coverage;              // one byte written by the library during each add
  uint32_t frame_count;
  kq_template* kept_template;     // from the duplicate check, or null
  uint32_t fill_part;
};

// The entry table: 29 slots. Sizes given to getIalgorithm count 4 bytes per slot, the slot
// width of the TA's 32-bit target (the algorithm module passes 116).
struct fp_algo_entries {
  fp_adapter_session* (*enrolstart_v2)(int16_t width, int16_t height);                          // 0
  int32_t (*enrolAddImage)(fp_adapter_session* session, fp_image* image,
                           const fp_quality_record* quality);                                 // 1
  int32_t (*enrolFinalize)(fp_adapter_session* session, fp_template_handle** out);              // 2
  int32_t (*enrolFinish)(fp_adapter_session* session);                                          // 3
  int32_t (*unusedEntry)();                                                                   // 4
  uint32_t (*templateGetPackedSize)(const fp_template_handle* handle);                        // 5
  int32_t (*templatePack)(const fp_template_handle* handle, uint8_t* buffer);                 // 6
  int32_t (*templateUnPack)(const uint8_t* buffer, uint32_t length, fp_template_handle** out);  // 7
  void (*templateDelete)(fp_template_handle* handle);                                         // 8
  int32_t (*identifyImage)(fp_image* image, fp_template_handle* const* candidates, uint32_t count,
                           int32_t* winning_index, int32_t* score, fp_quality_record* quality,
                           uint32_t flag, fp_template_handle** probe);                        // 9
  int32_t (*getUiFeedBack)(const fp_adapter_session* session, uint32_t* feedback, uint32_t size);  // 10
  int32_t (*identify_for_enrolment)(fp_image* image, fp_template_handle* const* candidates,
                                    uint32_t count, int32_t* found_index);                    // 11
  int32_t (*update_template)(fp_image* image, fp_template_handle* handle,
                             fp_template_handle* const* candidates, uint32_t count,
                             const uint32_t* candidate_index, void* scratch);                 // 12
  void* never_filled[9];                                                                      // 13-21
  int32_t (*getImageQuality)(const fp_adapter_session* session, const fp_image* image,
                             fp_quality_record* quality);                                     // 22
  uint32_t (*getTemplateIds)(const fp_adapter_session* session, uint32_t second, uint32_t third);  // 23
  int32_t (*setProperty)(uint32_t tag, int32_t value);                                        // 24
  int32_t (*getSubrectCount)();                                                               // 25
  int32_t (*getSubrect)(const fp_adapter_session* session, uint32_t second, uint32_t third);    // 26
  void (*preprocessImage)(uint8_t* pixels, int32_t width, int32_t height);                    // 27
  int32_t (*template_fixed_texture_check)(fp_check_entry* window, uint32_t length,
                                          fp_check_entry* newest);                            // 28
};

constexpr uint32_t kFpAlgoSlotBytes = 4;
constexpr uint32_t kFpAlgoTableBytes = 29 * kFpAlgoSlotBytes;
constexpr uint32_t kFpAlgoUnknownVersion = 7;

// Property tags of setProperty.
constexpr uint32_t kFpPropMtSize = 0x8001;
constexpr uint32_t kFpPropEnrolSamples = 0x8002;
constexpr uint32_t kFpPropFingerDetected = 0x8003;
constexpr uint32_t kFpPropSpare = 0x8004;

// Fills the table's slots for a table of `size` bytes (see kFpAlgoSlotBytes) after selecting
// the library version from the adapter's built-in version name.
void getIalgorithm(fp_algo_entries* table, uint32_t size);
// The version index: 0 to 6, 7 while the built-in name matched no row.
uint32_t getIalgorithmVersion();
// The version table's name of index, or null above 6.
const char* fp_algo_version_name(uint32_t index);
// Version selection proper: the first version row named `name` sets the index; no row
// leaves it as it was.
void fp_algo_select_version(const char* name);

int32_t setProperty(uint32_t tag, int32_t value);
int32_t getUiFeedBack(const fp_adapter_session* session, uint32_t* feedback, uint32_t size);
int32_t getImageQuality(const fp_adapter_session* session, const fp_image* image,
                        fp_quality_record* quality);
int32_t unusedEntry();
uint32_t getTemplateIds(const fp_adapter_session* session, uint32_t second, uint32_t third);
int32_t getSubrectCount();
int32_t getSubrect(const fp_adapter_session* session, uint32_t second, uint32_t third);
int32_t template_fixed_texture_check(fp_check_entry* window, uint32_t length, fp_check_entry* newest);


// Option blocks, algorithm lookup and creation, preprocessing.
fp_algo_option* create_option_v2(uint32_t width, uint32_t height);
fp_algo_option* create_option_qox(uint32_t width, uint32_t height);
void fp_algo_option_delete(fp_algo_option* option);
const kq_algorithm_descriptor* select_algo(const char* name, uint32_t size_class, uint32_t variant);
kq_algorithm* create_algorithm(const kq_algorithm_descriptor* descriptor, const fp_algo_option* option);
// The preprocessing step over a pixel buffer of the option's width x height bytes. The
// library preprocessor's input is a copy of the pixels unless `in_place` is set.
void fp_algo_preprocess(const fp_algo_option* option, kq_algorithm* algorithm, uint8_t* pixels,
                        bool in_place);
void preprocessImage(uint8_t* pixels, int32_t width, int32_t height);

// Template handles and packed template records.
uint32_t templateGetPackedSize(const fp_template_handle* handle);
int32_t templatePack(const fp_template_handle* handle, uint8_t* buffer);
int32_t templateUnPack(const uint8_t* buffer, uint32_t length, fp_template_handle** out);
void templateDelete(fp_template_handle* handle);
// Dual mode as the template records and enrolment see it: `dual_mode` and `second_algo` on.
bool fp_algo_dual_mode();

// Enrolment session (the library's feedback reaches it under key 192).
fp_adapter_session* enrolstart_v2(int16_t width, int16_t height);
int32_t enrolAddImage(fp_adapter_session* session, fp_image* image, const fp_quality_record* quality);
int32_t enrolFinalize(fp_adapter_session* session, fp_template_handle** out);
int32_t enrolFinish(fp_adapter_session* session);
// The session created last and not yet finished, or null.
fp_adapter_session* fp_algo_current_session();

// Identification. Result 1 on a match (winning index = the candidate); otherwise 0 with the
// winning index -1 or minus the sum of the no-match flags below.
constexpr int32_t kFpNoMatch = 1;
constexpr int32_t kFpNotAFinger = 2;
constexpr int32_t kFpPartial = 4;
constexpr int32_t kFpDirty = 8;
int32_t identifyImage(fp_image* image, fp_template_handle* const* candidates, uint32_t count,
                      int32_t* winning_index, int32_t* score, fp_quality_record* quality, uint32_t flag,
                      fp_template_handle** probe);
// The verification time window the library may consult: 1 while at least the minimum time
// and at most 5000 ms have passed since the window began.
uint32_t verify_time_check();
void fp_algo_begin_verify_window(uint32_t min_verify_time_ms);

// The non-finger classifiers: image classification (0 on success) and the finger and palm
// classifiers (decision value above 0.0: a finger). Each gets its own copy of the pixels.
// The table starts with the library's trained finger and palm classifiers (the library has no
// image classification call, so that slot is empty); tests may install their own, and nullptr
// restores the library's. A classifier that is missing or refuses the image judges "not a
// finger" (classification fails, value 0.0).
struct fp_algo_classifiers {
  uint32_t (*classify)(kq_properties* properties, kq_image* image, uint8_t* quality, uint8_t* area,
                       uint8_t* condition, uint16_t* skin_score, uint16_t* artificial_score);
  void (*predict_finger)(uint8_t* pixels, int16_t width, int16_t height, double* value);
  void (*predict_palm)(uint8_t* pixels, int16_t width, int16_t height, double* value);
};
void fp_algo_set_classifiers(const fp_algo_classifiers* classifiers);

// Duplicate-finger check during enrolment (found index or -1; always 0) and the template
// update after a match (1 replaced, 0 not, -1 bad arguments).
int32_t identify_for_enrolment(fp_image* image, fp_template_handle* const* candidates, uint32_t count,
                               int32_t* found_index);
int32_t update_template(fp_image* image, fp_template_handle* handle, fp_template_handle* const* candidates,
                        uint32_t count, const uint32_t* candidate_index, void* scratch);

// Test support: called with every algorithm create_algorithm makes, before the adapter
// uses it (a test may replace the object's verification method); null to stop.
void fp_algo_set_algorithm_observer(void (*observer)(kq_algorithm* algorithm));

// Test support: the preset table and the adapter state back to their start values.
void fp_algo_reset_for_testing();

#endif  // FINGERPRINT_TA_LIBFPALGORITHM_H_
