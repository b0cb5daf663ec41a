// The enrolment session over the scripted verification world: acceptance, duplicates,
// feedback codes, islands, progress, the coverage picture and finalisation.
#include "fingerprint/matcher/templates/enrol_session.h"

#include <gtest/gtest.h>

#include <vector>

#include "fingerprint/matcher/templates/multitemplate.h"
#include "fingerprint/matcher/tests/verify_world.h"

namespace matcher_testing {
namespace {

struct IslandView {
  std::vector<uint8_t> names;
  std::vector<uint8_t> flags;
};

struct FeedbackLog {
  std::vector<uint32_t> codes;
  std::vector<std::vector<IslandView>> reports;
  std::vector<std::pair<uint32_t, uint32_t>> progress;
  uint32_t pictures = 0;
  uint32_t last_picture_rows = 0;
};

FeedbackLog* g_log = nullptr;

kq_status LogFeedback(kq_properties*, uint32_t code, void*) {
  g_log->codes.push_back(code);
  return KQ_STATUS_OK;
}
uint32_t LogIslands(kq_properties*, kq_enrol_island* report, uint32_t count) {
  std::vector<IslandView> islands;
  for (uint32_t i = 0; i < count; ++i) {
    IslandView v;
    for (uint32_t k = 0; k < report[i].entry_count; ++k) {
      v.names.push_back(report[i].entries[k].templ->data[0]);
      v.flags.push_back(report[i].entries[k].flags);
    }
    islands.push_back(v);
  }
  g_log->reports.push_back(islands);
  return 1;  // the session frees the report
}
kq_status LogPicture(kq_properties*, kq_image* picture) {
  g_log->pictures += 1;
  g_log->last_picture_rows = picture != nullptr ? picture->rows : 0;
  return KQ_STATUS_OK;
}
uint32_t Unused(kq_properties*) { return 0; }
kq_status LogProgress(kq_properties*, uint32_t accepted, uint32_t required) {
  g_log->progress.push_back({accepted, required});
  return KQ_STATUS_OK;
}

const kq_feedback_ops kLoggingOps = {LogFeedback, LogIslands, LogPicture, Unused, LogProgress};

struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};
struct SessionDeleter {
  void operator()(kq_enrol_session* s) const { kq_enrol_session_delete(s); }
};
using AlgorithmPtr = std::unique_ptr<kq_algorithm, AlgorithmDeleter>;
using SessionPtr = std::unique_ptr<kq_enrol_session, SessionDeleter>;

class EnrolSessionTest : public ScriptedWorld {
 protected:
  void SetUp() override {
    ScriptedWorld::SetUp();
    g_log = &log_;
    AddRecord(0, KQ_RECORD_FLAG_FREE_VECTOR);
    AddModel(0, 0, SimpleThresholds());
  }
  void TearDown() override {
    session_.reset();
    alg_.reset();
    g_log = nullptr;
    ScriptedWorld::TearDown();
  }
  // Required count 3 unless given; the algorithm takes over the chain.
  void Start(uint32_t required = 3, uint32_t duplicates_allowed = 0, kq_image* reference = nullptr) {
    kq_algorithm_settings s;
    kq_algorithm_default_settings(&s);
    s.sample_count = required;
    s.capacity = 8;
    s.duplicates_allowed = duplicates_allowed;
    alg_.reset(kq_algorithm_create(props_.get(), chain_, kWorldType, 1, 6, nullptr, 0, nullptr, 0, &s));
    ASSERT_NE(alg_, nullptr);
    chain_ = nullptr;
    kq_algorithm_set_model_list(alg_.get(), Models());
    session_.reset(kq_enrol_session_create(alg_.get(), nullptr, &kLoggingOps, reference));
    ASSERT_NE(session_, nullptr);
  }
  kq_status Offer(uint8_t name, uint8_t* progress = nullptr, kq_image* image = nullptr) {
    TemplatePtr t = Probe(name);
    return kq_enrol_add_image(session_.get(), image, t.get(), progress);
  }

