// The dynamic update: the append, fast and linked paths, re-establishing clusters from an
// edge matrix, and point lists.
#include "fingerprint/matcher/templates/mt_update.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  // 0 -> 1 valid (B = 1 placed 20 pixels right of A = 0); 1 -> 2 not valid.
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
  // Point lists: one minutia and the 5 x 5 grid, mapped into the cluster frame.
  ASSERT_EQ(c[1]->point_count, 26);
  EXPECT_EQ(c[1]->points[0].x, 100 + 20);
  EXPECT_EQ(c[1]->points[0].y, 120);
  EXPECT_EQ(c[0]->points[0].x, 100);
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(kq_multitemplate_get_count(manager->mt), 3u);
  for (kq_edge* e : matrix) kq_edge_release(e);
  for (kq_mt_candidate* k : c) kq_mt_candidate_free(k);
  EXPECT_EQ(kq_mt_manager_reestablish(manager.get(), nullptr, nullptr, 0, 0, nullptr), KQ_STATUS_OK);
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
  EXPECT_EQ(std::abs(x) + std::abs(y), 40) << "the relative placement is kept";
  kq_transform_release(p0);
  kq_transform_release(p1);
}

// Two touches of one finger, 14 pixels apart, and a stranger, extracted through the QSR2650's
// variant: the linked path compares each newcomer with the match search of that chain, links
// the finger's touches into one cluster with the 14-pixel shift between them, and leaves
// the stranger in a cluster of its own.
TEST_F(MtUpdateTest, TheLinkedPathPlacesRealTemplatesByTheirComparisons) {
  struct AlgorithmDeleter {
    void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
  };
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg(kq_algorithm_create_ruqsq_xs(nullptr));
  ASSERT_NE(alg, nullptr);
  constexpr int kWidth = 88, kHeight = 112;
  constexpr double kShift = 14;  // pixels along the frame's x between the finger's two touches
  // One wide impression of each finger; a touch is a window of it, so two windows of one
  // impression relate by an exact shift of the frame.
  auto impression = [&](uint64_t master_seed, uint64_t seed) {
    fpsynth::MasterPrint master;
    std::string error;
    EXPECT_TRUE(fpsynth::MasterPrint::Make(fpsynth::MasterOptions{}, master_seed, &master, &error)) << error;
    fpsynth::ImpressionOptions io;
    io.width = kWidth + static_cast<int>(kShift);
    io.height = kHeight;
    io.placement = fpsynth::RandomPlacement(master, 0, 0, seed);
    io.noise_sigma = 3;
    fpsynth::Impression imp;
    EXPECT_TRUE(fpsynth::MakeImpression(master, io, seed, &imp, &error)) << error;
    return imp;
  };
  auto extract = [&](const fpsynth::Impression& imp, int column) {
    std::vector<uint8_t> window(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) window[static_cast<size_t>(y) * kWidth + x] = imp.pixels[y * imp.width + x + column];
    ImagePtr image(kq_image_create(kHeight, kWidth, 500, 500, window.data(), 0));
    kq_template* t = nullptr;
    EXPECT_EQ(kq_algorithm_extract_template(alg.get(), image.get(), nullptr, &t), KQ_STATUS_OK);
    return TemplatePtr(t);
  };
  const fpsynth::Impression finger = impression(9101, 1);
  const fpsynth::Impression other = impression(9177, 3);
  TemplatePtr first = extract(finger, 0);
  TemplatePtr second = extract(finger, static_cast<int>(kShift));
  TemplatePtr stranger = extract(other, 0);
  ASSERT_TRUE(first && second && stranger);

  // The variant's own score models with one flat threshold table: the shipped tables put
  // the linked path's FAR level 12 above what two touches of a generated finger score with
  // one template, so no link would form; the comparison itself stays the chain's. The
  // finger's two touches score about 28,000 to 30,000 with the ridge-map model, the stranger
  // about 3,000: the flat threshold sits well between them.
  const std::vector<uint16_t> flat(KQ_THRESHOLD_ROWS * KQ_THRESHOLD_COLUMNS, 15000);
  std::vector<kq_score_model> models;
  for (kq_score_model_list m = kq_algorithm_get_model_list(alg.get()); m != nullptr && *m != nullptr; ++m) {
    models.push_back(**m);
    models.back().thresholds = flat.data();
  }
  ASSERT_FALSE(models.empty());
  std::vector<const kq_score_model*> model_list;
  for (const kq_score_model& m : models) model_list.push_back(&m);
  model_list.push_back(nullptr);

  ManagerPtr manager(kq_mt_manager_create(8));
  ASSERT_EQ(manager->selector, kq_mt_select_coverage);
  kq_template* newcomers[] = {first.get(), second.get(), stranger.get()};
  uint32_t result = 0;
  ASSERT_EQ(kq_mt_update(manager.get(), kq_algorithm_get_chain(alg.get()), newcomers, 3, kq_algorithm_get_properties(alg.get()), 0, &result,
                         model_list.data()),
            KQ_STATUS_OK);
  EXPECT_EQ(result, 1u);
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
  int16_t x = 0, y = 0;
  uint8_t angle = 0;
  kq_transform_get(relative.get(), &x, &y, &angle, 500);
  // The second window starts kShift columns further along the impression; a link whose
  // direction were lost (the edge from the newcomer instead of to it) would give -kShift.
  EXPECT_NEAR(x, kShift, 3) << "the shift the generator made, along x, in its direction";
  EXPECT_LE(std::abs(y), 3);
  EXPECT_LE(std::min<int>(angle, 256 - angle), 3) << "no rotation";
  for (kq_transform* t : positions) kq_transform_release(t);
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
