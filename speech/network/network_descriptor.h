// Builds the runtime network of a module from its descriptor record, and a stream's state
// for it. Both builders check what the step and the layer kernels will rely on and return
// null, without a log line, when the model bytes do not hold it; whatever a failed build made
// is freed (arena memory goes with the owner's arena). Stateless; one thread per arena.
#ifndef SPEECH_NETWORK_NETWORK_DESCRIPTOR_H_
#define SPEECH_NETWORK_NETWORK_DESCRIPTOR_H_

#include "speech/frontend/frontend_state.h"
#include "speech/network/network_records.h"
#include "speech/network/network_step.h"
#include "speech/runtime/arena.h"

namespace voxlet {

// The descriptor of `config`, from the arena; for kind 1 the serialized network is parsed
// and owned by the descriptor (FreeNetworkDescriptor). `stacker_step` is the front end's
// stacker step (the endpointer passes 0).
NetworkDescriptor* BuildNetworkDescriptor(int32_t stacker_step,
                                          const NetworkDescriptorConfig& config, Arena* arena);
// A state for one stream fed by `request`'s windows (only its contexts are read), reset and
// ready; for kind 1 it owns an inference object (FreeNetworkState).
NetworkState* BuildNetworkState(const StackingRequest& request,
                                const NetworkDescriptor& descriptor, Arena* arena);

// Free the bridge objects; null does nothing.
void FreeNetworkDescriptor(NetworkDescriptor* descriptor);
void FreeNetworkState(NetworkState* state);

}  // namespace voxlet

#endif  // SPEECH_NETWORK_NETWORK_DESCRIPTOR_H_
