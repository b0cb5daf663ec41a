#include "filesync/store/client/common/sqlite_query_hash.h"

#include <farmhash.h>

namespace vasko {

int64_t ComputeQueryHash(torvy::ds::ItemQueryRequest* request, std::string* serialized) {
  request->clear_request_descriptor();
  request->clear_field_31();
  request->clear_max_results();
  request->clear_requested_fields();
  for (torvy::ds::ParentSpec& parent : *request->mutable_parent_specs()) {
    if (parent.has_stable_id()) parent.set_id(std::string());
  }
  std::string scratch;
  std::string* bytes = serialized != nullptr ? serialized : &scratch;
  bytes->clear();
  // Partial serialization: a request may lack a required sub-field (a title spec without
  // its title); the bytes must still be defined rather than depend on a debug check.
  request->SerializePartialToString(bytes);
  uint64_t fingerprint = util::Fingerprint64(bytes->data(), bytes->size());
  if (fingerprint == ~uint64_t{0}) return 0;
  return static_cast<int64_t>(fingerprint);
}

}  // namespace vasko
