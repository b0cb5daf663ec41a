/*
 * Keeps a limited set of templates in a multi-template: it unpacks the set, decides which
 * templates stay, writes that decision back and packs the set again. Entries are loaded as
 * candidates, kq_mt_prune admits them one format group at a time and asks the manager's selector
 * for victims until size and count fit, and kq_mt_write_back turns the final states into removals,
 * additions and records. The state and group fields of the candidates carry the result from one
 * step to the next, so pruning has to come before writing back. The manager's own limits travel
 * inside the multi-template as a state record, which packing refreshes.
 */
#include "fingerprint/matcher/templates/mt_manager.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

// Eleven fixed bytes plus two per group: 11 + 2 * 5 = 21, so KQ_MT_MAX_GROUPS cannot go above 5
// unless this size grows with it.
constexpr uint32_t kStateRecordSize = 21;
constexpr uint32_t kPositionRecordSize = 6;
// Stands in for max_size when that is 0, so the pruning loop needs no special case for
// "unlimited".
constexpr uint32_t kNoSizeLimit = 1u << 30;
// Pruning estimates the packed size as kRecordOverhead plus, per template, its own size and
// kEntryOverhead. Two templates of 500 bytes count as 32 + 2 * (500 + 23) = 1078.
constexpr uint32_t kEntryOverhead = 23;
constexpr uint32_t kRecordOverhead = 32;
constexpr int32_t kCellSize = 20;

void DestroyManager(kq_mt_manager* manager) {
  kq_multitemplate_destroy(manager->mt);
  kq_free(manager);
}

// Leaves one catch-all group: format 0 matches any template, and 255 is the highest count a group
// can state.
void ResetToOneGroup(kq_mt_manager* manager) {
  std::memset(manager->groups, 0, sizeof(manager->groups));
  manager->groups[0].format = 0;
  manager->groups[0].max_count = 255;
  manager->group_count = 1;
}

// An entry's position record, when it is at least 6 bytes long.
const uint8_t* PositionRecord(const kq_multitemplate* mt, int32_t id) {
  uint16_t length = 0;
  const uint8_t* record = kq_multitemplate_get_attribute(mt, id, KQ_MT_TAG_POSITION, &length);
  return record != nullptr && length >= kPositionRecordSize ? record : nullptr;
}

// Counting and fetching share this test (secondary and update-marked entries are not main),
// so that every index the verification frame counts can also be fetched.
bool IsMainEntry(const kq_multitemplate* mt, int32_t id) {
  // An entry without a full position record carries no flags and therefore counts as main.
  const uint8_t* record = PositionRecord(mt, id);
  return record == nullptr || (record[5] & (KQ_MT_FLAG_SECONDARY | KQ_MT_FLAG_UPDATE_MARK)) == 0;
}

// Decodes signed big-endian x and y and a one-byte angle; bytes FF F6 give -10. A null record
// gives the zero transform, so a null result means that creating the transform failed. The caller
// owns the result.
kq_transform* PositionOf(const uint8_t* record) {
  if (record == nullptr) return kq_transform_create_500(0, 0, 0);
  int16_t x = static_cast<int16_t>((record[0] << 8) | record[1]);
  int16_t y = static_cast<int16_t>((record[2] << 8) | record[3]);
  return kq_transform_create_500(x, y, record[4]);
}

bool HasClusterRecord(const kq_multitemplate* mt, int32_t id) {
  uint16_t length = 0;
  return kq_multitemplate_get_attribute(mt, id, KQ_MT_TAG_CLUSTER, &length) != nullptr && length > 0;
}

// Pinned candidates are never victims, and neither are those already pruned or pending again,
// which stay in the working array during a pass.
bool IsEligible(const kq_mt_candidate* c) { return c->state == KQ_MT_STATE_ADMITTED && c->pinned == 0; }

// A xorshift generator with a multiplied output. A state of 0 would reproduce itself for ever, so
// whoever seeds it must supply a non-zero value.
uint64_t NextRandom(kq_mt_manager* manager) {
  uint64_t x = manager->random_state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  manager->random_state = x;
  return x * 0x2545F4914F6CDD1DULL;
}

// Division truncates toward zero: 45 gives 40, but -25 gives -20, which lies above the minimum.
// The offset from origin to minimum is still greater than -20, so it divides to cell 0 and no cell
// index turns negative before the unsigned cast in Coverage.
int32_t CellOrigin(int32_t minimum) { return (minimum / kCellSize) * kCellSize; }

