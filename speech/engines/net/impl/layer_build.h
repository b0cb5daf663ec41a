// Internal to the sources of a layer build, which are compiled twice: plainly they are the
// portable build (namespace qel, fatal logs naming "engines/net/impl/neural_network_layers",
// calling the portable quantization copy); with QEL_NEON_LAYER_BUILD=1 they are the NEON build
// (namespace qel::neon, "engines/net/impl/neural_network_layers_neon", the NEON quantization
// copy, NEON code generation). Layer code names the quantization routines through
// QEL_LAYER_BUILD:: so that argument-dependent lookup cannot pick the other copy.
#ifndef SPEECH_ENGINES_NET_IMPL_LAYER_BUILD_H_
#define SPEECH_ENGINES_NET_IMPL_LAYER_BUILD_H_

#include "base/logging.h"
#include "speech/engines/net/layer_factory_table.h"
#include "speech/utils/quantization_utils.h"

#if QEL_NEON_LAYER_BUILD
#define QEL_LAYER_BUILD_BEGIN namespace neon {
#define QEL_LAYER_BUILD_END }
#define QEL_LAYER_BUILD ::qel::neon
#define QEL_LAYER_SITE "engines/net/impl/neural_network_layers_neon"
#define QEL_LAYER_FAMILY ::qel::NeonLayerFactory
#define QEL_REGISTER_LAYER_FACTORIES RegisterNeonLayerFactories
#else
#define QEL_LAYER_BUILD_BEGIN
#define QEL_LAYER_BUILD_END
#define QEL_LAYER_BUILD ::qel
#define QEL_LAYER_SITE "engines/net/impl/neural_network_layers"
#define QEL_LAYER_FAMILY ::qel::PortableLayerFactory
#define QEL_REGISTER_LAYER_FACTORIES RegisterPortableLayerFactories
#endif

// A fatal log of this build, naming its site.
#define QEL_LAYER_FATAL() ::base_logging::LogMessageFatal(QEL_LAYER_SITE, __LINE__).stream()

// Defines this build's registration function over its `LayerClasses`.
#define QEL_DEFINE_LAYER_REGISTRATION()                                       \
  void QEL_REGISTER_LAYER_FACTORIES() {                                      \
    ::qel::RegisterLayerFamily<QEL_LAYER_FAMILY, QEL_LAYER_BUILD::LayerClasses>(); \
  }

#endif  // SPEECH_ENGINES_NET_IMPL_LAYER_BUILD_H_
