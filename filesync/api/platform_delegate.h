// PlatformDelegate: what the file-sync core asks of its host platform. The Java binding
// implements it over the app's Java delegate; the threaded adapter wraps it so that its
// calls run on the adapter's executor.
//
// Called on the engine's thread.
#ifndef FILESYNC_API_PLATFORM_DELEGATE_H_
#define FILESYNC_API_PLATFORM_DELEGATE_H_

#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

class PlatformDelegate {
 public:
  virtual ~PlatformDelegate() = default;

  // Called once at engine start-up with the engine's options.
  virtual void Initialize(const options::InitializeOptions& options) = 0;
};

}  // namespace vasko

#endif  // FILESYNC_API_PLATFORM_DELEGATE_H_
