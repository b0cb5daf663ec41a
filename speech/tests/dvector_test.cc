/*
 * Checks d-vector pooling, averaging, enrolment and scoring on small integer vectors whose results
 * can be worked out by hand. The fixture describes a verifier in memory, and MakeState builds the
 * state and the speaker slots from it. Frames are then accumulated into that state, and the
 * finalize, update and score calls work on what was pooled. Because accumulation reads the
 * verifier data on every call, a test can switch the pooling type between frames, while the
 * thresholds have to be set before MakeState.
 */
#include "speech/math/dvector.h"

#include <android/log_testing.h>
#include <gtest/gtest.h>

#include <vector>

#include "speech/math/vector_math.h"

namespace voxlet {
namespace {

class DVectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ArenaInitHeap(&arena_));
    data_ = DeepVerifierData{};
    data_.verifier_id = 42;
    data_.threshold = 128;
    data_.adaptation_threshold = 200;
    data_.authentication_threshold = 256;
    data_.num_intervals = 1;
    // Label 7 with Q8 bounds: 128 / 256 = 0.5 inclusive and 192 / 256 = 0.75 exclusive.
    intervals_[0] = ConfidenceIntervalData{7, 128, 192};
    data_.intervals = intervals_;
  }
  void TearDown() override { ArenaRelease(&arena_); }

  // Has to run before Pool, which uses state_. The state and the slots are built from arena_, so
  // they are usable until TearDown releases it.
  void MakeState(int32_t dimension, int32_t speakers) {
    state_ = BuildDeepVerifierState(&data_, dimension, speakers, &arena_);
    ASSERT_NE(state_, nullptr);
    models_.resize(static_cast<size_t>(speakers));
    for (auto& m : models_) ASSERT_TRUE(NewSpeakerModel(&data_, state_, &m, &arena_));
  }

  // Pads the frame with zeros to 16 values, so tests can list just the leading ones. A longer
  // frame would be cut to 16, so larger dimensions must call DVectorAccumulate directly.
  void Pool(std::vector<int16_t> frame) {
    frame.resize(16, 0);
    DVectorAccumulate(frame.data(), &data_, state_);
  }

  Arena arena_;
  ConfidenceIntervalData intervals_[1];
  DeepVerifierData data_;
  DeepVerifierState* state_ = nullptr;
  std::vector<DeepVerifierSpeakerModel> models_;
};

// The state reports the Q8 thresholds and bounds as floats; a new slot is untrained, of the
// verifier's id and pooling type, as long as the network's output.
TEST_F(DVectorTest, BuiltStateAndNewSlot) {
  data_.dvector_type = 1;
  data_.threshold = 179;  // 0.7 in Q8
  MakeState(5, 2);
  EXPECT_EQ(state_->speakers_size, 2);
  EXPECT_EQ(state_->activations_dimension, 5);
  EXPECT_EQ(state_->num_frames, 0);
  const DeepVerifierResult& r = state_->verifier_result;
  EXPECT_EQ(r.best_speaker, -1);
  EXPECT_EQ(r.num_speakers, 2);
  EXPECT_FLOAT_EQ(r.threshold, 0.69921875f);
  EXPECT_FLOAT_EQ(r.adaptation_threshold, 200.0f / 256);
  EXPECT_FLOAT_EQ(r.authentication_threshold, 1.0f);
  ASSERT_EQ(r.num_intervals, 1);
  EXPECT_EQ(r.interval_fired[0].label, 7);
  EXPECT_FLOAT_EQ(r.interval_fired[0].left_boundary_inclusive, 0.5f);
  EXPECT_FLOAT_EQ(r.interval_fired[0].right_boundary_exclusive, 0.75f);
  for (const DeepVerifierSpeakerModel& m : models_) {
    EXPECT_EQ(m.verifier_id, 42);
    EXPECT_EQ(m.dvector_type, 1);
    EXPECT_EQ(m.activations_size, 5);
    EXPECT_EQ(m.train_count, 0);
    EXPECT_EQ(m.magnitude, 1);
    // Runs past the five activations in use: the slot's storage must be readable and zero up to
    // the eighth.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.activations[i], 0) << i;
  }
}

