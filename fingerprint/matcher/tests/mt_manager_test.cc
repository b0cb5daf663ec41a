/*
 * Exercises the manager that limits how many templates a multitemplate holds. The prune tests fill
 * a Candidates list, run kq_mt_prune with one of the selectors and read the verdict from each
 * candidate's state. Other tests follow the stored side: entries are written with position and
 * cluster records, loaded as candidates, written back, and packed together with the manager's
 * state record. Candidate states are the link between the two halves, since kq_mt_write_back acts
 * on the states that a prune, or here the test itself, has set.
 */
#include <cstring>
#include <vector>

#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

using matcher_testing::Bytes;
using matcher_testing::BytesOf;
using matcher_testing::MakeTemplate;
using matcher_testing::MatcherTest;
using matcher_testing::PropertiesPtr;
using matcher_testing::TemplatePtr;

struct ManagerDeleter {
  void operator()(kq_mt_manager* m) const { kq_mt_manager_release(m); }
};
using ManagerPtr = std::unique_ptr<kq_mt_manager, ManagerDeleter>;

// Owns a candidate list for one prune.
class Candidates {
 public:
  ~Candidates() {
    for (kq_mt_candidate* c : list_) kq_mt_candidate_free(c);
  }
  // The local template is released when this returns, so the candidate must keep its data by
  // itself. The result is null when creation fails, so callers may use it directly only where no
  // allocation failure is injected.
  kq_mt_candidate* Add(uint32_t type, const Bytes& bytes, std::vector<std::pair<int16_t, int16_t>> cells = {},
                       uint8_t group = 0) {
    TemplatePtr t = MakeTemplate(type, bytes);
    return AddTemplate(t.get(), cells, group);
  }
  kq_mt_candidate* AddTemplate(kq_template* t, std::vector<std::pair<int16_t, int16_t>> cells, uint8_t group) {
    kq_mt_candidate* c = kq_mt_candidate_create(t);
    if (c == nullptr) return nullptr;  // only under injected allocation failures
    c->group = group;
    if (!cells.empty()) {
      // The candidate takes over this array and it is released along with it. If the allocation
      // fails, the local copy of cells is emptied, so the loop writes nothing and point_count
      // becomes 0.
      c->points = static_cast<kq_mt_point*>(kq_malloc(sizeof(kq_mt_point) * cells.size()));
      if (c->points == nullptr) cells.clear();
      for (size_t i = 0; i < cells.size(); ++i) {
        // One point in the middle of the 20-pixel cell (row, column).
        c->points[i] = {static_cast<int16_t>(cells[i].first * 20 + 5), static_cast<int16_t>(cells[i].second * 20 + 5), 0};
      }
      c->point_count = static_cast<uint8_t>(cells.size());
    }
    list_.push_back(c);
    return c;
  }
  kq_mt_candidate** data() { return list_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(list_.size()); }
  kq_mt_candidate* operator[](size_t i) { return list_[i]; }
  // Gives list positions in ascending order, not in the order in which the victims were chosen.
  std::vector<size_t> Pruned() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < list_.size(); ++i) {
      if (list_[i]->state == KQ_MT_STATE_PRUNED) out.push_back(i);
    }
    return out;
  }

 private:
  std::vector<kq_mt_candidate*> list_;
};

// The base fixture checks that allocated blocks come back, so each test has to release every
// template, transform and candidate it is handed.
class MtManagerTest : public MatcherTest {};

TEST_F(MtManagerTest, CoverageSelectorPrunesTheCandidateThatAddsNothing) {
  ManagerPtr m(kq_mt_manager_create(5));
  Candidates c;
  c.Add(1, {1}, {{0, 0}});
  c.Add(1, {2}, {});  // no points: the others keep every cell without it
  c.Add(1, {3}, {{0, 1}});
  c.Add(1, {4}, {{0, 2}});
  c.Add(1, {5}, {{1, 0}});
  c.Add(1, {6}, {{1, 1}});
  kq_mt_group_count groups[1] = {{0, 0}};
  ASSERT_EQ(kq_mt_prune(m.get(), groups, 1, c.data(), c.size()), 0u);
  EXPECT_EQ(c.Pruned(), (std::vector<size_t>{1}));
}

