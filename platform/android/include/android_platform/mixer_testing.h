// Test control of the simulated mixers: which cards exist with which controls, and every
// value set. No card exists until SetMixerControls. Callable from any thread.
#ifndef PLATFORM_ANDROID_MIXER_TESTING_H_
#define PLATFORM_ANDROID_MIXER_TESTING_H_

#include <string>
#include <vector>

namespace android_platform_testing {

struct MixerWrite {
  unsigned int card;
  std::string control;
  unsigned int id;
  int value;
};

void SetMixerControls(unsigned int card, const std::vector<std::string>& controls);
std::vector<MixerWrite> MixerWrites();
// The mixers open now.
int OpenMixers();
void ResetMixers();

}  // namespace android_platform_testing

#endif  // PLATFORM_ANDROID_MIXER_TESTING_H_
