/*
 * Ties each field id of the network records in the model blob to a member of a C++ struct. The
 * header's inline readers pass one of the schemas defined at the end to ReadStructAs, and the
 * schema leads it to the field table. Schemas nest by address: the descriptor's table points to
 * the layer schema, the layer's to the geometry schema, and the union's to the stacking schema.
 * The tables are constant, so concurrent readers share them without locking.
 */
#include "speech/network/network_records.h"

#include <cstddef>
#include <iterator>

namespace voxlet {
namespace {

constexpr FieldType kUint = FieldType::kUint;
constexpr FieldType kInt = FieldType::kInt;
constexpr FieldType kFloat = FieldType::kFloat32;

// Taking the offset from the struct itself keeps the tables right when members are reordered; a
// hand-written number would silently go stale.
#define VOXLET_OFFSET(type, member) static_cast<uint32_t>(offsetof(type, member))

using Geometry = LayerGeometryConfig;
// No field is required here, so a record may omit geometry bytes. LayerGeometryByte ignores them
// anyway when geometry_all is not 0.
constexpr StructField kLayerGeometryFields[] = {
    ScalarField(1, "geometry[0]", kUint, 1, 1, VOXLET_OFFSET(Geometry, geometry[0]), false),
    ScalarField(2, "geometry[1]", kUint, 1, 1, VOXLET_OFFSET(Geometry, geometry[1]), false),
    ScalarField(3, "geometry[2]", kUint, 1, 1, VOXLET_OFFSET(Geometry, geometry[2]), false),
    ScalarField(4, "geometry[3]", kUint, 1, 1, VOXLET_OFFSET(Geometry, geometry[3]), false),
    ScalarField(5, "group_outputs", kUint, 2, 2, VOXLET_OFFSET(Geometry, group_outputs), false),
};

// Required fields first, in the order they are tested.
using Layer = NetworkLayerConfig;
// An array row names its companions by id: weights takes its count from 254 and its element size
// from 7, bias from 253 and 8. Those rows stand before the array that uses them, and renumbering
// one means changing the array row too. A weights_count of 96 with a weight_size of 2 describes
// 192 bytes in the blob.
constexpr StructField kNetworkLayerFields[] = {
    ScalarField(254, "weights_count", kUint, 4, 4, VOXLET_OFFSET(Layer, weights_count), true),
    ScalarField(7, "weight_size", kUint, 1, 1, VOXLET_OFFSET(Layer, weight_size), true),
    TypedArrayField(1, "weights", VOXLET_OFFSET(Layer, weights), true, 254, 7, 16, 8),
    ScalarField(253, "bias_count", kUint, 4, 4, VOXLET_OFFSET(Layer, bias_count), true),
    ScalarField(8, "bias_size", kUint, 1, 1, VOXLET_OFFSET(Layer, bias_size), true),
    TypedArrayField(2, "bias", VOXLET_OFFSET(Layer, bias), true, 253, 8, 16, 8),
    ScalarField(3, "output_divisor", kUint, 4, 4, VOXLET_OFFSET(Layer, output_divisor), true),
    ScalarField(4, "input_size", kUint, 4, 4, VOXLET_OFFSET(Layer, input_size), true),
    ScalarField(5, "output_size", kUint, 4, 4, VOXLET_OFFSET(Layer, output_size), true),
    ScalarField(6, "row_stride", kUint, 4, 4, VOXLET_OFFSET(Layer, row_stride), true),
    ScalarField(9, "linear", kUint, 1, 1, VOXLET_OFFSET(Layer, linear), false),
    ScalarField(10, "geometry_all", kUint, 1, 1, VOXLET_OFFSET(Layer, geometry_all), false),
    ScalarField(11, "reserved_11", kUint, 2, 2, VOXLET_OFFSET(Layer, reserved_11), false),
    ScalarField(12, "reserved_12", kUint, 2, 2, VOXLET_OFFSET(Layer, reserved_12), false),
    ScalarField(13, "reserved_13", kUint, 2, 2, VOXLET_OFFSET(Layer, reserved_13), false),
    ScalarField(14, "layer_type", kUint, 1, 1, VOXLET_OFFSET(Layer, layer_type), false),
    NestedField(15, "geometry", VOXLET_OFFSET(Layer, geometry), false, &kLayerGeometryConfigSchema),
    ScalarField(16, "frame_step", kUint, 2, 2, VOXLET_OFFSET(Layer, frame_step), false),
    ScalarField(17, "extra", kUint, 4, 4, VOXLET_OFFSET(Layer, extra), false),
};

using Descriptor = NetworkDescriptorConfig;
// A record with only the required fields becomes a kQuantizedLayerNetwork with output mode 0 and a
// neutral output_scale. The sizes of kind differ because one byte of the record fills a 4-byte
// member.
constexpr StructField kNetworkDescriptorFields[] = {
    ScalarField(1, "num_layers", kUint, 4, 4, VOXLET_OFFSET(Descriptor, num_layers), true),
    StructArrayField(2, "layers", VOXLET_OFFSET(Descriptor, layers), true, 1,
                     &kNetworkLayerConfigSchema),
    ScalarField(3, "descriptor_byte_0", kUint, 1, 1, VOXLET_OFFSET(Descriptor, descriptor_byte_0),
                true),
    ScalarField(4, "descriptor_byte_1", kUint, 1, 1, VOXLET_OFFSET(Descriptor, descriptor_byte_1),
                true),
    ScalarField(5, "descriptor_word", kUint, 4, 4, VOXLET_OFFSET(Descriptor, descriptor_word), true),
    ScalarField(6, "kind", kUint, 1, 4, VOXLET_OFFSET(Descriptor, kind), false, 0),
    ScalarField(248, "model_size", kUint, 4, 4, VOXLET_OFFSET(Descriptor, model_size), false, 0),
    ArrayField(7, "model", 1, VOXLET_OFFSET(Descriptor, model), false, 248, 16),
    ScalarField(8, "output_scale", kFloat, 4, 4, VOXLET_OFFSET(Descriptor, output_scale), false, 1.0),
    ScalarField(9, "output_mode", kUint, 4, 4, VOXLET_OFFSET(Descriptor, output_mode), false, 0),
};
constexpr uint16_t kDescriptorHash[] = {128};

// Only the two contexts must be present. A missing count reads as 1, while stride and rewind read
// as 0.
constexpr StructField kStackingFields[] = {
    ScalarField(1, "left_context", kUint, 2, 2, VOXLET_OFFSET(StackingConfig, left_context), true),
    ScalarField(2, "right_context", kUint, 2, 2, VOXLET_OFFSET(StackingConfig, right_context),
                true),
    ScalarField(3, "stride", kInt, 4, 4, VOXLET_OFFSET(StackingConfig, stride), false, 0),
    ScalarField(4, "rewind", kInt, 4, 4, VOXLET_OFFSET(StackingConfig, rewind), false, 0),
    ScalarField(5, "count", kInt, 4, 4, VOXLET_OFFSET(StackingConfig, count), false, 1),
};

// Offset 0 places the nested struct at the very start of the destination, which fits because the
// union's schema has the size of StackingConfig.
constexpr StructField kStackingUnionFields[] = {
    NestedField(1, "stacking", 0, true, &kStackingConfigSchema),
};

#undef VOXLET_OFFSET

}  // namespace

// The header's extern declarations give these const objects external linkage and let the tables
// above take their addresses before the definitions.
const StructSchema kLayerGeometryConfigSchema = {
    "LayerGeometryConfig", sizeof(LayerGeometryConfig), false, kLayerGeometryFields,
    std::size(kLayerGeometryFields), nullptr, 0, /*quiet=*/true};
const StructSchema kNetworkLayerConfigSchema = {
    "NetworkLayerConfig", sizeof(NetworkLayerConfig), false, kNetworkLayerFields,
    std::size(kNetworkLayerFields), nullptr, 0, /*quiet=*/true};
const StructSchema kNetworkDescriptorConfigSchema = {
    "NetworkDescriptorConfig", sizeof(NetworkDescriptorConfig), false, kNetworkDescriptorFields,
    std::size(kNetworkDescriptorFields), kDescriptorHash, std::size(kDescriptorHash),
    /*quiet=*/true};
const StructSchema kStackingConfigSchema = {
    "StackingConfig", sizeof(StackingConfig), false, kStackingFields, std::size(kStackingFields),
    nullptr, 0, /*quiet=*/true};
const StructSchema kStackingUnionSchema = {
    "StackingUnion", sizeof(StackingConfig), false, kStackingUnionFields,
    std::size(kStackingUnionFields), nullptr, 0, /*quiet=*/true, /*repeatable=*/true};

}  // namespace voxlet