// Dropping either holder of cell (0, 0) leaves the same five cells covered, so coverage cannot
// decide between candidates 0 and 5.
TEST_F(MtManagerTest, CoverageTiesGoToTheLaterCandidate) {
  ManagerPtr m(kq_mt_manager_create(5));
  Candidates c;
  c.Add(1, {1}, {{0, 0}});  // duplicates the last one's cell
  c.Add(1, {2}, {{0, 1}});
  c.Add(1, {3}, {{0, 2}});
  c.Add(1, {4}, {{0, 3}});
  c.Add(1, {5}, {{0, 4}});
  c.Add(1, {6}, {{0, 0}});
  kq_mt_group_count groups[1] = {{0, 0}};
  ASSERT_EQ(kq_mt_prune(m.get(), groups, 1, c.data(), c.size()), 0u);
  EXPECT_EQ(c.Pruned(), (std::vector<size_t>{5}));
}

// Candidate 3 is the only one covering cell (5, 5), yet it goes: group 1 has one member against
// three in group 0, and group size is judged before coverage.
TEST_F(MtManagerTest, CoverageVictimComesFromTheSmallestGroup) {
  ManagerPtr m(kq_mt_manager_create(3));
  Candidates c;
  c.Add(1, {1}, {{0, 0}}, 0);
  c.Add(1, {2}, {{0, 1}}, 0);
  c.Add(1, {3}, {{0, 2}}, 0);
  c.Add(1, {4}, {{5, 5}}, 1);
  kq_mt_group_count groups[2] = {{0, 0}, {1, 0}};
  ASSERT_EQ(kq_mt_prune(m.get(), groups, 2, c.data(), c.size()), 0u);
  EXPECT_EQ(c.Pruned(), (std::vector<size_t>{3}));
}

// A separate xorshift64* to check the manager's generator against. The state keeps the value from
// before the multiplication; only the returned number is multiplied. A state of 0 would stay 0 for
// good, so the seed must not be 0.
uint64_t XorShiftStar(uint64_t* state) {
  uint64_t x = *state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  *state = x;
  return x * 0x2545F4914F6CDD1DULL;
}

TEST_F(MtManagerTest, RandomSelectorIsSeededByTheLastTemplatesCrc) {
  const Bytes last = {0xDE, 0xAD, 0xBE, 0xEF};
  std::vector<size_t> first_run;
  for (int run = 0; run < 2; ++run) {
    ManagerPtr m(kq_mt_manager_create(4));
    m->selector = kq_mt_select_random;
    // Seven candidates against a limit of four leave three victims. None of them has points, as
    // this selector does not depend on coverage.
    Candidates c;
    for (uint8_t i = 0; i < 6; ++i) c.Add(1, {i});
    c.Add(1, last);
    kq_mt_group_count groups[1] = {{0, 0}};
    ASSERT_EQ(kq_mt_prune(m.get(), groups, 1, c.data(), c.size()), 0u);
    std::vector<size_t> pruned = c.Pruned();
    ASSERT_EQ(pruned.size(), 3u);
    if (run == 0) first_run = pruned; else EXPECT_EQ(pruned, first_run);
  }
  // The same victims from an independent xorshift64* over the same seed.
  uint64_t state = kq_crc32(last.data(), last.size());
  std::vector<bool> gone(7, false);
  for (int k = 0; k < 3; ++k) {
    uint32_t eligible = 0;
    for (bool g : gone) eligible += g ? 0 : 1;
    // The draw counts only candidates still present, so the divisor runs 7, 6, 5. With candidate 2
    // gone, for example, a pick of 2 passes over 0 and 1 and lands on 3.
    uint64_t pick = XorShiftStar(&state) % eligible;
    for (size_t i = 0; i < 7; ++i) {
      // The order of the two conditions matters: pick is counted down only for candidates that are
      // still there.
      if (!gone[i] && pick-- == 0) {
        gone[i] = true;
        break;
      }
    }
  }
  std::vector<size_t> expected;
  for (size_t i = 0; i < 7; ++i) {
    if (gone[i]) expected.push_back(i);
  }
  EXPECT_EQ(first_run, expected);
}

