#include "filesync/sync/client/sync/cloud_store.h"

#include <utility>

namespace vasko {
CloudResult::CloudResult(CloudResult&& other) noexcept
    : status(other.status),
      mutate_response(std::move(other.mutate_response)),
      changes(std::move(other.changes)),
      change_count(other.change_count),
      further_polls(std::move(other.further_polls)),
      first_id_list(std::move(other.first_id_list)),
      second_id_list(std::move(other.second_id_list)),
      refetch_item_ids(std::move(other.refetch_item_ids)),
      backfill_queries(std::move(other.backfill_queries)),
      largest_change_id(other.largest_change_id),
      team_torvy_change_ids(std::move(other.team_torvy_change_ids)),
      main_corpus_reset(other.main_corpus_reset),
      team_torvy_roots_refreshed(other.team_torvy_roots_refreshed),
      team_torvys_to_reset(std::move(other.team_torvys_to_reset)),
      backfilled_team_torvys(std::move(other.backfilled_team_torvys)),
      follow_up_request(other.follow_up_request),
      content_context(std::move(other.content_context)),
      content(std::move(other.content)),
      push_requested(other.push_requested),
      ids(std::move(other.ids)) {
  cache_type.Swap(&other.cache_type);
  // Leave every container of the source empty, whatever its own move guarantees.
  other.changes.clear();
  other.further_polls.clear();
  other.first_id_list.clear();
  other.second_id_list.clear();
  other.refetch_item_ids.clear();
  other.backfill_queries.clear();
  other.team_torvy_change_ids.clear();
  other.team_torvys_to_reset.clear();
  other.backfilled_team_torvys.clear();
  other.ids.clear();
}

CloudResult& CloudResult::operator=(CloudResult&& other) noexcept {
  if (this == &other) return *this;
  status = other.status;
  mutate_response = std::move(other.mutate_response);
  MoveContainerAndClear(changes, other.changes);
  change_count = other.change_count;
  MoveContainerAndClear(further_polls, other.further_polls);
  MoveContainerAndClear(first_id_list, other.first_id_list);
  MoveContainerAndClear(second_id_list, other.second_id_list);
  MoveContainerAndClear(refetch_item_ids, other.refetch_item_ids);
  MoveContainerAndClear(backfill_queries, other.backfill_queries);
  largest_change_id = other.largest_change_id;
  MoveContainerAndClear(team_torvy_change_ids, other.team_torvy_change_ids);
  main_corpus_reset = other.main_corpus_reset;
  team_torvy_roots_refreshed = other.team_torvy_roots_refreshed;
  MoveContainerAndClear(team_torvys_to_reset, other.team_torvys_to_reset);
  cache_type.Clear();
  cache_type.Swap(&other.cache_type);
  MoveContainerAndClear(backfilled_team_torvys, other.backfilled_team_torvys);
  follow_up_request = other.follow_up_request;
  content_context = std::move(other.content_context);
  other.content_context.reset();
  content = std::move(other.content);
  push_requested = other.push_requested;
  MoveContainerAndClear(ids, other.ids);
  return *this;
}

}  // namespace vasko
