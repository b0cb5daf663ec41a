// libFuzzer target: the first four bytes are a sample rate, the rest an echo canceller
// configuration. Whatever reads and keeps the bounds a caller's configuration must keep
// goes on to the derived data and the aligner and eraser states, and through one frame.
// None may crash, read out of bounds or leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "speech/echo_canceller/aligner.h"
#include "speech/echo_canceller/echo_canceller_config.h"
#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/echo_canceller/eraser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 4) return 0;
  int32_t rate = 0;
  std::memcpy(&rate, bytes, sizeof(rate));
  voxlet::Arena arena;
  if (!voxlet::ArenaInitHeap(&arena)) return 0;
  voxlet::ReadBuffer input{bytes + 4, size - 4, 0};
  voxlet::EchoCancellerConfig config;
  int ok = 0;
  if (voxlet::ReadEchoCancellerConfig(&input, &config, &ok, &arena) != nullptr &&
      voxlet::EchoCancellerConfigFits(config, rate)) {
    const uint32_t sample_rate = static_cast<uint32_t>(rate);
    // Large but valid sizes and pass counts only cost time here (each smoothing pass runs
    // over the whole frame, and the count is any int32).
    const bool small = voxlet::EraserHalfWindow(sample_rate, config.eraser_config.support_ms) <= 4096 &&
                       config.eraser_config.frequency_smoothing_iterations <= 64 &&
                       voxlet::MsToSamples(config.aligner_config.max_reference_signal_ms, sample_rate) <= 40000 &&
                       voxlet::MsToSamples(config.aligner_config.max_mixed_signal_ms, sample_rate) <= 40000;
    const voxlet::EchoCancellerData* data =
        small ? voxlet::EchoCancellerDataAlloc({sample_rate}, &config, nullptr, &arena) : nullptr;
    if (data != nullptr) {
      voxlet::AlignerState* aligner = voxlet::AlignerStateAlloc(&data->aligner_data, nullptr, &arena);
      voxlet::EraserState* eraser = voxlet::EraserStateAlloc(&data->eraser_data, nullptr, &arena);
      if (eraser != nullptr) {
        const std::vector<int16_t> audio(static_cast<size_t>(data->eraser_data.window_size) + 1, 1000);
        std::vector<int16_t> out(audio.size());
        int32_t taken = 0;
        voxlet::EraserProcess(audio.data(), audio.data(), static_cast<int32_t>(audio.size()), &data->eraser_data,
                              eraser, out.data(), static_cast<int32_t>(out.size()), &taken);
        voxlet::EraserFlush(true, true, &data->eraser_data, eraser, out.data(), static_cast<int32_t>(out.size()));
      }
      (void)aligner;
    }
  }
  voxlet::ArenaRelease(&arena);
  return 0;
}
