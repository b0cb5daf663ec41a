// libFuzzer target: any bytes through the front-end configuration reader and, when they
// read, through the derivation of the front end's data; and the same bytes through the
// record-class reader, and through the network descriptor and stacking union readers. None
// may crash, read out of bounds or leak.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "speech/frontend/frontend_config.h"
#include "speech/frontend/frontend_data.h"
#include "speech/network/network_records.h"
#include "speech/testing/memory_input_stream.h"
#include "speech/testing/test_records.h"

namespace {

// The network descriptor, then the stacking union from the same bytes; every layer's arrays
// are touched so that a pointer outside the input shows up.
void ReadDescriptorThenStacking(const uint8_t* bytes, size_t size, voxlet::Arena* arena) {
  voxlet::ReadBuffer input{bytes, size, 0};
  int ok = 0;
  const voxlet::NetworkDescriptorConfig* descriptor =
      voxlet::ReadNetworkDescriptorConfig(&input, nullptr, &ok, arena);
  volatile uint32_t sink = 0;
  if (descriptor != nullptr) {
    for (uint32_t i = 0; i < descriptor->num_layers; ++i) {
      const voxlet::NetworkLayerConfig& layer = descriptor->layers[i];
      const size_t weight_bytes = size_t{layer.weights_count} * layer.weight_size;
      for (size_t b = 0; b < weight_bytes; ++b) sink += static_cast<const uint8_t*>(layer.weights)[b];
      const size_t bias_bytes = size_t{layer.bias_count} * layer.bias_size;
      for (size_t b = 0; b < bias_bytes; ++b) sink += static_cast<const uint8_t*>(layer.bias)[b];
    }
    for (uint32_t b = 0; b < descriptor->model_size; ++b) sink += descriptor->model[b];
  }
  voxlet::ReadBuffer again{bytes, size, 0};
  voxlet::ReadStackingUnion(&again, nullptr, &ok, arena);
}

}  // namespace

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
  ReadDescriptorThenStacking(bytes, size, &arena);
  voxlet::ArenaRelease(&arena);
  const std::vector<uint8_t> copy(bytes, bytes + size);
  voxlet_testing::MemoryInputStream stream(copy);
  voxlet_testing::Matrix matrix;
  matrix.Read(&stream);
  return 0;
}
