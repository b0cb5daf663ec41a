// The layer classes of the library's layer build, one source compiled as the portable build
// (namespace qel) and the NEON build (namespace qel::neon); see layer_build.h. Each class
// derives from qel::Layer, takes (config, max_batch_size, connections, layer_mode,
// frame_count, id) and names its weight type as kWeightType; `LayerClasses` lists them for
// the factory table. The float and 8-bit classes of the eight kinds come with the inference
// object's share of the engine; until then every entry is void and the library registers no
// factory, so a kind 1 network cannot be built.
#ifndef SPEECH_ENGINES_NET_IMPL_NEURAL_NETWORK_LAYERS_H_
#define SPEECH_ENGINES_NET_IMPL_NEURAL_NETWORK_LAYERS_H_

#include "speech/engines/net/impl/layer_build.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

struct LayerClasses {
  using LstmFloat = void;
  using LstmUint8 = void;
  using ConvolutionFloat = void;
  using ConvolutionUint8 = void;
  using DnnFloat = void;
  using DnnUint8 = void;
  using DnnWithAuxInputFloat = void;
  using DnnWithAuxInputUint8 = void;
  using EmbeddingFloat = void;
  using EmbeddingUint8 = void;
  using SparseOutputDnnFloat = void;
  using SparseOutputDnnUint8 = void;
  using SvdfFloat = void;
  using SvdfUint8 = void;
  using RecurrentFloat = void;
  using RecurrentUint8 = void;
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_NEURAL_NETWORK_LAYERS_H_
