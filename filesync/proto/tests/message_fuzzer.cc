// libFuzzer target for the messages that are stored in the local database or cross the
// JNI boundary: whatever the bytes, parsing never crashes, and a parsed message written
// and read again keeps giving the same bytes (nothing is lost or reordered after the
// first read, unknown data included; see testing/message_round_trip.h).
//
// The first input byte chooses the message type; the rest is the serialized message.

#include <cstddef>
#include <cstdint>

#include "testing/message_round_trip.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/android/vasko_proto_portable.pb.h"
#include "vasko/client/proto/cached_corpus_type_proto_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"
#include "vasko/client/torvy_api/options_portable.pb.h"

namespace {

using google::protobuf::MessageLite;

// Default instances of the fuzzed types; New() makes empty messages of each.
const MessageLite* const kPrototypes[] = {
    &torvy::ds::Item::default_instance(),
    &torvy::ds::ItemQueryRequest::default_instance(),
    &torvy::ds::ItemQueryResponse::default_instance(),
    &torvy::ds::ItemQueryDeltaResponse::default_instance(),
    &torvy::ds::QueryOptions::default_instance(),
    &torvy::ds::FindByIdsRequest::default_instance(),
    &torvy::ds::TorvyFSQuery::default_instance(),
    &torvy::ds::ListChangesRequest::default_instance(),
    &torvy::ds::ListChangesResponse::default_instance(),
    &torvy::ds::CreateItemRequest::default_instance(),
    &torvy::ds::UpdateItemRequest::default_instance(),
    &torvy::ds::MutateItemResponse::default_instance(),
    &torvy::ds::UserPrefList::default_instance(),
    &torvy::ds::Account::default_instance(),
    &torvy::ds::AppSettingsResponse::default_instance(),
    &torvy::ds::AppliedCategoriesResponse::default_instance(),
    &torvy::ds::ListRevisionsResponse::default_instance(),
    &torvy::ds::WorkspaceFindByIdsResponse::default_instance(),
    &vasko::Operation::default_instance(),
    &vasko::MutateItemRequest::default_instance(),
    &vasko::StructuredLogEntry::default_instance(),
    &vasko::TraceEvent::default_instance(),
    &vasko::LocalContentEntryList::default_instance(),
    &vasko::SyncEngineActivityNotification::default_instance(),
    &vasko::NullableCachedCorpusType::default_instance(),
    &vasko::options::InitializeOptions::default_instance(),
    &vasko::torvy_api::TorvyOptions::default_instance(),
    &vasko::ScrollListGroupsResponse::default_instance(),
    &vasko::HttpRequestHeaders::default_instance(),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t kTypes = sizeof(kPrototypes) / sizeof(kPrototypes[0]);
  const MessageLite& prototype = *kPrototypes[data[0] % kTypes];

  base_testing::CheckMessageRoundTrip(prototype, data + 1, size - 1);
  return 0;
}
