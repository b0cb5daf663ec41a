// The layer classes of the library's layer build, one source compiled as the portable build
// (namespace qel) and the NEON build (namespace qel::neon); see layer_build.h. Each class
// derives from qel::Layer, takes (config, max_batch_size, connections, layer_mode,
// frame_count, id) and names its weight type as kWeightType; `LayerClasses` lists them for
// the factory table. A kind whose entries are void gets no factory.
#ifndef SPEECH_ENGINES_NET_IMPL_NEURAL_NETWORK_LAYERS_H_
#define SPEECH_ENGINES_NET_IMPL_NEURAL_NETWORK_LAYERS_H_

#include "speech/engines/net/impl/convolution_layer.h"
#include "speech/engines/net/impl/dnn_layer.h"
#include "speech/engines/net/impl/dnn_with_aux_input_layer.h"
#include "speech/engines/net/impl/embedding_layer.h"
#include "speech/engines/net/impl/layer_build.h"
#include "speech/engines/net/impl/lstm_layer.h"
#include "speech/engines/net/impl/recurrent_layer.h"
#include "speech/engines/net/impl/sparse_output_dnn_layer.h"
#include "speech/engines/net/impl/svdf_layer.h"

namespace qel {
QEL_LAYER_BUILD_BEGIN

struct LayerClasses {
  using LstmFloat = FloatLstmLayer;
  using LstmUint8 = QuantizedLstmLayer;
  using ConvolutionFloat = FloatConvolutionLayer;
  using ConvolutionUint8 = QuantizedConvolutionLayer;
  using DnnFloat = FloatDnnLayer;
  using DnnUint8 = QuantizedDnnLayer;
  using DnnWithAuxInputFloat = FloatDnnWithAuxInputLayer;
  using DnnWithAuxInputUint8 = QuantizedDnnWithAuxInputLayer;
  using EmbeddingFloat = FloatEmbeddingLayer;
  using EmbeddingUint8 = QuantizedEmbeddingLayer;
  using SparseOutputDnnFloat = FloatSparseOutputDnnLayer;
  using SparseOutputDnnUint8 = QuantizedSparseOutputDnnLayer;
  using SvdfFloat = FloatSvdfLayer;
  using SvdfUint8 = QuantizedSvdfLayer;
  using RecurrentFloat = FloatRecurrentLayer;
  using RecurrentUint8 = QuantizedRecurrentLayer;
};

QEL_LAYER_BUILD_END
}  // namespace qel

#endif  // SPEECH_ENGINES_NET_IMPL_NEURAL_NETWORK_LAYERS_H_
