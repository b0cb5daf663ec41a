// Test support for the client API started against the python3 storage stand-in over
// loopback TLS, from a fresh SQLite file:
//
//   LoopbackStartOptions    the initialize options of those round trips: the IOS schema on
//                           the given file, the asynchronous store, no backfill, a read
//                           token bucket of 1 to 100 queries a second;
//   ScriptFirstStart        the stand-in's answers to a first start with the production
//                           engine: the root id, the change log's probe, an empty TeamTorvy
//                           list, then the start-up fetch's probe (change 500);
//   ScriptPollOfNewFileInRoot  the answers to a poll that finds change 501: another
//                           client made file "f-a" titled "A" in the root folder.
//
// Tests only.
#ifndef FILESYNC_API_TESTING_LOOPBACK_START_H_
#define FILESYNC_API_TESTING_LOOPBACK_START_H_

#include <string>

#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {
namespace api_testing {

inline options::InitializeOptions LoopbackStartOptions(const std::string& database_path) {
  options::InitializeOptions options;
  options.set_schema_group(options::IOS);
  options.set_database_path(database_path);
  options.set_use_async_local_store(true);
  options.mutable_backfill_options()->set_backfill_enabled(false);
  auto* bucket = options.mutable_read_token_bucket();
  bucket->set_min_qps(1);
  bucket->set_max_qps(100);
  return options;
}

inline void ScriptFirstStart(cloud::testing::StorageStandIn* server, const std::string& root_id) {
  using cloud::store_testing::Batch;
  using cloud::store_testing::Json;
  server->Script({Json(R"({"rootFolderId":")" + root_id + R"("})"),
                  Batch({Json(R"({"largestChangeId":"500"})")}), Json(R"({"items":[]})"),
                  Batch({Json(R"({"largestChangeId":"500"})")})});
}

inline void ScriptPollOfNewFileInRoot(cloud::testing::StorageStandIn* server,
                                      const std::string& root_id) {
  using cloud::store_testing::Batch;
  using cloud::store_testing::Json;
  server->Script({Batch({Json(R"({"largestChangeId":"501"})")}),
                  Batch({Json(std::string(R"({"largestChangeId":"501","items":[)") +
                              R"({"kind":"change","id":"501","fileId":"f-a","file":{"id":"f-a",)" +
                              R"("title":"A","mimeType":"text/plain","parents":[{"id":")" +
                              root_id + R"("}]}}]})")})});
}

}  // namespace api_testing
}  // namespace vasko

#endif  // FILESYNC_API_TESTING_LOOPBACK_START_H_