// Two have to go and both come from group 1, although candidate 0 stands earlier in the list: the
// group is compared first and the position only within it.
TEST_F(MtManagerTest, OldestSelectorTakesTheFirstOfTheHighestGroup) {
  ManagerPtr m(kq_mt_manager_create(2));
  m->selector = kq_mt_select_oldest;
  Candidates c;
  c.Add(1, {1}, {}, 0);
  c.Add(1, {2}, {}, 1);
  c.Add(1, {3}, {}, 0);
  c.Add(1, {4}, {}, 1);
  kq_mt_group_count groups[2] = {{0, 0}, {1, 0}};
  ASSERT_EQ(kq_mt_prune(m.get(), groups, 2, c.data(), c.size()), 0u);
  EXPECT_EQ(c.Pruned(), (std::vector<size_t>{1, 3}));
}

// With a limit of one, removing candidate 1 still leaves two, and both are pinned. The prune then
// fails but does not undo its work: the states already set remain, which the last three checks
// rely on.
TEST_F(MtManagerTest, PinnedCandidatesStayAndOnlyPinnedLeftFails) {
  ManagerPtr m(kq_mt_manager_create(1));
  Candidates c;
  c.Add(1, {1})->pinned = 1;
  c.Add(1, {2});
  c.Add(1, {3})->pinned = 1;
  kq_mt_group_count groups[1] = {{0, 0}};
  EXPECT_EQ(kq_mt_prune(m.get(), groups, 1, c.data(), c.size()), KQ_STATUS_FAILED);
  EXPECT_EQ(c[0]->state, KQ_MT_STATE_ADMITTED);
  EXPECT_EQ(c[2]->state, KQ_MT_STATE_ADMITTED);
  EXPECT_EQ(c[1]->state, KQ_MT_STATE_PRUNED);
}

TEST_F(MtManagerTest, SizeLimitCountsThirtyTwoPlusTwentyThreePerEntry) {
  // Three entries of 10 bytes come to 32 + 3 * 33 = 131. A limit of 131 keeps them all, 130 costs
  // one entry and leaves 98, and 0 means no size limit. The count limit of ten stays out of play.
  for (const auto& limit : {std::make_pair(32u + 3 * (10 + 23), 0u), std::make_pair(32u + 3 * (10 + 23) - 1, 1u),
                            std::make_pair(0u, 0u)}) {
    ManagerPtr m(kq_mt_manager_create(10));
    kq_mt_manager_set_max_size(m.get(), limit.first);
    Candidates c;
    for (int i = 0; i < 3; ++i) c.Add(1, Bytes(10, static_cast<uint8_t>(i)));
    kq_mt_group_count groups[1] = {{0, 0}};
    ASSERT_EQ(kq_mt_prune(m.get(), groups, 1, c.data(), c.size()), 0u);
    EXPECT_EQ(c.Pruned().size(), limit.second) << limit.first;
  }
}

// Both templates carry formats 77 and 79, but the group for format 77 admits just one. The loser
// is not pruned; it loses its format 77 part, is flagged as modified and lives on with format 79.
TEST_F(MtManagerTest, FormatGroupStripsOnlyItsFormat) {
  ManagerPtr m(kq_mt_manager_create(5));
  const kq_mt_group g77 = {77, 1};
  ASSERT_EQ(kq_mt_manager_set_groups(m.get(), &g77, 1), 0u);
  auto r1 = MakeTemplate(77, {1}), k1 = MakeTemplate(79, {2}), r2 = MakeTemplate(77, {3}), k2 = MakeTemplate(79, {4});
  TemplatePtr both1(kq_template_merge(r1.get(), k1.get()));
  TemplatePtr both2(kq_template_merge(r2.get(), k2.get()));
  Candidates c;
  c.AddTemplate(both1.get(), {{0, 0}}, 0);
  c.AddTemplate(both2.get(), {{0, 1}}, 0);
  kq_mt_group_count groups[1] = {{0, 0}};
  ASSERT_EQ(kq_mt_prune(m.get(), groups, 1, c.data(), c.size()), 0u);
  int modified = 0;
  for (uint32_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i]->state, KQ_MT_STATE_ADMITTED);  // both are admitted by the catch-all group
    EXPECT_EQ(kq_template_has_format(c[i]->templ, 79), 1u);
    if (c[i]->modified) {
      ++modified;
      EXPECT_EQ(kq_template_has_format(c[i]->templ, 77), 0u);
    }
  }
  EXPECT_EQ(modified, 1);
}