TEST_F(DVectorTest, PoolingRules) {
  data_.dvector_type = 1;
  MakeState(3, 1);
  Pool({-5, -6, -7});
  EXPECT_EQ(state_->activations_sum[0], 0);  // a negative value never replaces the initial 0
  Pool({4, -1, 9});
  EXPECT_EQ(state_->activations_sum[2], 9);
  data_.dvector_type = 0;
  Pool({32767, 0, 0});
  // The maximum so far is 4, and 4 + 32767 = 32771, which wraps to 32771 - 65536 = -32765.
  EXPECT_EQ(state_->activations_sum[0], -32765);  // 16-bit wrapping sum
  data_.dvector_type = 2;
  Pool({1, 2, 3});
  EXPECT_EQ(state_->activations_sum[1], 2);
  EXPECT_EQ(state_->num_frames, 4);
  platform_testing::ClearLogRecords();
  data_.dvector_type = 5;
  Pool({1, 1, 1});
  // An unknown type drops the frame: the count stays at the four pooled ones and a single line is
  // logged.
  EXPECT_EQ(state_->num_frames, 4);
  ASSERT_EQ(platform_testing::LogRecordsWithTag("voxlet").size(), 1u);
  EXPECT_EQ(platform_testing::LogRecordsWithTag("voxlet")[0].text, "Invalid dvector type: 5\n");
}

TEST_F(DVectorTest, MeanTruncatesTowardZero) {
  MakeState(2, 1);
  Pool({-7, 7});
  // The zero frame leaves the sums alone but makes the divisor 2: -7 / 2 gives -3, where an
  // arithmetic shift would give -4.
  Pool({0, 0});
  const int8_t* d = DVectorFinalize(0, state_);
  EXPECT_EQ(d[0], -3);
  EXPECT_EQ(d[1], 3);
}

TEST_F(DVectorTest, AdaptingAnUntrainedModelTwice) {
  MakeState(3, 1);
  Pool({10, -20, 30});
  float score = 0;
  SpeakerModelUpdate(&data_, state_, &models_[0], &score);
  EXPECT_FLOAT_EQ(score, 0.5f);
  EXPECT_EQ(models_[0].train_count, 1);
  EXPECT_EQ(models_[0].activations[1], -20);
  // An untrained slot takes the pooled mean unchanged, and its magnitude is the integer root of
  // 1400, which is 37.
  EXPECT_EQ(models_[0].magnitude, Isqrt32(100 + 400 + 900));
  ResetDeepVerifierState(state_);
  // With one earlier training the new mean and the stored vector weigh the same, and halves
  // truncate toward zero: 9 / 2 = 4 and -41 / 2 = -20.
  Pool({-1, -21, 0});
  SpeakerModelUpdate(&data_, state_, &models_[0], &score);
  EXPECT_FLOAT_EQ(score, 2.0f / 3.0f);
  EXPECT_EQ(models_[0].activations[0], (-1 + 10) / 2);
  EXPECT_EQ(models_[0].activations[1], (-21 - 20) / 2);
  EXPECT_EQ(models_[0].activations[2], 15);
  ResetDeepVerifierState(state_);
  SpeakerModelUpdate(&data_, state_, &models_[0], &score);  // no frames: nothing changes
  EXPECT_EQ(models_[0].train_count, 2);
}

