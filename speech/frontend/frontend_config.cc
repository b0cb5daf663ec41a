/*
 * Describes the front end's configuration structs as tables of numbered fields, so that a generic
 * reader can fill them by offset. A row ties a number and a name to a type, a size and the
 * member's place in the struct. A schema then joins a table to its struct's size and row count.
 * The schemas nest: kFrontendConfigSchema points at the four others, and ReadFrontendConfig hands
 * it to ReadStructAs. Rows and struct members must change together.
 */
#include "speech/frontend/frontend_config.h"

#include <cstddef>
#include <iterator>

namespace voxlet {
namespace {

constexpr FieldType kInt = FieldType::kInt;
constexpr FieldType kUint = FieldType::kUint;
constexpr FieldType kFloat = FieldType::kFloat32;

// The cast narrows offsetof's size_t to 32 bits. The macro proves only that the member exists; the
// type and sizes written beside it must be matched to the struct by hand.
#define VOXLET_OFFSET(type, member) static_cast<uint32_t>(offsetof(type, member))

// Scalar rows flagged true carry no trailing value, while those flagged false end with one, such
// as 12 here. FrontendDataAlloc does not read bits_NOT_USED, but the row keeps number 1 tied to
// that member.
constexpr StructField kFilterbankFields[] = {
    ScalarField(1, "bits_NOT_USED", kInt, 4, 4, VOXLET_OFFSET(FilterbankConfig, bits_NOT_USED), false, 12),
    ScalarField(2, "channels", kInt, 4, 4, VOXLET_OFFSET(FilterbankConfig, channels), true),
    ScalarField(3, "upper_band_limit", kFloat, 4, 4, VOXLET_OFFSET(FilterbankConfig, upper_band_limit), true),
    ScalarField(4, "lower_band_limit", kFloat, 4, 4, VOXLET_OFFSET(FilterbankConfig, lower_band_limit), true),
    ScalarField(5, "output_scale", kInt, 4, 4, VOXLET_OFFSET(FilterbankConfig, output_scale), true),
    ScalarField(6, "use_sqrt_correction_scale", kUint, 4, 4,
                VOXLET_OFFSET(FilterbankConfig, use_sqrt_correction_scale), false, 0),
};

// The 2, 2 sizes follow the uint16_t member. Padding after it puts smoothing_bits at offset 12 and
// alternate_smoothing at 16, which offsetof accounts for. A value of 0 for alternate_smoothing
// makes SpectralSubtractionDataInit reuse smoothing.
constexpr StructField kSpectralSubtractionFields[] = {
    ScalarField(1, "smoothing", kFloat, 4, 4, VOXLET_OFFSET(SpectralSubtractionConfig, smoothing), false, 0.04),
    ScalarField(2, "min_signal_remaining", kFloat, 4, 4,
                VOXLET_OFFSET(SpectralSubtractionConfig, min_signal_remaining), false, 0.05),
    ScalarField(3, "clamping", kUint, 4, 4, VOXLET_OFFSET(SpectralSubtractionConfig, clamping), false, 0),
    ScalarField(4, "smoothing_bits", kUint, 2, 2, VOXLET_OFFSET(SpectralSubtractionConfig, smoothing_bits), false, 0),
    ScalarField(5, "alternate_smoothing", kFloat, 4, 4,
                VOXLET_OFFSET(SpectralSubtractionConfig, alternate_smoothing), false, 0),
};

// Mode 0 makes PcanDataInit stop before it looks at the other three values. They matter once a
// mode is set: gain_bits counts only for the lookup table, strength and offset for the
// floating-point gain too.
constexpr StructField kPcanFields[] = {
    ScalarField(1, "mode", kInt, 4, 4, VOXLET_OFFSET(PcanAutoGainControlConfig, mode), false, 0),
    ScalarField(2, "strength", kFloat, 4, 4, VOXLET_OFFSET(PcanAutoGainControlConfig, strength), false, 0.95),
    ScalarField(3, "offset", kFloat, 4, 4, VOXLET_OFFSET(PcanAutoGainControlConfig, offset), false, 0.001),
    ScalarField(4, "gain_bits", kInt, 2, 2, VOXLET_OFFSET(PcanAutoGainControlConfig, gain_bits), false, 21),
};

// The listed times fit together: at 16000 Hz, 100 ms is 1600 samples and a 10 ms ramp step is 160,
// so the buffer already holds ten whole steps and needs no rounding up.
constexpr StructField kAutoGainControlFields[] = {
    ScalarField(1, "enabled", kUint, 4, 4, VOXLET_OFFSET(AutoGainControlConfig, enabled), false, 0),
    ScalarField(2, "max_signal_gain", kFloat, 4, 4, VOXLET_OFFSET(AutoGainControlConfig, max_signal_gain), false, 30.0),
    ScalarField(3, "max_noise_gain", kFloat, 4, 4, VOXLET_OFFSET(AutoGainControlConfig, max_noise_gain), false, 10.0),
    ScalarField(4, "max_snr", kUint, 2, 2, VOXLET_OFFSET(AutoGainControlConfig, max_snr), false, 10),
    ScalarField(5, "buffer_ms", kFloat, 4, 4, VOXLET_OFFSET(AutoGainControlConfig, buffer_ms), false, 100.0),
    ScalarField(6, "ramp_step_ms", kInt, 4, 4, VOXLET_OFFSET(AutoGainControlConfig, ramp_step_ms), false, 10),
};

}  // namespace

// A const object at namespace scope is normally local to its file. The extern declarations in the
// included header give these schemas external linkage. std::size keeps the row count right when a
// table grows.
const StructSchema kFilterbankConfigSchema = {"FilterbankConfig", sizeof(FilterbankConfig), false,
                                              kFilterbankFields, std::size(kFilterbankFields)};
const StructSchema kSpectralSubtractionConfigSchema = {
    "SpectralSubtractionConfig", sizeof(SpectralSubtractionConfig), false,
    kSpectralSubtractionFields, std::size(kSpectralSubtractionFields)};
const StructSchema kPcanAutoGainControlConfigSchema = {
    "PcanAutoGainControlConfig", sizeof(PcanAutoGainControlConfig), false, kPcanFields,
    std::size(kPcanFields)};
const StructSchema kAutoGainControlConfigSchema = {
    "AutoGainControlConfig", sizeof(AutoGainControlConfig), false, kAutoGainControlFields,
    std::size(kAutoGainControlFields)};

namespace {

// Nested rows refer to their schema by address and give no trailing value. Row 6 is live despite
// its name, because FrontendDataAlloc copies it into stacker_step.
const StructField kFrontendFields[] = {
    ScalarField(1, "frame_step_ms", kInt, 4, 4, VOXLET_OFFSET(FrontendConfig, frame_step_ms), true),
    ScalarField(2, "frame_size_ms", kInt, 4, 4, VOXLET_OFFSET(FrontendConfig, frame_size_ms), true),
    ScalarField(3, "window_preemp", kFloat, 4, 4, VOXLET_OFFSET(FrontendConfig, window_preemp), true),
    ScalarField(4, "stacker_left_context", kInt, 4, 4, VOXLET_OFFSET(FrontendConfig, stacker_left_context), true),
    ScalarField(5, "stacker_right_context", kInt, 4, 4, VOXLET_OFFSET(FrontendConfig, stacker_right_context), true),
    ScalarField(6, "OBSOLETE_stacker_step", kInt, 4, 4, VOXLET_OFFSET(FrontendConfig, OBSOLETE_stacker_step), false, 3),
    NestedField(7, "filterbank_config", VOXLET_OFFSET(FrontendConfig, filterbank_config), true,
                &kFilterbankConfigSchema),
    NestedField(8, "spectral_subtraction_config",
                VOXLET_OFFSET(FrontendConfig, spectral_subtraction_config), false,
                &kSpectralSubtractionConfigSchema),
    NestedField(9, "auto_gain_control_config", VOXLET_OFFSET(FrontendConfig, auto_gain_control_config),
                false, &kAutoGainControlConfigSchema),
    ScalarField(10, "auto_scale_fft_input", kUint, 4, 4, VOXLET_OFFSET(FrontendConfig, auto_scale_fft_input), false, 0),
    NestedField(11, "pcan_auto_gain_control_config",
                VOXLET_OFFSET(FrontendConfig, pcan_auto_gain_control_config), false,
                &kPcanAutoGainControlConfigSchema),
    ScalarField(12, "apply_log_to_filterbank_output", kUint, 4, 4,
                VOXLET_OFFSET(FrontendConfig, apply_log_to_filterbank_output), false, 1),
};

#undef VOXLET_OFFSET

}  // namespace

// This is the root schema. Its sizeof covers the nested structs as well, since FrontendConfig
// holds them by value.
const StructSchema kFrontendConfigSchema = {"FrontendConfig", sizeof(FrontendConfig), false,
                                            kFrontendFields, std::size(kFrontendFields)};

}  // namespace voxlet
