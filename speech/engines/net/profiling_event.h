// The optional profiling sink handed to a layer's ComputeStage: float layers report the value
// range of each product they compute, under a range kind (0-11 the LSTM's products, 12 the
// dense layer's input product) and the input connection id it belongs to (-1 for none). Only
// the shard on the engine's calling thread receives one, so calls come from one thread.
#ifndef SPEECH_ENGINES_NET_PROFILING_EVENT_H_
#define SPEECH_ENGINES_NET_PROFILING_EVENT_H_

#include <cstdint>

namespace qel {

class ProfilingEvent {
 public:
  virtual ~ProfilingEvent() = default;
  // `range` holds the minimum, then the maximum.
  virtual void RecordRange(int32_t kind, const float* range, int32_t id) = 0;
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_PROFILING_EVENT_H_
