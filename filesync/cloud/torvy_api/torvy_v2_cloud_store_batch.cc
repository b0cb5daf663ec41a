// The REST store's BatchMutate: a list of mutations and content uploads as the parts of
// one multipart batch, answered with one MutateItemResponse per mutation in input order.
//
// Every part answers exactly once into its own position; the last answer runs the join,
// which checks that each checked response names the item its request named. A batch is
// never sent after Shutdown (the interface's contract: the service would apply
// mutations whose answers are dropped).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/cloud/data/staged_body.h"
#include "filesync/cloud/torvy_api/async_data_reader_from_input_stream.h"
#include "filesync/cloud/torvy_api/batch_request_builder.h"
#include "filesync/cloud/torvy_api/execute_with_token.h"
#include "filesync/cloud/torvy_api/store_assertion.h"
#include "filesync/cloud/torvy_api/torvy_store_internal.h"
#include "filesync/cloud/torvy_api/torvy_util.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"

namespace vasko {
namespace cloud {

using torvy::ds::MutateItemResponse;

// The shared state of one BatchMutate call: the responses, the ids they must carry, and
// the count of parts still to answer. Touched by the loop that adds the parts and then
// by the parts' completions, one after the other.
struct TorvyV2CloudStore::BatchMutateJoin {
  std::vector<MutateItemResponse> responses;
  std::vector<std::string> expected_ids;
  std::vector<bool> answered;
  size_t pending = 0;
  BatchMutateCallback callback;
  std::shared_ptr<TorvyV2CloudStore> store;

