// CloudItemQueryRequest: the request type of the cloud query page, an ItemQueryRequest
// (the part that goes on the wire) plus in-memory flags that never do.
//
// A plain value; whoever holds one may use it from one thread at a time.
#ifndef FILESYNC_BASE_CLIENT_COMMON_CLOUD_ITEM_QUERY_REQUEST_H_
#define FILESYNC_BASE_CLIENT_COMMON_CLOUD_ITEM_QUERY_REQUEST_H_

#include <utility>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class CloudItemQueryRequest {
 public:
  CloudItemQueryRequest() = default;
  // Implicit: a plain message is a cloud request without in-memory flags.
  CloudItemQueryRequest(torvy::ds::ItemQueryRequest request)  // NOLINT(runtime/explicit)
      : request_(std::move(request)) {}

  const torvy::ds::ItemQueryRequest& request() const { return request_; }
  torvy::ds::ItemQueryRequest* mutable_request() { return &request_; }

  // Limits the result to items below the user's root folder.
  bool restrict_to_root() const { return restrict_to_root_; }
  void set_restrict_to_root(bool value) { restrict_to_root_ = value; }

  // Exchanges the message and the in-memory flags.
  void Swap(CloudItemQueryRequest* other) {
    request_.Swap(&other->request_);
    std::swap(restrict_to_root_, other->restrict_to_root_);
  }

 private:
  torvy::ds::ItemQueryRequest request_;
  bool restrict_to_root_ = false;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_CLOUD_ITEM_QUERY_REQUEST_H_
