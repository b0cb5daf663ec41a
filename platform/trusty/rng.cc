#include "platform/trusty/include/trusty/rng.h"

#include <sstream>
#include <string>

#include "platform/trusty/include/trusty/ipc.h"
#include "platform/trusty/standin.h"

namespace trusty {
namespace {

struct Rng {
  bool loaded = false;
  uint64_t state = 1;
  int zero_draws_left = 0;
  int error = 0;
};

Rng& State() {
  static Rng rng;
  return rng;
}

void Load(Rng& rng) {
  rng = Rng();
  rng.loaded = true;
  std::string text;
  if (!standin::ReadFile(standin::RootPath("rng"), &text)) return;
  std::istringstream words(text);
  std::string key;
  long long value;
  while (words >> key >> value) {
    if (key == "seed") rng.state = static_cast<uint64_t>(value) | 1;
    if (key == "zeros") rng.zero_draws_left = static_cast<int>(value);
    if (key == "error") rng.error = static_cast<int>(value);
  }
}

}  // namespace

namespace standin {
void ReloadRng() { Load(State()); }
}  // namespace standin

int trusty_rng_secure_rand(uint8_t* data, size_t len) {
  if (int code = standin::Enter("trusty_rng_secure_rand")) return code;
  Rng& rng = State();
  if (!rng.loaded) Load(rng);
  if (rng.error) return rng.error;
  if (data == nullptr) return ERR_INVALID_ARGS;
  bool zeros = rng.zero_draws_left > 0;
  if (zeros) --rng.zero_draws_left;
  for (size_t i = 0; i < len; ++i) {
    // xorshift64*: the same stream for the same seed.
    rng.state ^= rng.state >> 12;
    rng.state ^= rng.state << 25;
    rng.state ^= rng.state >> 27;
    data[i] = zeros ? 0 : static_cast<uint8_t>((rng.state * 0x2545F4914F6CDD1DULL) >> 56);
  }
  return NO_ERROR;
}

}  // namespace trusty
