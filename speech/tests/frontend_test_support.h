// Test support for the front end: a config built from writer settings, read by the real
// reader, with its data and state in one arena.
#ifndef SPEECH_TESTS_FRONTEND_TEST_SUPPORT_H_
#define SPEECH_TESTS_FRONTEND_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <vector>

#include "speech/frontend/frontend_config.h"
#include "speech/frontend/frontend_data.h"
#include "speech/frontend/frontend_state.h"
#include "tools/microdata/micro_data_writer.h"

namespace voxlet_testing {

// Builds config, data and state in that order, each from the one before. Check ok() before using
// the accessors' results or Features(). Copying is disabled because the destructor releases the
// arena, and two owners would release it twice.
class FrontendFixture {
 public:
  explicit FrontendFixture(const microdata::FrontendSettings& settings, int32_t sample_rate = 16000,
                           int32_t extra_frames = 1)
      : bytes_(microdata::WriteFrontendConfig(settings)) {
    EXPECT_TRUE(voxlet::ArenaInitHeap(&arena_));
    voxlet::ReadBuffer input{bytes_.data(), bytes_.size(), 0};
    int ok = 0;
    config_ = voxlet::ReadFrontendConfig(&input, nullptr, &ok, &arena_);
    // A failed step returns at once and leaves the later pointers null, so ok() needs to test only
    // state_, the last one set.
    if (config_ == nullptr) return;
    data_ = voxlet::FrontendDataAlloc(config_, sample_rate, -1, -1, nullptr, &arena_);
    if (data_ == nullptr) return;
    state_ = voxlet::FrontendStateAlloc(extra_frames, data_, nullptr, &arena_);
  }
  ~FrontendFixture() { voxlet::ArenaRelease(&arena_); }
  FrontendFixture(const FrontendFixture&) = delete;
  FrontendFixture& operator=(const FrontendFixture&) = delete;

  bool ok() const { return state_ != nullptr; }
  const voxlet::FrontendConfig* config() const { return config_; }
  const voxlet::FrontendData* data() const { return data_; }
  voxlet::FrontendState* state() { return state_; }

  // Pushes all samples and collects every feature frame the stacker steps over.
  std::vector<int16_t> Features(const std::vector<int16_t>& audio) {
    // Returns whole windows of stacked_size values, end to end. Samples too few for another frame
    // remain in the state, so a second call continues from the first.
    std::vector<int16_t> frames;
    std::vector<int16_t> window(static_cast<size_t>(data_->stacked_size));
    const voxlet::StackingRequest request = voxlet::DefaultStackingRequest(data_);
    size_t pushed = 0;
    while (pushed < audio.size()) {
      pushed += voxlet::FrontendPushSamples(audio.data() + pushed, audio.size() - pushed, data_,
                                            state_);
      // Draining between pushes makes room in the sample ring. Without it a full ring would accept
      // nothing and the outer loop would never end.
      while (voxlet::FrontendFillFeatures(data_, state_)) {
        voxlet::PreparedStack prepared;
        voxlet::StackerPrepare(&request, data_, state_, 0, &prepared);
        voxlet::StackerCopy(&prepared, 0, window.data());
        frames.insert(frames.end(), window.begin(), window.end());
        // Must follow the copy, as it gives up the frames that the window was read from.
        voxlet::StackerAdvance(data_, state_);
      }
    }
    return frames;
  }

 private:
  std::vector<uint8_t> bytes_;
  voxlet::Arena arena_;
  voxlet::FrontendConfig* config_ = nullptr;
  voxlet::FrontendData* data_ = nullptr;
  voxlet::FrontendState* state_ = nullptr;
};

}  // namespace voxlet_testing

#endif  // SPEECH_TESTS_FRONTEND_TEST_SUPPORT_H_