  // Counts response `index` as final (once); the last one runs the join.
  void PartDone(size_t index) {
    if (index >= answered.size() || answered[index]) return;
    answered[index] = true;
    if (--pending != 0) return;
    std::shared_ptr<TorvyV2CloudStore> owner = std::move(store);
    BatchMutateCallback done = std::move(callback);
    callback = nullptr;
    if (done) owner->FinishBatch(std::move(responses), expected_ids, std::move(done));
  }
};

void TorvyV2CloudStore::FinishBatch(std::vector<MutateItemResponse> responses,
                                    const std::vector<std::string>& expected_ids,
                                    BatchMutateCallback callback) {
  bool out_of_order = false;
  for (size_t i = 0; i < responses.size() && i < expected_ids.size(); ++i) {
    if (expected_ids[i].empty() || responses[i].status() != Status::SUCCESS) continue;
    if (expected_ids[i] == responses[i].item_id()) continue;
    VASKO_LOG_ERROR("Received response out of order. Expected item ID %s, received: %s",
                    expected_ids[i].c_str(), "<DebugString unimplemented>");
    bool known = false;
    for (const std::string& id : expected_ids) known = known || id == responses[i].item_id();
    if (!known) {
      VASKO_LOG_ERROR("Response item id doesn't match the item id of any request in the batch.");
    }
    out_of_order = true;
  }
  if (!out_of_order) {
    callback(responses);
    return;
  }
  if (std::shared_ptr<TraceSpan> span =
          MakeTracedRequestCallback(VASKO_TRACE_SITE("FinishBatch"), 26, {})) {
    TraceSpan::End(span);
  }
  std::vector<MutateItemResponse> refused(responses.size());
  for (MutateItemResponse& response : refused) {
    response.set_status(Status::TEMPORARILY_UNAVAILABLE);
    response.set_error_message("Received responses out-of-order");
  }
  callback(refused);
}

void TorvyV2CloudStore::ConfirmItemGone(const std::string& item_id, MutateItemResponse* response,
                                        std::function<void()> done) {
  if (response->status() != Status::UNAVAILABLE_RESOURCE || item_id.empty() ||
      IsLocalItemId(item_id) || service_ == nullptr) {
    done();
    return;
  }
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteMethodWithToken(
      read_bucket_.get(), MakeGetMethod(item_id, nullptr),
      [self, response, done = std::move(done)](HttpRequest* request) {
        const torvy::ds::ExtendedStatus outcome =
            ClassifyRequest(request, self->read_bucket_.get());
        const bool unknown = request != nullptr && request->response()->http_code() == 404;
        if (outcome.status() == Status::SUCCESS) {
          VASKO_LOG_ERROR("Refused with 404, but the item itself is still there.");
          response->set_status(Status::TORVY_CLOUD_STORE_ERROR);
          response->set_error_message("Not found, but the item itself exists: " +
                                      response->error_message());
        } else if (!unknown) {
          response->set_status(outcome.status());
          response->set_error_message(outcome.message());
        }
        done();
      });
}

void TorvyV2CloudStore::CompleteBatchPart(const std::shared_ptr<BatchMutateJoin>& join,
                                          size_t index, const MutateItemRequest& request,
                                          HttpRequest* finished, std::function<void()> done) {
  MutateItemResponse& response = join->responses[index];
  SetMutateStatusFromHttp(finished, &response, write_bucket_.get());
  const int code = finished != nullptr ? finished->response()->http_code() : 0;
  if (response.status() == Status::SUCCESS) {
    if (code == 204) {
      response.set_item_id(request.id());
    } else if (request.is_team_torvy()) {
      ParseTeamTorvyMutateResponse(finished, &response);
    } else {
      ParseMutateResponse(finished, &response, true);
    }
  }
  // Only a creation has a conflict road: the lookup by its pre-generated id.
  if (request.type() == MutateItemRequest::CREATE &&
      response.status() == Status::TORVY_CLOUD_STORE_ERROR && code == 409) {
    HandleCreateConflict(request,
                         [join, index, done = std::move(done)](const MutateItemResponse& resolved) {
                           join->responses[index] = resolved;
                           done();
                         });
    return;
  }
  if ((request.type() == MutateItemRequest::UPDATE || request.type() == MutateItemRequest::REMOVE) &&
      !request.is_team_torvy()) {
    ConfirmItemGone(request.id(), &response, std::move(done));
    return;
  }
  done();
}

void TorvyV2CloudStore::UploadBatchPartResumably(const std::shared_ptr<BatchMutateJoin>& join,
                                                 size_t index, const BatchContext& context,
                                                 ContentSource* source, int64_t size) {
  auto item = std::make_shared<const torvy::ds::Item>(*context.item_for_content_upload);
  const bool create = context.metadata_request != nullptr;
  const MutateItemRequest metadata = create ? *context.metadata_request : MutateItemRequest();
  const ContentInput input = context.content_input;
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  GetResumableUploadUrl(
      *item, metadata,
      [self, join, index, item, input, source, size, create](Status status, const std::string& url) {
        if (status != Status::SUCCESS) {
          join->responses[index].set_status(status);
          join->responses[index].set_error_message("Could not open an upload session.");
          join->PartDone(index);
          return;
        }
        self->ResumableUpload(
            url, *item, 0, size, input, source,
            [self, join, index, create](const MutateItemResponse& response) {
              join->responses[index] = response;
              if (create) {
                join->PartDone(index);
                return;
              }
              self->ConfirmItemGone(join->expected_ids[index], &join->responses[index],
                                    [join, index] { join->PartDone(index); });
            });
      });
}

void TorvyV2CloudStore::BatchMutate(const std::vector<const BatchContext*>& contexts,
                                    ContentSource* source, BatchMutateCallback callback) {
  if (contexts.empty()) {
    callback({});
    return;
  }
  if (shutdown_flag_->load()) {
    VASKO_LOG_INFO("Shutdown called, cloud operation.");
    return;
  }
  const size_t n = contexts.size();
  auto join = std::make_shared<BatchMutateJoin>();
  join->responses.resize(n);
  for (MutateItemResponse& response : join->responses) {
    response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    response.set_error_message("No response.");
  }
  join->expected_ids.resize(n);
  join->answered.assign(n, false);
  join->pending = n;
  join->callback = std::move(callback);
  join->store = shared_from_this();

  auto builder = std::make_shared<BatchRequestBuilder>(torvy_options_, service_.get(), platform_,
                                                       shutdown_flag_, endpoints_);
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  auto refuse = [&join](size_t index, Status status, const std::string& text) {
    join->responses[index].set_status(status);
    if (!text.empty()) join->responses[index].set_error_message(text);
    join->PartDone(index);
  };
  auto report = [this](const char* operation, const char* expression) {
    metrics_->ReportAssertionFailure(TraceSite(operation, kTorvyStoreSourceFile, 0));
    VASKO_LOG_ERROR("Assertion failed: (%s)", expression);
  };

  // The content the batch's own body carries so far: a part that would take it past one
  // staged body's bound goes through a resumable session of its own instead: sent_alone
  // sends such a part and answers true; false for a part that stays in the batch.
  int64_t batch_content_bytes = 0;
  auto sent_alone = [&](size_t i, const BatchContext& context, const std::string& expected_id) {
    if (source == nullptr || context.content_input == nullptr ||
        context.item_for_content_upload == nullptr || !context.resumable_upload_url.empty() ||
        context.offset != 0) {
      return false;
    }
    int64_t size = -1;
    if (source->GetSize(context.content_input, &size) != Status::SUCCESS || size < 0) return false;
    if (size <= kMaxUploadPieceBytes - batch_content_bytes) {
      batch_content_bytes += size;
      return false;
    }
    join->expected_ids[i] = expected_id;
    UploadBatchPartResumably(join, i, context, source, size);
    return true;
  };

  for (size_t i = 0; i < n; ++i) {
    const BatchContext& context = *contexts[i];
    if (service_ == nullptr) {
      refuse(i, Status::TORVY_CLOUD_STORE_ERROR, "The cloud store is not initialized.");
      continue;
    }
    if (context.metadata_request == nullptr) {
      // AddContentUploadToBatch
      if (context.item_for_content_upload == nullptr) {
        report("AddContentUploadToBatch", "item_ptr");
        refuse(i, Status::TORVY_CLOUD_STORE_ERROR, "");
        continue;
      }
      const torvy::ds::Item& item = *context.item_for_content_upload;
      if (IsLocalItemId(item.id())) report("AddContentUploadToBatch", "!IsLocalId(item.id())");
      if (!context.resumable_upload_url.empty()) {
        report("AddContentUploadToBatch", "batch_context.resumable_upload_url.empty()");
      }
      if (context.offset != 0) report("AddContentUploadToBatch", "batch_context.offset == 0");
      if (source == nullptr || HasLineBreakOrNul(item.mime_type())) {
        refuse(i, Status::INVALID_ARGUMENT, "The upload has no content source or a bad MIME type.");
        continue;
      }
      if (sent_alone(i, context, item.id())) continue;
      join->expected_ids[i] = item.id();
      SharedReadStatus read_status = MakeSharedReadStatus();
      auto reader = std::make_unique<AsyncDataReaderFromInputStream>(
          context.content_input, source, metrics_, platform_, read_status, 0, kUnlimitedLength,
          content_read_executor_);
      std::unique_ptr<HttpRequest> request = MakeHttpRequestForUpload(
          UploadUrl(item.id(), false), item, 0, kUnlimitedLength, false, std::move(reader));
      builder->AddHttpRequest(
          std::move(request), [self, join, i, read_status](HttpRequest* finished) {
            MutateItemResponse& response = join->responses[i];
            const Status read = read_status->load();
            if (read != Status::SUCCESS) {
              response.set_status(read);
            } else {
              self->SetMutateStatusFromHttp(finished, &response, self->write_bucket_.get());
              if (response.status() == Status::SUCCESS) {
                self->ParseMutateResponse(finished, &response, true);
              }
            }
            self->ConfirmItemGone(join->expected_ids[i], &response, [join, i] { join->PartDone(i); });
          });
      continue;
    }

    // Shared by the part's completions instead of copied into each.
    auto shared_request = std::make_shared<const MutateItemRequest>(*context.metadata_request);
    const MutateItemRequest& request = *shared_request;
    const bool has_item = context.item_for_content_upload != nullptr;
    BuiltMethod built;
    std::function<void(HttpRequest*)> completion;
    switch (request.type()) {
      case MutateItemRequest::COPY:
        if (has_item) report("BatchMutate", "!batch_context.item_for_content_upload");
        built = MakeCopyMethod(request);
        completion = [self, join, i, shared_request](HttpRequest* finished) {
          MutateItemResponse& response = join->responses[i];
          self->SetMutateStatusFromHttp(finished, &response, self->write_bucket_.get());
          if (response.status() == Status::SUCCESS) {
            self->ParseMutateResponse(finished, &response, true);
            response.set_item_id(shared_request->source_id());
          }
          join->PartDone(i);
        };
        break;
      case MutateItemRequest::CREATE: {
        if (!request.is_team_torvy() && request.existing_item_id().empty()) {
          report("BatchMutate", "!request.existing_item_id().empty()");
        }
        join->expected_ids[i] = request.existing_item_id();
        if (context.content_input == nullptr) {
          built = request.is_team_torvy() ? MakeTeamTorvyCreateMethod(request)
                                          : MakeCreateMethod(request);
          completion = [self, join, i, shared_request](HttpRequest* finished) {
            self->CompleteBatchPart(join, i, *shared_request, finished,
                                    [join, i] { join->PartDone(i); });
          };
          break;
        }
        // AddCreateRequestWithContentToBatch
        if (!context.resumable_upload_url.empty()) {
          report("AddCreateRequestWithContentToBatch",
                 "batch_context.resumable_upload_url.empty()");
        }
        if (context.offset != 0) {
          report("AddCreateRequestWithContentToBatch", "batch_context.offset == 0");
        }
        if (request.is_team_torvy()) {
          report("AddCreateRequestWithContentToBatch", "!request.is_team_torvy()");
          refuse(i, Status::TORVY_CLOUD_STORE_CREATE_ERROR, "");
          continue;
        }
        if (source == nullptr) {
          refuse(i, Status::INVALID_ARGUMENT, "The upload has no content source.");
          continue;
        }
        if (IsLocalItemId(context.item_for_content_upload != nullptr
                              ? context.item_for_content_upload->id()
                              : std::string()) &&
            sent_alone(i, context, request.existing_item_id())) {
          // The session's creation names the item by its local id, as the engine's own
          // resumable creations do.
          continue;
        }
        built = MakeCreateMethod(request);
        if (built.method == nullptr) break;
        // The creation's metadata and the content go together to the upload endpoint.
        std::unique_ptr<HttpRequest> upload = built.method.release()->DetachPreparedRequest();
        if (upload == nullptr) {
          refuse(i, Status::TORVY_CLOUD_STORE_ERROR, "");
          continue;
        }
        upload->set_url(UploadUrl(std::string(), false));
        SharedReadStatus read_status = MakeSharedReadStatus();
        upload->set_async_content_source(std::make_unique<AsyncDataReaderFromInputStream>(
            context.content_input, source, metrics_, platform_, read_status, 0, kUnlimitedLength,
          content_read_executor_));
        builder->AddHttpRequest(
            std::move(upload), [self, join, i, shared_request, read_status](HttpRequest* finished) {
              self->CompleteBatchPart(join, i, *shared_request, finished, [join, i, read_status] {
                const Status read = read_status->load();
                if (read != Status::SUCCESS) join->responses[i].set_status(read);
                join->PartDone(i);
              });
            });
        continue;
      }
      case MutateItemRequest::DELETE:
        if (has_item) report("BatchMutate", "!batch_context.item_for_content_upload");
        if (request.is_team_torvy()) join->responses[i].set_is_team_torvy(true);
        built = request.is_team_torvy() ? MakeTeamTorvyDeleteMethod(request)
                                        : MakeDeleteMethod(request);
        completion = [self, join, i, shared_request](HttpRequest* finished) {
          MutateItemResponse& response = join->responses[i];
          self->SetMutateStatusFromHttp(finished, &response, self->write_bucket_.get());
          response.set_item_id(shared_request->id());
          join->PartDone(i);
        };
        break;
      case MutateItemRequest::UPDATE:
      case MutateItemRequest::REMOVE:
        if (has_item) report("BatchMutate", "!batch_context.item_for_content_upload");
        join->expected_ids[i] = request.id();
        if (request.type() == MutateItemRequest::REMOVE) {
          built = MakeRemoveMethod(request);
        } else {
          built = request.is_team_torvy() ? MakeTeamTorvyUpdateMethod(request)
                                          : MakeUpdateMethod(request);
        }
        completion = [self, join, i, shared_request](HttpRequest* finished) {
          self->CompleteBatchPart(join, i, *shared_request, finished,
                                  [join, i] { join->PartDone(i); });
        };
        break;
      default:
        VASKO_LOG_ERROR("Unsupported mutation type for batching. Please add support in %s.",
                        "BatchMutate");
        refuse(i, Status::UNSUPPORTED, "Batching unsupported.");
        report("BatchMutate", "false");
        continue;
    }
    if (built.method == nullptr) {
      refuse(i, built.status == Status::SUCCESS ? Status::TORVY_CLOUD_STORE_ERROR : built.status,
             built.error);
      continue;
    }
    builder->AddRequest(std::move(built.method), std::move(completion));
  }

  if (builder->pending_count() == 0) return;  // every mutation was answered while adding
  std::shared_ptr<TraceSpan> span = MakeTracedRequestCallback(VASKO_TRACE_SITE("BatchMutate"), 16,
                                                              {{"batch_size", std::to_string(n)}});
  cloud::ExecuteMethodWithToken<TorvyV2CloudStore>(
      weak_from_this(), write_bucket_.get(), shutdown_flag_, "Shutdown called, cloud operation.",
      [builder, span](std::shared_ptr<TorvyV2CloudStore> store) mutable {
        if (store->shutdown_flag_->load()) return;
        builder->Execute([span](HttpRequest* batch_request) mutable {
          if (batch_request != nullptr) {
            LogResponseBody(batch_request->response(), batch_request->url());
            TraceSpan::SetFailed(span,
                                 !batch_request->response()->transport_status().ok() ||
                                     !IsHttpSuccessCode(batch_request->response()->http_code()));
          }
          TraceSpan::End(span);
        });
      });
}

}  // namespace cloud
}  // namespace vasko
