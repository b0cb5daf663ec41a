#include "platform/fpchip_sim/include/fpchip_sim/synthetic_finger.h"

#include <memory>
#include <string>

#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace fpchip_sim {

std::vector<uint8_t> SyntheticImpression(int rows, int cols, uint64_t finger_id, uint64_t pose) {
  const std::shared_ptr<const fpsynth::MasterPrint> master = fpsynth::FingerMaster(finger_id);
  if (master == nullptr) return {};
  std::string error;
  fpsynth::ImpressionOptions options;
  options.width = cols;
  options.height = rows;
  options.placement = fpsynth::RandomPlacement(*master, 0.3, 12, finger_id * 131 + pose * 7 + 1);
  fpsynth::Impression impression;
  if (!fpsynth::MakeImpression(*master, options, finger_id * 131 + pose * 7 + 2, &impression, &error)) return {};
  return impression.pixels;
}

std::vector<float> SyntheticFingerSignal(int rows, int cols, uint64_t finger_id, uint64_t pose) {
  const std::vector<uint8_t> gray = SyntheticImpression(rows, cols, finger_id, pose);
  std::vector<float> signal(gray.size());
  for (size_t k = 0; k < gray.size(); ++k) {
    signal[k] = gray[k] == 255 ? kFingerBackground : kFingerBackground + kFingerStrength * (255.0f - gray[k]) / 255.0f;
  }
  return signal;
}

}  // namespace fpchip_sim