  FeedbackLog log_;
  AlgorithmPtr alg_;
  SessionPtr session_;
};

TEST_F(EnrolSessionTest, TheFirstTemplateIsAcceptedWithoutASearch) {
  Start();
  EXPECT_EQ(kq_properties_get(props_.get(), KQ_PROP_ENROL_SESSION), session_.get());
  uint8_t progress = 99;
  ASSERT_EQ(Offer(50, &progress), KQ_STATUS_OK);
  EXPECT_EQ(kq_enrol_accepted(session_.get()), 1u);
  EXPECT_TRUE(world_.feature_calls.empty());
  EXPECT_TRUE(log_.codes.empty());
  EXPECT_EQ(progress, 160u * 160u * 100u / 87500u) << "one island of one 160 x 160 template";
  ASSERT_EQ(log_.reports.size(), 1u);
  ASSERT_EQ(log_.reports[0].size(), 1u);
  EXPECT_EQ(log_.reports[0][0].names, std::vector<uint8_t>{50});
  EXPECT_EQ(log_.reports[0][0].flags, std::vector<uint8_t>{1});
  ASSERT_EQ(log_.progress.size(), 1u);
  EXPECT_EQ(log_.progress[0], (std::pair<uint32_t, uint32_t>{1, 3}));
  session_.reset();
  EXPECT_EQ(kq_properties_get(props_.get(), KQ_PROP_ENROL_SESSION), nullptr) << "key 9 is removed on delete";
}

TEST_F(EnrolSessionTest, ADuplicateOfTheLastTemplateIsRejectedButStaysInTheIslands) {
  Start();
  world_.scores[{5, 0}] = 20000;  // a valid link placed 5 pixels off: within the tolerance
  ASSERT_EQ(Offer(5), KQ_STATUS_OK);
  ASSERT_EQ(Offer(9), KQ_STATUS_OK);
  EXPECT_EQ(log_.codes, (std::vector<uint32_t>{0xF001, 0x1007}));
  EXPECT_EQ(kq_enrol_accepted(session_.get()), 1u);
  ASSERT_EQ(log_.reports.size(), 2u);
  ASSERT_EQ(log_.reports[1].size(), 1u);
  EXPECT_EQ(log_.reports[1][0].names, (std::vector<uint8_t>{5, 9}));
  EXPECT_EQ(log_.reports[1][0].flags, (std::vector<uint8_t>{0, 1 | 2}));
}

TEST_F(EnrolSessionTest, AllowedDuplicatesAreAcceptedWithOnlyTheLastCode) {
  Start(3, 1);
  world_.scores[{5, 0}] = 20000;
  ASSERT_EQ(Offer(5), KQ_STATUS_OK);
  ASSERT_EQ(Offer(9), KQ_STATUS_OK);
  EXPECT_EQ(log_.codes, (std::vector<uint32_t>{0x1007}));
  EXPECT_EQ(kq_enrol_accepted(session_.get()), 2u);
}

TEST_F(EnrolSessionTest, AnUnrelatedTemplateIsAcceptedWith0x1008AndAFarLinkIsNoDuplicate) {
  Start();
  ASSERT_EQ(Offer(50), KQ_STATUS_OK);  // no score for 50: the link is not valid
  ASSERT_EQ(Offer(51), KQ_STATUS_OK);
  EXPECT_EQ(log_.codes, (std::vector<uint32_t>{0x1008}));
  world_.scores[{51, 0}] = 20000;  // valid, but 51 pixels away
  ASSERT_EQ(Offer(52), KQ_STATUS_OK);
  EXPECT_EQ(log_.codes, (std::vector<uint32_t>{0x1008}));
  EXPECT_EQ(kq_enrol_accepted(session_.get()), 3u);
  ASSERT_EQ(log_.reports.back().size(), 2u) << "the linked pair, then the unlinked template";
  EXPECT_EQ(log_.reports.back()[0].names, (std::vector<uint8_t>{51, 52}));
  EXPECT_EQ(log_.reports.back()[1].names, (std::vector<uint8_t>{50}));
}

// Each island keeps its frame between calls: the new island that holds a previous island's
// root is re-rooted there, so the report starts at that template even when the spanning
// forest is built around a stronger link elsewhere.
TEST_F(EnrolSessionTest, IslandsAreReRootedAtThePreviousRoots) {
  Start(4);
  world_.scores[{50, 0}] = 20000;  // 50 pixels off: linked, no duplicate
  ASSERT_EQ(Offer(50), KQ_STATUS_OK);
  ASSERT_EQ(Offer(60), KQ_STATUS_OK);
  ASSERT_EQ(log_.reports.size(), 2u);
  ASSERT_EQ(log_.reports[1].size(), 1u);
  ASSERT_EQ(log_.reports[1][0].names, (std::vector<uint8_t>{50, 60}));
  world_.scores[{60, 0}] = 30000;  // the strongest link of the next call: 60 to 70
  ASSERT_EQ(Offer(70), KQ_STATUS_OK);
  ASSERT_EQ(log_.reports.size(), 3u);
  ASSERT_EQ(log_.reports[2].size(), 1u);
  const IslandView& island = log_.reports[2][0];
  ASSERT_EQ(island.names.size(), 3u);
  EXPECT_EQ(island.names[0], 50) << "the previous root stays the root";
  EXPECT_EQ(std::vector<uint8_t>(island.names.begin() + 1, island.names.end()), (std::vector<uint8_t>{60, 70}));
  EXPECT_EQ(island.flags, (std::vector<uint8_t>{0, 0, 1}));
}

TEST_F(EnrolSessionTest, AnExtractionFailureIsReportedAfterItsFeedbackCode) {
  Start();
  // The scripted chain has no extractor: extraction fails, after the 0x200B feedback.
  ImagePtr image(kq_image_create(64, 64, 500, 500, nullptr, 0));
  kq_status status = kq_enrol_add_image(session_.get(), image.get(), nullptr, nullptr);
  EXPECT_NE(status, KQ_STATUS_OK);
  EXPECT_EQ(log_.codes, (std::vector<uint32_t>{0x200B}));
  EXPECT_EQ(kq_enrol_accepted(session_.get()), 0u);
  EXPECT_TRUE(log_.progress.empty());
}

TEST_F(EnrolSessionTest, AFullSessionReturns19WithoutWork) {
  Start(2);
  ASSERT_EQ(Offer(50), KQ_STATUS_OK);
  ASSERT_EQ(Offer(60), KQ_STATUS_OK);
  const size_t calls = world_.feature_calls.size();
  const size_t progress_calls = log_.progress.size();
  const size_t codes = log_.codes.size();
  EXPECT_EQ(Offer(70), KQ_STATUS_LIMIT_REACHED);
  EXPECT_EQ(world_.feature_calls.size(), calls);
  EXPECT_EQ(log_.progress.size(), progress_calls);
  EXPECT_EQ(log_.codes.size(), codes);
}

// Rejected offers do not count against the session: a finger offered again and again in
// one place still completes its enrolment once it moves.
TEST_F(EnrolSessionTest, RejectedOffersNeverEndTheSession) {
  Start(2);
  world_.scores[{5, 0}] = 20000;
  ASSERT_EQ(Offer(5), KQ_STATUS_OK);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(Offer(9), KQ_STATUS_OK) << i;  // every one a duplicate
  EXPECT_EQ(kq_enrol_accepted(session_.get()), 1u);
  world_.scores.erase({5, 0});         // the finger moved: no link to template 5 any more
  EXPECT_EQ(Offer(60), KQ_STATUS_OK);  // unrelated: accepted
  EXPECT_EQ(kq_enrol_accepted(session_.get()), 2u);
  EXPECT_EQ(Offer(70), KQ_STATUS_LIMIT_REACHED);
}

TEST_F(EnrolSessionTest, ProgressNeverFallsAndFullCoverageIs100) {
  Start(4);
  ImagePtr big(kq_image_create(300, 300, 500, 500, nullptr, 0));
  ImagePtr small(kq_image_create(100, 100, 500, 500, nullptr, 0));
  ImagePtr zero(kq_image_create(100, 100, 0, 500, nullptr, 0));
  uint8_t progress = 0;
  ASSERT_EQ(Offer(50, &progress, big.get()), KQ_STATUS_OK);
  EXPECT_EQ(progress, 100) << "90,000 square pixels";
  ASSERT_EQ(Offer(60, &progress, small.get()), KQ_STATUS_OK);
  EXPECT_EQ(progress, 100);
  EXPECT_EQ(Offer(70, &progress, zero.get()), KQ_STATUS_NOT_SUPPORTED) << "a resolution of 0";
}

TEST_F(EnrolSessionTest, TheCoveragePictureFramesTheReferenceImage) {
  const std::vector<uint8_t> black(80 * 60, 0);
  ImagePtr reference(kq_image_create(80, 60, 500, 500, black.data(), 0));
  Start(3, 0, reference.get());
  EXPECT_EQ(log_.pictures, 1u);
  EXPECT_EQ(log_.last_picture_rows, 180u);
  ASSERT_EQ(Offer(50), KQ_STATUS_OK);
  EXPECT_EQ(log_.pictures, 2u);
  const kq_image* picture = session_->picture;
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->columns, 160);
  EXPECT_EQ(picture->user_word, 29u);
  // A corner far outside the drawn template keeps the brightened white canvas.
  EXPECT_EQ(picture->pixels[0], 255);
  ImagePtr created(kq_enrol_picture_create(reference.get()));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->pixels[50 * 160 + 50], 0 + 75 * 255 / 100) << "a black reference pixel brightened by 75";
}