int CompareKeys(const void* a, const void* b) {
  uint64_t ka, kb;
  std::memcpy(&ka, a, sizeof(ka));
  std::memcpy(&kb, b, sizeof(kb));
  // Compares instead of subtracting, because a 64-bit difference does not fit the int result.
  return ka > kb ? 1 : (ka < kb ? -1 : 0);
}

// Number of 20-pixel cells covered by the points of members[0..n-1]; -1 when the work
// buffer cannot be allocated.
int64_t Coverage(kq_mt_candidate** members, uint32_t n) {
  uint32_t total = 0;
  int32_t min_y = INT32_MAX, min_x = INT32_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t k = 0; k < members[i]->point_count; ++k) {
      const kq_mt_point& p = members[i]->points[k];
      if (p.y < min_y) min_y = p.y;
      if (p.x < min_x) min_x = p.x;
      ++total;
    }
  }
  // Leaves before allocating; the code below relies on at least one key, since it starts counting
  // at one cell.
  if (total == 0) return 0;
  int32_t origin_y = CellOrigin(min_y);
  int32_t origin_x = CellOrigin(min_x);
  uint64_t* keys = static_cast<uint64_t*>(kq_malloc(sizeof(uint64_t) * total));
  if (keys == nullptr) return -1;
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < members[i]->point_count; ++j) {
      const kq_mt_point& p = members[i]->points[j];
      uint32_t cy = static_cast<uint32_t>((p.y - origin_y) / kCellSize);
      uint32_t cx = static_cast<uint32_t>((p.x - origin_x) / kCellSize);
      // Row in the high half and column in the low half make one key per cell, so equal cells
      // become neighbours once sorted and each change between neighbours is a new cell. Points (3,
      // 4), (10, 15) and (25, 4) from origin 0 cover two cells.
      keys[k++] = (static_cast<uint64_t>(cy) << 32) | cx;
    }
  }
  kq_shell_sort(keys, total, sizeof(uint64_t), CompareKeys);
  int64_t cells = 1;
  for (uint32_t i = 1; i < total; ++i) {
    if (keys[i] != keys[i - 1]) ++cells;
  }
  kq_free(keys);
  return cells;
}

kq_status SetRecord(kq_multitemplate* mt, int32_t id, uint32_t tag, const uint8_t* data, uint16_t length) {
  return kq_multitemplate_replace_attribute(mt, id, tag, data, length);
}

}  // namespace

kq_mt_manager* kq_mt_manager_create(uint8_t max_templates) {
  kq_mt_manager* manager = static_cast<kq_mt_manager*>(kq_calloc(1, sizeof(kq_mt_manager)));
  kq_multitemplate* mt = kq_multitemplate_create();
  // Both allocations are made before either is checked, so the failure path releases the two
  // together.
  if (kq_check_allocations(manager, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1) != 0 ||
      mt == nullptr) {
    kq_free(manager);
    kq_multitemplate_destroy(mt);
    return nullptr;
  }
  manager->refcount = 1;
  manager->mt = mt;
  manager->max_templates = max_templates;
  manager->update_allowed = 1;
  manager->reserved_flag = 1;
  ResetToOneGroup(manager);
  manager->selector = kq_mt_select_coverage;
  manager->removal_callback = kq_mt_repend;
  manager->random_state = 1;
  manager->destructor = DestroyManager;
  // Gives even a new, empty multi-template a state record. Nobody else holds the manager yet, so a
  // failure destroys it directly without going through the reference count.
  if (kq_mt_manager_store_state(manager, 0) != KQ_STATUS_OK) {
    DestroyManager(manager);
    return nullptr;
  }
  return manager;
}

kq_mt_manager* kq_mt_manager_unpack(kq_template* packed) {
  kq_status ignored = KQ_STATUS_OK;
  return kq_mt_manager_unpack_with_status(packed, &ignored);
}

