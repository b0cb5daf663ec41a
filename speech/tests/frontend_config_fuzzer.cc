// libFuzzer target: any bytes through the front-end configuration reader and, when they
// read, through the derivation of the front end's data; and the same bytes through the
// record-class reader. None may crash, read out of bounds or leak.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "speech/frontend/frontend_config.h"
#include "speech/frontend/frontend_data.h"
#include "speech/testing/memory_input_stream.h"
#include "speech/testing/test_records.h"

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
  const std::vector<uint8_t> copy(bytes, bytes + size);
  voxlet_testing::MemoryInputStream stream(copy);
  voxlet_testing::Matrix matrix;
  matrix.Read(&stream);
  return 0;
}
