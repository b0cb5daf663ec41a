// One serialized dump per message of the package with every field set to a value other
// than its default: scalars once, repeated fields twice (packed fields as one block),
// sub-messages empty. The bytes were written from the field tables (number, type, packed
// or not), not by the generated code, and are in ascending field order, which is how the
// generated code writes them back.

#include "motion/proto/tests/every_field_dumps.h"

#include "motion/proto/camera_motion.pb.h"
#include "motion/proto/flow_packager.pb.h"
#include "motion/proto/motion_analysis.pb.h"
#include "motion/proto/motion_estimation.pb.h"
#include "motion/proto/motion_models.pb.h"
#include "motion/proto/motion_saliency.pb.h"
#include "motion/proto/push_pull_filtering.pb.h"
#include "motion/proto/region_flow.pb.h"
#include "motion/proto/region_flow_computation.pb.h"
#include "motion/proto/tone_estimation.pb.h"
#include "motion/proto/tone_models.pb.h"
#include "motion/proto/tracking.pb.h"

namespace motion_proto_test {
namespace {

using namespace ::video::stabilization;  // NOLINT: the table names every message.

// Gives the table a type-erased way to ask how much of a dump its message failed to recognise.
// MessageLite has no accessor for unknown fields; each generated class has its own, so the
// concrete type M must be known here. Every instantiation has the same plain signature, which lets
// it be stored in EveryFieldDump::unknown_bytes beside Make<M>, where the tests call it without
// naming a type. The golden test parses a dump and expects 0 from this: a field number missing
// from the schema, or one declared with an incompatible wire type, still parses but raises the
// count.
template <typename M>
size_t UnknownBytes(const google::protobuf::MessageLite& message) {
  // The cast is unchecked, so the message has to be an M: a row that paired Make of one type with
  // UnknownBytes of another would compile and then be undefined behaviour. In these lite classes
  // the unknown fields are a string of raw wire bytes, tags included, so the result counts bytes,
  // not fields: a TrackingOptions parsed from "18 05" keeps both bytes and gives 2. Only this
  // message's own unknown fields are counted, not those inside its sub-messages; the dumps leave
  // sub-messages empty, and each sub-message type is checked by its own row.
  return static_cast<const M&>(message).unknown_fields().size();
}

}  // namespace

// Each row names its message type three times, as text, in Make and in UnknownBytes, and the three
// must agree. The hex must be exactly what the serializer would write, since the golden test
// compares the output byte for byte and also checks ByteSizeLong: a packed field split into two
// blocks, or fields out of order, would parse but come back different. Dumps are read with the
// partial parse calls because an empty sub-message can lack a required field, as the two empty
// regions "0a 00 0a 00" in RegionFlowFrame lack region_id. The golden test also asserts 72 rows,
// so adding or removing one means changing that number.
const std::vector<EveryFieldDump>& EveryFieldDumps() {
  // Many values are derived from the field number n, which helps when adding a field. Floats are n
  // + 0.5, so field 1 is "0d 00 00 c0 3f": tag 1<<3|5, then 1.5 in little-endian order. Small
  // integers are often 100 + n: in CameraMotion "80 01 74" the tag varint is 128, or 16<<3|0, and
  // 0x74 is 116. The second element of a repeated scalar is one higher, as in PatchDescriptor's
  // 1.5 and 2.5, so a lost or reordered element changes the output. A scalar of 00 is still
  // written, because these fields track presence rather than comparing with zero.
  static const std::vector<EveryFieldDump>* const kDumps = new std::vector<EveryFieldDump>{
    {"RegionFlowFeatureList", Make<RegionFlowFeatureList>, UnknownBytes<RegionFlowFeatureList>,
         "0a 00 0a 00 10 66 18 67 20 01 28 69 35 00 00 d0 40 38 01 45 00 00 08 41 "
         "4d 00 00 18 41 50 8a 80 80 80 20 58 6f 60 01 "},
    {"RegionFlowFeature", Make<RegionFlowFeature>, UnknownBytes<RegionFlowFeature>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 "
         "40 35 00 00 d0 40 3a 00 42 00 52 00 5d 00 00 38 41 68 71 72 03 73 31 34 "
         "78 73 80 01 74 88 01 75 92 01 00 "},
    {"PatchDescriptor", Make<PatchDescriptor>, UnknownBytes<PatchDescriptor>,
         "0d 00 00 c0 3f 0d 00 00 20 40 "},
    {"BinaryFeatureDescriptor", Make<BinaryFeatureDescriptor>, UnknownBytes<BinaryFeatureDescriptor>,
         "0a 02 73 31 "},
    {"TemporalIRLSSmoothing", Make<TemporalIRLSSmoothing>, UnknownBytes<TemporalIRLSSmoothing>,
         "0d 00 00 c0 3f 15 00 00 20 40 "},
    {"RegionFlowFrame", Make<RegionFlowFrame>, UnknownBytes<RegionFlowFrame>,
         "0a 00 0a 00 10 66 20 01 3d 00 00 f0 40 40 6c 48 6d 52 00 "},
    {"RegionFlowFrame_RegionFlow", Make<RegionFlowFrame_RegionFlow>, UnknownBytes<RegionFlowFrame_RegionFlow>,
         "08 65 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 40 3a 00 "
         "3a 00 "},
    {"RegionFlowFrame_BlockDescriptor", Make<RegionFlowFrame_BlockDescriptor>, UnknownBytes<RegionFlowFrame_BlockDescriptor>,
         "08 65 10 66 18 67 20 68 "},
    {"SalientPointFrame", Make<SalientPointFrame>, UnknownBytes<SalientPointFrame>,
         "0a 00 0a 00 "},
    {"SalientPoint", Make<SalientPoint>, UnknownBytes<SalientPoint>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 "
         "40 35 00 00 d0 40 3d 00 00 f0 40 45 00 00 08 41 4d 00 00 18 41 55 00 00 "
         "28 41 58 02 "},
    {"TranslationModel", Make<TranslationModel>, UnknownBytes<TranslationModel>,
         "0d 00 00 c0 3f 15 00 00 20 40 "},
    {"SimilarityModel", Make<SimilarityModel>, UnknownBytes<SimilarityModel>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 "},
    {"LinearSimilarityModel", Make<LinearSimilarityModel>, UnknownBytes<LinearSimilarityModel>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 "},
    {"AffineModel", Make<AffineModel>, UnknownBytes<AffineModel>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 "
         "40 35 00 00 d0 40 "},
    {"Homography", Make<Homography>, UnknownBytes<Homography>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 "
         "40 35 00 00 d0 40 3d 00 00 f0 40 45 00 00 08 41 "},
    {"MixtureLinearSimilarity", Make<MixtureLinearSimilarity>, UnknownBytes<MixtureLinearSimilarity>,
         "0a 00 0a 00 "},
    {"MixtureAffine", Make<MixtureAffine>, UnknownBytes<MixtureAffine>,
         "0a 00 0a 00 "},
    {"MixtureHomography", Make<MixtureHomography>, UnknownBytes<MixtureHomography>,
         "0a 00 0a 00 10 01 "},
    {"CameraMotion", Make<CameraMotion>, UnknownBytes<CameraMotion>,
         "0a 00 12 00 1a 00 22 00 2a 00 30 01 42 00 55 00 00 28 41 5d 00 00 38 41 "
         "65 00 00 48 41 6d 00 00 58 41 6d 00 00 68 41 75 00 00 68 41 78 01 80 01 "
         "74 88 01 75 88 01 76 90 01 76 98 01 77 a5 01 00 00 a4 41 ad 01 00 00 ac "
         "41 b5 01 00 00 b4 41 ba 01 00 ba 01 00 c5 01 00 00 c4 41 cd 01 00 00 cc "
         "41 d5 01 00 00 d4 41 d8 01 9b 80 80 80 20 e0 01 80 01 ed 01 00 00 ec 41 "
         "f5 01 00 00 f4 41 fd 01 00 00 fc 41 85 02 00 00 02 42 "},
    {"MotionBoxState", Make<MotionBoxState>, UnknownBytes<MotionBoxState>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 "
         "40 3d 00 00 f0 40 45 00 00 08 41 4d 00 00 18 41 50 01 58 6f 62 08 00 00 "
         "48 41 00 00 58 41 6a 08 00 00 58 41 00 00 68 41 75 00 00 68 41 7d 00 00 "
         "78 41 85 01 00 00 84 41 8d 01 00 00 8c 41 95 01 00 00 94 41 9d 01 00 00 "
         "9c 41 b5 01 00 00 b4 41 bd 01 00 00 bc 41 c5 01 00 00 c4 41 cd 01 00 00 "
         "cc 41 d2 01 04 e2 01 e3 01 da 01 04 e3 01 e4 01 e2 01 04 e4 01 e5 01 ea "
         "01 00 f5 01 00 00 f4 41 fa 01 04 e7 01 e8 01 82 02 04 e8 01 e9 01 8d 02 "
         "00 00 06 42 "},
    {"MotionBoxInternalState", Make<MotionBoxInternalState>, UnknownBytes<MotionBoxInternalState>,
         "0a 08 00 00 c0 3f 00 00 20 40 12 08 00 00 20 40 00 00 60 40 1a 08 00 00 "
         "60 40 00 00 90 40 22 08 00 00 90 40 00 00 b0 40 2a 08 00 00 b0 40 00 00 "
         "d0 40 32 08 00 00 d0 40 00 00 f0 40 3a 02 6b 6c 42 08 00 00 08 41 00 00 "
         "18 41 "},
    {"TrackStepOptions", Make<TrackStepOptions>, UnknownBytes<TrackStepOptions>,
         "08 65 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 35 00 00 d0 40 3d 00 "
         "00 f0 40 45 00 00 08 41 4d 00 00 18 41 55 00 00 28 41 5d 00 00 38 41 65 "
         "00 00 48 41 6d 00 00 58 41 75 00 00 68 41 7d 00 00 78 41 85 01 00 00 84 "
         "41 88 01 75 95 01 00 00 94 41 9d 01 00 00 9c 41 a5 01 00 00 a4 41 ad 01 "
         "00 00 ac 41 b5 01 00 00 b4 41 bd 01 00 00 bc 41 c5 01 00 00 c4 41 cd 01 "
         "00 00 cc 41 d0 01 01 d8 01 01 e0 01 01 e8 01 00 f2 01 00 80 02 01 8d 02 "
         "00 00 06 42 92 02 00 "},
    {"TrackStepOptions_IrlsInitialization", Make<TrackStepOptions_IrlsInitialization>, UnknownBytes<TrackStepOptions_IrlsInitialization>,
         "08 01 10 66 1d 00 00 60 40 "},
    {"TrackStepOptions_CancelTrackingWithOcclusionOptions", Make<TrackStepOptions_CancelTrackingWithOcclusionOptions>, UnknownBytes<TrackStepOptions_CancelTrackingWithOcclusionOptions>,
         "08 01 15 00 00 20 40 1d 00 00 60 40 "},
    {"TrackingData", Make<TrackingData>, UnknownBytes<TrackingData>,
         "08 65 10 66 18 67 22 00 2a 00 35 00 00 d0 40 38 cf 01 45 00 00 08 41 "},
    {"TrackingData_MotionData", Make<TrackingData_MotionData>, UnknownBytes<TrackingData_MotionData>,
         "08 65 12 08 00 00 20 40 00 00 60 40 1a 02 67 68 22 02 68 69 2a 02 69 6a "
         "32 00 32 00 "},
    {"TrackingDataChunk", Make<TrackingDataChunk>, UnknownBytes<TrackingDataChunk>,
         "0a 00 0a 00 10 01 18 01 "},
    {"TrackingDataChunk_Item", Make<TrackingDataChunk_Item>, UnknownBytes<TrackingDataChunk_Item>,
         "0a 00 10 66 18 83 80 80 80 20 20 84 80 80 80 20 "},
    {"BinaryTrackingData", Make<BinaryTrackingData>, UnknownBytes<BinaryTrackingData>,
         "0a 02 73 31 "},
    {"MetaData", Make<MetaData>, UnknownBytes<MetaData>,
         "15 2e 01 00 00 1a 00 1a 00 "},
    {"MetaData_TrackOffset", Make<MetaData_TrackOffset>, UnknownBytes<MetaData_TrackOffset>,
         "0d 2d 01 00 00 15 2e 01 00 00 "},
    {"TrackingContainer", Make<TrackingContainer>, UnknownBytes<TrackingContainer>,
         "0a 02 73 31 15 2e 01 00 00 1d 2f 01 00 00 22 02 73 34 "},
    {"TrackingContainerFormat", Make<TrackingContainerFormat>, UnknownBytes<TrackingContainerFormat>,
         "0a 00 12 00 12 00 1a 00 "},
    {"TrackingContainerProto", Make<TrackingContainerProto>, UnknownBytes<TrackingContainerProto>,
         "0a 00 12 00 12 00 "},
    {"FlowPackagerOptions", Make<FlowPackagerOptions>, UnknownBytes<FlowPackagerOptions>,
         "08 65 10 66 18 01 20 00 2d 00 00 b0 40 30 00 "},
    {"TrackingOptions", Make<TrackingOptions>, UnknownBytes<TrackingOptions>,
         "08 65 10 66 20 68 28 69 35 00 00 d0 40 3d 00 00 f0 40 40 00 4d 00 00 18 "
         "41 50 6e 6d 00 00 58 41 70 01 7d 00 00 78 41 80 01 01 88 01 75 95 01 00 "
         "00 94 41 98 01 01 a0 01 01 a8 01 00 b0 01 7a b8 01 7b c0 01 01 c8 01 02 "
         "d0 01 7e d8 01 01 e2 01 00 ea 01 00 f0 01 01 fa 01 00 80 02 00 "},
    {"TrackingOptions_MinEigValExtractionSettings", Make<TrackingOptions_MinEigValExtractionSettings>, UnknownBytes<TrackingOptions_MinEigValExtractionSettings>,
         "0d 00 00 c0 3f 15 00 00 20 40 "},
    {"TrackingOptions_HarrisExtractionSettings", Make<TrackingOptions_HarrisExtractionSettings>, UnknownBytes<TrackingOptions_HarrisExtractionSettings>,
         "0d 00 00 c0 3f "},
    {"TrackingOptions_FastExtractionSettings", Make<TrackingOptions_FastExtractionSettings>, UnknownBytes<TrackingOptions_FastExtractionSettings>,
         "08 65 "},
    {"RegionFlowComputationOptions", Make<RegionFlowComputationOptions>, UnknownBytes<RegionFlowComputationOptions>,
         "0a 00 10 66 18 67 25 00 00 90 40 35 00 00 d0 40 58 02 60 70 68 71 75 00 "
         "00 68 41 88 01 01 95 01 00 00 94 41 9a 01 00 a0 01 78 a8 01 79 b0 01 7a "
         "bd 01 00 00 bc 41 c8 01 7d d5 01 00 00 d4 41 d8 01 01 e5 01 00 00 e4 41 "
         "fa 01 00 8d 02 00 00 06 42 90 02 01 98 02 01 a0 02 01 ad 02 00 00 16 42 "
         "b5 02 00 00 1a 42 ba 02 00 c0 02 01 c8 02 02 e5 02 00 00 32 42 e8 02 91 "
         "01 f5 02 00 00 3a 42 f8 02 00 85 03 00 00 42 42 88 03 01 90 03 96 01 9d "
         "03 00 00 4e 42 a5 03 00 00 52 42 a8 03 00 b5 03 00 00 5a 42 ba 03 00 c5 "
         "03 00 00 62 42 c8 03 01 d0 03 01 d8 03 01 e5 03 00 00 72 42 e8 03 01 f0 "
         "03 01 f8 03 01 85 04 00 00 81 42 88 04 00 "},
    {"RegionFlowComputationOptions_DownSampleSchedule", Make<RegionFlowComputationOptions_DownSampleSchedule>, UnknownBytes<RegionFlowComputationOptions_DownSampleSchedule>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 "},
    {"RegionFlowComputationOptions_BlurScoreOptions", Make<RegionFlowComputationOptions_BlurScoreOptions>, UnknownBytes<RegionFlowComputationOptions_BlurScoreOptions>,
         "08 65 15 00 00 20 40 1d 00 00 60 40 2d 00 00 b0 40 "},
    {"RegionFlowComputationOptions_VisualConsistencyOptions", Make<RegionFlowComputationOptions_VisualConsistencyOptions>, UnknownBytes<RegionFlowComputationOptions_VisualConsistencyOptions>,
         "08 00 10 66 "},
    {"MotionEstimationOptions", Make<MotionEstimationOptions>, UnknownBytes<MotionEstimationOptions>,
         "08 00 10 01 18 00 28 00 30 00 5a 00 60 01 68 71 75 00 00 68 41 7d 00 00 "
         "78 41 88 01 75 a5 01 00 00 a4 41 b0 01 00 b8 01 00 c5 01 00 00 c4 41 cd "
         "01 00 00 cc 41 d0 01 7e dd 01 00 00 dc 41 e5 01 00 00 e4 41 e8 01 01 f0 "
         "01 01 fd 01 00 00 fc 41 82 02 00 8a 02 00 92 02 00 98 02 01 a0 02 01 a8 "
         "02 89 01 b2 02 00 b8 02 01 c0 02 00 cd 02 00 00 26 42 d5 02 00 00 2a 42 "
         "dd 02 00 00 2e 42 e0 02 90 01 e8 02 01 f0 02 00 f8 02 01 80 03 00 8d 03 "
         "00 00 46 42 95 03 00 00 4a 42 98 03 97 01 a0 03 01 a8 03 01 b0 03 00 b8 "
         "03 00 c2 03 00 ca 03 00 d0 03 02 da 03 00 e2 03 00 ed 03 00 00 76 42 f0 "
         "03 01 f8 03 a3 01 82 04 00 88 04 01 92 04 00 98 04 01 a5 04 00 00 89 42 "},
    {"MotionEstimationOptions_TranslationBounds", Make<MotionEstimationOptions_TranslationBounds>, UnknownBytes<MotionEstimationOptions_TranslationBounds>,
         "08 65 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 40 "},
    {"MotionEstimationOptions_SimilarityBounds", Make<MotionEstimationOptions_SimilarityBounds>, UnknownBytes<MotionEstimationOptions_SimilarityBounds>,
         "08 00 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 40 35 00 "
         "00 d0 40 3d 00 00 f0 40 45 00 00 08 41 4d 00 00 18 41 "},
    {"MotionEstimationOptions_HomographyBounds", Make<MotionEstimationOptions_HomographyBounds>, UnknownBytes<MotionEstimationOptions_HomographyBounds>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 "
         "40 35 00 00 d0 40 3d 00 00 f0 40 45 00 00 08 41 "},
    {"MotionEstimationOptions_MixtureHomographyBounds", Make<MotionEstimationOptions_MixtureHomographyBounds>, UnknownBytes<MotionEstimationOptions_MixtureHomographyBounds>,
         "0d 00 00 c0 3f 10 66 18 67 3d 00 00 f0 40 "},
    {"MotionEstimationOptions_IrlsOutlierInitialization", Make<MotionEstimationOptions_IrlsOutlierInitialization>, UnknownBytes<MotionEstimationOptions_IrlsOutlierInitialization>,
         "08 01 10 66 1d 00 00 60 40 "},
    {"MotionEstimationOptions_IrlsMaskOptions", Make<MotionEstimationOptions_IrlsMaskOptions>, UnknownBytes<MotionEstimationOptions_IrlsMaskOptions>,
         "15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 40 35 00 00 d0 "
         "40 3d 00 00 f0 40 "},
    {"MotionEstimationOptions_JointTrackEstimationOptions", Make<MotionEstimationOptions_JointTrackEstimationOptions>, UnknownBytes<MotionEstimationOptions_JointTrackEstimationOptions>,
         "08 65 10 66 18 01 "},
    {"MotionEstimationOptions_LongFeatureBiasOptions", Make<MotionEstimationOptions_LongFeatureBiasOptions>, UnknownBytes<MotionEstimationOptions_LongFeatureBiasOptions>,
         "0d 00 00 c0 3f 15 00 00 20 40 18 67 25 00 00 90 40 2d 00 00 b0 40 30 00 "
         "3d 00 00 f0 40 45 00 00 08 41 4d 00 00 18 41 50 6e 5d 00 00 38 41 65 00 "
         "00 48 41 68 71 70 01 "},
    {"MotionEstimationOptions_LongFeatureInitialization", Make<MotionEstimationOptions_LongFeatureInitialization>, UnknownBytes<MotionEstimationOptions_LongFeatureInitialization>,
         "08 01 15 00 00 20 40 1d 00 00 60 40 "},
    {"MotionEstimationOptions_OverlayDetectionOptions", Make<MotionEstimationOptions_OverlayDetectionOptions>, UnknownBytes<MotionEstimationOptions_OverlayDetectionOptions>,
         "08 65 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 40 35 00 "
         "00 d0 40 3d 00 00 f0 40 "},
    {"MotionEstimationOptions_ShotBoundaryOptions", Make<MotionEstimationOptions_ShotBoundaryOptions>, UnknownBytes<MotionEstimationOptions_ShotBoundaryOptions>,
         "0d 00 00 c0 3f 15 00 00 20 40 "},
    {"ToneEstimationOptions", Make<ToneEstimationOptions>, UnknownBytes<ToneEstimationOptions>,
         "0a 00 12 00 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 40 35 00 00 d0 40 "
         "3d 00 00 f0 40 40 6c 4a 00 50 02 58 6f 65 00 00 48 41 "},
    {"ToneEstimationOptions_GainBiasBounds", Make<ToneEstimationOptions_GainBiasBounds>, UnknownBytes<ToneEstimationOptions_GainBiasBounds>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 "
         "40 35 00 00 d0 40 "},
    {"ToneMatchOptions", Make<ToneMatchOptions>, UnknownBytes<ToneMatchOptions>,
         "0d 00 00 c0 3f 15 00 00 20 40 18 67 20 68 2d 00 00 b0 40 40 01 "},
    {"ClipMaskOptions", Make<ClipMaskOptions>, UnknownBytes<ClipMaskOptions>,
         "0d 00 00 c0 3f 15 00 00 20 40 20 68 28 69 "},
    {"ToneMatch", Make<ToneMatch>, UnknownBytes<ToneMatch>,
         "0d 00 00 c0 3f 15 00 00 20 40 "},
    {"PatchToneMatch", Make<PatchToneMatch>, UnknownBytes<PatchToneMatch>,
         "0a 00 0a 00 15 00 00 20 40 "},
    {"ToneChange", Make<ToneChange>, UnknownBytes<ToneChange>,
         "0a 00 12 00 1a 00 22 00 2d 00 00 b0 40 35 00 00 d0 40 45 00 00 08 41 4d "
         "00 00 18 41 55 00 00 28 41 5d 00 00 38 41 65 00 00 48 41 68 01 70 0a 7a "
         "00 "},
    {"ToneChange_StabilityStats", Make<ToneChange_StabilityStats>, UnknownBytes<ToneChange_StabilityStats>,
         "08 65 15 00 00 20 40 19 00 00 00 00 00 00 0a 40 "},
    {"GainBiasModel", Make<GainBiasModel>, UnknownBytes<GainBiasModel>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 "
         "40 35 00 00 d0 40 "},
    {"MixtureGainBiasModel", Make<MixtureGainBiasModel>, UnknownBytes<MixtureGainBiasModel>,
         "0a 00 0a 00 "},
    {"AffineToneModel", Make<AffineToneModel>, UnknownBytes<AffineToneModel>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 "
         "40 35 00 00 d0 40 3d 00 00 f0 40 45 00 00 08 41 4d 00 00 18 41 55 00 00 "
         "28 41 5d 00 00 38 41 65 00 00 48 41 "},
    {"MixtureAffineToneModel", Make<MixtureAffineToneModel>, UnknownBytes<MixtureAffineToneModel>,
         "0a 00 0a 00 "},
    {"MotionAnalysisOptions", Make<MotionAnalysisOptions>, UnknownBytes<MotionAnalysisOptions>,
         "0a 00 12 00 1a 00 20 68 28 01 30 6a 38 01 40 00 48 00 50 01 5a 00 62 00 "
         "6d 00 00 58 41 70 01 "},
    {"MotionAnalysisOptions_VisualizationOptions", Make<MotionAnalysisOptions_VisualizationOptions>, UnknownBytes<MotionAnalysisOptions_VisualizationOptions>,
         "08 00 10 01 18 01 20 01 28 69 30 00 38 6b 40 6c "},
    {"MotionAnalysisOptions_ForegroundOptions", Make<MotionAnalysisOptions_ForegroundOptions>, UnknownBytes<MotionAnalysisOptions_ForegroundOptions>,
         "0d 00 00 c0 3f 15 00 00 20 40 18 00 "},
    {"MotionSaliencyOptions", Make<MotionSaliencyOptions>, UnknownBytes<MotionSaliencyOptions>,
         "0d 00 00 c0 3f 15 00 00 20 40 1d 00 00 60 40 20 68 28 69 35 00 00 d0 40 "
         "38 6b 40 01 48 01 55 00 00 28 41 58 6f 65 00 00 48 41 6d 00 00 58 41 75 "
         "00 00 68 41 7d 00 00 78 41 85 01 00 00 84 41 "},
    {"PushPullOptions", Make<PushPullOptions>, UnknownBytes<PushPullOptions>,
         "0d 00 00 c0 3f 1d 00 00 60 40 25 00 00 90 40 2d 00 00 b0 40 35 00 00 d0 "
         "40 "},
  };
  // The vector is built on the first call, and the language makes that initialization happen once
  // even when several threads arrive together. It is reached through a pointer that is never
  // deleted, so no destructor runs at exit, and the reference stays valid for the rest of the
  // process, including during the destruction of other static objects. Being const, the vector
  // never reallocates, so addresses of its elements stay valid too; FindEveryFieldDump depends on
  // this when it hands out a pointer to a row. The rows hold only pointers to string literals and
  // functions, so copying one is cheap and shares no mutable state.
  return *kDumps;
}

// Looks a row up by the name the generated class reports for itself, not by the row's message
// text. The two differ in form: the text is the C++ class name, such as
// "RegionFlowFrame_RegionFlow", while the reported name carries the package and separates nested
// types with dots, as in "video.stabilization.RegionFlowFrame.RegionFlow". Passing the C++ form
// therefore finds nothing. The match is exact and case-sensitive. The scan is linear and creates a
// message for each row it visits, which suits a table of this size in tests but not a hot loop.
// The caller does not own the result and must not delete it.
const EveryFieldDump* FindEveryFieldDump(const std::string& type_name) {
  for (const EveryFieldDump& dump : EveryFieldDumps()) {
    // GetTypeName is a member of the message, so an instance has to exist to ask for it. The
    // temporary unique_ptr lives until the end of the full condition, after the comparison has
    // finished, and then frees the message, so nothing accumulates over the scan. The loop
    // variable has to stay a reference: &dump is then the address of the element in the static
    // table and outlives this call, whereas with a by-value loop variable it would point to a
    // local copy that is gone on return. If two rows reported the same name, the earlier one would
    // be returned.
    if (dump.make()->GetTypeName() == type_name) return &dump;
  }
  // Reached only after every row has been compared, so a name outside the table costs a full scan.
  // An empty string, a name without its package such as "CameraMotion", and a name with a leading
  // dot all end here, since none equals a full type name. No error is logged or raised, so a
  // caller has to test the pointer before reading hex or calling make through it; in a test,
  // asserting that it is not null turns a type without a row into a readable failure instead of a
  // crash.
  return nullptr;
}

}  // namespace motion_proto_test
