// The library's layer build (see neural_network_layers.h), compiled twice.
#include "speech/engines/net/impl/neural_network_layers.h"

namespace qel {

QEL_DEFINE_LAYER_REGISTRATION()

}  // namespace qel