kq_mt_manager* kq_mt_manager_unpack_with_status(kq_template* packed, kq_status* out_status) {
  *out_status = KQ_STATUS_INVALID_ARGUMENT;
  if (packed == nullptr) return nullptr;
  kq_multitemplate* mt = nullptr;
  *out_status = kq_multitemplate_unpack(packed, &mt);
  if (*out_status != KQ_STATUS_OK) return nullptr;
  // Creates a manager for its defaults, then swaps its empty multi-template for the unpacked one.
  // From the swap on the manager owns mt, and releasing the manager is enough to clean up later
  // failures.
  kq_mt_manager* manager = kq_mt_manager_create(0);
  if (manager == nullptr) {
    kq_multitemplate_destroy(mt);
    *out_status = KQ_STATUS_OUT_OF_MEMORY;
    return nullptr;
  }
  kq_multitemplate_destroy(manager->mt);
  manager->mt = mt;
  ResetToOneGroup(manager);
  // Without a readable state record these zeros remain: updates are not allowed and the size is
  // unlimited, while a template limit of 0 lets pruning keep nothing.
  manager->max_templates = 0;
  manager->update_allowed = 0;
  manager->reserved_flag = 0;
  manager->max_size = 0;
  uint16_t length = 0;
  const uint8_t* state = kq_multitemplate_get_attribute(mt, KQ_MT_RECORD_ID, KQ_MT_TAG_STATE, &length);
  // Two lengths are accepted in steps: 7 bytes carry the limits and flags, 21 bytes also carry the
  // groups. A record in between keeps the single catch-all group.
  if (state != nullptr && length > 6) {
    manager->max_templates = state[0];
    manager->update_allowed = (state[2] >> 1) & 1;
    manager->reserved_flag = state[2] & 1;
    manager->max_size = (static_cast<uint32_t>(state[3]) << 24) | (static_cast<uint32_t>(state[4]) << 16) |
                        (static_cast<uint32_t>(state[5]) << 8) | state[6];
  }
  if (state != nullptr && length > 20) {
    uint32_t groups = state[10];
    // Stored bytes are untrusted: a group count the record cannot hold is refused too.
    if (state[9] < 2 || groups == 0 || groups > KQ_MT_MAX_GROUPS) {
      kq_mt_manager_release(manager);
      *out_status = KQ_STATUS_INVALID_DATA;
      return nullptr;
    }
    manager->group_count = static_cast<uint8_t>(groups);
    for (uint32_t i = 0; i < KQ_MT_MAX_GROUPS; ++i) {
      manager->groups[i].format = state[11 + 2 * i];
      manager->groups[i].max_count = state[12 + 2 * i];
    }
  }
  manager->legacy = 0;
  // Legacy means that there are entries but none has a cluster record. An empty multi-template is
  // not legacy here.
  if (mt->count > 0) {
    bool any_cluster = false;
    for (kq_mt_entry* e = mt->entries; e != nullptr; e = e->next) {
      if (HasClusterRecord(mt, e->id)) any_cluster = true;
    }
    manager->legacy = any_cluster ? 0 : 1;
  }
  return manager;
}

void kq_mt_manager_release(kq_mt_manager* manager) {
  if (manager == nullptr) return;
  if (--manager->refcount == 0) manager->destructor(manager);
}

void kq_mt_manager_set_max_size(kq_mt_manager* manager, uint32_t size) {
  if (manager != nullptr) manager->max_size = size;
}

kq_status kq_mt_manager_set_groups(kq_mt_manager* manager, const kq_mt_group* groups, uint32_t n) {
  if (manager == nullptr || (groups == nullptr && n != 0)) return KQ_STATUS_INVALID_ARGUMENT;
  // One slot is kept back for the catch-all group appended below. That last group takes up
  // whatever the earlier formats left pending, which kq_mt_prune needs in order to settle every
  // candidate.
  if (n > KQ_MT_MAX_GROUPS - 1) return KQ_STATUS_INVALID_ARGUMENT;
  std::memset(manager->groups, 0, sizeof(manager->groups));
  for (uint32_t i = 0; i < n; ++i) {
    manager->groups[i].format = groups[i].format;
    manager->groups[i].max_count = groups[i].max_count == 0 ? 255 : groups[i].max_count;
  }
  manager->groups[n].format = 0;
  manager->groups[n].max_count = 255;
  manager->group_count = static_cast<uint8_t>(n + 1);
  return KQ_STATUS_OK;
}

// Only ever sets the flag and never clears it. With no entries at all the loop finds no cluster
// record, so the flag is set then too.
void kq_mt_manager_check_legacy(kq_mt_manager* manager) {
  if (manager == nullptr) return;
  for (kq_mt_entry* e = manager->mt->entries; e != nullptr; e = e->next) {
    if (HasClusterRecord(manager->mt, e->id)) return;
  }
  manager->legacy = 1;
}

