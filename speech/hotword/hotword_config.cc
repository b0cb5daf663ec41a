/*
 * Describes the hotword model's records to the struct reader as constant tables: one row per
 * field, with details such as its tag, name, width, place in the struct and whether it must be
 * present. Rows that hold other records point at that record's schema, so reading from the root
 * schema reaches the detector, front end, verifier, stacking and network records. The schemas at
 * the end tie each table to its struct's size. A change to a member's type in the header needs the
 * matching row changed here, since widths are written out by hand.
 */
#include "speech/hotword/hotword_config.h"

#include <cstddef>
#include <iterator>

namespace voxlet {
namespace {

constexpr FieldType kInt = FieldType::kInt;
constexpr FieldType kFloat = FieldType::kFloat32;
constexpr FieldType kUint = FieldType::kUint;

// Offsets come from the struct itself, so moving a member within it needs no edit in the rows.
#define VOXLET_MEMBER(type, member) static_cast<uint32_t>(offsetof(type, member))

// Required fields first, in the order they are tested.
constexpr StructField kHotwordFields[] = {
    ScalarField(1, "threshold", kFloat, 4, 4, VOXLET_MEMBER(HotwordConfig, threshold), true),
    ScalarField(2, "num_targets", kInt, 2, 2, VOXLET_MEMBER(HotwordConfig, num_targets), true),
    ArrayField(3, "target_ids", 2, VOXLET_MEMBER(HotwordConfig, target_ids), true, 2, 2),
    ArrayField(4, "phrase", 1, VOXLET_MEMBER(HotwordConfig, phrase), false, 251, 0),
    ScalarField(5, "lower_threshold", kFloat, 4, 4, VOXLET_MEMBER(HotwordConfig, lower_threshold),
                false, -1.0),
    ScalarField(6, "enrollment_threshold", kFloat, 4, 4,
                VOXLET_MEMBER(HotwordConfig, enrollment_threshold), false, -1.0),
    ScalarField(7, "score_target_id", kInt, 2, 2, VOXLET_MEMBER(HotwordConfig, score_target_id),
                false, -1),
    ScalarField(251, "phrase_size", kInt, 4, 4, VOXLET_MEMBER(HotwordConfig, phrase_size), false,
                0),
};

constexpr StructField kTargetFields[] = {
    ScalarField(1, "smoothing_window_size", kInt, 2, 2,
                VOXLET_MEMBER(TargetConfig, smoothing_window_size), true),
    ScalarField(2, "threshold", kFloat, 4, 4, VOXLET_MEMBER(TargetConfig, threshold), true),
};

using Detector = DeepHotwordConfig;
// Each array names the tag of the field that counts it: hotwords has 1, num_hotwords, and targets
// has 2, num_targets. A new tag for a count has to be repeated in the array's row.
constexpr StructField kDeepHotwordFields[] = {
    ScalarField(1, "num_hotwords", kInt, 4, 4, VOXLET_MEMBER(Detector, num_hotwords), true),
    ScalarField(2, "num_targets", kInt, 4, 4, VOXLET_MEMBER(Detector, num_targets), true),
    StructArrayField(3, "hotwords", VOXLET_MEMBER(Detector, hotwords), true, 1,
                     &kHotwordConfigSchema),
    StructArrayField(4, "targets", VOXLET_MEMBER(Detector, targets), true, 2,
                     &kTargetConfigSchema),
    ScalarField(5, "sliding_window_size", kInt, 4, 4, VOXLET_MEMBER(Detector, sliding_window_size),
                true),
};

using ModelConfig = HotwordModelConfig;
// Tags 2 and 3 come before 1 because they are the required ones. The verifier and gating records
// are optional here, but BuildRecognizerData turns a model down when it has a network for one of
// these stages without the config to go with it. A missing main or gating stacking record makes
// BuildStackingRequest take the front end's contexts.
constexpr StructField kHotwordModelConfigFields[] = {
    NestedField(2, "frontend_config", VOXLET_MEMBER(ModelConfig, frontend_config), true,
                &kFrontendConfigSchema),
    NestedField(3, "hotword_config", VOXLET_MEMBER(ModelConfig, hotword_config), true,
                &kDeepHotwordConfigSchema),
    ScalarField(1, "reserved_1", kInt, 4, 4, VOXLET_MEMBER(ModelConfig, reserved_1), false, 0),
    OptionalStructField(4, "verifier_config", VOXLET_MEMBER(ModelConfig, verifier_config),
                        &kDeepVerifierConfigSchema),
    OptionalStructField(5, "gating_hotword_config",
                        VOXLET_MEMBER(ModelConfig, gating_hotword_config),
                        &kDeepHotwordConfigSchema),
    ScalarField(6, "extra_frames", kInt, 4, 4, VOXLET_MEMBER(ModelConfig, extra_frames), false, 0),
    ScalarField(7, "gating_hold_steps", kInt, 4, 4, VOXLET_MEMBER(ModelConfig, gating_hold_steps),
                false, 0),
    ScalarField(8, "reserved_8", kInt, 4, 4, VOXLET_MEMBER(ModelConfig, reserved_8), false, 0),
    ScalarField(9, "reserved_9", kInt, 4, 4, VOXLET_MEMBER(ModelConfig, reserved_9), false, 2000),
    OptionalStructField(10, "main_stacking", VOXLET_MEMBER(ModelConfig, main_stacking),
                        &kStackingUnionSchema),
    OptionalStructField(11, "verifier_stacking", VOXLET_MEMBER(ModelConfig, verifier_stacking),
                        &kStackingUnionSchema),
    OptionalStructField(12, "gating_stacking", VOXLET_MEMBER(ModelConfig, gating_stacking),
                        &kStackingUnionSchema),
};

// Only the configuration is required to read the root; the load still fails later without a main
// network. model_format defaults to 0, so a model that does not store it gets the legacy
// adjustments, and an absent model_id_size gives 0, which skips the checksum comparison.
constexpr StructField kHotwordModelFields[] = {
    NestedField(1, "config", VOXLET_MEMBER(HotwordModel, config), true,
                &kHotwordModelConfigSchema),
    OptionalStructField(2, "main_network", VOXLET_MEMBER(HotwordModel, main_network),
                        &kNetworkDescriptorConfigSchema),
    OptionalStructField(3, "gating_network", VOXLET_MEMBER(HotwordModel, gating_network),
                        &kNetworkDescriptorConfigSchema),
    OptionalStructField(4, "verifier_network", VOXLET_MEMBER(HotwordModel, verifier_network),
                        &kNetworkDescriptorConfigSchema),
    ScalarField(5, "model_format", kInt, 4, 4, VOXLET_MEMBER(HotwordModel, model_format), false,
                0),
    ScalarField(254, "model_id_size", kUint, 2, 2, VOXLET_MEMBER(HotwordModel, model_id_size),
                false, 0),
    ArrayField(255, "model_id", 1, VOXLET_MEMBER(HotwordModel, model_id), false, 254, 16),
};
// Of the schemas below only the root's has a header: the marker, then the version.
constexpr uint16_t kHotwordModelHeader[] = {kHotwordModelMarker, kHotwordModelVersion};

#undef VOXLET_MEMBER

}  // namespace

const StructSchema kHotwordConfigSchema = {"HotwordConfig", sizeof(HotwordConfig), false,
                                           kHotwordFields, std::size(kHotwordFields)};
const StructSchema kTargetConfigSchema = {"TargetConfig", sizeof(TargetConfig), false,
                                          kTargetFields, std::size(kTargetFields)};
// Serves the main and the gating detector alike, and ReadDeepHotwordConfig on its own bytes.
const StructSchema kDeepHotwordConfigSchema = {"DeepHotwordConfig", sizeof(DeepHotwordConfig),
                                               false, kDeepHotwordFields,
                                               std::size(kDeepHotwordFields)};
// The null header and its count of 0 fill the places before the quiet flag.
const StructSchema kHotwordModelConfigSchema = {
    "HotwordModelConfig", sizeof(HotwordModelConfig), false, kHotwordModelConfigFields,
    std::size(kHotwordModelConfigFields), nullptr, 0, /*quiet=*/true};
const StructSchema kHotwordModelSchema = {"HotwordModel", sizeof(HotwordModel), false,
                                          kHotwordModelFields, std::size(kHotwordModelFields),
                                          kHotwordModelHeader, std::size(kHotwordModelHeader),
                                          /*quiet=*/true};

}  // namespace voxlet
