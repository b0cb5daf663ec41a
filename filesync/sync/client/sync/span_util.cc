/*
 * Opens a span with one attribute whose integer is rendered as decimal text, 42 as "42"; the null
 * test precedes enabled(), and callers must expect a null span when tracing is off.
 */
#include "filesync/sync/client/sync/span_util.h"

#include <utility>

namespace vasko {

std::shared_ptr<TraceSpan> StartSpanWithIntAttribute(Tracer* tracer,
                                                     const TraceSite& location,
                                                     std::string name,
                                                     const std::string& attribute_name,
                                                     int64_t value) {
  if (tracer == nullptr || !tracer->enabled()) return nullptr;
  return tracer->StartSpan(location, std::move(name),
                           {{attribute_name, std::to_string(value)}});
}

}  // namespace vasko
