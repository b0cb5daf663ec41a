// AuthCredential: the credential interface that HTTP requests hold. It authorizes a
// request (adds its header), refreshes itself and reads and writes its JSON form.
//
// Implementations are shared by every request of a cloud store and must be safe to use
// from several threads at once.
#ifndef FILESYNC_CLOUD_AUTH_AUTH_CREDENTIAL_H_
#define FILESYNC_CLOUD_AUTH_AUTH_CREDENTIAL_H_

#include <functional>
#include <memory>
#include <string>

#include "filesync/base/util/status.h"
#include "filesync/cloud/data/data_reader.h"

namespace vasko {
namespace cloud {

class HttpRequest;

class AuthCredential {
 public:
  using StatusCallback = std::function<void(const util::Status&)>;

  virtual ~AuthCredential() = default;
  virtual std::string type() const = 0;
  virtual util::Status Refresh() = 0;
  virtual void RefreshAsync(StatusCallback callback) = 0;
  // Replaces the whole credential from JSON text.
  virtual util::Status Load(DataReader* reader) = 0;
  // The credential as JSON text, owned by the caller.
  virtual std::unique_ptr<DataReader> MakeJsonReader() const = 0;
  virtual util::Status AuthorizeRequest(HttpRequest* request) = 0;
  // Merges JSON text into the credential.
  virtual util::Status Update(DataReader* reader) = 0;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_AUTH_AUTH_CREDENTIAL_H_
