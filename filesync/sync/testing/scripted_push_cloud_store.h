// Test support: a ThrottledCloudStore for push runs. It keeps the real adaptive batch size
// on the given clock, hands out scripted pre-allocated ids, records every batch (requests,
// uploads, session URLs) and answers it with the test's script, at once or when the test
// calls `pending_batch`. Test thread only.
#ifndef FILESYNC_SYNC_TESTING_SCRIPTED_PUSH_CLOUD_STORE_H_
#define FILESYNC_SYNC_TESTING_SCRIPTED_PUSH_CLOUD_STORE_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/sync/testing/scripted_cloud_store.h"

namespace vasko {
namespace testing_support {

class ScriptedPushCloudStore : public ScriptedCloudStore {
 public:
  // What the store saw of one batch entry.
  struct SentEntry {
    bool has_request = false;
    MutateItemRequest request;
    bool has_upload = false;
    int64_t stable_id = 0;
    std::string item_id;  // of the item an upload names
    ContentInput input = nullptr;
    std::string upload_url;
    int64_t upload_key = 0;
    int64_t entry_size = 0;
  };
  using Script = std::function<std::vector<torvy::ds::MutateItemResponse>(
      const std::vector<SentEntry>&)>;

  explicit ScriptedPushCloudStore(const Clock* clock, int32_t max_batch_size = 64)
      : limiter(max_batch_size, clock) {}

  int32_t GetPushMaxBatchSize() override { return limiter.current(); }
  bool MaybeIncreasePushMaxBatchSize(int32_t batch_size) override {
    return limiter.MaybeIncrease(batch_size);
  }
  bool MaybeDecreasePushMaxBatchSize() override { return limiter.MaybeDecrease(); }

  void BatchMutateWithListener(std::vector<BatchContext> contexts, ContentSource* source,
                               UploadListener listener, BatchMutateCallback callback) override {
    last_source = source;
    std::vector<SentEntry> sent;
    for (const BatchContext& context : contexts) {
      SentEntry entry;
      entry.has_request = context.metadata_request != nullptr;
      if (entry.has_request) entry.request = *context.metadata_request;
      entry.has_upload = context.item_for_content_upload != nullptr;
      if (entry.has_upload) {
        entry.stable_id = context.item_for_content_upload->stable_id();
        entry.item_id = context.item_for_content_upload->id();
      }
      entry.input = context.content_input;
      entry.upload_url = context.resumable_upload_url;
      entry.upload_key = context.upload_key;
      entry.entry_size = context.entry_size;
      sent.push_back(std::move(entry));
    }
    batches.push_back(sent);
    last_listener = std::move(listener);
    std::vector<torvy::ds::MutateItemResponse> answers =
        script ? script(sent) : AcceptAll(sent);
    if (hold_batch) {
      pending_batch = [callback, answers] { callback(answers); };
      return;
    }
    callback(answers);
  }

  Status FetchFromCloudAndLocalStoreSync(uint32_t count, bool, std::vector<std::string>* ids,
                                         ExecutionContext*) override {
    id_requests.push_back(count);
    if (id_status != Status::SUCCESS && id_status != Status::PARTIAL_RESULTS) return id_status;
    ids->clear();
    for (uint32_t i = 0; i < count && i < id_limit; ++i) {
      ids->push_back("cloud-new-" + std::to_string(++ids_handed_out));
    }
    return id_status;
  }

  // SUCCESS for every entry, with the request's item (its fixed id, else its own id).
  static std::vector<torvy::ds::MutateItemResponse> AcceptAll(const std::vector<SentEntry>& sent) {
    std::vector<torvy::ds::MutateItemResponse> answers;
    for (const SentEntry& entry : sent) {
      torvy::ds::MutateItemResponse response;
      response.set_status(Status::SUCCESS);
      const std::string id = !entry.request.existing_item_id().empty()
                                 ? entry.request.existing_item_id()
                                 : entry.request.id();
      response.set_item_id(id);
      response.mutable_item()->set_id(id);
      response.mutable_item()->set_title(entry.request.title());
      answers.push_back(std::move(response));
    }
    return answers;
  }

  PushBatchSizeLimiter limiter;
  Script script;
  std::vector<std::vector<SentEntry>> batches;
  std::vector<uint32_t> id_requests;
  Status id_status = Status::SUCCESS;
  uint32_t id_limit = 1000;
  int32_t ids_handed_out = 0;
  // The last batch's upload listener: a held batch lets the test report a session URL
  // through it before answering.
  UploadListener last_listener;
  // The last batch's content source: a held batch lets the test read the uploads through
  // it as the cloud store would.
  ContentSource* last_source = nullptr;
  bool hold_batch = false;
  std::function<void()> pending_batch;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_SCRIPTED_PUSH_CLOUD_STORE_H_