TEST_F(EnrolSessionTest, DrawingAnEntryShowsTheReferenceInsideItsQuadrilateral) {
  const std::vector<uint8_t> black(80 * 60, 0);
  ImagePtr reference(kq_image_create(80, 60, 500, 500, black.data(), 0));
  Start(3, 0, reference.get());
  session_->offset_x = 0;
  session_->offset_y = 0;
  kq_enrol_island_entry other = {nullptr, {{55, 55}, {65, 55}, {65, 65}, {55, 65}}, 0};
  ASSERT_EQ(kq_enrol_picture_draw(session_.get(), &other), KQ_STATUS_OK);
  const uint32_t columns = session_->picture->columns;  // 60 + 100
  EXPECT_EQ(session_->picture->pixels[60 * columns + 60], 0 + (255 - 0) / 2) << "lightened";
  EXPECT_EQ(session_->picture->pixels[55 * columns + 60], 0) << "the outline";
  kq_enrol_island_entry last = {nullptr, {{55, 55}, {65, 55}, {65, 65}, {55, 65}}, 1};
  ASSERT_EQ(kq_enrol_picture_draw(session_.get(), &last), KQ_STATUS_OK);
  EXPECT_EQ(session_->picture->pixels[60 * columns + 60], 0) << "the last offered: the reference itself";
  kq_enrol_island_entry outside = {nullptr, {{120, 60}, {130, 60}, {130, 70}, {120, 70}}, 0};
  ASSERT_EQ(kq_enrol_picture_draw(session_.get(), &outside), KQ_STATUS_OK);
  EXPECT_EQ(session_->picture->pixels[65 * columns + 125], 254) << "beyond the reference image";
}

