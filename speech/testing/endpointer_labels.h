// Test-only: the label changes an endpointer model gives over a stretch of audio, fed 160
// samples (10 ms at 16 kHz) at a time. Shared by the endpointer's tests and the tests that run
// it on the echo canceller's output. Single-threaded.
#ifndef SPEECH_TESTING_ENDPOINTER_LABELS_H_
#define SPEECH_TESTING_ENDPOINTER_LABELS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "speech/endpointer/endpointer.h"
#include "speech/testing/tone_models.h"
#include "tools/microdata/hotword_model_writer.h"

namespace voxlet_testing {

// Label changes of `model` (the energy endpointer unless given) over `audio`, fed 160 samples at
// a time: each is the decision index, the new label and its event start.
struct LabelChange {
  int decision;
  int32_t label;
  int64_t start_ms;
  bool operator==(const LabelChange& o) const {
    return decision == o.decision && label == o.label && start_ms == o.start_ms;
  }
};

inline std::vector<LabelChange> LabelChanges(const std::vector<int16_t>& audio,
                                      const microdata::EndpointerModelRecord& model = voxlet_testing::EnergyEndpointer(30)) {
  std::vector<LabelChange> changes;
  const std::vector<uint8_t> bytes = microdata::WriteEndpointerModel(model);
  voxlet::EndpointerDataObject* data = voxlet::EndpointerDataAlloc(bytes.data(), bytes.size(), 16000);
  EXPECT_NE(data, nullptr);
  if (data == nullptr) return changes;
  voxlet::EndpointerState* state = voxlet::EndpointerStateAlloc(data);
  EXPECT_NE(state, nullptr);
  size_t consumed = 0;
  voxlet::EndpointerResult result{};
  int32_t label = 0;
  int decision = 0;
  while (state != nullptr && consumed < audio.size()) {
    if (voxlet::EndpointerProcess(state, audio.data(), std::min(consumed + 160, audio.size()), &consumed,
                          &result) == 0) {
      continue;
    }
    EXPECT_EQ(result.event_start_ms % 10, 0);
    if (result.label != label) changes.push_back({decision, result.label, result.event_start_ms});
    label = result.label;
    ++decision;
  }
  voxlet::EndpointerStateFree(state);
  voxlet::EndpointerDataFree(data);
  return changes;
}

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_ENDPOINTER_LABELS_H_