void kq_mt_manager_configure_selector(const kq_properties* settings, kq_mt_manager* manager,
                                      uint32_t default_mode) {
  if (manager == nullptr) return;
  // The setting defaults to 2, random choice. A value of 4 hands the decision to default_mode; if
  // that is 4 as well, the oldest-first selector is used. Values other than 2, 3 and 4 select by
  // coverage. fast_mode keeps the resolved value, not the raw setting.
  uint32_t v = kq_setting_get(settings, "kq.dynupdate.fast", 2);
  if (v == 4) v = default_mode;
  if (v == 2) {
    manager->selector = kq_mt_select_random;
  } else if (v == 3 || v == 4) {
    manager->selector = kq_mt_select_oldest;
  } else {
    manager->selector = kq_mt_select_coverage;
    manager->removal_callback = kq_mt_repend;
  }
  manager->fast_mode = v;
}

kq_status kq_mt_manager_store_state(kq_mt_manager* manager, uint32_t lock) {
  if (manager == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  uint8_t record[kStateRecordSize] = {};
  record[0] = manager->max_templates;
  record[1] = 12;
  // Locking clears the update bit in the stored record only; the manager in memory keeps its own
  // update_allowed. With both flags set the byte is 3, and with lock it is 1.
  uint8_t update = lock != 0 ? 0 : (manager->update_allowed & 1);
  record[2] = static_cast<uint8_t>((update << 1) | (manager->reserved_flag & 1));
  record[3] = static_cast<uint8_t>(manager->max_size >> 24);
  record[4] = static_cast<uint8_t>(manager->max_size >> 16);
  record[5] = static_cast<uint8_t>(manager->max_size >> 8);
  record[6] = static_cast<uint8_t>(manager->max_size);
  // Unpacking refuses a full-length record whose byte 9 is below 2, so this value has to stay in
  // step with that check.
  record[9] = 2;
  record[10] = manager->group_count;
  for (uint32_t i = 0; i < KQ_MT_MAX_GROUPS; ++i) {
    // Only the low byte of the format is stored, so a format must fit in 8 bits to survive packing
    // and unpacking.
    record[11 + 2 * i] = static_cast<uint8_t>(manager->groups[i].format);
    record[12 + 2 * i] = manager->groups[i].max_count;
  }
  return SetRecord(manager->mt, KQ_MT_RECORD_ID, KQ_MT_TAG_STATE, record, kStateRecordSize);
}

kq_template* kq_mt_manager_pack(kq_mt_manager* manager, uint32_t lock) {
  if (manager == nullptr || kq_mt_manager_store_state(manager, lock) != KQ_STATUS_OK) return nullptr;
  kq_template* packed = nullptr;
  if (kq_multitemplate_pack(manager->mt, &packed) != KQ_STATUS_OK) return nullptr;
  return packed;
}

uint32_t kq_mt_count_main(const kq_mt_manager* manager) {
  if (manager == nullptr) return 0;
  uint32_t n = 0;
  for (kq_mt_entry* e = manager->mt->entries; e != nullptr; e = e->next) {
    if (IsMainEntry(manager->mt, e->id)) ++n;
  }
  return n;
}

// Walks the entries and counts only main ones, with n starting at 0: for main, secondary, main, n
// = 1 returns the third entry. The caller receives its own reference to the template and owns the
// position. When nothing is found, out_cluster is not written.
kq_template* kq_mt_get_main(const kq_mt_manager* manager, uint32_t n, kq_transform** out_position,
                            uint8_t* out_cluster) {
  if (out_position != nullptr) *out_position = nullptr;
  if (manager == nullptr) return nullptr;
  uint32_t seen = 0;
  for (kq_mt_entry* e = manager->mt->entries; e != nullptr; e = e->next) {
    if (!IsMainEntry(manager->mt, e->id)) continue;
    if (seen++ != n) continue;
    if (out_position != nullptr) {
      *out_position = PositionOf(PositionRecord(manager->mt, e->id));
      if (*out_position == nullptr) return nullptr;
    }
    if (out_cluster != nullptr) {
      uint16_t length = 0;
      const uint8_t* cluster = kq_multitemplate_get_attribute(manager->mt, e->id, KQ_MT_TAG_CLUSTER, &length);
      *out_cluster = cluster != nullptr && length > 0 ? cluster[0] : KQ_MT_NO_GROUP;
    }
    return kq_template_retain(e->templ);
  }
  return nullptr;
}

// Unpacks a temporary copy just to look up the id of entry n. KQ_MT_RECORD_ID is the failure
// value, for an unreadable template as well as for an index with no entry.
int32_t kq_mt_packed_entry_id(kq_template* packed, uint32_t n) {
  kq_multitemplate* mt = nullptr;
  if (kq_multitemplate_unpack(packed, &mt) != KQ_STATUS_OK) return KQ_MT_RECORD_ID;
  int32_t id = KQ_MT_RECORD_ID;
  kq_template* t = kq_multitemplate_get(mt, static_cast<int32_t>(n), &id);
  if (t == nullptr) id = KQ_MT_RECORD_ID;
  kq_template_delete(t);
  kq_multitemplate_destroy(mt);
  return id;
}

// Takes its own reference to templ, so the caller keeps and must still release its own. The id
// stays KQ_MT_RECORD_ID until the candidate is added to a multi-template.
kq_mt_candidate* kq_mt_candidate_create(kq_template* templ) {
  kq_mt_candidate* c = static_cast<kq_mt_candidate*>(kq_calloc(1, sizeof(kq_mt_candidate)));
  if (c == nullptr) return nullptr;
  c->templ = kq_template_retain(templ);
  c->id = KQ_MT_RECORD_ID;
  c->kind = KQ_MT_KIND_NEWCOMER;
  c->group = KQ_MT_NO_GROUP;
  c->stored_cluster = KQ_MT_NO_GROUP;
  return c;
}

kq_mt_candidate* kq_mt_candidate_load(const kq_multitemplate* mt, uint32_t n) {
  int32_t id = KQ_MT_RECORD_ID;
  kq_template* t = kq_multitemplate_get(mt, static_cast<int32_t>(n), &id);
  if (t == nullptr) return nullptr;
  uint16_t length = 0;
  const uint8_t* record = kq_multitemplate_get_attribute(mt, id, KQ_MT_TAG_POSITION, &length);
  // An entry must have a position record to be loaded, though a short one will do: it then counts
  // as stored, unpinned and at position zero. Null is also returned for a missing entry or failed
  // allocation, so callers cannot tell these apart.
  if (record == nullptr) {
    kq_template_delete(t);
    return nullptr;
  }
  kq_mt_candidate* c = kq_mt_candidate_create(t);
  kq_template_delete(t);
  if (c == nullptr) return nullptr;
  c->id = id;
  bool full = length >= kPositionRecordSize;
  c->pinned = full && (record[5] & KQ_MT_FLAG_PINNED) != 0 ? 1 : 0;
  if (full && (record[5] & KQ_MT_FLAG_SECONDARY) != 0) {
    // Secondary entries get no stored position; stored_position stays null for them.
    c->kind = KQ_MT_KIND_SECONDARY;
  } else {
    c->kind = KQ_MT_KIND_STORED;
    c->stored_position = PositionOf(full ? record : nullptr);
    if (c->stored_position == nullptr) {
      kq_mt_candidate_free(c);
      return nullptr;
    }
  }
  uint16_t cluster_length = 0;
  const uint8_t* cluster = kq_multitemplate_get_attribute(mt, id, KQ_MT_TAG_CLUSTER, &cluster_length);
  if (cluster != nullptr && cluster_length > 0) c->stored_cluster = cluster[0];
  return c;
}

void kq_mt_candidate_free(kq_mt_candidate* candidate) {
  if (candidate == nullptr) return;
  kq_template_delete(candidate->templ);
  kq_transform_release(candidate->cluster_transform);
  kq_transform_release(candidate->stored_position);
  kq_free(candidate->points);
  kq_free(candidate);
}

void kq_mt_repend(kq_mt_candidate* candidate) {
  if (candidate != nullptr) candidate->state = KQ_MT_STATE_PENDING;
}

// Searches from the highest group down and returns the first eligible member in array order. It
// never looks at age, so "oldest" holds only if the candidates were passed in oldest first.
kq_mt_candidate* kq_mt_select_oldest(kq_mt_manager* manager, kq_mt_group_count* groups,
                                     uint32_t group_count, kq_mt_candidate** working,
                                     uint32_t working_count) {
  (void)manager;
  (void)groups;
  for (uint32_t k = group_count; k-- > 0;) {
    for (uint32_t i = 0; i < working_count; ++i) {
      if (IsEligible(working[i]) && working[i]->group == k) return working[i];
    }
  }
  return nullptr;
}

kq_mt_candidate* kq_mt_select_random(kq_mt_manager* manager, kq_mt_group_count* groups,
                                     uint32_t group_count, kq_mt_candidate** working,
                                     uint32_t working_count) {
  (void)groups;
  for (uint32_t k = group_count; k-- > 0;) {
    uint32_t eligible = 0;
    for (uint32_t i = 0; i < working_count; ++i) {
      if (IsEligible(working[i]) && working[i]->group == k) ++eligible;
    }
    if (eligible == 0) continue;
    // The pick is an index among the eligible members of this group. The second loop lowers it
    // only at eligible members, because the earlier conditions short-circuit: with 3 eligible and
    // a pick of 2, the third one is returned.
    uint64_t pick = NextRandom(manager) % eligible;
    for (uint32_t i = 0; i < working_count; ++i) {
      if (IsEligible(working[i]) && working[i]->group == k && pick-- == 0) return working[i];
    }
  }
  return nullptr;
}

kq_mt_candidate* kq_mt_select_coverage(kq_mt_manager* manager, kq_mt_group_count* groups,
                                       uint32_t group_count, kq_mt_candidate** working,
                                       uint32_t working_count) {
  (void)manager;
  if (group_count == 0 || working_count == 0) return nullptr;
  // Finds the smallest group that still has members, the later one on a tie. Counts 3, 0, 1, 1
  // move the target from 0 to 2 and then to 3.
  uint32_t target = 0;
  for (uint32_t i = 0; i < group_count; ++i) {
    if (groups[target].count == 0 || (groups[i].count > 0 && groups[i].count <= groups[target].count)) {
      target = i;
    }
  }
  const uint8_t target_id = groups[target].id;
  kq_mt_candidate* victim = nullptr;
  int64_t best = -1;
  for (uint32_t i = 0; i < working_count; ++i) {
    kq_mt_candidate* c = working[i];
    if (!IsEligible(c) || c->group != target_id) continue;
    // Coverage of the others: c's slot holds the last member, the first n - 1 count.
    working[i] = working[working_count - 1];
    int64_t coverage = Coverage(working, working_count - 1);
    // Restored before the error check, so the caller's array is whole again on every path.
    working[i] = c;
    if (coverage < 0) return nullptr;
    // The victim is the candidate whose absence leaves the most cells covered, meaning the one
    // that adds least. On equal coverage the later candidate goes.
    if (coverage >= best) {
      best = coverage;
      victim = c;
    }
  }
  return victim;
}

// Resets all states, then runs one pass per manager group. Each pass admits the pending candidates
// that have the group's format and evicts some until the total fits. Candidates are changed in
// place, and a failure midway does not undo earlier changes.
kq_status kq_mt_prune(kq_mt_manager* manager, kq_mt_group_count* groups, uint32_t group_count,
                      kq_mt_candidate** candidates, uint32_t count) {
  if (manager == nullptr || (candidates == nullptr && count != 0)) return KQ_STATUS_INVALID_ARGUMENT;
  for (uint32_t i = 0; i < count; ++i) {
    // Pinned candidates start out admitted, so they never enter the working array but still use up
    // size and count in every pass.
    candidates[i]->state = candidates[i]->pinned != 0 ? KQ_MT_STATE_ADMITTED : KQ_MT_STATE_PENDING;
  }
  if (manager->selector == kq_mt_select_random && count > 0) {
    // Seeding from the last candidate's bytes makes the random choice repeatable for the same
    // input; 0 is replaced because the generator would stick there.
    const kq_template* last = candidates[count - 1]->templ;
    uint32_t crc = kq_crc32(kq_template_get_data(last), kq_template_get_size(last));
    manager->random_state = crc != 0 ? crc : 1;
  }
  // The extra slot keeps the request above zero bytes when there are no candidates.
  kq_mt_candidate** working = static_cast<kq_mt_candidate**>(kq_malloc(sizeof(kq_mt_candidate*) * (count + 1)));
  if (working == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_status status = KQ_STATUS_OK;
  kq_no_op_hook(reinterpret_cast<uintptr_t>(manager));
  for (uint32_t gi = 0; gi < manager->group_count && status == KQ_STATUS_OK; ++gi) {
    const uint32_t format = manager->groups[gi].format;
    uint32_t limit_count = manager->groups[gi].max_count == 0 ? 255 : manager->groups[gi].max_count;
    // The stricter of the group's limit and the manager's overall limit applies.
    if (manager->max_templates < limit_count) limit_count = manager->max_templates;
    const uint64_t limit_size = manager->max_size == 0 ? kNoSizeLimit : manager->max_size;
    for (uint32_t k = 0; k < group_count; ++k) groups[k].count = 0;
    uint32_t w = 0;
    for (uint32_t i = 0; i < count; ++i) {
      kq_mt_candidate* c = candidates[i];
      if (c->state != KQ_MT_STATE_PENDING) continue;
      if (format != 0 && kq_template_has_format(c->templ, format) == 0) continue;
      working[w++] = c;
      if (c->group < group_count) groups[c->group].count += 1;
      c->state = KQ_MT_STATE_ADMITTED;
    }
    uint64_t size = kRecordOverhead;
    uint32_t admitted = 0;
    // Sums everything admitted so far, including pinned candidates and those from earlier groups.
    // The limits are therefore totals, although only this pass's members can be evicted.
    for (uint32_t i = 0; i < count; ++i) {
      if (candidates[i]->state != KQ_MT_STATE_ADMITTED) continue;
      size += kq_template_get_size(candidates[i]->templ) + kEntryOverhead;
      admitted += 1;
    }
    while (size > limit_size || admitted > limit_count) {
      kq_mt_candidate* victim = manager->selector(manager, groups, group_count, working, w);
      // No victim means that nothing evictable is left, for example when pinned templates alone
      // exceed the limit, or that the coverage selector could not allocate its buffer.
      if (victim == nullptr) {
        status = KQ_STATUS_FAILED;
        break;
      }
      // Must take off the full size that was added above, so it runs before the template is
      // replaced by its stripped form.
      size -= kEntryOverhead + kq_template_get_size(victim->templ);
      admitted -= 1;
      const uint8_t old_group = victim->group;
      if (old_group < group_count) groups[old_group].count -= 1;
      victim->state = KQ_MT_STATE_PRUNED;
      victim->group = KQ_MT_NO_GROUP;
      // A container may hold several formats, and losing its place in this group costs it only
      // this group's format. If anything remains, it gets its group back and the callback makes it
      // pending, so that a later pass can admit the smaller template.
      if (format != 0 && kq_template_get_format_id(victim->templ) == KQ_TYPE_CONTAINER) {
        kq_template* stripped = kq_template_remove_format(victim->templ, format);
        if (stripped == nullptr) {
          status = KQ_STATUS_FAILED;
          break;
        }
        kq_template_delete(victim->templ);
        victim->templ = stripped;
        if (kq_container_is_empty(stripped) == 0) {
          victim->modified = 1;
          victim->group = old_group < group_count ? groups[old_group].id : old_group;
          if (manager->removal_callback != nullptr) manager->removal_callback(victim);
        }
      }
    }
    manager->size_estimate = static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size);
    manager->count_estimate = admitted;
  }
  kq_no_op_hook_2(reinterpret_cast<uintptr_t>(manager));
  kq_free(working);
  if (status != KQ_STATUS_OK) return status;
  // Checks the outcome: an admitted candidate must have a group, and one that is out must have
  // none. A callback that leaves a stripped candidate pruned would fail here, because its group
  // has been set again.
  for (uint32_t i = 0; i < count; ++i) {
    const kq_mt_candidate* c = candidates[i];
    if (c->state == KQ_MT_STATE_ADMITTED) {
      if (c->group == KQ_MT_NO_GROUP) return KQ_STATUS_FAILED;
    } else if (c->state == KQ_MT_STATE_PRUNED || c->state == KQ_MT_STATE_PENDING) {
      if (c->group != KQ_MT_NO_GROUP) return KQ_STATUS_FAILED;
    } else {
      return KQ_STATUS_FAILED;
    }
  }
  return KQ_STATUS_OK;
}

kq_status kq_mt_write_entry_records(kq_multitemplate* mt, int32_t id, const kq_mt_candidate* candidate) {
  uint8_t position[kPositionRecordSize] = {};
  if (candidate->cluster_transform != nullptr) {
    int16_t x = kq_transform_get_x(candidate->cluster_transform);
    int16_t y = kq_transform_get_y(candidate->cluster_transform);
    position[0] = static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8);
    position[1] = static_cast<uint8_t>(x);
    position[2] = static_cast<uint8_t>(static_cast<uint16_t>(y) >> 8);
    position[3] = static_cast<uint8_t>(y);
    position[4] = kq_transform_get_angle(candidate->cluster_transform);
  }
  uint8_t flags = 0;
  // The secondary flag comes from the state, so kq_mt_write_back has to settle the states before
  // records are written. Without a cluster transform the position is written as zeros.
  if (candidate->state == KQ_MT_STATE_KEEP_SECONDARY) flags |= KQ_MT_FLAG_SECONDARY;
  if (candidate->pinned != 0) flags |= KQ_MT_FLAG_PINNED;
  if (candidate->update_mark != 0) flags |= KQ_MT_FLAG_UPDATE_MARK;
  position[5] = flags;
  kq_status status = SetRecord(mt, id, KQ_MT_TAG_POSITION, position, kPositionRecordSize);
  if (status != KQ_STATUS_OK) return status;
  uint8_t cluster = candidate->group;
  return SetRecord(mt, id, KQ_MT_TAG_CLUSTER, &cluster, 1);
}