TEST_F(MtManagerTest, GroupsAndSelectorConfiguration) {
  ManagerPtr m(kq_mt_manager_create(5));
  kq_mt_group five[5] = {};
  EXPECT_EQ(kq_mt_manager_set_groups(m.get(), five, 5), KQ_STATUS_INVALID_ARGUMENT);
  // The manager appends a catch-all group with format 0 behind the two given, which makes three. A
  // maximum of 0 is stored as 255.
  const kq_mt_group two[2] = {{77, 0}, {79, 3}};
  ASSERT_EQ(kq_mt_manager_set_groups(m.get(), two, 2), 0u);
  EXPECT_EQ(m->group_count, 3);
  EXPECT_EQ(m->groups[0].max_count, 255);
  EXPECT_EQ(m->groups[2].format, 0u);
  const struct {
    uint32_t fast, default_mode;
    kq_mt_selector selector;
  } cases[] = {{2, 0, kq_mt_select_random}, {3, 0, kq_mt_select_oldest}, {4, 0, kq_mt_select_coverage},
               {4, 3, kq_mt_select_oldest}, {1, 0, kq_mt_select_coverage}, {0, 0, kq_mt_select_coverage}};
  // Mode 4 hands the choice to default_mode, so the same setting yields coverage with 0 and oldest
  // with 3.
  for (const auto& c : cases) {
    PropertiesPtr props(kq_properties_create());
    ASSERT_EQ(kq_setting_set(props.get(), "kq.dynupdate.fast", c.fast), 0u);
    kq_mt_manager_configure_selector(props.get(), m.get(), c.default_mode);
    EXPECT_EQ(m->selector, c.selector) << c.fast << "/" << c.default_mode;
  }
  // Without properties the manager behaves as if mode 2 had been set. The last case left coverage
  // selected, so the change to random is visible.
  kq_mt_manager_configure_selector(nullptr, m.get(), 0);
  EXPECT_EQ(m->selector, kq_mt_select_random);
  EXPECT_EQ(m->fast_mode, 2u);
}

