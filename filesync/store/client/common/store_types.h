// The messages and neighbouring services the local item database is written against: the
// data-model messages with the `Status` codes (`vasko::Status`; print names with the
// qualified `vasko::Status_Name`), and the small tracing helpers the store uses to open
// spans and record field events. The helpers may be called from any thread.

#ifndef FILESYNC_STORE_CLIENT_COMMON_STORE_TYPES_H_
#define FILESYNC_STORE_CLIENT_COMMON_STORE_TYPES_H_

#include <memory>

#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/proto/enum_names.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/cached_corpus_type_proto_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

// A trace span that lives as long as this object; nothing when the tracer is absent or
// not recording.
class StoreTraceSpan {
 public:
  StoreTraceSpan(Tracer* tracer, const TraceSite& site, const char* name) {
    if (tracer != nullptr && tracer->enabled()) span_ = tracer->StartSpan(site, name, {});
  }

 private:
  std::shared_ptr<TraceSpan> span_;
};

// Records a field event: a span named after the event, opened and released at once, when
// the tracer is present and records spans or field events.
inline void RecordStoreFieldEvent(Tracer* tracer, const TraceSite& site, FieldEvent event) {
  if (tracer == nullptr || !(tracer->enabled() || tracer->field_events())) return;
  tracer->StartFieldEventSpan(site, event, {});
}

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_STORE_TYPES_H_
