// TraceSite: the trace location of a posted task or an opened span. It is the logger's
// LogSite with a label in its function slot, so a location also carries the site's
// resolved log level (spans of a site whose level is debug are logged as well as
// recorded).
//
// VASKO_TRACE_SITE("Label") yields a reference to a static location built once at the
// place the macro is written.
#ifndef FILESYNC_BASE_CLIENT_BASE_TRACE_SITE_H_
#define FILESYNC_BASE_CLIENT_BASE_TRACE_SITE_H_

#include "filesync/base/client/base/logger.h"

namespace vasko {

using TraceSite = LogSite;

}  // namespace vasko

#define VASKO_TRACE_SITE(label)                                              \
  ([]() -> const ::vasko::TraceSite& {                                       \
    static const ::vasko::TraceSite vasko_trace_site_(label, __FILE__, __LINE__); \
    return vasko_trace_site_;                                                \
  }())

#endif  // FILESYNC_BASE_CLIENT_BASE_TRACE_SITE_H_