TEST_F(MtManagerTest, StateRecordGoldenBytesAndLockedPack) {
  ManagerPtr m(kq_mt_manager_create(5));
  kq_mt_manager_set_max_size(m.get(), 1000);
  const kq_mt_group g = {77, 3};
  ASSERT_EQ(kq_mt_manager_set_groups(m.get(), &g, 1), 0u);
  // Packing also stores the state record in the manager's own multitemplate, which is where it is
  // read from below.
  TemplatePtr packed(kq_mt_manager_pack(m.get(), 1));
  ASSERT_NE(packed, nullptr);
  uint16_t length = 0;
  const uint8_t* state = kq_multitemplate_get_attribute(m->mt, KQ_MT_RECORD_ID, KQ_MT_TAG_STATE, &length);
  ASSERT_EQ(length, 21);
  // Byte 0 is the template limit, bytes 5 and 6 hold 1000 with the high byte first (0x03E8), and
  // from byte 11 on come pairs of format and maximum: 77 with 3, then the catch-all 0 with 255.
  // Unused pairs are zero.
  const Bytes expected = {5, 12, 1, 0, 0, 0x03, 0xE8, 0, 0, 2, 2, 77, 3, 0, 255, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(state, state + 21), expected);
  ManagerPtr back(kq_mt_manager_unpack(packed.get()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->max_templates, 5);
  EXPECT_EQ(back->update_allowed, 0);  // locked
  EXPECT_EQ(back->reserved_flag, 1);
  EXPECT_EQ(back->max_size, 1000u);
  EXPECT_EQ(back->group_count, 2);
  EXPECT_EQ(back->groups[0].format, 77u);
  EXPECT_EQ(back->legacy, 0u);
  // The lock belongs to the packed copy, not to the manager: the same manager packs an unlocked
  // one straight afterwards.
  TemplatePtr unlocked(kq_mt_manager_pack(m.get(), 0));
  ManagerPtr open(kq_mt_manager_unpack(unlocked.get()));
  EXPECT_EQ(open->update_allowed, 1);
}

TEST_F(MtManagerTest, UnpackRefusesOldOrImpossibleStateRecords) {
  // Byte 9 is changed to 1 where a current record has 2. Byte 10 is set to six groups, while the
  // 21-byte record has room for only five pairs after it.
  for (const auto& patch : {std::make_pair(9, 1), std::make_pair(10, 6)}) {
    ManagerPtr m(kq_mt_manager_create(5));
    kq_mt_manager_store_state(m.get(), 0);
    kq_mt_attribute* a = m->mt->attributes;
    ASSERT_EQ(a->tag, KQ_MT_TAG_STATE);
    a->data[patch.first] = static_cast<uint8_t>(patch.second);
    kq_template* packed = nullptr;
    // Packed without going through kq_mt_manager_pack, which would write the state record afresh
    // and wipe out the patched byte.
    ASSERT_EQ(kq_multitemplate_pack(m->mt, &packed), 0u);
    EXPECT_EQ(kq_mt_manager_unpack(packed), nullptr) << patch.first;
    kq_template_delete(packed);
  }
  EXPECT_EQ(kq_mt_manager_unpack(nullptr), nullptr);
}

// Adds an entry whose single data byte equals its id, so tests can recognise it later. The
// position record is x and y as 16-bit values with the high byte first, then angle and flags: 0, 3
// is 3 and 0xFF, 0xFE is -2. The first failing step ends the chain and its status is returned.
kq_status WriteEntry(kq_multitemplate* mt, int32_t id, uint8_t flags, bool cluster) {
  auto t = MakeTemplate(1, {static_cast<uint8_t>(id)});
  kq_status s = kq_multitemplate_add(mt, id, t.get());
  const uint8_t position[6] = {0, 3, 0xFF, 0xFE, 16, flags};
  if (s == 0) s = kq_multitemplate_set_attribute(mt, id, KQ_MT_TAG_POSITION, position, 6);
  const uint8_t group = 0;
  if (s == 0 && cluster) s = kq_multitemplate_set_attribute(mt, id, KQ_MT_TAG_CLUSTER, &group, 1);
  return s;
}

TEST_F(MtManagerTest, CountAndFetchAgreeOnMainEntries) {
  ManagerPtr m(kq_mt_manager_create(10));
  ASSERT_EQ(WriteEntry(m->mt, 1, 0, true), 0u);
  ASSERT_EQ(WriteEntry(m->mt, 2, KQ_MT_FLAG_SECONDARY, true), 0u);
  ASSERT_EQ(WriteEntry(m->mt, 3, KQ_MT_FLAG_UPDATE_MARK, true), 0u);
  ASSERT_EQ(WriteEntry(m->mt, 4, KQ_MT_FLAG_PINNED, false), 0u);
  auto plain = MakeTemplate(1, {5});
  ASSERT_EQ(kq_multitemplate_add(m->mt, 5, plain.get()), 0u);  // no record: counts as main
  const uint32_t n = kq_mt_count_main(m.get());
  EXPECT_EQ(n, 3u);
  std::vector<uint8_t> firsts;
  // The index counts main entries only: 0, 1 and 2 give ids 1, 4 and 5, as the secondary and the
  // update-marked entry are skipped. A pinned entry still counts as main.
  for (uint32_t i = 0; i < n; ++i) {
    kq_transform* position = nullptr;
    uint8_t cluster = 0;
    kq_template* t = kq_mt_get_main(m.get(), i, &position, &cluster);
    ASSERT_NE(t, nullptr) << i;
    firsts.push_back(t->data[0]);
    if (t->data[0] == 1) {
      EXPECT_EQ(kq_transform_get_x(position), 3);
      EXPECT_EQ(kq_transform_get_y(position), -2);
      EXPECT_EQ(kq_transform_get_angle(position), 16);
      EXPECT_EQ(cluster, 0);
    }
    // An entry without records comes back with a zero translation and no group instead of being
    // refused.
    if (t->data[0] == 5) {
      EXPECT_EQ(position->tx, 0);
      EXPECT_EQ(cluster, KQ_MT_NO_GROUP);
    }
    // Both the transform and the template returned by kq_mt_get_main belong to the caller.
    kq_transform_release(position);
    kq_template_delete(t);
  }
  EXPECT_EQ(firsts, (std::vector<uint8_t>{1, 4, 5}));
  EXPECT_EQ(kq_mt_get_main(m.get(), n, nullptr, nullptr), nullptr);
}

TEST_F(MtManagerTest, LoadingCandidatesAndLegacy) {
  ManagerPtr m(kq_mt_manager_create(10));
  ASSERT_EQ(WriteEntry(m->mt, 1, KQ_MT_FLAG_PINNED, true), 0u);
  ASSERT_EQ(WriteEntry(m->mt, 2, KQ_MT_FLAG_SECONDARY, false), 0u);
  auto bare = MakeTemplate(1, {3});
  ASSERT_EQ(kq_multitemplate_add(m->mt, 3, bare.get()), 0u);
  // Here the index runs over all entries, secondary ones included, unlike in kq_mt_get_main.
  kq_mt_candidate* stored = kq_mt_candidate_load(m->mt, 0);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->kind, KQ_MT_KIND_STORED);
  EXPECT_EQ(stored->pinned, 1u);
  EXPECT_EQ(stored->stored_cluster, 0);
  EXPECT_EQ(kq_transform_get_x(stored->stored_position), 3);
  kq_mt_candidate* secondary = kq_mt_candidate_load(m->mt, 1);
  EXPECT_EQ(secondary->kind, KQ_MT_KIND_SECONDARY);
  EXPECT_EQ(secondary->stored_position, nullptr);
  EXPECT_EQ(kq_mt_candidate_load(m->mt, 2), nullptr);  // no position record
  EXPECT_EQ(kq_mt_candidate_load(m->mt, 3), nullptr);
  kq_mt_candidate_free(stored);
  kq_mt_candidate_free(secondary);
  // Neither the secondary entry without a cluster nor the bare entry makes this manager legacy.
  // The second manager below is legacy because its main entry has a position record but no cluster
  // record.
  kq_mt_manager_check_legacy(m.get());
  EXPECT_EQ(m->legacy, 0u);
  ManagerPtr legacy(kq_mt_manager_create(10));
  ASSERT_EQ(WriteEntry(legacy->mt, 1, 0, false), 0u);
  TemplatePtr packed(kq_mt_manager_pack(legacy.get(), 0));
  ManagerPtr back(kq_mt_manager_unpack(packed.get()));
  EXPECT_EQ(back->legacy, 1u);
  EXPECT_EQ(kq_mt_packed_entry_id(packed.get(), 0), 1);
  // An index past the end yields the id that is reserved for the manager's own record, so it
  // cannot be mistaken for an entry.
  EXPECT_EQ(kq_mt_packed_entry_id(packed.get(), 5), KQ_MT_RECORD_ID);
}

