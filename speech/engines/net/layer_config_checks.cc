// Checks of layer configurations against what the layer classes read, run before a factory
// builds a layer (see layer_factory_lookup.h).
#include <string>

#include "base/logging.h"
#include "speech/engines/net/layer_factory_lookup.h"

namespace qel {
namespace {

bool Refuse(int32_t id, const std::string& what) {
  LOG(ERROR) << "Invalid configuration of layer " << id << ": " << what;
  return false;
}

}  // namespace

bool CheckLayerConfig(const DnnLayerConfig& config, int32_t id) {
  const DnnLayerConfigFields& f = config.fields;
  if (!(f.version > 1)) return Refuse(id, "Check failed: config_.version > 1");
  if (f.n_inputs <= 0 || f.n_outputs <= 0) return Refuse(id, "sizes must be positive");
  if (f.biases == nullptr) return Refuse(id, "no biases");
  if (f.n_input_connections < 0) return Refuse(id, "negative input connection count");
  if (f.n_input_connections > 0 &&
      (f.input_connection_ids == nullptr || f.weight_matrices == nullptr)) {
    return Refuse(id, "input connections without ids or weight matrices");
  }
  // Other weight types have no layer class; the factory lookup reports them.
  if (f.weight_type != TYPE_FLOAT && f.weight_type != TYPE_UINT8) return true;
  const int64_t elements = static_cast<int64_t>(f.n_inputs) * f.n_outputs;
  for (int16_t i = 0; i < f.n_input_connections; ++i) {
    const QelMatrix& m = f.weight_matrices[i];
    if (m.ElementCount() != elements || m.values() == nullptr) {
      return Refuse(id, "weight matrix " + std::to_string(i) + " is not n_inputs x n_outputs");
    }
    if (m.storage_type() != f.weight_type) {
      return Refuse(id, "weight matrix " + std::to_string(i) + " is not stored as weight_type");
    }
    if (f.weight_type == TYPE_UINT8 && m.quantization_type() != 1 &&
        m.quantization_type() != 2) {
      return Refuse(id, "8-bit weight matrix " + std::to_string(i) +
                            " has quantization type " + std::to_string(m.quantization_type()));
    }
  }
  return true;
}

}  // namespace qel
