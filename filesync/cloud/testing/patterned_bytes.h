// The patterned test bodies (filesync/base/client/base/testing/patterned_bytes.h) under the
// cloud layer's namespace too, for its callers that name them so.
#ifndef FILESYNC_CLOUD_TESTING_PATTERNED_BYTES_H_
#define FILESYNC_CLOUD_TESTING_PATTERNED_BYTES_H_

#include "filesync/base/client/base/testing/patterned_bytes.h"

namespace vasko {
namespace cloud {

using ::vasko::PatternedByte;
using ::vasko::PatternedBytes;

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTING_PATTERNED_BYTES_H_
