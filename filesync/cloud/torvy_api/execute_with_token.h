// The common start of a storage-service request: take a token of the request's rate
// limiter, then send it, with its completion guarded by the owner's shutdown flag.
//
// ExecuteMethodWithToken does nothing but log `shutdown_text` (info level) when the flag
// is already set. Otherwise it asks `bucket` for a token; when the token comes and
// `owner` still exists, `send` runs with the owner (which may check the flag again). `send` starts its method with a
// completion wrapped by GuardedCompletion, which drops the answer when the flag is set by
// then. An owner gone before its token drops `send` and everything it holds.
//
// Called on the rate limiter's thread (the owner's task executor).
#ifndef FILESYNC_CLOUD_TORVY_API_EXECUTE_WITH_TOKEN_H_
#define FILESYNC_CLOUD_TORVY_API_EXECUTE_WITH_TOKEN_H_

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/token_bucket.h"
#include "filesync/cloud/transport/http_request.h"

namespace vasko {
namespace cloud {

using ReadOnlyStopFlag = std::shared_ptr<const std::atomic<bool>>;

// `completion`, unless `stop_flag` is set when the request finishes.
inline std::function<void(HttpRequest*)> GuardedCompletion(
    ReadOnlyStopFlag stop_flag, std::function<void(HttpRequest*)> completion) {
  return [stop_flag = std::move(stop_flag),
          completion = std::move(completion)](HttpRequest* request) {
    if (stop_flag->load()) return;
    completion(request);
  };
}

template <typename Owner>
void ExecuteMethodWithToken(const std::weak_ptr<Owner>& owner, TokenBucket* bucket,
                            const ReadOnlyStopFlag& stop_flag, const char* shutdown_text,
                            std::function<void(std::shared_ptr<Owner>)> send) {
  if (stop_flag->load()) {
    VASKO_LOG_INFO("%s", shutdown_text);
    return;
  }
  bucket->GetToken([owner, send = std::move(send)]() {
    std::shared_ptr<Owner> alive = owner.lock();
    if (alive == nullptr) return;
    send(std::move(alive));
  });
}

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_EXECUTE_WITH_TOKEN_H_
