// The dynamic update: the append, fast and linked paths, re-establishing clusters from an
// edge matrix, and point lists.
#include "fingerprint/matcher/templates/mt_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/verify/verify_frame.h"
#include "fingerprint/matcher/extract/minutiae_formats.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

struct ManagerDeleter {
  void operator()(kq_mt_manager* m) const { kq_mt_manager_release(m); }
};
using ManagerPtr = std::unique_ptr<kq_mt_manager, ManagerDeleter>;

// An ISO 2005 minutiae record (type 1) of 300 x 400 pixels with the given minutiae.
TemplatePtr IsoTemplate(std::initializer_list<kq_minutia> minutiae) {
  kq_minutiae_record r = MinutiaeRecord(minutiae);
  uint8_t* bytes = nullptr;
  EXPECT_EQ(kq_fmr_write_iso2005(&r, &bytes), 0u);
  const uint32_t size = 30 + 6 * r.count;
  TemplatePtr t(kq_template_create(1, bytes, size));
  kq_free(bytes);
  return t;
}

uint8_t PositionFlags(const kq_multitemplate* mt, uint32_t n) {
  int32_t id = 0;
  kq_template* t = kq_multitemplate_get(mt, static_cast<int32_t>(n), &id);
  kq_template_delete(t);
  uint16_t length = 0;
  const uint8_t* record = kq_multitemplate_get_attribute(mt, id, KQ_MT_TAG_POSITION, &length);
  return record != nullptr && length >= 6 ? record[5] : 0xFF;
}

using MtUpdateTest = MatcherTest;

TEST_F(MtUpdateTest, AnEmptyMultiTemplateTakesItsFirstNewcomerOnTheLinkedPath) {
  ManagerPtr manager(kq_mt_manager_create(8));
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(manager->selector, kq_mt_select_coverage);
  PropertiesPtr props(kq_properties_create());
  ASSERT_EQ(kq_setting_set(props.get(), "kq.dynupdate.mode", 1), KQ_STATUS_OK);
  TemplatePtr newcomer = IsoTemplate({{100, 120, 10, 1, 80, 0}});
  kq_template* newcomers[] = {newcomer.get()};
  uint32_t result = 77;
  // No chain: the lone newcomer is compared with nothing.
  ASSERT_EQ(kq_mt_update(manager.get(), nullptr, newcomers, 1, props.get(), 0, &result, nullptr), KQ_STATUS_OK);
  EXPECT_EQ(result, 1u);
  ASSERT_EQ(kq_multitemplate_get_count(manager->mt), 1u);
  EXPECT_EQ(PositionFlags(manager->mt, 0) & KQ_MT_FLAG_UPDATE_MARK, 0) << "the mode is 0 for an empty multi-template";
  kq_transform* position = nullptr;
  uint8_t cluster = 0xEE;
  kq_template* main = kq_mt_get_main(manager.get(), 0, &position, &cluster);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(cluster, 0);
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->tx, 0);
  EXPECT_EQ(position->ty, 0);
  EXPECT_EQ(position->angle, 0u);
  kq_transform_release(position);
  kq_template_delete(main);
}

TEST_F(MtUpdateTest, NothingChangesWhenUpdatesAreNotAllowed) {
  ManagerPtr manager(kq_mt_manager_create(8));
  manager->update_allowed = 0;
  TemplatePtr newcomer = IsoTemplate({});
  kq_template* newcomers[] = {newcomer.get()};
  uint32_t result = 5;
  EXPECT_EQ(kq_mt_update(manager.get(), nullptr, newcomers, 1, nullptr, 0, &result, nullptr), KQ_STATUS_OK);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(kq_multitemplate_get_count(manager->mt), 0u);
}

