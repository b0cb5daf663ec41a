// The multi-template manager: one multi-template with the rules that keep it within its
// limits (maximum templates, maximum packed size, up to five format groups with their own
// maximum counts), kept as attribute records inside the multi-template so that they survive
// packing. Per template it stores the position in the finger's common frame, the cluster
// and the flags. Its heart is the prune loop, which decides which candidate templates stay
// so that every limit holds, choosing each victim with one of three selectors.
// A manager lives for one operation. Single-threaded.
#ifndef FINGERPRINT_MATCHER_TEMPLATES_MT_MANAGER_H_
#define FINGERPRINT_MATCHER_TEMPLATES_MT_MANAGER_H_

#include <cstdint>

#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/templates/multitemplate.h"

constexpr uint32_t KQ_MT_MAX_GROUPS = 5;
constexpr uint8_t KQ_MT_NO_GROUP = 255;
// Attribute keys of the records the manager keeps.
constexpr uint32_t KQ_MT_TAG_STATE = 1;     // of the record (id KQ_MT_RECORD_ID)
constexpr uint32_t KQ_MT_TAG_POSITION = 1;  // of an entry
constexpr uint32_t KQ_MT_TAG_CLUSTER = 2;   // of an entry
// Position record flag bits.
constexpr uint8_t KQ_MT_FLAG_SECONDARY = 1;
constexpr uint8_t KQ_MT_FLAG_PINNED = 2;
constexpr uint8_t KQ_MT_FLAG_UPDATE_MARK = 4;
// Point counts are 8 bits and the update adds a 5 x 5 grid: at most 230 minutiae fit.
constexpr uint32_t KQ_MT_GRID_POINTS = 25;
constexpr uint32_t KQ_MT_MAX_MINUTIAE_POINTS = 255 - KQ_MT_GRID_POINTS;

enum kq_mt_candidate_kind : uint8_t {
  KQ_MT_KIND_NEWCOMER = 0,
  KQ_MT_KIND_STORED = 1,
  KQ_MT_KIND_SECONDARY = 2,
};

enum kq_mt_candidate_state : uint8_t {
  KQ_MT_STATE_DROP = 0,
  KQ_MT_STATE_KEEP = 1,
  KQ_MT_STATE_KEEP_SECONDARY = 2,
  KQ_MT_STATE_ADMITTED = 4,
  KQ_MT_STATE_PRUNED = 5,
  KQ_MT_STATE_PENDING = 6,
};

struct kq_mt_point {
  int16_t y;
  int16_t x;
  uint8_t angle;
};

struct kq_mt_candidate {
  kq_template* templ;  // one reference
  int32_t id;          // KQ_MT_RECORD_ID until known
  uint32_t pinned;
  uint32_t update_mark;
  kq_transform* cluster_transform;  // one reference or null
  kq_transform* stored_position;    // one reference or null
  uint8_t kind;
  uint8_t state;
  uint8_t group;
  uint8_t stored_cluster;
  kq_mt_point* points;  // owned (kq_malloc)
  uint8_t point_count;
  uint32_t modified;
};

struct kq_mt_group {
  uint32_t format;  // 0: any format
  uint8_t max_count;  // 0 counts as 255
};

// One row of the group table handed to the prune loop, indexed by group number.
struct kq_mt_group_count {
  uint8_t id;
  int32_t count;
};

struct kq_mt_manager;
typedef kq_mt_candidate* (*kq_mt_selector)(kq_mt_manager* manager, kq_mt_group_count* groups,
                                           uint32_t group_count, kq_mt_candidate** working,
                                           uint32_t working_count);
typedef void (*kq_mt_removal_callback)(kq_mt_candidate* candidate);

struct kq_mt_manager {
  uint32_t refcount;
  kq_multitemplate* mt;  // owned
  uint8_t max_templates;
  uint8_t update_allowed;
  uint8_t reserved_flag;
  uint32_t max_size;  // 0: no limit
  uint32_t legacy;
  kq_mt_group groups[KQ_MT_MAX_GROUPS];
  uint8_t group_count;
  kq_mt_removal_callback removal_callback;
  kq_mt_selector selector;
  uint32_t size_estimate;
  uint32_t count_estimate;
  int32_t preferred_entry_id;
  uint32_t fast_mode;
  uint32_t probe_quality;
  uint32_t probe_area;
  uint64_t random_state;
  void (*destructor)(kq_mt_manager* self);
};

kq_mt_manager* kq_mt_manager_create(uint8_t max_templates);
kq_mt_manager* kq_mt_manager_unpack(kq_template* packed);
// The same, also telling why nothing came back: 2 absent, 3 unreadable, 9 out of memory.
kq_mt_manager* kq_mt_manager_unpack_with_status(kq_template* packed, kq_status* out_status);
void kq_mt_manager_release(kq_mt_manager* manager);
void kq_mt_manager_set_max_size(kq_mt_manager* manager, uint32_t size);
kq_status kq_mt_manager_set_groups(kq_mt_manager* manager, const kq_mt_group* groups, uint32_t n);
void kq_mt_manager_check_legacy(kq_mt_manager* manager);
void kq_mt_manager_configure_selector(const kq_properties* settings, kq_mt_manager* manager,
                                      uint32_t default_mode);
kq_status kq_mt_manager_store_state(kq_mt_manager* manager, uint32_t lock);
kq_template* kq_mt_manager_pack(kq_mt_manager* manager, uint32_t lock);

// Main entries: those whose position record has neither the secondary nor the update-mark
// flag (entries without a full record count). Count and fetch agree on them.
uint32_t kq_mt_count_main(const kq_mt_manager* manager);
kq_template* kq_mt_get_main(const kq_mt_manager* manager, uint32_t n, kq_transform** out_position,
                            uint8_t* out_cluster);
// The id of the n-th entry of a packed multi-template; KQ_MT_RECORD_ID when there is none.
int32_t kq_mt_packed_entry_id(kq_template* packed, uint32_t n);

kq_mt_candidate* kq_mt_candidate_create(kq_template* templ);
kq_mt_candidate* kq_mt_candidate_load(const kq_multitemplate* mt, uint32_t n);
void kq_mt_candidate_free(kq_mt_candidate* candidate);

kq_status kq_mt_prune(kq_mt_manager* manager, kq_mt_group_count* groups, uint32_t group_count,
                      kq_mt_candidate** candidates, uint32_t count);
kq_status kq_mt_write_back(kq_multitemplate* mt, kq_mt_candidate** candidates, uint32_t count,
                           uint32_t update_flags, uint32_t* out_result);
kq_status kq_mt_add_candidate(kq_multitemplate* mt, kq_mt_candidate* candidate);
kq_status kq_mt_write_entry_records(kq_multitemplate* mt, int32_t id, const kq_mt_candidate* candidate);

kq_mt_candidate* kq_mt_select_coverage(kq_mt_manager* manager, kq_mt_group_count* groups,
                                       uint32_t group_count, kq_mt_candidate** working,
                                       uint32_t working_count);
kq_mt_candidate* kq_mt_select_random(kq_mt_manager* manager, kq_mt_group_count* groups,
                                     uint32_t group_count, kq_mt_candidate** working,
                                     uint32_t working_count);
kq_mt_candidate* kq_mt_select_oldest(kq_mt_manager* manager, kq_mt_group_count* groups,
                                     uint32_t group_count, kq_mt_candidate** working,
                                     uint32_t working_count);
// Removal callback: makes a victim that kept other formats pending again.
void kq_mt_repend(kq_mt_candidate* candidate);

#endif  // FINGERPRINT_MATCHER_TEMPLATES_MT_MANAGER_H_