TEST_F(MtManagerTest, WriteBackResultsAndRecords) {
  ManagerPtr m(kq_mt_manager_create(10));
  ASSERT_EQ(WriteEntry(m->mt, 7, 0, true), 0u);
  ASSERT_EQ(WriteEntry(m->mt, 8, 0, true), 0u);
  Candidates c;
  kq_mt_candidate* kept = kq_mt_candidate_load(m->mt, 0);
  kq_mt_candidate* dropped = kq_mt_candidate_load(m->mt, 1);
  c.AddTemplate(kept->templ, {}, 0);
  kq_mt_candidate_free(c[0]);
  // Replace the placeholder with the loaded candidates (the list owns them).
  c.data()[0] = kept;
  kept->state = KQ_MT_STATE_ADMITTED;
  kept->group = 0;
  // The entry was stored at (3, -2) with angle 16. Writing back replaces that by this transform,
  // hence the bytes 0xFF, 0xFC for -4, then 0, 9 and 200.
  kept->cluster_transform = kq_transform_create_500(-4, 9, 200);
  c.AddTemplate(dropped->templ, {}, 0);
  kq_mt_candidate_free(c[1]);
  c.data()[1] = dropped;
  dropped->state = KQ_MT_STATE_PRUNED;
  kq_mt_candidate* newcomer = c.Add(1, {0x42}, {}, 0);
  newcomer->state = KQ_MT_STATE_ADMITTED;
  newcomer->update_mark = 1;
  uint32_t result = 99;
  ASSERT_EQ(kq_mt_write_back(m->mt, c.data(), c.size(), 2, &result), 0u);
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(kq_multitemplate_get_count(m->mt), 2u);
  EXPECT_EQ(kq_multitemplate_get_by_id(m->mt, 8), nullptr);
  // Entry 8 is removed in the same call, but the newcomer gets 9: the freed id is not handed out
  // again here.
  EXPECT_EQ(newcomer->id, 9);
  const uint8_t* position = kq_multitemplate_get_attribute(m->mt, 9, KQ_MT_TAG_POSITION, nullptr);
  ASSERT_NE(position, nullptr);
  // The test never pins the newcomer, so the pinned flag is added by the write-back; the kept
  // entry 7 ends up with no flags.
  EXPECT_EQ(position[5], KQ_MT_FLAG_PINNED | KQ_MT_FLAG_UPDATE_MARK);
  const uint8_t* moved = kq_multitemplate_get_attribute(m->mt, 7, KQ_MT_TAG_POSITION, nullptr);
  EXPECT_EQ(Bytes(moved, moved + 6), (Bytes{0xFF, 0xFC, 0, 9, 200, 0}));
}

