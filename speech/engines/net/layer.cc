#include "speech/engines/net/layer.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace qel {

void Layer::FreeFloats::operator()(float* p) const { std::free(p); }

Layer::Layer(int32_t input_size, int32_t output_size, int32_t frame_count, int32_t layer_mode,
             int32_t max_batch_size, int32_t id)
    : LayerData(input_size, output_size),
      frame_capacity_(frame_count),
      frame_count_(frame_count),
      layer_mode_(layer_mode),
      max_batch_size_(max_batch_size),
      id_(id),
      output_(AllocateOutput(frame_count)),
      buffer_frames_(frame_count) {}

Layer::~Layer() = default;

std::unique_ptr<float, Layer::FreeFloats> Layer::AllocateOutput(int32_t frames) const {
  // Multiplied out in 64 bits; a byte count past 32 bits asks for the largest 32-bit count,
  // which fails as the allocation would.
  const int64_t elements = static_cast<int64_t>(frames) * output_size_ * max_batch_size_;
  constexpr int64_t kLargest = std::numeric_limits<uint32_t>::max();
  int64_t bytes = elements * static_cast<int64_t>(sizeof(float));
  if (elements < 0 || elements > kLargest / static_cast<int64_t>(sizeof(float))) bytes = kLargest;
  if (bytes == 0) bytes = sizeof(float);  // a layer without outputs still has a buffer
  void* block = nullptr;
  if (bytes >= kLargest || posix_memalign(&block, 16, static_cast<size_t>(bytes)) != 0) {
    throw std::bad_alloc();
  }
  return std::unique_ptr<float, FreeFloats>(static_cast<float*>(block));
}

bool Layer::SetFrameCount(int32_t frame_count, int32_t reset) {
  if (frame_count != frame_count_ &&
      (frame_count > frame_capacity_ || frame_count_ > frame_capacity_)) {
    const int32_t frames = frame_capacity_ > frame_count ? frame_capacity_ : frame_count;
    output_ = AllocateOutput(frames);  // the old buffer stays when this throws
    buffer_frames_ = frames;
  }
  frame_count_ = frame_count;
  if (reset == 1) ResetState();
  return true;
}

}  // namespace qel
