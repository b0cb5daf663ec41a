// libFuzzer target: any bytes through the front-end configuration reader and, when they
// read, through the derivation of the front end's data. Neither may crash, read out of
// bounds or leak.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "speech/frontend/frontend_config.h"
#include "speech/frontend/frontend_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  voxlet::Arena arena;
  if (!voxlet::ArenaInitHeap(&arena)) return 0;
  voxlet::ReadBuffer input{bytes, size, 0};
  int ok = 0;
  const voxlet::FrontendConfig* config = voxlet::ReadFrontendConfig(&input, nullptr, &ok, &arena);
  if (config != nullptr) {
    for (int32_t rate : {8000, 16000, 44100}) {
      voxlet::FrontendDataAlloc(config, rate, -1, -1, nullptr, &arena);
    }
  }
  voxlet::ArenaRelease(&arena);
  return 0;
}
