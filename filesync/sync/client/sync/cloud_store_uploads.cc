// ThrottledCloudStore's upload pipeline: listener batches split into four parts, the
// batch path through the quota gate and the back-off, the sequential content updates
// (one-element batches or resumable uploads on a cooperative context), the placing of
// the parts' answers, and the cloud ids handed out from the local store and the service.
//
// Resumable sessions are resumed only where that is safe: a new session always sends
// the content from offset 0, and a service that reports more bytes than the content
// holds gets a new session (the content changed), never a SUCCESS.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/mutate_request_conversion.h"
#include "filesync/sync/client/sync/task_context.h"

namespace vasko {

using torvy::ds::MutateItemResponse;

namespace {

constexpr char kUploadsSourceFile[] = "apps/torvy/vasko/client/sync/cloud_store";
// Compared with compare(0, sizeof(kLocalPrefix) - 1, ...), so six characters count and the
// terminating zero does not. "local-42" matches, while an empty or shorter id simply fails to
// match.
constexpr char kLocalPrefix[] = "local-";

// Builds a uniform refusal with one response per context, because callers match answers to
// contexts by position. Answers(3, QUOTA_EXCEEDED) gives three equal responses.
std::vector<MutateItemResponse> Answers(size_t count, Status status) {
  MutateItemResponse response;
  response.set_status(status);
  return std::vector<MutateItemResponse>(count, response);
}

// The join of one listener batch: four parts, answered in any order, each once; the
// done handler runs once, when it is set and all four have answered.
struct MutationResponseJoin {
  // The index is the part number used by BatchMutateWithListener: 0 invalid requests, 1 metadata
  // only, 2 metadata with small content, 3 sequential content updates.
  ThrottledCloudStore::PartAnswers parts = ThrottledCloudStore::PartAnswers(4);
  // For each part, how many of its QUOTA_EXCEEDED answers this store made up itself instead of
  // receiving them. OnBatchMutateCompleted needs the number to tell the two kinds apart.
  std::vector<size_t> skipped = std::vector<size_t>(4, 0);
  // Remembered per part, so that a repeated answer from one part cannot stand in for a part that
  // is still running.
  bool answered[4] = {false, false, false, false};
  int answered_count = 0;
  // Empty until every part has been started. A part that answers before then is only stored, and
  // the later MaybeFinish call picks it up.
  std::function<void(const ThrottledCloudStore::PartAnswers&, const std::vector<size_t>&)> done;
  bool finished = false;

