/*
 * Describes the configuration structs as static tables, from which one generic reader fills them.
 * Each table row ties a field id to a member's offset, sizes and default, and each schema ties a
 * table to its struct's size. Nested rows and the union point to other schemas, so the definitions
 * run from the innermost struct outwards to EchoCancellerConfig. The public readers differ only in
 * the schema and type they pass to Read, and reading the outermost struct reaches all the others
 * through those pointers.
 */
#include "speech/echo_canceller/echo_canceller_config.h"

#include <cstddef>
#include <cstring>
#include <iterator>

namespace voxlet {
namespace {

// Short names for the field kinds keep the table rows readable.
constexpr FieldType kInt = FieldType::kInt;
constexpr FieldType kUint = FieldType::kUint;
constexpr FieldType kFloat = FieldType::kFloat32;

// A macro because offsetof takes a type and a member name, which a function cannot receive. It is
// undefined again after the last table.
#define VOXLET_OFFSET(type, member) static_cast<uint32_t>(offsetof(type, member))

// In each row the second of the two sizes equals the size of the C++ member, and the last argument
// is the default for an absent field. Changing a member's type therefore means changing its row
// too. Minimum and maximum lengths default to the same values, so by default AlignerDataAlloc
// arrives at a single FFT size: at 16 kHz, 19200 + 14400 - 1 samples round up to 65536. Defaults
// that are not whole numbers are widened from float literals, so narrowing them again gives
// exactly the same float.
constexpr StructField kAlignerFields[] = {
    ScalarField(1, "min_reference_signal_ms", kInt, 4, 4,
                VOXLET_OFFSET(AlignerConfig, min_reference_signal_ms), false, 1200),
    ScalarField(2, "max_reference_signal_ms", kInt, 4, 4,
                VOXLET_OFFSET(AlignerConfig, max_reference_signal_ms), false, 1200),
    ScalarField(3, "min_mixed_signal_ms", kInt, 4, 4,
                VOXLET_OFFSET(AlignerConfig, min_mixed_signal_ms), false, 900),
    ScalarField(4, "max_mixed_signal_ms", kInt, 4, 4,
                VOXLET_OFFSET(AlignerConfig, max_mixed_signal_ms), false, 900),
    ScalarField(5, "latch_threshold", kFloat, 4, 4, VOXLET_OFFSET(AlignerConfig, latch_threshold),
                false, static_cast<double>(0.14f)),
    ScalarField(6, "signal_step_ms", kInt, 4, 4, VOXLET_OFFSET(AlignerConfig, signal_step_ms),
                false, 100),
    ScalarField(7, "slide_reference_signal", kUint, 4, 4,
                VOXLET_OFFSET(AlignerConfig, slide_reference_signal), false, 0),
};

// The default max_lag of 2 and the default predictor_order of 3 belong together:
// EchoCancellerConfigFits accepts an order of at most max_lag + 1.
constexpr StructField kCrossCorrelationFields[] = {
    ScalarField(1, "max_lag", kInt, 4, 4, VOXLET_OFFSET(CrossCorrelationConfig, max_lag), false, 2),
    ScalarField(2, "forgetting_factor", kFloat, 4, 4,
                VOXLET_OFFSET(CrossCorrelationConfig, forgetting_factor), false,
                static_cast<double>(0.99f)),
};

// Gives the original eraser type, which has no settings of its own, a schema to stand in the union
// table.
constexpr StructField kEmptyStructFields[] = {
    ScalarField(1, "empty_field", kInt, 4, 4, VOXLET_OFFSET(EmptyStruct, empty_field), false, 0),
};

}  // namespace

// The schemas have external linkage although they are const, because the header declares them
// extern first; the field tables stay local to this translation unit.
const StructSchema kAlignerConfigSchema = {"AlignerConfig", sizeof(AlignerConfig), false,
                                           kAlignerFields, std::size(kAlignerFields)};
const StructSchema kCrossCorrelationConfigSchema = {
    "CrossCorrelationConfig", sizeof(CrossCorrelationConfig), false, kCrossCorrelationFields,
    std::size(kCrossCorrelationFields)};
const StructSchema kEmptyStructSchema = {"EmptyStruct", sizeof(EmptyStruct), false,
                                         kEmptyStructFields, std::size(kEmptyStructFields)};

namespace {

// predictor_order and prediction_coefficient_history_ms are int16_t members, hence size 2 where
// the other scalar rows have 4. A history of 0 ms is a valid default: SubbandEraserDataAlloc turns
// it into one frame.
const StructField kSubbandEraserFields[] = {
    NestedField(1, "cross_correlation_config",
                VOXLET_OFFSET(SubbandEraserConfig, cross_correlation_config), false,
                &kCrossCorrelationConfigSchema),
    ScalarField(2, "predictor_order", kInt, 2, 2, VOXLET_OFFSET(SubbandEraserConfig, predictor_order),
                false, 3),
    ScalarField(3, "update_rate", kInt, 4, 4, VOXLET_OFFSET(SubbandEraserConfig, update_rate), false,
                30),
    ScalarField(4, "threshold", kFloat, 4, 4, VOXLET_OFFSET(SubbandEraserConfig, threshold), false, 0),
    ScalarField(5, "prediction_coefficient_history_ms", kInt, 2, 2,
                VOXLET_OFFSET(SubbandEraserConfig, prediction_coefficient_history_ms), false, 0),
    ScalarField(6, "use_qr_factorization", kUint, 4, 4,
                VOXLET_OFFSET(SubbandEraserConfig, use_qr_factorization), false, 0),
};

}  // namespace

// Must come after its field table, whose element count std::size takes, and before the LPC table
// that points to it.
const StructSchema kSubbandEraserConfigSchema = {"SubbandEraserConfig", sizeof(SubbandEraserConfig),
                                                 false, kSubbandEraserFields,
                                                 std::size(kSubbandEraserFields)};

namespace {

// Id 1 is not defined for this struct.
const StructField kLPCEraserFields[] = {
    NestedField(2, "subband_eraser_config", VOXLET_OFFSET(LPCEraserConfig, subband_eraser_config),
                false, &kSubbandEraserConfigSchema),
};

}  // namespace

const StructSchema kLPCEraserConfigSchema = {"LPCEraserConfig", sizeof(LPCEraserConfig), false,
                                             kLPCEraserFields, std::size(kLPCEraserFields)};

namespace {

// Maps each eraser_type value to the schema of the union member it selects. The keys are the
// constants that EraserDataAlloc and EchoCancellerConfigFits compare against, so a new type needs
// an entry here as well as handling there.
const UnionMember kAdditionalConfigMembers[] = {
    {kEraserTypeOriginal, &kEmptyStructSchema},
    {kEraserTypeLpc, &kLPCEraserConfigSchema},
};

// Absent fields default in table order: support, smoothing and type first, then the union
// by the (possibly defaulted) type, then the data type.
const StructField kEraserFields[] = {
    ScalarField(1, "support_ms", kInt, 4, 4, VOXLET_OFFSET(EraserConfig, support_ms), false, 128),
    ScalarField(2, "frequency_smoothing_iterations", kInt, 4, 4,
                VOXLET_OFFSET(EraserConfig, frequency_smoothing_iterations), false, 3),
    ScalarField(3, "eraser_type", kUint, 1, 4, VOXLET_OFFSET(EraserConfig, eraser_type), false, 0),
    UnionField(4, "additional_config", VOXLET_OFFSET(EraserConfig, additional_config), false, 3,
               kAdditionalConfigMembers, static_cast<uint8_t>(std::size(kAdditionalConfigMembers))),
    ScalarField(5, "eraser_data_type", kUint, 1, 4, VOXLET_OFFSET(EraserConfig, eraser_data_type),
                false, 0),
};

}  // namespace

// The 3 in the union row is the id of eraser_type, not its position in the table, so renumbering
// that field means changing the union row with it. The two type fields have sizes 1 and 4, the
// latter being their int32_t members. The default support_ms of 128 gives a step of 1024 samples
// at 16 kHz.
const StructSchema kEraserConfigSchema = {"EraserConfig", sizeof(EraserConfig), false,
                                          kEraserFields, std::size(kEraserFields)};

namespace {

// The last two defaults fit each other: -1 leaves the alignment to the aligner, which
// EchoCancellerDataAlloc accepts only while fixed_input_output is 0.
const StructField kEchoCancellerFields[] = {
    NestedField(1, "aligner_config", VOXLET_OFFSET(EchoCancellerConfig, aligner_config), false,
                &kAlignerConfigSchema),
    NestedField(2, "eraser_config", VOXLET_OFFSET(EchoCancellerConfig, eraser_config), false,
                &kEraserConfigSchema),
    ScalarField(3, "sample_buffer_history_ms", kInt, 4, 4,
                VOXLET_OFFSET(EchoCancellerConfig, sample_buffer_history_ms), false, 64),
    ScalarField(4, "precomputed_alignment", kInt, 4, 4,
                VOXLET_OFFSET(EchoCancellerConfig, precomputed_alignment), false, -1),
    ScalarField(5, "fixed_input_output", kUint, 4, 4,
                VOXLET_OFFSET(EchoCancellerConfig, fixed_input_output), false, 0),
};

#undef VOXLET_OFFSET

// A given destination starts zeroed, so that a union member smaller than the union leaves
// no stale bytes behind it.
template <typename T>
T* Read(const StructSchema& schema, ReadBuffer* input, T* destination, int* success,
        Arena* arena) {
  // Clearing the outer struct also clears the nested ones and the union inside it, so one memset
  // is enough for the whole tree. This suits T only because the config structs are plain data
  // without constructors.
  if (destination != nullptr) std::memset(static_cast<void*>(destination), 0, sizeof(T));
  return ReadStructAs(schema, input, destination, success, arena);
}

}  // namespace

const StructSchema kEchoCancellerConfigSchema = {"EchoCancellerConfig", sizeof(EchoCancellerConfig),
                                                 false, kEchoCancellerFields,
                                                 std::size(kEchoCancellerFields)};

// Like the readers below, pairs a schema with the struct it describes. The two must agree, since
// the schema's offsets are applied to memory of type T.
AlignerConfig* ReadAlignerConfig(ReadBuffer* input, AlignerConfig* destination, int* success,
                                 Arena* arena) {
  return Read(kAlignerConfigSchema, input, destination, success, arena);
}
CrossCorrelationConfig* ReadCrossCorrelationConfig(ReadBuffer* input,
                                                   CrossCorrelationConfig* destination,
                                                   int* success, Arena* arena) {
  return Read(kCrossCorrelationConfigSchema, input, destination, success, arena);
}
SubbandEraserConfig* ReadSubbandEraserConfig(ReadBuffer* input, SubbandEraserConfig* destination,
                                             int* success, Arena* arena) {
  return Read(kSubbandEraserConfigSchema, input, destination, success, arena);
}
LPCEraserConfig* ReadLPCEraserConfig(ReadBuffer* input, LPCEraserConfig* destination,
                                     int* success, Arena* arena) {
  return Read(kLPCEraserConfigSchema, input, destination, success, arena);
}
EmptyStruct* ReadEmptyStruct(ReadBuffer* input, EmptyStruct* destination, int* success,
                             Arena* arena) {
  return Read(kEmptyStructSchema, input, destination, success, arena);
}
// Reads eraser_type and the union together; code that uses the result must check the type before
// touching additional_config.lpc.
EraserConfig* ReadEraserConfig(ReadBuffer* input, EraserConfig* destination, int* success,
                               Arena* arena) {
  return Read(kEraserConfigSchema, input, destination, success, arena);
}
// Reads the whole configuration, including the nested aligner and eraser settings. Ranges are a
// separate matter, checked by EchoCancellerConfigFits against a sample rate that is not part of
// this struct.
EchoCancellerConfig* ReadEchoCancellerConfig(ReadBuffer* input, EchoCancellerConfig* destination,
                                             int* success, Arena* arena) {
  return Read(kEchoCancellerConfigSchema, input, destination, success, arena);
}

}  // namespace voxlet
