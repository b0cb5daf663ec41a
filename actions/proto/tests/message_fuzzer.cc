// libFuzzer target for the messages that cross the action builder's JNI boundary and the
// action they carry: whatever the bytes, parsing never crashes, and a parsed message
// written and read again keeps giving the same bytes (nothing is lost or reordered after
// the first read, extensions and unknown data included; see
// testing/message_round_trip.h).
//
// The first input byte chooses the message type; the rest is the serialized message.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "testing/message_round_trip.h"
#include "google/protobuf/message.h"
#include "quality/actions/offline/android/jni/offline_action_building_result.pb.h"
#include "quality/actions/offline/android/jni/offline_action_converter_params.pb.h"
#include "quality/actions/offline/data/offline_action_data.pb.h"
#include "quality/actions/offline/parsing/sorbelt_semantics.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "speech/grammar/sorbelt/sorbelt_tagger_results.pb.h"

namespace {

using google::protobuf::Message;

// Default instances of the fuzzed types; New() makes empty messages of each.
const Message* const kPrototypes[] = {
    &quality::actions::offline::SemanticSorbeltConfig::default_instance(),
    &quality::actions::offline::OfflineActionData::default_instance(),
    &speech::sorbelt::HypothesisResult::default_instance(),
    &quality::actions::offline::OfflineActionConverterParams::default_instance(),
    &quality::actions::offline::OfflineActionBuildingResult::default_instance(),
    &orvun::ActionV2::default_instance(),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t kTypes = sizeof(kPrototypes) / sizeof(kPrototypes[0]);
  const Message& prototype = *kPrototypes[data[0] % kTypes];

  std::unique_ptr<google::protobuf::MessageLite> parsed =
      base_testing::CheckMessageRoundTrip(prototype, data + 1, size - 1);
  // Reflection walks every field, extensions included.
  if (parsed != nullptr) (void)static_cast<const Message&>(*parsed).DebugString();
  return 0;
}