TEST_F(EnrolSessionTest, FinalizeBuildsAMultiTemplateOfTheAcceptedTemplates) {
  Start();
  world_.scores[{50, 0}] = 20000;
  ASSERT_EQ(Offer(50), KQ_STATUS_OK);
  ASSERT_EQ(Offer(60), KQ_STATUS_OK);
  kq_template* out = reinterpret_cast<kq_template*>(1);
  EXPECT_EQ(kq_enrol_finalize(session_.get(), 8, nullptr), KQ_STATUS_INVALID_ARGUMENT);
  ASSERT_EQ(kq_enrol_finish(alg_.get(), session_.get(), &out), KQ_STATUS_OK);
  ASSERT_NE(out, nullptr);
  kq_multitemplate* mt = nullptr;
  ASSERT_EQ(kq_multitemplate_unpack(out, &mt), KQ_STATUS_OK);
  EXPECT_EQ(kq_multitemplate_get_count(mt), 2u);
  kq_multitemplate_destroy(mt);
  kq_template_delete(out);
  // The session stays usable: a second finalize gives the same count.
  ASSERT_EQ(kq_enrol_finalize(session_.get(), 1, &out), KQ_STATUS_OK);
  ASSERT_EQ(kq_multitemplate_unpack(out, &mt), KQ_STATUS_OK);
  EXPECT_EQ(kq_multitemplate_get_count(mt), 1u) << "capacity 1";
  kq_multitemplate_destroy(mt);
  kq_template_delete(out);
}

