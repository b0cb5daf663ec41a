// BackfillQuery: one cloud query of a backfill, with how it is to be read and, once it is
// in the cached-query list, how far it was read. Plain value; used on the engine thread.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_BACKFILL_QUERY_H_
#define FILESYNC_SYNC_CLIENT_SYNC_BACKFILL_QUERY_H_

#include <cstdint>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

struct BackfillQuery {
  torvy::ds::ItemQueryRequest request;
  // Restrict the query to items under the root folder.
  bool under_root_only = false;
  // Add the query to the cached-query list once it has been read.
  bool record = false;
  // Cached-query list only: the query was read to its end.
  bool complete = false;
  // Cached-query list only: the query's field 32.
  int32_t limit = 0;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_BACKFILL_QUERY_H_