TEST_F(MtManagerTest, WriteBackSecondaryResultAndNoCandidates) {
  ManagerPtr m(kq_mt_manager_create(10));
  Candidates c;
  kq_mt_candidate* newcomer = c.Add(1, {1}, {}, 1);
  newcomer->state = KQ_MT_STATE_ADMITTED;
  uint32_t result = 99;
  ASSERT_EQ(kq_mt_write_back(m->mt, c.data(), c.size(), 1, &result), 0u);
  EXPECT_EQ(result, 2u);
  const uint8_t* position = kq_multitemplate_get_attribute(m->mt, newcomer->id, KQ_MT_TAG_POSITION, nullptr);
  EXPECT_EQ(position[5], KQ_MT_FLAG_SECONDARY);
  // With no candidates the call succeeds without touching result, so the caller's starting value
  // survives.
  result = 99;
  ASSERT_EQ(kq_mt_write_back(m->mt, nullptr, 0, 0, &result), 0u);
  EXPECT_EQ(result, 99u);
}

TEST_F(MtManagerTest, AFailedAddIsNeverReportedAsAdded) {
  ManagerPtr m(kq_mt_manager_create(255));
  auto t = MakeTemplate(1, {1});
  // Takes every id from 1 to 255, so the write-back has none left for the newcomer.
  for (int32_t id = 1; id <= 255; ++id) ASSERT_EQ(kq_multitemplate_add(m->mt, id, t.get()), 0u);
  Candidates c;
  c.Add(1, {2}, {}, 0)->state = KQ_MT_STATE_ADMITTED;
  uint32_t result = 0;
  EXPECT_EQ(kq_mt_write_back(m->mt, c.data(), c.size(), 0, &result), KQ_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(result, 0u);
  // The candidate must not carry an entry id after the failed add, or a caller could look up an
  // entry that is not its own.
  EXPECT_EQ(c[0]->id, KQ_MT_RECORD_ID);
}

TEST_F(MtManagerTest, PruneAndPackUnderAllocationFailure) {
  ManagerPtr m(kq_mt_manager_create(2));
  ASSERT_EQ(WriteEntry(m->mt, 1, 0, true), 0u);
  kq_template_delete(kq_mt_manager_pack(m.get(), 0));  // the first pack adds the next-id record
  // The manager outlives the rounds, while the candidates are built anew in each. A candidate that
  // could not be created is missing from the list, so the prune may see fewer than three and have
  // nothing to remove.
  matcher_testing::ForEachAllocationFailure([&] {
    Candidates c;
    c.Add(1, {1}, {{0, 0}});
    c.Add(1, {2}, {{0, 1}});
    c.Add(1, {3}, {{0, 0}});
    kq_mt_group_count groups[1] = {{0, 0}};
    kq_status s = kq_mt_prune(m.get(), groups, 1, c.data(), c.size());
    EXPECT_TRUE(s == 0 || s == KQ_STATUS_OUT_OF_MEMORY || s == KQ_STATUS_FAILED) << s;
    // The pack may have failed as well, so the delete has to accept null, and so does the release
    // on the next line.
    kq_template_delete(kq_mt_manager_pack(m.get(), 0));
    kq_mt_manager_release(kq_mt_manager_create(3));
  });
}

}  // namespace
