// StartSpanWithIntAttribute: opens a span with one integer attribute when `tracer` is
// present and enabled; otherwise gives a null span. Same threads as Tracer::StartSpan.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_SPAN_UTIL_H_
#define FILESYNC_SYNC_CLIENT_SYNC_SPAN_UTIL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/tracing.h"

namespace vasko {

std::shared_ptr<TraceSpan> StartSpanWithIntAttribute(Tracer* tracer,
                                                     const TraceSite& location,
                                                     std::string name,
                                                     const std::string& attribute_name,
                                                     int64_t value);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_SPAN_UTIL_H_