kq_status kq_mt_add_candidate(kq_multitemplate* mt, kq_mt_candidate* candidate) {
  int32_t id = KQ_MT_RECORD_ID;
  kq_status status = kq_multitemplate_add_auto(mt, candidate->templ, &id);
  if (status != KQ_STATUS_OK) return status;
  candidate->id = id;
  return kq_mt_write_entry_records(mt, id, candidate);
}

// Turns pruning states into keep or drop, then applies them to mt. Bit 0 of update_flags stores
// members of groups other than 0 as secondary; bit 1 pins newcomers kept as main. With flags 3, a
// newcomer in group 0 is kept and pinned, while one in group 2 becomes secondary and is not pinned
// by this call.
kq_status kq_mt_write_back(kq_multitemplate* mt, kq_mt_candidate** candidates, uint32_t count,
                           uint32_t update_flags, uint32_t* out_result) {
  if (mt == nullptr || (candidates == nullptr && count != 0)) return KQ_STATUS_INVALID_ARGUMENT;
  for (uint32_t i = 0; i < count; ++i) {
    kq_mt_candidate* c = candidates[i];
    if (c->state == KQ_MT_STATE_PRUNED || c->state == KQ_MT_STATE_PENDING || c->state == KQ_MT_STATE_DROP) {
      c->state = KQ_MT_STATE_DROP;
    } else {
      c->state = c->group != 0 && (update_flags & 1) != 0 ? KQ_MT_STATE_KEEP_SECONDARY : KQ_MT_STATE_KEEP;
    }
  }
  bool added_main = false;
  bool added_secondary = false;
  bool stored_processed = false;
  for (uint32_t i = 0; i < count; ++i) {
    kq_mt_candidate* c = candidates[i];
    if (c->kind == KQ_MT_KIND_STORED || c->kind == KQ_MT_KIND_SECONDARY) {
      stored_processed = true;
      if (c->state == KQ_MT_STATE_DROP) {
        kq_multitemplate_remove(mt, c->id);
        continue;
      }
      // Relies on the numeric order of the state constants: anything above
      // KQ_MT_STATE_KEEP_SECONDARY is refused.
      if (c->state > KQ_MT_STATE_KEEP_SECONDARY) return KQ_STATUS_FAILED;
      if (c->modified != 0 && kq_multitemplate_readd(mt, c->id, c->templ) != KQ_STATUS_OK) continue;
      kq_multitemplate_remove_attribute(mt, c->id, KQ_MT_TAG_POSITION);
      kq_multitemplate_remove_attribute(mt, c->id, KQ_MT_TAG_CLUSTER);
      kq_status status = kq_mt_write_entry_records(mt, c->id, c);
      if (status != KQ_STATUS_OK) return status;
    } else {
      if (c->state == KQ_MT_STATE_DROP) continue;
      if (c->state == KQ_MT_STATE_KEEP) {
        // Set before the add, because adding writes the pinned flag into the position record.
        if ((update_flags & 2) != 0) c->pinned = 1;
      } else if (c->state != KQ_MT_STATE_KEEP_SECONDARY) {
        return KQ_STATUS_FAILED;
      }
      // A failed add is reported, so that no newcomer is counted that was not added.
      kq_status status = kq_mt_add_candidate(mt, c);
      if (status != KQ_STATUS_OK) return status;
      if (c->state == KQ_MT_STATE_KEEP) added_main = true; else added_secondary = true;
    }
  }
  // The strongest event wins: a main newcomer gives 1, else a secondary newcomer 2, else any
  // stored entry handled 3, even if it was removed. If only dropped newcomers were passed, or no
  // candidates, the result is left as the caller set it.
  if (out_result != nullptr && count > 0) {
    if (added_main) {
      *out_result = 1;
    } else if (added_secondary) {
      *out_result = 2;
    } else if (stored_processed) {
      *out_result = 3;
    }
  }
  return KQ_STATUS_OK;
}
