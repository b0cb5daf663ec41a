// The layer kinds in registration order (Lstm, Convolution, Dnn, DnnWithAuxInput, Embedding,
// SparseOutputDnn, Svdf, Recurrent) and the registration of one family of factories over one
// layer build's classes, float before 8-bit within each kind. A build names its classes in a
// `LayerClasses` struct with the 16 aliases below; a kind whose class is not written yet names
// void and gets no factory.
#ifndef SPEECH_ENGINES_NET_LAYER_FACTORY_TABLE_H_
#define SPEECH_ENGINES_NET_LAYER_FACTORY_TABLE_H_

#include <memory>
#include <type_traits>

#include "speech/engines/net/layer_factory.h"
#include "speech/engines/net/layer_factory_registry.h"

namespace qel {
namespace layer_factory_table {

template <template <typename, typename> class Family, typename Config, typename LayerClass>
void RegisterOne() {
  if constexpr (!std::is_void_v<LayerClass>) {
    LayerFactoryRegistry<Config>::Register(std::make_unique<Family<Config, LayerClass>>());
  }
}

template <template <typename, typename> class Family, typename Config, typename FloatClass,
          typename Uint8Class>
void RegisterKind() {
  RegisterOne<Family, Config, FloatClass>();
  RegisterOne<Family, Config, Uint8Class>();
}

}  // namespace layer_factory_table

// Registers the family's factories for every class `Classes` names, in the kind order.
template <template <typename, typename> class Family, typename Classes>
void RegisterLayerFamily() {
  using layer_factory_table::RegisterKind;
  RegisterKind<Family, LstmLayerConfig, typename Classes::LstmFloat,
               typename Classes::LstmUint8>();
  RegisterKind<Family, ConvolutionLayerConfig, typename Classes::ConvolutionFloat,
               typename Classes::ConvolutionUint8>();
  RegisterKind<Family, DnnLayerConfig, typename Classes::DnnFloat, typename Classes::DnnUint8>();
  RegisterKind<Family, DnnWithAuxInputLayerConfig, typename Classes::DnnWithAuxInputFloat,
               typename Classes::DnnWithAuxInputUint8>();
  RegisterKind<Family, EmbeddingLayerConfig, typename Classes::EmbeddingFloat,
               typename Classes::EmbeddingUint8>();
  RegisterKind<Family, SparseOutputDnnLayerConfig, typename Classes::SparseOutputDnnFloat,
               typename Classes::SparseOutputDnnUint8>();
  RegisterKind<Family, SvdfLayerConfig, typename Classes::SvdfFloat,
               typename Classes::SvdfUint8>();
  RegisterKind<Family, RecurrentLayerConfig, typename Classes::RecurrentFloat,
               typename Classes::RecurrentUint8>();
}

// Defined by the layer build the program links (each build's registration source): the
// portable family over the portable classes, the NEON family over their NEON twins.
void RegisterPortableLayerFactories();
void RegisterNeonLayerFactories();

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_LAYER_FACTORY_TABLE_H_
