// The task manager's rule table: for each task type, the types it waits for when a task
// of such a type is ahead of it in the queue. The engine builds the table once
// (BuildTaskRuleTable) and moves it into its task manager.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_TASK_RULES_H_
#define FILESYNC_SYNC_CLIENT_SYNC_TASK_RULES_H_

#include <vector>

#include "filesync/sync/client/sync/task_key.h"

namespace vasko {

struct TaskRule {
  TaskKey key;
  std::vector<TaskKey> waits_for;

  // True when the row lists `other` (hash compared first).
  bool Lists(const TaskKey& other) const;
};

using TaskRuleTable = std::vector<TaskRule>;

// The engine's 14 rows, in order.
TaskRuleTable BuildTaskRuleTable();

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_TASK_RULES_H_
