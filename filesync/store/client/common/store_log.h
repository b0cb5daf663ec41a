// Logging and the non-fatal assertion report of the local item database.
//
// The store logs through the core logger. A failed check of the store first tells the
// store's `MetricsDelegate` (with the check's call site), then logs
// "Assertion failed: (<condition>)" at error level, and the operation goes on as each
// caller decides. Usable from any thread that may call the delegate.

#ifndef FILESYNC_STORE_CLIENT_COMMON_STORE_LOG_H_
#define FILESYNC_STORE_CLIENT_COMMON_STORE_LOG_H_

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"

// Reports `condition_text` as a failed assertion: to `delegate` (may be null), then to the
// log. Evaluates to nothing; the caller decides how to go on.
#define STORE_REPORT_ASSERTION(delegate, condition_text)                                \
  do {                                                                                  \
    ::vasko::MetricsDelegate* store_assert_delegate_ = (delegate);                      \
    if (store_assert_delegate_ != nullptr) {                                            \
      static const ::vasko::TraceSite store_assert_site_(__func__, __FILE__, __LINE__); \
      store_assert_delegate_->ReportAssertionFailure(store_assert_site_);                \
    }                                                                                   \
    VASKO_LOG_ERROR("Assertion failed: (%s)", condition_text);                          \
  } while (0)

// Checks `condition`; when it is false reports it as above. Goes on in both cases.
#define STORE_CHECK(delegate, condition)                                                \
  do {                                                                                  \
    if (!(condition)) STORE_REPORT_ASSERTION(delegate, #condition);                     \
  } while (0)

#endif  // FILESYNC_STORE_CLIENT_COMMON_STORE_LOG_H_
