// The commit flow's entry: identifier completion, the read of the item, the update checks,
// the file dance's redirect and the dispatch by request type.
#include <memory>
#include <string>
#include <utility>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/commit_flow.h"
#include "filesync/sync/client/sync/file_dance_manager.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/mutate_request_conversion.h"
#include "filesync/sync/client/sync/swap_flow.h"
#include "filesync/sync/client/sync/task_context.h"

namespace vasko {
namespace {

using torvy::ds::Item;

// Runs at most twice per commit: the inner call passes may_redirect as false, so a redirected
// request cannot be redirected again. The request is edited in place, so that second pass sees the
// partner's ids and repeats the lookup and the update checks for it.
Status ProcessRequest(CommitFlow* flow, bool may_redirect, ExecutionContext* context) {
  MutateItemRequest& request = *flow->request;
  if (request.type() == MutateItemRequest::CREATE) {
    if (request.has_id()) STORE_REPORT_ASSERTION(flow->hooks, "!request_->has_id()");
    return ProcessCreateRequest(flow, context);
  }
  // A copy is keyed by its source, so the item read below is the one being copied, while updates
  // and deletes are keyed by their own target. For example, a COPY with source_stable_id 7 loads
  // item 7.
  const int64_t stable_id = request.type() == MutateItemRequest::COPY
                                ? request.source_stable_id()
                                : request.stable_id();
  if (stable_id <= 0) {
    VASKO_LOG_ERROR("Missing stable id on request.");
    return Status::INVALID_ARGUMENT;
  }

  OwnedItem item;
  Status status = AwaitOnExecutionContext(flow->local_store, &SyncLocalStore::GetItemByStableId,
                                          context, &item, stable_id);
  // A successful read that yields no item is folded into the not-found status, so both answers
  // take the branch below and the code after it can dereference the item.
  if (status == Status::SUCCESS && item == nullptr) status = Status::UNAVAILABLE_RESOURCE;
  if (status == Status::UNAVAILABLE_RESOURCE) {
    // The placeholder carries nothing but its two ids, and this path skips the capability checks
    // and the redirect. Under the FS schema, or for a change that is not local-only, a missing
    // item ends the commit.
    if (!IsLocalOnlyUpdate(request) || flow->options.schema_group() == options::FS) {
      return status;
    }
    // A local-only change of an item the store does not hold is kept as a placeholder.
    flow->item_missing = true;
    Item placeholder;
    placeholder.set_id(request.id());
    placeholder.set_stable_id(stable_id);
    return ProcessUpdateRequest(flow, placeholder, context);
  }
  if (status != Status::SUCCESS) return status;

  // Deletes and copies pass this point without the two checks, which run before the redirect so
  // that a refused update leaves the file dance untouched.
  if (request.type() == MutateItemRequest::UPDATE) {
    status = CheckCapabilitiesForUpdate(request, *item);
    if (status != Status::SUCCESS) return status;
    status = CheckUpdateRequest(flow->local_store, request, *item, context);
    if (status != Status::SUCCESS) return status;
  }

  if (may_redirect && flow->file_dance != nullptr) {
    bool executed = false;
    SwapResult result;
    status = flow->file_dance->ProcessPendingRequest(*item, &request, flow->queue,
                                                     flow->transaction_helper, &executed,
                                                     &result, context);
    if (status != Status::SUCCESS) return status;
    // The swap's own changes join the transaction before the partner is processed, so both halves
    // commit or roll back together.
    if (executed) {
      status = MarkItemDroppedBySwap(flow, &result, context);
      if (status != Status::SUCCESS) return status;
      MoveChangesIntoTransaction(flow, &result);
      // Without a partner the request carries on against the item it named. With one, say item 12
      // paired with 30, the request is rewritten to stable id 30 and to the id read from the store
      // for 30, then processed from the top.
      if (result.partner_stable_id > 0) {
        request.set_stable_id(result.partner_stable_id);
        OwnedItem partner;
        status = AwaitOnExecutionContext(flow->local_store, &SyncLocalStore::GetItemByStableId,
                                         context, &partner, result.partner_stable_id);
        if (status != Status::SUCCESS) return status;
        if (partner == nullptr) return Status::UNAVAILABLE_RESOURCE;
        request.set_id(partner->id());
        return ProcessRequest(flow, /*may_redirect=*/false, context);
      }
    }
  }

  switch (request.type()) {
    case MutateItemRequest::UPDATE:
      return ProcessUpdateRequest(flow, *item, context);
    case MutateItemRequest::COPY:
      return ProcessCopyRequest(flow, *item, context);
    case MutateItemRequest::DELETE:
      return ProcessDeleteRequest(flow, *item, context);
    // CREATE has already returned at the top, so this catches types other than the four handled
    // ones.
    default:
      return Status::COMMIT_FLOW_ERROR;
  }
}

}  // namespace

// The flow object lives on this stack frame and borrows everything except the request, which it
// owns and frees on return. Work deferred until after the commit must therefore capture what it
// needs by value, not the flow.
Status RunCommitFlow(const options::InitializeOptions& options,
                     std::unique_ptr<MutateItemRequest> request,
                     const AppendOrMergeOptions& append_settings, TaskContext* task_context,
                     MetricsDelegate* hooks, ItemChangeBatch* transaction,
                     SyncLocalStore* local_store, PlatformDelegate* platform,
                     ContentCache* content_cache, ContentContextCache* content_contexts,
                     ContentCache* thumbnails, FileDanceCommitSide* file_dance,
                     OperationQueue* queue, torvy::ds::MutateItemResponse* response,
                     ExecutionContext* context, const Clock* clock) {
  const TraceSite& site = VASKO_TRACE_SITE("RunCommitFlow");
  if (hooks != nullptr) hooks->RecordLocation(site);
  CommitFlow flow;
  flow.options = options;
  flow.append_settings = append_settings;
  flow.transaction_helper = task_context;
  flow.hooks = hooks;
  flow.local_store = local_store;
  flow.platform = platform;
  flow.content_cache = content_cache;
  flow.thumbnails = thumbnails;
  flow.content_contexts = content_contexts;
  flow.queue = queue;
  flow.file_dance = file_dance;
  flow.transaction = transaction;
  flow.request = std::move(request);
  flow.response = response;
  flow.clock = clock;
  if (task_context == nullptr || !task_context->has_transaction()) {
    STORE_REPORT_ASSERTION(hooks, "transaction_helper_->HasTransaction()");
  }
  if (flow.request == nullptr) {
    // Nothing to commit; going on would dereference the missing request.
    STORE_REPORT_ASSERTION(hooks, "request_");
    return Status::INVALID_ARGUMENT;
  }
  // The ids have to be completed before dispatch, because ProcessRequest rejects updates, copies
  // and deletes whose stable id is not positive.
  Status status = MergeIdsIntoRequest(local_store, flow.request.get(), hooks, context);
  if (status != Status::SUCCESS) return status;
  flow.local_operation.Clear();
  // The descriptor is copied onto the local operation here, ahead of the dispatch, and the update
  // path then adds the initial and final items to the same operation.
  if (flow.request->has_request_descriptor()) {
    *flow.local_operation.mutable_request_descriptor() = flow.request->request_descriptor();
  }
  return ProcessRequest(&flow, /*may_redirect=*/true, context);
}

}  // namespace vasko