TEST_F(EnrolSessionTest, CreationRefusesAZeroSampleCount) {
  kq_algorithm_settings s;
  kq_algorithm_default_settings(&s);
  s.sample_count = 0;
  alg_.reset(kq_algorithm_create(props_.get(), chain_, kWorldType, 1, 6, nullptr, 0, nullptr, 0, &s));
  ASSERT_NE(alg_, nullptr);
  chain_ = nullptr;
  EXPECT_EQ(kq_enrol_session_create(alg_.get(), nullptr, &kLoggingOps, nullptr), nullptr);
  EXPECT_EQ(kq_enrol_add_image(nullptr, nullptr, nullptr, nullptr), KQ_STATUS_INVALID_ARGUMENT);
  kq_enrol_session_delete(nullptr);
}

TEST_F(EnrolSessionTest, SessionsSurviveEachAllocationFailure) {
  world_.scores[{50, 0}] = 20000;
  world_.scores[{5, 0}] = 20000;
  kq_algorithm_settings s;
  kq_algorithm_default_settings(&s);
  s.sample_count = 4;
  s.capacity = 8;
  alg_.reset(kq_algorithm_create(props_.get(), chain_, kWorldType, 1, 6, nullptr, 0, nullptr, 0, &s));
  ASSERT_NE(alg_, nullptr);
  chain_ = nullptr;
  kq_algorithm_set_model_list(alg_.get(), Models());
  const std::vector<uint8_t> grey(10 * 10, 100);
  ImagePtr reference(kq_image_create(10, 10, 500, 500, grey.data(), 0));
  ForEachAllocationFailure(
      [&] {
        log_ = FeedbackLog();
        kq_enrol_session* session = kq_enrol_session_create(alg_.get(), nullptr, &kLoggingOps, reference.get());
        if (session == nullptr) return;
        uint8_t progress = 0;
        for (uint8_t name : {50, 60, 5, 9}) {
          TemplatePtr t = Probe(name);
          if (t == nullptr) continue;
          kq_status status = kq_enrol_add_image(session, nullptr, t.get(), &progress);
          if (status != KQ_STATUS_OK) {
            EXPECT_TRUE(status == KQ_STATUS_OUT_OF_MEMORY || status == KQ_STATUS_LIMIT_REACHED) << status;
          }
        }
        kq_template* out = nullptr;
        if (kq_enrol_finalize(session, 8, &out) == KQ_STATUS_OK) {
          EXPECT_NE(out, nullptr);
        }
        kq_template_delete(out);
        kq_enrol_session_delete(session);
        EXPECT_EQ(kq_properties_get(props_.get(), KQ_PROP_ENROL_SESSION), nullptr);
      },
      Sweep::kSampledUnderEmulator);
}

}  // namespace
}  // namespace matcher_testing
