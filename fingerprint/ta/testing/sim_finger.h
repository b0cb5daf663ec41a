// Synthetic fingers for the chip simulator: an impression of a seeded master print at the
// sensor's size, turned into the front end's input signal (dark ridges give a strong signal:
// background + strength x (255 - gray) / 255 on the finger, the background off it). Test
// tooling; any thread.
#ifndef FINGERPRINT_TA_TESTING_SIM_FINGER_H_
#define FINGERPRINT_TA_TESTING_SIM_FINGER_H_

#include <cstdint>
#include <vector>

namespace fpta {

struct SimFinger {
  std::vector<uint8_t> impression;  // rows x columns gray levels
  std::vector<float> signal;        // rows x columns signals
};

SimFinger MakeSimFinger(int rows, int columns, uint64_t seed, float background, float strength);

// Pearson correlation of two equally long sequences (0 when either is flat).
double Correlation(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace fpta

#endif  // FINGERPRINT_TA_TESTING_SIM_FINGER_H_
