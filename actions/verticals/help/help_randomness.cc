#include "actions/verticals/help/help_randomness.h"

#include <stdlib.h>

namespace quality {
namespace actions {

HelpShuffle& HelpShuffle::Default() {
  static HelpShuffle* const shuffle = new HelpShuffle();
  return *shuffle;
}

void HelpShuffle::ResetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  generator_.seed(std::mt19937::default_seed);
}

int64_t HelpPickDraw(int64_t seconds) {
  // srand48's state: the seed's low 32 bits above the fixed low word 0x330E.
  const uint32_t seed = static_cast<uint32_t>(seconds);
  unsigned short state[3] = {0x330E, static_cast<unsigned short>(seed & 0xFFFF),
                             static_cast<unsigned short>(seed >> 16)};
  return nrand48(state);
}

}  // namespace actions
}  // namespace quality
