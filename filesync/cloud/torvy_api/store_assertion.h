// The cloud stores' failed-check report: the check's location goes to the metrics
// delegate (when there is one), then "Assertion failed: (<expression>)" is logged at
// error level, and the caller carries on. The location names the operation and the
// store's source file as the metrics collector knows it.
#ifndef FILESYNC_CLOUD_TORVY_API_STORE_ASSERTION_H_
#define FILESYNC_CLOUD_TORVY_API_STORE_ASSERTION_H_

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/trace_site.h"

namespace vasko {
namespace cloud {

// The source file named in the REST store's assertion locations.
inline constexpr char kTorvyStoreSourceFile[] =
    "apps/torvy/vasko/client/torvy_api/torvy_v2_cloud_store";

}  // namespace cloud
}  // namespace vasko

#define TORVY_STORE_ASSERT_FAILED(metrics, operation, source_file, expression)          \
  do {                                                                                  \
    static const ::vasko::TraceSite torvy_assert_site_(operation, source_file, __LINE__); \
    ::vasko::MetricsDelegate* const torvy_assert_metrics_ = (metrics);                  \
    if (torvy_assert_metrics_ != nullptr) {                                             \
      torvy_assert_metrics_->ReportAssertionFailure(torvy_assert_site_);                \
    }                                                                                   \
    VASKO_LOG_ERROR("Assertion failed: (%s)", expression);                              \
  } while (0)

#endif  // FILESYNC_CLOUD_TORVY_API_STORE_ASSERTION_H_