TEST_F(MtUpdateTest, UnreadableMinutiaeOnTheLinkedPathWriteNothingBack) {
  ManagerPtr manager(kq_mt_manager_create(8));
  TemplatePtr good = IsoTemplate({{10, 10, 0, 1, 50, 0}});
  TemplatePtr no_reader = MakeTemplate(77, {1, 2, 3});
  TemplatePtr broken = MakeTemplate(1, {'F', 'M', 'R', 0});
  for (kq_template* bad : {no_reader.get(), broken.get()}) {
    kq_template* newcomers[] = {bad};
    uint32_t result = 9;
    EXPECT_EQ(kq_mt_update(manager.get(), nullptr, newcomers, 1, nullptr, 0, &result, nullptr), KQ_STATUS_FAILED);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(kq_multitemplate_get_count(manager->mt), 0u);
  }
  EXPECT_EQ(kq_mt_update(manager.get(), nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr), KQ_STATUS_INVALID_ARGUMENT)
      << "nothing at all";
}

TEST_F(MtUpdateTest, TheFastPathMarksNewcomersOfANonEmptyMultiTemplate) {
  ManagerPtr manager(kq_mt_manager_create(8));
  PropertiesPtr props(kq_properties_create());
  kq_mt_manager_configure_selector(props.get(), manager.get(), 0);  // kq.dynupdate.fast 2: random
  ASSERT_EQ(manager->selector, kq_mt_select_random);
  ASSERT_EQ(kq_setting_set(props.get(), "kq.dynupdate.mode", 1), KQ_STATUS_OK);
  TemplatePtr first = IsoTemplate({{1, 1, 0, 1, 50, 0}});
  TemplatePtr second = IsoTemplate({{2, 2, 0, 1, 50, 0}});
  kq_template* one[] = {first.get()};
  uint32_t result = 0;
  ASSERT_EQ(kq_mt_update(manager.get(), nullptr, one, 1, props.get(), 0, &result, nullptr), KQ_STATUS_OK);
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(PositionFlags(manager->mt, 0) & KQ_MT_FLAG_UPDATE_MARK, 0);
  kq_template* two[] = {second.get()};
  ASSERT_EQ(kq_mt_update(manager.get(), nullptr, two, 1, props.get(), 0, &result, nullptr), KQ_STATUS_OK);
  ASSERT_EQ(kq_multitemplate_get_count(manager->mt), 2u);
  EXPECT_EQ(PositionFlags(manager->mt, 1) & KQ_MT_FLAG_UPDATE_MARK, KQ_MT_FLAG_UPDATE_MARK);

  kq_template* absent[] = {nullptr};
  EXPECT_EQ(kq_mt_update(manager.get(), nullptr, absent, 1, props.get(), 0, &result, nullptr),
            KQ_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(kq_multitemplate_get_count(manager->mt), 2u);

  // A probe quality above kq.dynupdate.maxquality turns the mark off.
  manager->probe_quality = 61;
  TemplatePtr third = IsoTemplate({{3, 3, 0, 1, 50, 0}});
  kq_template* three[] = {third.get()};
  ASSERT_EQ(kq_mt_update(manager.get(), nullptr, three, 1, props.get(), 0, &result, nullptr), KQ_STATUS_OK);
  ASSERT_EQ(kq_multitemplate_get_count(manager->mt), 3u);
  EXPECT_EQ(PositionFlags(manager->mt, 2) & KQ_MT_FLAG_UPDATE_MARK, 0);
}

TEST_F(MtUpdateTest, LegacyMultiTemplatesAppend) {
  ManagerPtr manager(kq_mt_manager_create(5));
  manager->legacy = 1;
  std::vector<TemplatePtr> owned;
  std::vector<kq_template*> five;
  for (uint8_t i = 0; i < 5; ++i) {
    owned.push_back(MakeTemplate(77, Bytes(20, i)));
    five.push_back(owned.back().get());
  }
  uint32_t result = 0;
  ASSERT_EQ(kq_mt_update(manager.get(), nullptr, five.data(), 5, nullptr, 0, &result, nullptr), KQ_STATUS_OK);
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(kq_multitemplate_get_count(manager->mt), 5u);
  TemplatePtr extra = MakeTemplate(77, Bytes(20, 9));
  kq_template* one[] = {extra.get()};
  ASSERT_EQ(kq_mt_update(manager.get(), nullptr, one, 1, nullptr, 0, &result, nullptr), KQ_STATUS_OK);
  EXPECT_EQ(result, 0u) << "the legacy limit of 5 admits nothing";
  EXPECT_EQ(kq_multitemplate_get_count(manager->mt), 5u);
}

TEST_F(MtUpdateTest, TheAppendPathRemovesANewcomerThatBreaksThePackedSize) {
  ManagerPtr manager(kq_mt_manager_create(10));
  manager->legacy = 1;
  TemplatePtr small = MakeTemplate(77, Bytes(10, 1));
  TemplatePtr large = MakeTemplate(77, Bytes(400, 2));
  kq_template* first[] = {small.get()};
  uint32_t result = 0;
  ASSERT_EQ(kq_mt_update(manager.get(), nullptr, first, 1, nullptr, 0, &result, nullptr), KQ_STATUS_OK);
  const uint32_t size_with_one = kq_multitemplate_packed_size(manager->mt);
  manager->max_size = size_with_one + 50;
  kq_template* second[] = {large.get(), small.get()};
  EXPECT_EQ(kq_mt_update(manager.get(), nullptr, second, 2, nullptr, 0, &result, nullptr), KQ_STATUS_OK);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(kq_multitemplate_get_count(manager->mt), 1u) << "the loop ends at the removed newcomer";
  // Already over the limit: 19.
  manager->max_size = size_with_one - 1;
  EXPECT_EQ(kq_mt_update(manager.get(), nullptr, first, 1, nullptr, 0, &result, nullptr), KQ_STATUS_LIMIT_REACHED);
  // Empty and nothing added: 19.
  ManagerPtr empty(kq_mt_manager_create(0));
  empty->legacy = 1;
  EXPECT_EQ(kq_mt_update(empty.get(), nullptr, first, 1, nullptr, 0, &result, nullptr), KQ_STATUS_LIMIT_REACHED);
}

TEST_F(MtUpdateTest, ReestablishGroupsByValidLinksAndPlacesEachInItsClusterFrame) {
  ManagerPtr manager(kq_mt_manager_create(8));
  TemplatePtr t[3] = {IsoTemplate({{100, 100, 0, 1, 50, 0}}), IsoTemplate({{120, 100, 0, 1, 50, 0}}),
                      IsoTemplate({{50, 50, 0, 1, 50, 0}})};
  kq_mt_candidate* c[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = kq_mt_candidate_create(t[i].get());
    ASSERT_NE(c[i], nullptr);
    c[i]->group = KQ_MT_NO_GROUP;
  }
  // 0 -> 1 valid: a link maps A's frame onto B's, as the verifiers' alignments do, so a
  // feature template 0 sees at x, template 1 sees at x + 20. 1 -> 2 not valid.
  TransformPtr right(kq_transform_create_500(20, 0, 0));
  TransformPtr far(kq_transform_create_500(99, 99, 0));
  kq_edge* matrix[9] = {};
  matrix[0 * 3 + 1] = kq_edge_create(t[0].get(), t[1].get(), 900, 1, right.get());
  matrix[1 * 3 + 2] = kq_edge_create(t[1].get(), t[2].get(), 950, 0, far.get());
  uint32_t result = 0;
  ASSERT_EQ(kq_mt_manager_reestablish(manager.get(), matrix, c, 3, 0, &result), KQ_STATUS_OK);
  EXPECT_EQ(c[0]->group, 0);
  EXPECT_EQ(c[1]->group, 0);
  EXPECT_EQ(c[2]->group, 1) << "unlinked: its own group after the trees";
  int16_t x = 0;
  int16_t y = 0;
  uint8_t a = 0;
  kq_transform_get(c[1]->cluster_transform, &x, &y, &a, 500);
  EXPECT_EQ(x, -20) << "the inverse of its accumulated placement";
  EXPECT_EQ(y, 0);
  // Point lists: one minutia and the 5 x 5 grid, mapped into the cluster frame (template 0's)
  // by the cluster transform: template 1's minutia at x = 100 is where template 0 sees it.
  ASSERT_EQ(c[1]->point_count, 26);
  EXPECT_EQ(c[1]->points[0].x, 100 - 20);
  EXPECT_EQ(c[1]->points[0].y, 120);
  EXPECT_EQ(c[0]->points[0].x, 100);
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(kq_multitemplate_get_count(manager->mt), 3u);
  for (kq_edge* e : matrix) kq_edge_release(e);
  for (kq_mt_candidate* k : c) kq_mt_candidate_free(k);
  EXPECT_EQ(kq_mt_manager_reestablish(manager.get(), nullptr, nullptr, 0, 0, nullptr), KQ_STATUS_OK);
}

// Whatever the link's turn and shift, each point of the linked template goes where its cluster
// transform takes it (the library's own mapping of a point), and its angle turns with it: the
// transform turns the image clockwise (rows run down) and minutiae angles count with y up.
TEST_F(MtUpdateTest, PointListsFollowTheClusterTransformWithItsTurn) {
  struct Case {
    int16_t x, y;
    uint8_t angle;
  };
  for (const Case& link : {Case{20, 0, 0}, Case{0, 0, 64}, Case{-30, 12, 32}, Case{5, -8, 250}}) {
    SCOPED_TRACE(::testing::Message() << link.x << ", " << link.y << ", " << int{link.angle});
    ManagerPtr manager(kq_mt_manager_create(8));
    TemplatePtr t[2] = {IsoTemplate({{100, 100, 0, 1, 50, 0}}), IsoTemplate({{120, 90, 40, 1, 50, 0}})};
    kq_mt_candidate* c[2];
    for (int i = 0; i < 2; ++i) {
      c[i] = kq_mt_candidate_create(t[i].get());
      ASSERT_NE(c[i], nullptr);
      c[i]->group = KQ_MT_NO_GROUP;
    }
    TransformPtr placement(kq_transform_create_500(link.x, link.y, link.angle));
    kq_edge* matrix[4] = {nullptr, kq_edge_create(t[0].get(), t[1].get(), 900, 1, placement.get()), nullptr, nullptr};
    ASSERT_EQ(kq_mt_manager_reestablish(manager.get(), matrix, c, 2, 0, nullptr), KQ_STATUS_OK);
    kq_mt_point* own = nullptr;
    uint8_t count = 0;
    ASSERT_EQ(kq_mt_point_list(t[1].get(), &own, &count), KQ_STATUS_OK);
    ASSERT_EQ(count, c[1]->point_count);
    const uint8_t turn = kq_transform_get_angle(c[1]->cluster_transform);
    uint32_t misplaced = 0, misturned = 0;
    for (uint32_t p = 0; p < count; ++p) {
      int16_t x = 0, y = 0;
      kq_transform_apply(c[1]->cluster_transform, own[p].x, own[p].y, &x, &y);
      misplaced += std::abs(c[1]->points[p].x - x) > 1 || std::abs(c[1]->points[p].y - y) > 1;
      misturned += c[1]->points[p].angle != static_cast<uint8_t>(own[p].angle - turn);
    }
    EXPECT_EQ(misplaced, 0u) << "of " << int{count} << " points";
    EXPECT_EQ(misturned, 0u) << "of " << int{count} << " points";
    EXPECT_EQ(c[0]->points[0].x, 100) << "the root stays in its own frame";
    EXPECT_EQ(c[0]->points[0].y, 100);
    kq_free(own);
    for (kq_edge* e : matrix) kq_edge_release(e);
    for (kq_mt_candidate* k : c) kq_mt_candidate_free(k);
  }
}

TEST_F(MtUpdateTest, StoredEntriesOfOneClusterLinkWithoutComparison) {
  ManagerPtr manager(kq_mt_manager_create(8));
  TemplatePtr t[2] = {IsoTemplate({{10, 10, 0, 1, 50, 0}}), IsoTemplate({{30, 10, 0, 1, 50, 0}})};
  kq_mt_candidate* c[2];
  for (int i = 0; i < 2; ++i) {
    c[i] = kq_mt_candidate_create(t[i].get());
    c[i]->group = KQ_MT_NO_GROUP;
  }
  TransformPtr shift(kq_transform_create_500(0, 40, 0));
  kq_edge* matrix[4] = {nullptr, kq_edge_create(t[0].get(), t[1].get(), 500, 1, shift.get()), nullptr, nullptr};
  ASSERT_EQ(kq_mt_manager_reestablish(manager.get(), matrix, c, 2, 0, nullptr), KQ_STATUS_OK);
  for (kq_edge* e : matrix) kq_edge_release(e);
  for (kq_mt_candidate* k : c) kq_mt_candidate_free(k);
  ASSERT_EQ(kq_multitemplate_get_count(manager->mt), 2u);

  // A second update with no newcomers: both entries are stored in cluster 0, so they are
  // linked through their positions; with no chain any comparison would fail.
  uint32_t result = 0;
  ASSERT_EQ(kq_mt_update(manager.get(), nullptr, nullptr, 0, nullptr, 0, &result, nullptr), KQ_STATUS_OK);
  ASSERT_EQ(kq_mt_count_main(manager.get()), 2u);
  kq_transform* p0 = nullptr;
  kq_transform* p1 = nullptr;
  uint8_t g0 = 9;
  uint8_t g1 = 9;
  kq_template_delete(kq_mt_get_main(manager.get(), 0, &p0, &g0));
  kq_template_delete(kq_mt_get_main(manager.get(), 1, &p1, &g1));
  EXPECT_EQ(g0, g1);
  ASSERT_NE(p0, nullptr);
  ASSERT_NE(p1, nullptr);
  TransformPtr relative(kq_transform_relative(p1, p0));
  int16_t x = 0;
  int16_t y = 0;
  uint8_t a = 0;
  kq_transform_get(relative.get(), &x, &y, &a, 500);
  // The first step put entry 1 at (0, -40) in the cluster's frame (the inverse of the link's
  // (0, 40)); linking through the stored positions must keep that, direction included.
  EXPECT_EQ(x, 0) << "the relative placement is kept";
  EXPECT_EQ(y, -40) << "the relative placement is kept";
  kq_transform_release(p0);
  kq_transform_release(p1);
}

// Templates of generated touches through the QSR2650's variant, with the variant's own score
// models under one flat threshold table: the shipped tables put the linked path's FAR level
// 12 above what two touches of a generated finger score with one template, so no link would
// form; the comparisons themselves stay the chain's. The finger's two touches score about
// 28,000 to 30,000 with the ridge-map model, the stranger about 3,000: the flat threshold
// sits well between them.
class RealChainTest : public MtUpdateTest {
 protected:
  static constexpr int kWidth = 88, kHeight = 112;

  void SetUp() override {
    MtUpdateTest::SetUp();
    alg_.reset(kq_algorithm_create_ruqsq_xs(nullptr));
    ASSERT_NE(alg_, nullptr);
    for (kq_score_model_list m = kq_algorithm_get_model_list(alg_.get()); m != nullptr && *m != nullptr; ++m) {
      models_.push_back(**m);
      models_.back().thresholds = flat_.data();
    }
    ASSERT_FALSE(models_.empty());
    for (const kq_score_model& m : models_) model_list_.push_back(&m);
    model_list_.push_back(nullptr);
  }
  void TearDown() override {
    alg_.reset();
    MtUpdateTest::TearDown();
  }

  static fpsynth::MasterPrint Master(uint64_t seed) {
    fpsynth::MasterPrint master;
    std::string error;
    EXPECT_TRUE(fpsynth::MasterPrint::Make(fpsynth::MasterOptions{}, seed, &master, &error)) << error;
    return master;
  }
  static fpsynth::Impression Touch(const fpsynth::MasterPrint& master, const fpsynth::Placement& placement,
                                   int width, uint64_t seed) {
    fpsynth::ImpressionOptions io;
    io.width = width;
    io.height = kHeight;
    io.placement = placement;
    io.noise_sigma = 3;
    fpsynth::Impression imp;
    std::string error;
    EXPECT_TRUE(fpsynth::MakeImpression(master, io, seed, &imp, &error)) << error;
    return imp;
  }
  // The template of the kWidth columns of `imp` from `column` on.
  TemplatePtr Extract(const fpsynth::Impression& imp, int column) {
    std::vector<uint8_t> window(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) window[static_cast<size_t>(y) * kWidth + x] = imp.pixels[y * imp.width + x + column];
    ImagePtr image(kq_image_create(kHeight, kWidth, 500, 500, window.data(), 0));
    kq_template* t = nullptr;
    EXPECT_EQ(kq_algorithm_extract_template(alg_.get(), image.get(), nullptr, &t), KQ_STATUS_OK);
    return TemplatePtr(t);
  }
  kq_status Update(kq_mt_manager* manager, kq_template* const* newcomers, uint32_t count, uint32_t* result) {
    return kq_mt_update(manager, kq_algorithm_get_chain(alg_.get()), newcomers, count,
                        kq_algorithm_get_properties(alg_.get()), 0, result, model_list_.data());
  }
  // The edge matrix the linked path builds for newcomers: row i holds the links that the
  // chain's match search finds for template i among the others.
  std::vector<kq_edge*> Links(kq_template* const* templates, uint8_t n) {
    std::vector<kq_edge*> matrix(static_cast<size_t>(n) * n, nullptr);
    for (uint8_t i = 0; i < n; ++i) {
      kq_match_result results[8] = {};
      uint8_t wanted = static_cast<uint8_t>(std::min(n - 1, 8));
      EXPECT_EQ(kq_match_search(templates, n, kq_algorithm_get_chain(alg_.get()), kq_algorithm_get_properties(alg_.get()),
                                templates[i], 12, &wanted, results, model_list_.data()),
                KQ_STATUS_OK);
      for (uint8_t r = 0; r < wanted; ++r) {
        if (results[r].index != i) {
          matrix[static_cast<size_t>(i) * n + results[r].index] =
              kq_edge_create(templates[results[r].index], templates[i], results[r].score, results[r].decision == 1 ? 1 : 0,
                             results[r].transform);
        }
        kq_transform_release(results[r].transform);
      }
    }
    return matrix;
  }

  struct AlgorithmDeleter {
    void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
  };
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg_;
  const std::vector<uint16_t> flat_ = std::vector<uint16_t>(KQ_THRESHOLD_ROWS * KQ_THRESHOLD_COLUMNS, 15000);
  std::vector<kq_score_model> models_;
  std::vector<const kq_score_model*> model_list_;
};

// Two touches of one finger, 14 pixels apart, and a stranger: the linked path compares each
// newcomer with the match search of the chain, links the finger's touches into one cluster
// with the 14-pixel shift between them, and leaves the stranger in a cluster of its own. A
// second update, with no newcomers, links the two stored touches through their positions and
// must keep that placement as it was.
TEST_F(RealChainTest, TheLinkedPathPlacesRealTemplatesByTheirComparisons) {
  constexpr int kShift = 14;  // pixels along the frame's x between the finger's two touches
  // One wide impression of each finger; a touch is a window of it, so two windows of one
  // impression relate by an exact shift of the frame.
  const fpsynth::MasterPrint finger_master = Master(9101);
  const fpsynth::MasterPrint other_master = Master(9177);
  const fpsynth::Impression finger =
      Touch(finger_master, fpsynth::RandomPlacement(finger_master, 0, 0, 1), kWidth + kShift, 1);
  const fpsynth::Impression other = Touch(other_master, fpsynth::RandomPlacement(other_master, 0, 0, 3), kWidth + kShift, 3);
  TemplatePtr first = Extract(finger, 0);
  TemplatePtr second = Extract(finger, kShift);
  TemplatePtr stranger = Extract(other, 0);
  ASSERT_TRUE(first && second && stranger);

  ManagerPtr manager(kq_mt_manager_create(8));
  ASSERT_EQ(manager->selector, kq_mt_select_coverage);
  kq_template* newcomers[] = {first.get(), second.get(), stranger.get()};
  // Relative placement of the second touch after the first, in pixels and angle steps.
  auto placement = [&](int16_t* x, int16_t* y, uint8_t* angle) {
    ASSERT_EQ(kq_mt_count_main(manager.get()), 3u);
    kq_transform* positions[3] = {};
    uint8_t clusters[3] = {};
    for (uint32_t n = 0; n < 3; ++n) {
      kq_template_delete(kq_mt_get_main(manager.get(), n, &positions[n], &clusters[n]));
      ASSERT_NE(positions[n], nullptr) << n;
    }
    EXPECT_EQ(clusters[0], clusters[1]) << "the finger's two touches are linked";
    EXPECT_NE(clusters[2], clusters[0]) << "the stranger is not";
    TransformPtr relative(kq_transform_relative(positions[1], positions[0]));
    kq_transform_get(relative.get(), x, y, angle, 500);
    for (kq_transform* t : positions) kq_transform_release(t);
  };
  uint32_t result = 0;
  ASSERT_EQ(Update(manager.get(), newcomers, 3, &result), KQ_STATUS_OK);
  EXPECT_EQ(result, 1u);
  int16_t x = 0, y = 0;
  uint8_t angle = 0;
  placement(&x, &y, &angle);
  // The second window starts kShift columns further along the impression; a link whose
  // direction were lost (the edge from the newcomer instead of to it) would give -kShift.
  EXPECT_NEAR(x, kShift, 3) << "the shift the generator made, along x, in its direction";
  EXPECT_LE(std::abs(y), 3);
  EXPECT_LE(std::min<int>(angle, 256 - angle), 3) << "no rotation";

  ASSERT_EQ(Update(manager.get(), nullptr, 0, &result), KQ_STATUS_OK);
  EXPECT_EQ(result, 3u) << "only stored entries rewritten";
  int16_t again_x = 0, again_y = 0;
  uint8_t again_angle = 0;
  placement(&again_x, &again_y, &again_angle);
  EXPECT_NEAR(again_x, x, 1) << "the stored link keeps the placement and its direction";
  EXPECT_NEAR(again_y, y, 1);
  EXPECT_EQ(again_angle, angle);
}

// Two touches of one finger, shifted against each other by a known placement: the
// re-establishing step puts each touch's point list (its minutiae and the grid over its image)
// into the cluster's frame, so a point of either touch lands where the generator's own
// placement puts it in the frame of the touch at the cluster's root.
TEST_F(RealChainTest, PointListsLandInTheClusterFrameWhereTheFingerPutsThem) {
  const fpsynth::MasterPrint master = Master(9177);
  fpsynth::Placement a = fpsynth::RandomPlacement(master, 0, 0, 1);
  fpsynth::Placement b = a;  // the second touch 11 pixels along x and 7 along y on the finger
  b.centre_x += 11;
  b.centre_y += 7;
  const fpsynth::Impression touches[2] = {Touch(master, a, kWidth, 11), Touch(master, b, kWidth, 12)};
  TemplatePtr t[2] = {Extract(touches[0], 0), Extract(touches[1], 0)};
  ASSERT_TRUE(t[0] && t[1]);
  kq_template* templates[2] = {t[0].get(), t[1].get()};
  struct Work {
    std::vector<kq_edge*> matrix;
    kq_mt_candidate* c[2] = {};
    ~Work() {
      for (kq_edge* e : matrix) kq_edge_release(e);
      for (kq_mt_candidate* k : c) kq_mt_candidate_free(k);
    }
  } work;
  work.matrix = Links(templates, 2);
  kq_mt_candidate** c = work.c;
  for (int k = 0; k < 2; ++k) {
    c[k] = kq_mt_candidate_create(t[k].get());
    ASSERT_NE(c[k], nullptr);
    c[k]->group = KQ_MT_NO_GROUP;
  }
  ManagerPtr manager(kq_mt_manager_create(8));
  ASSERT_EQ(kq_mt_manager_reestablish(manager.get(), work.matrix.data(), c, 2, 0, nullptr), KQ_STATUS_OK);
  ASSERT_EQ(c[0]->group, 0) << "the two touches are linked";
  ASSERT_EQ(c[1]->group, 0);
  auto is_identity = [](const kq_transform* p) { return p->tx == 0 && p->ty == 0 && p->angle == 0; };
  ASSERT_NE(is_identity(c[0]->cluster_transform), is_identity(c[1]->cluster_transform)) << "one root";
  const int root = is_identity(c[0]->cluster_transform) ? 0 : 1;
  const int other = 1 - root;
  const fpsynth::RigidTransform truth = fpsynth::RelativeTransform(touches[other], touches[root]);
  for (int k : {root, other}) {
    kq_mt_point* own = nullptr;
    uint8_t count = 0;
    ASSERT_EQ(kq_mt_point_list(t[k].get(), &own, &count), KQ_STATUS_OK);
    std::unique_ptr<kq_mt_point, void (*)(void*)> owned(own, kq_free);
    ASSERT_EQ(count, c[k]->point_count);
    ASSERT_GE(count, 25);
    double worst = 0;
    for (uint32_t p = 0; p < count; ++p) {
      double x = own[p].x, y = own[p].y;
      if (k == other) truth.Apply(own[p].x, own[p].y, &x, &y);
      worst = std::max(worst, std::hypot(c[k]->points[p].x - x, c[k]->points[p].y - y));
    }
    // The comparison's alignment is good to about 2/256 turn and a pixel or two (for this
    // pair it is 2/256 turn and 1.8 pixels off the generator's placement), which moves the
    // points at the frame's far edge, 140 units from its origin, by up to 7 pixels; a point
    // list moved by the inverse placement would miss by about twice the shift (26 pixels).
    EXPECT_LE(worst, 8) << (k == root ? "root" : "linked touch") << ": farthest point, in pixels";
  }
}

TEST_F(MtUpdateTest, PointListsByFormat) {
  TemplatePtr iso = IsoTemplate({{10, 20, 30, 1, 50, 0}, {40, 50, 60, 2, 50, 0}});
  kq_mt_point* points = nullptr;
  uint8_t count = 0;
  ASSERT_EQ(kq_mt_point_list(iso.get(), &points, &count), KQ_STATUS_OK);
  ASSERT_EQ(count, 27);
  EXPECT_EQ(points[1].y, 40);
  EXPECT_EQ(points[1].x, 50);
  EXPECT_EQ(points[1].angle, 60);
  // Grid: j outer (x = width j / 4), i inner (y = height i / 4); 300 x 400 record.
  EXPECT_EQ(points[2].x, 0);
  EXPECT_EQ(points[2].y, 0);
  EXPECT_EQ(points[3].y, 400 / 4);
  EXPECT_EQ(points[2 + 5].x, 300 / 4);
  EXPECT_EQ(points[26].y, 400);
  EXPECT_EQ(points[26].x, 300);
  kq_free(points);
  TemplatePtr keypoints = MakeTemplate(79, {1, 2, 3});
  ASSERT_EQ(kq_mt_point_list(keypoints.get(), &points, &count), KQ_STATUS_OK);
  EXPECT_EQ(count, 25);
  kq_free(points);
  TemplatePtr container_without_67 = MakeTemplate(84, {0, 0});
  EXPECT_EQ(kq_mt_point_list(container_without_67.get(), &points, &count), KQ_STATUS_FAILED);
  EXPECT_EQ(points, nullptr);
}

TEST_F(MtUpdateTest, UpdatesSurviveEachAllocationFailure) {
  TemplatePtr a = IsoTemplate({{10, 10, 0, 1, 50, 0}});
  TemplatePtr b = IsoTemplate({{20, 20, 0, 1, 50, 0}});
  kq_template* newcomers[] = {a.get(), b.get()};
  for (uint32_t fast : {0u, 1u, 2u}) {
    ForEachAllocationFailure([&] {
      kq_mt_manager* manager = kq_mt_manager_create(8);
      if (manager == nullptr) return;
      kq_properties* props = kq_properties_create();
      if (props != nullptr && kq_setting_set(props, "kq.dynupdate.fast", fast) == KQ_STATUS_OK) {
        kq_mt_manager_configure_selector(props, manager, 0);
        // Linked path: the second newcomer would be compared; with no chain it is not,
        // so run the linked path with one newcomer.
        uint32_t n = manager->selector == kq_mt_select_coverage ? 1 : 2;
        uint32_t result = 0;
        kq_status status = kq_mt_update(manager, nullptr, newcomers, n, props, 0, &result, nullptr);
        if (status == KQ_STATUS_OK) {
          EXPECT_EQ(kq_multitemplate_get_count(manager->mt), n);
        }
      }
      kq_properties_delete(props);
      kq_mt_manager_release(manager);
    });
  }
}

}  // namespace
}  // namespace matcher_testing
