/*
 * Checks that the feedback session is found through property key 192, and that the anti-tape
 * threshold follows the global fp_config pointer.
 */
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/ta_services.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/libfpalgorithm.h"

namespace {

using matcher_testing::MatcherTest;
using matcher_testing::PropertiesPtr;

class TaServicesTest : public MatcherTest {};

TEST_F(TaServicesTest, FeedbackPropertyIsKey192) {
  PropertiesPtr props(kq_properties_create());
  EXPECT_EQ(fp_algo_get_feedback_property(props.get()), nullptr);
  EXPECT_EQ(fp_algo_get_feedback_property(nullptr), nullptr);
  fp_enrol_session session = {};
  kq_properties_set(props.get(), &session, 192, nullptr);
  EXPECT_EQ(fp_algo_get_feedback_property(props.get()), &session);
}

TEST_F(TaServicesTest, LogPrintsNothingAndConfigStartsAbsent) {
  fp_log("%s %d", "ignored", 3);
  EXPECT_EQ(fp_config, nullptr);
  // With no config set, the threshold reads as 0 instead of following the null pointer.
  EXPECT_EQ(fp_anti_tape_crack_threshold(), 0u);
  struct fp_config config = {};
  config.anti_tape_crack_threshold = 50;
  fp_config = &config;
  EXPECT_EQ(fp_config->anti_tape_crack_threshold, 50u);
  EXPECT_EQ(fp_anti_tape_crack_threshold(), 50u);
  // The pointer is global but config is a local, so it is cleared before config goes out of scope.
  fp_config = nullptr;
}

}  // namespace
