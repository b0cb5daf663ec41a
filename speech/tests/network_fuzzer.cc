// libFuzzer target: any bytes as a serialized network (the record reader, then the bridge's
// NetworkConfigFromBytes with its model reader), and as a module's network descriptor blob
// (the record reader, BuildNetworkDescriptor under the stacker step of the first byte,
// BuildNetworkState and a few network steps over zero features). None may crash, read or
// write out of bounds, or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "speech/data/buffer_input_stream.h"
#include "speech/engines/net/network_config.h"
#include "speech/network/network_bridge.h"
#include "speech/network/network_descriptor.h"
#include "speech/network/network_records.h"

namespace {

// Int16 elements of the features buffer: what NetworkInputScratchSize asks for, rounded up
// to 4 as the recognizers allocate it, and no more, so that a first layer reading past
// what the size promises is caught.
int64_t FeatureBound(const voxlet::NetworkDescriptor& d) {
  return (int64_t{voxlet::NetworkInputScratchSize(d)} + 3) / 4 * 4;
}

void Descriptor(const uint8_t* bytes, size_t size) {
  if (size < 2) return;
  // Models are held 16-byte aligned.
  void* block = nullptr;
  if (posix_memalign(&block, 16, size - 1) != 0) return;
  std::memcpy(block, bytes + 1, size - 1);
  voxlet::Arena arena;
  if (!voxlet::ArenaInitHeap(&arena)) {
    std::free(block);
    return;
  }
  voxlet::ReadBuffer input{static_cast<const uint8_t*>(block), size - 1, 0};
  int ok = 0;
  const voxlet::NetworkDescriptorConfig* config =
      voxlet::ReadNetworkDescriptorConfig(&input, nullptr, &ok, &arena);
  if (config != nullptr) {
    voxlet::NetworkDescriptor* d = voxlet::BuildNetworkDescriptor(bytes[0] % 4, *config, &arena);
    if (d != nullptr) {
      const voxlet::StackingRequest request{bytes[0] / 16, bytes[0] % 3, 1, 0, 1};
      voxlet::NetworkState* s = voxlet::BuildNetworkState(request, *d, &arena);
      if (s != nullptr) {
        const int64_t bound = FeatureBound(*d);
        if (bound <= (int64_t{1} << 20)) {
          std::vector<int16_t> features(static_cast<size_t>(bound), 0);
          for (int t = 0; t < 6; ++t) voxlet::NetworkStep(features.data(), *d, s);
        }
        voxlet::FreeNetworkState(s);
      }
      voxlet::FreeNetworkDescriptor(d);
    }
  }
  voxlet::ArenaRelease(&arena);
  std::free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0) {
    qel::NeuralNetworkConfig config;
    speech_data::BufferInputStream stream(data, size);
    config.Read(&stream);
    voxlet::NetworkHandleFree(voxlet::NetworkConfigFromBytes(data, size));
  }
  Descriptor(data, size);
  return 0;
}