TEST_F(DVectorTest, ScoresTiesAndUntrainedSlots) {
  MakeState(3, 3);
  Pool({3, 4, 0});
  for (int k : {0, 2}) {
    models_[k].train_count = 1;
    models_[k].activations[0] = 3;
    models_[k].activations[1] = 4;
    models_[k].magnitude = 5;
  }
  // Slots 0 and 2 score (9 + 16) / (5 * 5) = 1, or 256 in Q8. That equals the authentication
  // threshold, so reaching it is enough, and it lies above the interval's end at 192.
  SpeakerScore(&data_, models_.data(), state_);
  const DeepVerifierResult& r = state_->verifier_result;
  EXPECT_FLOAT_EQ(r.speaker_scores[0], 1.0f);
  EXPECT_FLOAT_EQ(r.speaker_scores[1], 0.0f);
  EXPECT_EQ(r.best_speaker, 2);  // a later slot wins a tie
  EXPECT_TRUE(r.speaker_detected);
  EXPECT_TRUE(r.authenticated);
  EXPECT_FALSE(r.interval_fired[0].fired);
}

TEST_F(DVectorTest, SmallMagnitudeClampsToOne) {
  MakeState(2, 1);
  Pool({1, 1});
  models_[0].train_count = 1;
  models_[0].activations[0] = 1;
  models_[0].activations[1] = 1;
  models_[0].magnitude = 1;
  // The dot product is 2 but the integer root of 2 is 1, so the raw quotient 2 / (1 * 1) has to be
  // limited to 1.
  SpeakerScore(&data_, models_.data(), state_);
  EXPECT_FLOAT_EQ(state_->verifier_result.speaker_scores[0], 1.0f);
}

TEST_F(DVectorTest, OpposedVectorsScoreZeroAndIntervalsFire) {
  MakeState(2, 2);
  Pool({5, 5});
  for (auto& m : models_) {
    m.train_count = 1;
    m.activations[0] = -5;
    m.activations[1] = -5;
    m.magnitude = 7;
  }
  // The dot product is -50, so both scores are raised to 0. They tie, the later slot wins, and 0
  // stays below the threshold of 128.
  SpeakerScore(&data_, models_.data(), state_);
  EXPECT_FLOAT_EQ(state_->verifier_result.speaker_scores[0], 0.0f);
  EXPECT_EQ(state_->verifier_result.best_speaker, 1);
  EXPECT_FALSE(state_->verifier_result.speaker_detected);
  // Interval [0.5, 0.75) fires for 128 and not for 192.
  ResetDeepVerifierState(state_);
  Pool({1, 0});
  models_[0].activations[0] = 1;
  models_[0].activations[1] = 1;
  models_[0].magnitude = 2;  // 256 * 1 / (1 * 2) = 128
  models_[1].train_count = 0;
  SpeakerScore(&data_, models_.data(), state_);
  EXPECT_TRUE(state_->verifier_result.interval_fired[0].fired);
}

TEST_F(DVectorTest, LongVectorsDoNotOverflowTheScore) {
  const int32_t n = 4096;
  MakeState(n, 1);
  std::vector<int16_t> frame(n, 127);
  // Pool would cut the frame to 16 values, hence the direct call.
  DVectorAccumulate(frame.data(), &data_, state_);
  models_[0].train_count = 1;
  for (int32_t i = 0; i < n; ++i) models_[0].activations[i] = 127;
  // The squares sum to 66064384, whose root is exactly 8128. Scaling that sum by 256 exceeds 32
  // bits, so the score needs wider arithmetic.
  models_[0].magnitude = static_cast<uint16_t>(Isqrt32(127u * 127u * n));
  SpeakerScore(&data_, models_.data(), state_);
  EXPECT_FLOAT_EQ(state_->verifier_result.speaker_scores[0], 1.0f);
}

TEST_F(DVectorTest, AllUntrainedKeepsNoBestSpeaker) {
  data_.threshold = 0;
  MakeState(2, 2);
  Pool({1, 2});
  SpeakerScore(&data_, models_.data(), state_);
  EXPECT_EQ(state_->verifier_result.best_speaker, -1);
  // Detection looks at the score alone: 0 meets a threshold of 0 although no speaker was chosen.
  EXPECT_TRUE(state_->verifier_result.speaker_detected);
}

}  // namespace
}  // namespace voxlet
