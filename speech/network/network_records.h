// The records in which the endpointer and hotword models describe their small networks:
// the network descriptor with its layer records and layer geometry, and the stacking request
// with the one-member union that wraps it. They are read by the MicroData struct reader
// straight from the model blob (held 16-byte aligned), without any log message: arrays point
// into the blob, which must outlive the records; layer arrays and structs without a
// destination come from the caller's arena. Stateless; callable from any thread on its own
// buffers and arena.
#ifndef SPEECH_NETWORK_NETWORK_RECORDS_H_
#define SPEECH_NETWORK_NETWORK_RECORDS_H_

#include <cstdint>

#include "speech/data/struct_reader.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct LayerGeometryConfig {
  uint8_t geometry[4];
  uint16_t group_outputs;
};

struct NetworkLayerConfig {
  uint32_t weights_count;
  const void* weights;  // weights_count elements of weight_size bytes, in the blob
  uint32_t bias_count;
  const void* bias;  // bias_count elements of bias_size bytes, in the blob
  uint32_t output_divisor;
  uint32_t input_size;
  uint32_t output_size;
  uint32_t row_stride;  // bytes
  uint8_t weight_size;
  uint8_t bias_size;
  uint8_t linear;        // 0: the layer rectifies its outputs
  uint8_t geometry_all;  // when not 0, stands for all four geometry bytes
  uint16_t reserved_11;
  uint16_t reserved_12;
  uint16_t reserved_13;
  uint8_t layer_type;
  LayerGeometryConfig geometry;
  uint16_t frame_step;
  uint32_t extra;
};

// `kind` of a network descriptor.
enum NetworkKind : int32_t { kQuantizedLayerNetwork = 0, kEngineModelNetwork = 1 };

struct NetworkDescriptorConfig {
  uint32_t num_layers;
  NetworkLayerConfig* layers;  // num_layers of them, from the arena; null for 0
  uint8_t descriptor_byte_0;
  uint8_t descriptor_byte_1;
  uint32_t descriptor_word;
  int32_t kind;
  uint32_t model_size;
  const uint8_t* model;  // model_size bytes in the blob (kEngineModelNetwork)
  float output_scale;
  uint32_t output_mode;
};

struct StackingConfig {
  uint16_t left_context;
  uint16_t right_context;
  int32_t stride;
  int32_t rewind;
  int32_t count;
};

// The geometry byte `index` (0..3) of a layer: geometry_all when it is not 0.
inline uint8_t LayerGeometryByte(const NetworkLayerConfig& layer, int index) {
  return layer.geometry_all != 0 ? layer.geometry_all : layer.geometry.geometry[index];
}

extern const StructSchema kLayerGeometryConfigSchema;
extern const StructSchema kNetworkLayerConfigSchema;
extern const StructSchema kNetworkDescriptorConfigSchema;
extern const StructSchema kStackingConfigSchema;
extern const StructSchema kStackingUnionSchema;

// The readers: a null destination is taken from the arena. Each returns the record and
// sets *success to 1, or returns null and sets it to 0.
inline LayerGeometryConfig* ReadLayerGeometryConfig(ReadBuffer* input,
                                                    LayerGeometryConfig* destination,
                                                    int* success, Arena* arena) {
  return ReadStructAs(kLayerGeometryConfigSchema, input, destination, success, arena);
}
inline NetworkLayerConfig* ReadNetworkLayerConfig(ReadBuffer* input,
                                                  NetworkLayerConfig* destination, int* success,
                                                  Arena* arena) {
  return ReadStructAs(kNetworkLayerConfigSchema, input, destination, success, arena);
}
inline NetworkDescriptorConfig* ReadNetworkDescriptorConfig(ReadBuffer* input,
                                                            NetworkDescriptorConfig* destination,
                                                            int* success, Arena* arena) {
  return ReadStructAs(kNetworkDescriptorConfigSchema, input, destination, success, arena);
}
inline StackingConfig* ReadStackingConfig(ReadBuffer* input, StackingConfig* destination,
                                          int* success, Arena* arena) {
  return ReadStructAs(kStackingConfigSchema, input, destination, success, arena);
}
// The stacking union: every field has id 1 and is read into the same StackingConfig (the
// last wins); a union without a field fails.
inline StackingConfig* ReadStackingUnion(ReadBuffer* input, StackingConfig* destination,
                                         int* success, Arena* arena) {
  return ReadStructAs(kStackingUnionSchema, input, destination, success, arena);
}

}  // namespace voxlet

#endif  // SPEECH_NETWORK_NETWORK_RECORDS_H_
