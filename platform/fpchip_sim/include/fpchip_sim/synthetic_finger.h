// Synthetic fingers for the simulated chip: impression `pose` of the generated master print
// `finger_id` (a grown print of the class the id draws, fpsynth::FingerOptions), at the
// chip's size, turned into the front end's input signal. Each pose has
// its own placement (rotation within 0.3 rad, shift within 12 pixels of the finger centre),
// drawn from the finger id and the pose alone, so two processes render the same touch. Dark
// ridges give a strong signal: background + strength x (255 - gray) / 255 on the finger, the
// background off it. Stateless; any thread.
#ifndef PLATFORM_FPCHIP_SIM_SYNTHETIC_FINGER_H_
#define PLATFORM_FPCHIP_SIM_SYNTHETIC_FINGER_H_

#include <cstdint>
#include <vector>

namespace fpchip_sim {

inline constexpr float kFingerBackground = 10.0f;
inline constexpr float kFingerStrength = 40.0f;

// The gray levels of the impression (rows x cols, row-major); empty when the generator
// refuses the size.
std::vector<uint8_t> SyntheticImpression(int rows, int cols, uint64_t finger_id, uint64_t pose);

// The impression as signals for SimChip::SetFinger; empty when the generator refuses the size.
std::vector<float> SyntheticFingerSignal(int rows, int cols, uint64_t finger_id, uint64_t pose);

}  // namespace fpchip_sim

#endif  // PLATFORM_FPCHIP_SIM_SYNTHETIC_FINGER_H_