  // Stores one part's answers and its count of made-up refusals, then tries to finish. An unknown
  // part number or a second answer changes nothing.
  void Answer(size_t part, const std::vector<MutateItemResponse>& answers, size_t made_up) {
    if (part >= 4 || answered[part]) return;
    answered[part] = true;
    parts[part] = answers;
    skipped[part] = made_up;
    ++answered_count;
    MaybeFinish();
  }
  void MaybeFinish() {
    if (finished || answered_count != 4 || !done) return;
    finished = true;
    // The handler is taken out of the join before it runs, so what it captured is released when it
    // returns, even if a part callback still holds the join.
    auto handler = std::move(done);
    handler(parts, skipped);
  }
};

}  // namespace

// Records a broken expectation in the metrics, when there are any, and in the log, then returns.
// Callers go on after it, so each has to cope with the bad value itself.
void ThrottledCloudStore::ReportCheck(const char* operation, const char* expression) {
  if (metrics_ != nullptr) {
    metrics_->ReportAssertionFailure(TraceSite(operation, kUploadsSourceFile, 0));
  }
  VASKO_LOG_ERROR("Assertion failed: (%s)", expression);
}

// Runs the task at once on the executor thread, or on the current thread when there is no
// executor, and posts it otherwise. A caller must therefore allow for the task having finished
// before this returns.
void ThrottledCloudStore::RunOnExecutorThread(std::function<void()> task) {
  if (std::this_thread::get_id() == executor_thread_ || task_executor_ == nullptr) {
    task();
    return;
  }
  // A posted task can outlive the store. The weak handle lets it notice that and drop out before
  // it touches the store through a captured pointer.
  std::weak_ptr<bool> alive = alive_;
  PostToExecutor(task_executor_.get(), VASKO_TRACE_SITE("ThrottledCloudStoreCompletion"),
                 [alive, task = std::move(task)] {
                   if (!alive.expired()) task();
                 });
}

// There is no timer: the window closes on the first call made after it has run out. With a window
// of 1000 ms, a call at 1000 ms still finds it open, and one at 1001 ms clears the flag and
// returns false.
bool ThrottledCloudStore::QuotaWindowOpen() {
  if (!quota_exceeded_) return false;
  if (quota_stopwatch_.ElapsedMillis() <= quota_window_ms_) return true;
  quota_exceeded_ = false;
  return false;
}

// ---- The batch path -----------------------------------------------------------------

void ThrottledCloudStore::BatchMutateInternal(std::vector<BatchContext> contexts,
                                              ContentSource* source, BatchMutateCallback callback) {
  // Callers of the plain batch path take only the answers, so the count of made-up refusals is
  // dropped here.
  GatedBatchMutate(std::move(contexts), source,
                   [callback = std::move(callback)](const std::vector<MutateItemResponse>& answers,
                                                    size_t) { callback(answers); });
}

// Sends one batch through the quota gate and the back-off. The second callback argument says how
// many answers were refusals made here. Empty, refused and uninitialized batches are answered
// before this returns, so the callback must not rely on code that follows the call.
void ThrottledCloudStore::GatedBatchMutate(std::vector<BatchContext> contexts,
                                           ContentSource* source, PartCallback callback) {
  // An empty batch still answers, without a cloud call, because a listener batch waits for its
  // parts even when they hold nothing.
  if (contexts.empty()) {
    callback({}, 0);
    return;
  }
  const bool has_content = std::any_of(contexts.begin(), contexts.end(),
                                       [](const BatchContext& c) { return c.content_input; });
  // Metadata-only batches pass an open window. One context with content is enough to refuse the
  // whole batch: three contexts, one of them with content, give three QUOTA_EXCEEDED answers and a
  // made-up count of 3.
  if (QuotaWindowOpen() && has_content) {
    VASKO_LOG_INFO("Quota was exceeded recently, skipping upload.");
    callback(Answers(contexts.size(), Status::QUOTA_EXCEEDED), contexts.size());
    return;
  }
  if (backoff_ == nullptr || wrapped_ == nullptr) {
    VASKO_LOG_ERROR("Cloud call before the cloud store was initialized.");
    callback(Answers(contexts.size(), Status::SYNC_CLOUD_STORE_ERROR), 0);
    return;
  }
  // The contexts stay alive until the answer: the wrapped store reads them while sending.
  auto owned = std::make_shared<std::vector<BatchContext>>(std::move(contexts));
  // Both the scheduled attempt and the completion may run late, so each checks this handle before
  // it uses `self`.
  std::weak_ptr<bool> alive = alive_;
  ThrottledCloudStore* self = this;
  backoff_->ScheduleRetry(VASKO_TRACE_SITE("BatchMutateInternal"), [alive, self, owned, source,
                                                                    callback =
                                                                        std::move(callback)] {
    // After shutdown the attempt ends without calling the callback, as does a completion that
    // arrives after shutdown.
    if (alive.expired() || self->shut_down_) return;
    std::vector<const BatchContext*> pointers;
    for (const BatchContext& context : *owned) pointers.push_back(&context);
    const size_t expected = owned->size();
    self->wrapped_->BatchMutate(
        pointers, source,
        [alive, self, owned, expected, callback](const std::vector<MutateItemResponse>& responses) {
          if (alive.expired()) return;
          // The responses are copied, because the completion may be posted to the executor thread
          // and run after the wrapped store's reference has ended.
          auto answers = std::make_shared<std::vector<MutateItemResponse>>(responses);
          self->RunOnExecutorThread([alive, self, owned, expected, answers, callback] {
            if (alive.expired() || self->shut_down_) return;
            // One answer per context, whatever the wrapped store delivered.
            if (answers->size() != expected) {
              self->ReportCheck("BatchMutateInternal", "responses.size() == contexts.size()");
              MutateItemResponse missing;
              missing.set_status(Status::SYNC_CLOUD_STORE_ERROR);
              missing.set_error_message("No response.");
              // The resize works in both directions. With three contexts, two answers gain a third
              // that says "No response.", and four answers lose the last one.
              answers->resize(expected, missing);
            }
            bool quota = false;
            bool unavailable = false;
            // A quota answer outranks an unavailable one, so the scan can stop at the first it
            // meets.
            for (const MutateItemResponse& response : *answers) {
              if (response.status() == Status::QUOTA_EXCEEDED) {
                quota = true;
                break;
              }
              unavailable = unavailable || response.status() == Status::TEMPORARILY_UNAVAILABLE;
            }
            // Only a temporarily unavailable service lengthens the delay. SUCCESS with
            // TEMPORARILY_UNAVAILABLE moves to the next delay, while TEMPORARILY_UNAVAILABLE with
            // QUOTA_EXCEEDED resets it, since the quota window holds uploads back instead.
            if (!quota && unavailable) {
              self->backoff_->NextDelay();
            } else {
              self->backoff_->Reset();
            }
            // The count is 0 because none of these answers is a quota refusal made by this store.
            callback(*answers, 0);
          });
        });
  });
}

// Puts the parts' answers back into the caller's order. With positions {{1}, {0, 3}, {}, {2}} the
// result has four entries, and the second answer of part 1 lands at index 3.
void ThrottledCloudStore::OnBatchMutateCompleted(const PositionLists& positions,
                                                 const BatchMutateCallback& callback,
                                                 const PartAnswers& answers,
                                                 const std::vector<size_t>& skipped) {
  static const char* const kCountChecks[4] = {
      "result[0].size() == invalidation_request_indexes.size()",
      "result[1].size() == metadata_request_indexes.size()",
      "result[2].size() == metadata_with_content_request_indexes.size()",
      "result[3].size() == content_update_request_indexes.size()"};
  if (answers.size() != 4) ReportCheck("OnBatchMutateCompleted", "result.size() == 4");
  size_t total = 0;
  for (const std::vector<size_t>& list : positions) total += list.size();
  // A position without an answer must not read as a success.
  MutateItemResponse missing;
  missing.set_status(Status::SYNC_CLOUD_STORE_ERROR);
  missing.set_error_message("No response.");
  std::vector<MutateItemResponse> result(total, missing);
  // Bounded by both lists, so a wrong number of parts is reported above but never indexed past its
  // end.
  const size_t parts = std::min<size_t>({answers.size(), positions.size(), 4});
  for (size_t part = 0; part < parts; ++part) {
    // A count mismatch is reported and the matching front of the part is still used. Positions
    // left over keep the "No response." error they were filled with.
    if (answers[part].size() != positions[part].size()) {
      ReportCheck("OnBatchMutateCompleted", kCountChecks[part]);
    }
    const size_t count = std::min(answers[part].size(), positions[part].size());
    // The store's own refusals during an open window must not hold the window open.
    size_t made_up = part < skipped.size() ? skipped[part] : 0;
    for (size_t j = 0; j < count; ++j) {
      // Only the number of made-up refusals matters, not which answers they are. If a part has
      // three QUOTA_EXCEEDED answers and a count of 2, two use up the count and the third marks
      // the quota as exceeded.
      if (answers[part][j].status() == Status::QUOTA_EXCEEDED) {
        if (made_up > 0) {
          --made_up;
        } else {
          MarkQuotaExceeded();
        }
      }
      const size_t position = positions[part][j];
      if (position < result.size()) result[position] = answers[part][j];
    }
  }
  callback(result);
}

// ---- The sequential path --------------------------------------------------------------

void ThrottledCloudStore::SequentialBatchMutateInternal(
    std::shared_ptr<SequentialUploadState> state, ContentSource* source) {
  // Each call handles one upload, and its completion calls back here for the next. Uploads
  // therefore run one at a time, and `results` grows in queue order, which is what lines it up
  // with the positions of part 3.
  if (shut_down_) return;
  // The queue has run dry, so the part is answered. The callback is moved out and cleared first,
  // so a further call on the same state cannot answer twice.
  if (state->pending.empty()) {
    PartCallback callback = std::move(state->callback);
    state->callback = nullptr;
    if (callback) callback(state->results, state->skipped);
    return;
  }
  BatchContext upload = std::move(state->pending.front());
  state->pending.pop_front();
  // An upload that already has a session URL stays resumable whatever its size. Without one the
  // size decides: with a minimum of 5000 bytes, 4999 go as a one-element batch and 5000 open a
  // session.
  if (upload.resumable_upload_url.empty() &&
      upload.entry_size < resumable_upload_minimum_size_bytes_) {
    // Small content with a metadata request and no session belongs to part 2, so meeting one here
    // means the split went wrong. It is reported and sent all the same.
    if (upload.metadata_request != nullptr) {
      ReportCheck("SequentialBatchMutateInternal", "!upload.metadata_request");
    }
    std::vector<BatchContext> single;
    single.push_back(std::move(upload));
    std::weak_ptr<bool> alive = alive_;
    GatedBatchMutate(std::move(single), source,
                     [alive, this, state, source](const std::vector<MutateItemResponse>& r,
                                                  size_t skipped) {
                       if (alive.expired()) return;
                       OnSingleUploadComplete(state, source, r, skipped);
                     });
    return;
  }
  if (pool_ == nullptr) {
    VASKO_LOG_ERROR("Resumable upload without an execution context pool.");
    // The failed upload still adds one result before the queue moves on. Without it, the answers
    // of later uploads would shift to the wrong positions.
    MutateItemResponse failed;
    failed.set_status(Status::SYNC_CLOUD_STORE_ERROR);
    state->results.push_back(failed);
    SequentialBatchMutateInternal(state, source);
    return;
  }
  // The upload sits behind a shared pointer so that copying the task does not copy the upload. The
  // task moves it out when it runs, so it can be used for one run only.
  auto holder = std::make_shared<BatchContext>(std::move(upload));
  std::weak_ptr<bool> alive = alive_;
  pool_->Run([alive, this, state, source, holder](ExecutionContext* context) {
    if (alive.expired()) return;
    ResumableUploadInternal(context, state, source, std::move(*holder));
  });
}

void ThrottledCloudStore::OnSingleUploadComplete(std::shared_ptr<SequentialUploadState> state,
                                                 ContentSource* source,
                                                 const std::vector<MutateItemResponse>& responses,
                                                 size_t skipped) {
  // Adds 1 when the quota gate refused this upload and 0 otherwise, as the batch held a single
  // context.
  state->skipped += skipped;
  if (responses.size() != 1) ReportCheck("OnSingleUploadComplete", "responses.size() == 1");
  // Exactly one result is added per upload, even when no answer came, to keep the results aligned
  // with the queue.
  MutateItemResponse response;
  if (!responses.empty()) {
    response = responses[0];
  } else {
    response.set_status(Status::SYNC_CLOUD_STORE_ERROR);
    response.set_error_message("No response.");
  }
  state->results.push_back(std::move(response));
  SequentialBatchMutateInternal(std::move(state), source);
}

void ThrottledCloudStore::ResumableUploadInternal(ExecutionContext* context,
                                                  std::shared_ptr<SequentialUploadState> state,
                                                  ContentSource* source, BatchContext upload) {
  if (upload.entry_size < resumable_upload_minimum_size_bytes_) {
    ReportCheck("ResumableUploadInternal",
                "batch_context.entry_size >= resumable_upload_minimum_size_bytes_");
  }
  if (upload.item_for_content_upload == nullptr) {
    ReportCheck("ResumableUploadInternal", "batch_context.item_for_content_upload");
  }
  // The slot is taken before the first wait and is found again by index, which stays correct if
  // the vector reallocates.
  state->results.emplace_back();
  const size_t index = state->results.size() - 1;
  MutateItemResponse response;
  bool skipped = false;
  const Status status = RunResumableUpload(context, *state, source, &upload, &response, &skipped);
  if (skipped) ++state->skipped;
  // The returned status is written last, so it overrides whatever status the response already
  // carries.
  response.set_status(status);
  state->results[index] = std::move(response);
  // The context is released, and the next upload starts from a fresh task once this
  // flow has left its context: uploads never nest.
  upload = BatchContext();
  if (task_executor_ == nullptr) return;
  std::weak_ptr<bool> alive = alive_;
  PostToExecutor(task_executor_.get(), VASKO_TRACE_SITE("ResumableUploadInternal"),
                 [alive, this, state, source] {
                   if (alive.expired()) return;
                   SequentialBatchMutateInternal(state, source);
                 });
}

// Looks for the file that a create may already have made under the id it named. The result is
// SUCCESS with the item filled in, INTERRUPTED, or TEMPORARILY_UNAVAILABLE for everything else,
// including a failed or empty lookup.
Status ThrottledCloudStore::FetchCreatedItem(ExecutionContext* context,
                                             const MutateItemRequest* creation,
                                             MutateItemResponse* response) {
  // Without an id, or with one that exists only on this device, there is nothing to ask the
  // service for.
  if (creation == nullptr || creation->existing_item_id().empty() ||
      creation->existing_item_id().compare(0, sizeof(kLocalPrefix) - 1, kLocalPrefix) == 0) {
    return Status::TEMPORARILY_UNAVAILABLE;
  }
  if (context->interrupted()) return Status::INTERRUPTED;
  torvy::ds::FindByIdsRequest lookup;
  lookup.add_id(creation->existing_item_id());
  std::unique_ptr<torvy::ds::ItemQueryResponse> found;
  const Status status = AwaitOnExecutionContext(this, &ThrottledCloudStore::QueryByIds, context,
                                                &found, lookup);
  if (status == Status::INTERRUPTED) return status;
  if (status != Status::SUCCESS || found == nullptr) return Status::TEMPORARILY_UNAVAILABLE;
  for (const torvy::ds::Item& created : found->item()) {
    // Only an exact id match counts as the created file; other items in the answer are passed
    // over.
    if (created.id() != creation->existing_item_id()) continue;
    response->set_item_id(created.id());
    *response->mutable_item() = created;
    return Status::SUCCESS;
  }
  return Status::TEMPORARILY_UNAVAILABLE;
}

// Works in a fixed order: quota gate, state of the old session, choice between resuming,
// restarting and finishing, new session if needed, listener, then the remaining bytes. It returns
// the status, and the caller writes it into the response.
Status ThrottledCloudStore::RunResumableUpload(ExecutionContext* context,
                                               const SequentialUploadState& state,
                                               ContentSource* source, BatchContext* upload,
                                               MutateItemResponse* response, bool* skipped) {
  if (upload->item_for_content_upload == nullptr) {
    response->set_error_message("A resumable upload needs its item.");
    return Status::SYNC_CLOUD_STORE_ERROR;
  }
  const torvy::ds::Item& item = *upload->item_for_content_upload;
  // Setting `skipped` marks the refusal as made here, so that it does not extend the quota window
  // when the answers are put together.
  const auto skip_for_quota = [skipped] {
    VASKO_LOG_INFO("Quota was exceeded recently, skipping resumable upload.");
    *skipped = true;
    return Status::QUOTA_EXCEEDED;
  };
  if (QuotaWindowOpen()) return skip_for_quota();
  bool new_session = false;
  if (!upload->resumable_upload_url.empty()) {
    if (context->interrupted()) return Status::INTERRUPTED;
    int64_t offset = 0;
    const Status queried =
        AwaitOnExecutionContext(this, &ThrottledCloudStore::GetResumableUploadStatus, context,
                                &offset, upload->resumable_upload_url);
    if (queried == Status::INTERRUPTED) return Status::INTERRUPTED;
    if (queried == Status::SUCCESS) {
      // The service's figure replaces the one in the context, because only the service knows how
      // many bytes it has kept.
      upload->offset = offset;
    } else {
      new_session = true;  // the session is gone: start again
    }
  }
  if (!new_session) {
    // For content of 1000 bytes, an offset of 400 resumes, 1200 starts again, and 1000 falls
    // through to the finished case. An offset of -1 also counts as finished.
    if (upload->offset != -1 && upload->offset < upload->entry_size) {
      new_session = upload->resumable_upload_url.empty();
    } else if (upload->offset > upload->entry_size) {
      // The service holds more than the content has: it is not this content.
      VASKO_LOG_ERROR("The upload session holds more bytes than the content; starting again.");
      new_session = true;
    } else {
      // The service holds the whole content.
      if (item.id().compare(0, sizeof(kLocalPrefix) - 1, kLocalPrefix) == 0) {
        // A create whose final answer was lost: the service made the file under the id the
        // creation named, so that file is this upload's answer. Nothing else would ever give
        // the item its cloud id, and the changes queued behind the create would wait on it.
        const Status found = FetchCreatedItem(context, upload->metadata_request.get(), response);
        if (found == Status::SUCCESS || found == Status::INTERRUPTED) return found;
        VASKO_LOG_INFO("Retrying resumable upload until item has cloud ID.");
        return Status::TEMPORARILY_UNAVAILABLE;
      }
      // The session's last answer, with the revision it made, was lost. The answer is the
      // item as the device last knew it from the service: the device's own marks (the
      // dirty content size above all) would be merged back as the cloud's state and keep
      // the file dirty with nothing queued to upload, its bytes never again replaced by a
      // later revision. The merge adds the stored local-only properties itself.
      response->set_item_id(item.id());
      *response->mutable_item() = item;
      response->mutable_item()->clear_property();
      return Status::SUCCESS;
    }
  }
  if (new_session) {
    // An offset left from an abandoned session is reported and then reset. In the case of 1200
    // bytes held for 1000, the upload starts at 0 with the full length.
    if (upload->offset != 0) {
      ReportCheck("ResumableUploadInternal", "batch_context.offset == 0");
    }
    // A new session holds nothing yet: the content goes from its first byte.
    upload->offset = 0;
    if (context->interrupted()) return Status::INTERRUPTED;
    std::string url;
    // A change of content alone has no metadata request, so the session is opened with an empty
    // one.
    const MutateItemRequest metadata =
        upload->metadata_request != nullptr ? *upload->metadata_request : MutateItemRequest();
    const Status opened = AwaitOnExecutionContext(this, &ThrottledCloudStore::GetResumableUploadUrl,
                                                  context, &url, item, metadata);
    if (opened != Status::SUCCESS) return opened;
    upload->resumable_upload_url = url;
  }
  // The listener learns the URL before a byte is sent, for resumed sessions as well as new ones.
  // Any answer but SUCCESS stops the upload here.
  if (state.listener) {
    const Status told = state.listener(upload->upload_key, upload->resumable_upload_url, context);
    if (told != Status::SUCCESS) return told;
  }
  if (upload->offset >= upload->entry_size) {
    ReportCheck("ResumableUploadInternal", "batch_context.entry_size > batch_context.offset");
  }
  if (upload->offset < 0) ReportCheck("ResumableUploadInternal", "batch_context.offset >= 0");
  // The answer is shared because its callback may fire after an interrupted wait has left this
  // frame. It starts as INTERRUPTED, which later means that no real answer arrived.
  auto answer = std::make_shared<MutateItemResponse>();
  answer->set_status(Status::INTERRUPTED);
  const std::string url = upload->resumable_upload_url;
  const int64_t offset = upload->offset;
  // What is left to send: 1000 bytes with 400 already held leaves 600.
  const int64_t length = upload->entry_size - upload->offset;
  const ContentInput input = upload->content_input;
  // A window opened by another batch while this session was prepared: ResumableUpload's
  // own gate would refuse the same way, so it is refused here, where the refusal is known
  // to be the store's own.
  if (QuotaWindowOpen()) return skip_for_quota();
  const Status sent = Await(context, [&](std::function<void(Status)> done) {
    ResumableUpload(url, item, offset, length, input, source,
                    [answer, done = std::move(done)](const MutateItemResponse& r) {
                      *answer = r;
                      // The answer is stored before the wait is released, so the resumed flow
                      // reads it complete.
                      done(r.status());
                    });
  });
  // If the wait was interrupted but an answer had already come in, that answer is kept.
  if (sent == Status::INTERRUPTED && answer->status() == Status::INTERRUPTED) {
    return Status::INTERRUPTED;
  }
  *response = *answer;
  return answer->status();
}

// ---- Listener batches -------------------------------------------------------------------

void ThrottledCloudStore::BatchMutateWithListener(std::vector<BatchContext> contexts,
                                                  ContentSource* source, UploadListener listener,
                                                  BatchMutateCallback callback) {
  if (contexts.empty()) {
    callback({});
    return;
  }
  // positions[p][j] is the index in the caller's batch of the j-th context of part p. Each context
  // enters exactly one part, and its position is pushed together with it, so the two lists keep
  // the same order.
  PositionLists positions(4);
  std::vector<MutateItemResponse> invalid;
  std::vector<BatchContext> metadata_only;
  std::vector<BatchContext> with_small_content;
  std::deque<BatchContext> content_updates;
  for (size_t i = 0; i < contexts.size(); ++i) {
    BatchContext& context = contexts[i];
    if (context.metadata_request != nullptr) {
      MutateItemResponse validation;
      ValidateCreateOrUpdateItemRequest(*context.metadata_request, &validation);
      if (validation.status() != Status::SUCCESS) {
        VASKO_LOG_ERROR("Invalid mutation request with status %s and error message: %s",
                        vasko::Status_Name(validation.status()).c_str(),
                        validation.error_message().c_str());
        // A request that fails validation takes its validation result as its answer and is never
        // sent. The rest of the batch goes on.
        invalid.push_back(std::move(validation));
        positions[0].push_back(i);
        continue;
      }
    }
    // The order of the tests matters: a context without content goes with the metadata, even if it
    // carries a session URL.
    if (context.content_input == nullptr) {
      metadata_only.push_back(std::move(context));
      positions[1].push_back(i);
    } else if (context.metadata_request != nullptr && context.resumable_upload_url.empty() &&
               context.entry_size < resumable_upload_minimum_size_bytes_) {
      with_small_content.push_back(std::move(context));
      positions[2].push_back(i);
    } else {
      // What remains is content without metadata, content of at least the minimum size, and
      // content with a session to resume.
      content_updates.push_back(std::move(context));
      positions[3].push_back(i);
    }
  }

  auto join = std::make_shared<MutationResponseJoin>();
  auto part_callback = [join](size_t part) {
    return [join, part](const std::vector<MutateItemResponse>& answers, size_t skipped) {
      join->Answer(part, answers, skipped);
    };
  };
  // Answered even when no request was invalid, since the join waits for this part too.
  part_callback(0)(invalid, 0);
  GatedBatchMutate(std::move(metadata_only), source, part_callback(1));
  GatedBatchMutate(std::move(with_small_content), source, part_callback(2));
  if (content_updates.empty()) {
    part_callback(3)({}, 0);
  } else {
    auto state = std::make_shared<SequentialUploadState>();
    state->pending = std::move(content_updates);
    state->listener = std::move(listener);
    state->callback = part_callback(3);
    SequentialBatchMutateInternal(std::move(state), source);
  }
  std::weak_ptr<bool> alive = alive_;
  // Set only after the parts have started, because some may have answered already. The positions
  // are copied into the handler, as this frame may be gone when the last answer arrives.
  join->done = [alive, this, positions, callback = std::move(callback)](
                   const PartAnswers& parts, const std::vector<size_t>& skipped) {
    if (alive.expired()) return;
    OnBatchMutateCompleted(positions, callback, parts, skipped);
  };
  // Covers the case where the four parts answered before `done` was set; otherwise the last Answer
  // call finishes the join.
  join->MaybeFinish();
}

// ---- Cloud ids ----------------------------------------------------------------------------

Status ThrottledCloudStore::FetchFromCloudAndLocalStoreSync(uint32_t count, bool in_transaction,
                                                            std::vector<std::string>* ids,
                                                            ExecutionContext* context) {
  // Ids kept in the local store are used first, and the service is asked only for the shortfall.
  // `ids` is written only on success.
  if (count == 0) ReportCheck("FetchFromCloudAndLocalStoreSync", "count > 0");
  if (local_store_ == nullptr || local_store_->local_store() == nullptr) {
    VASKO_LOG_ERROR("Cloud ids need the engine's local store.");
    return Status::SYNC_CLOUD_STORE_ERROR;
  }
  TaskContext transaction(local_store_);
  ItemChangeBatch batch(0, nullptr, true);  // the take writes no items
  if (in_transaction) {
    const Status begun = transaction.BeginTransaction(&batch, context);
    if (begun != Status::SUCCESS) return begun;
  }
  std::vector<std::string> taken;
  Status status = AwaitOnExecutionContext(
      local_store_->local_store(), &LocalStore::TakePrefetchedCloudIds, context, &taken, count);
  if (status == Status::INTERRUPTED) {
    // The transaction lives on this frame, which is about to go: end it here rather than
    // leave an open handle behind.
    transaction.AbandonTransaction();
    return status;
  }
  if (in_transaction) status = transaction.FinishTransaction(status, context);
  if (status != Status::SUCCESS) return status;
  if (taken.size() >= count) {
    taken.resize(count);
    *ids = std::move(taken);
    return Status::SUCCESS;
  }
  // If 10 ids are asked for and the store gave 4, the service has to supply 6.
  const size_t wanted = count - taken.size();
  std::vector<std::string> fetched;
  while (fetched.size() < wanted) {
    if (context->interrupted()) return Status::INTERRUPTED;
    std::vector<std::string> batch_ids;
    const Status answered =
        AwaitOnExecutionContext(this, &ThrottledCloudStore::FetchCloudIds, context, &batch_ids);
    if (answered != Status::SUCCESS) return answered;
    // An empty batch ends the attempt, as the loop would otherwise ask again without getting
    // nearer to its goal.
    if (batch_ids.empty()) return Status::TEMPORARILY_UNAVAILABLE;
    fetched.insert(fetched.end(), batch_ids.begin(), batch_ids.end());
  }
  std::vector<std::string> result = std::move(taken);
  // Ids are taken from the end, where removal is cheap, and the rest stay in `fetched`. If 6 are
  // wanted and 100 arrived, 94 remain.
  for (size_t i = 0; i < wanted; ++i) {
    result.push_back(std::move(fetched.back()));
    fetched.pop_back();
  }
  if (result.size() != count) {
    ReportCheck("FetchFromCloudAndLocalStoreSync", "prefetched_ids.size() == count");
  }
  // The surplus is stored for later calls before the caller gets its ids. If storing fails, that
  // status is returned and `ids` stays as it was.
  if (!fetched.empty()) {
    const Status kept =
        AwaitOnExecutionContext(local_store_->local_store(), &LocalStore::PersistPrefetchedCloudIds,
                                context, kNoOutSlot, std::move(fetched));
    if (kept != Status::SUCCESS) return kept;
  }
  *ids = std::move(result);
  return Status::SUCCESS;
}

}  // namespace vasko
