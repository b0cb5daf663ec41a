#include "filesync/sync/client/sync/cloud_fetch_result.h"

#include <utility>

namespace vasko {
CloudFetchResult::CloudFetchResult(CloudFetchResult&& other) noexcept
    : main_largest_change_id(other.main_largest_change_id),
      main_corpus_reset(other.main_corpus_reset),
      team_torvy_roots_refreshed(other.team_torvy_roots_refreshed),
      extra_flag(other.extra_flag) {
  MoveContainerAndClear(team_torvy_change_ids, other.team_torvy_change_ids);
  MoveContainerAndClear(changes, other.changes);
  MoveContainerAndClear(first_id_list, other.first_id_list);
  MoveContainerAndClear(second_id_list, other.second_id_list);
  MoveContainerAndClear(queued_item_queries, other.queued_item_queries);
  MoveContainerAndClear(team_torvys_to_reset, other.team_torvys_to_reset);
  cache_type.Swap(&other.cache_type);
  MoveContainerAndClear(backfilled_team_torvys, other.backfilled_team_torvys);
}

CloudFetchResult::CloudFetchResult(CloudResult* result)
    : main_largest_change_id(result->largest_change_id),
      team_torvy_change_ids(result->team_torvy_change_ids),
      main_corpus_reset(result->main_corpus_reset),
      team_torvy_roots_refreshed(result->team_torvy_roots_refreshed) {
  MoveContainerAndClear(changes, result->changes);
  MoveContainerAndClear(first_id_list, result->first_id_list);
  MoveContainerAndClear(second_id_list, result->second_id_list);
  MoveContainerAndClear(queued_item_queries, result->backfill_queries);
  MoveContainerAndClear(team_torvys_to_reset, result->team_torvys_to_reset);
  MoveContainerAndClear(backfilled_team_torvys, result->backfilled_team_torvys);
  cache_type.CopyFrom(result->cache_type);
}

}  // namespace vasko
