#include "filesync/sync/client/sync/task_rules.h"

#include <initializer_list>
#include <string>

namespace vasko {
namespace {

// The four types that nine rows begin with.
constexpr const char* kSharedWaits[] = {"InitTask", "CommitTask", "MergeTask",
                                        "ResetCache-MergeTask"};

TaskRule Row(const char* name, std::initializer_list<const char*> waits,
             bool starts_with_shared = false) {
  TaskRule rule{TaskKey(name), {}};
  if (starts_with_shared) {
    for (const char* shared : kSharedWaits) rule.waits_for.emplace_back(shared);
  }
  for (const char* wait : waits) rule.waits_for.emplace_back(wait);
  return rule;
}

}  // namespace

bool TaskRule::Lists(const TaskKey& other) const {
  for (const TaskKey& wait : waits_for) {
    if (wait == other) return true;
  }
  return false;
}

TaskRuleTable BuildTaskRuleTable() {
  TaskRuleTable table;
  table.push_back(Row("InitTask", {}));
  table.push_back(Row("startup-FetchTask", {"InitTask", "startup-FetchTask"}));
  table.push_back(Row("CommitTask",
                      {"PessimisticTask", "WriteContentTask", "CloseTask", "OpenTask"}, true));
  table.push_back(Row("MergeTask",
                      {"OpenTask", "CloseTask", "ReadContentTask", "WriteContentTask",
                       "PessimisticTask", "PushTask"},
                      true));
  table.push_back(Row("ResetCache-MergeTask", {"poll-FetchTask", "PessimisticTask"}, true));
  table.push_back(Row("PessimisticTask", {"PushTask", "PessimisticTask"}, true));
  table.push_back(Row("PushTask", {"PushTask", "PessimisticTask"}, true));
  table.push_back(Row("poll-FetchTask", {"InitTask", "startup-FetchTask", "MergeTask",
                                         "ResetCache-MergeTask", "poll-FetchTask"}));
  table.push_back(Row("OpenTask", {"CloseTask", "OpenTask"}, true));
  table.push_back(Row("FetchThumbnailTask", {"FetchThumbnailTask"}, true));
  table.push_back(Row("CloseTask", {"ReadContentTask", "WriteContentTask", "FetchContentTask",
                                    "MergeTask", "CommitTask", "OpenTask", "CloseTask"}));
  table.push_back(Row("ReadContentTask",
                      {"OpenTask", "ReadContentTask", "WriteContentTask", "FetchContentTask",
                       "CloseTask"},
                      true));
  table.push_back(Row("WriteContentTask",
                      {"CommitTask", "ReadContentTask", "WriteContentTask", "OpenTask",
                       "CloseTask", "FetchContentTask", "MergeTask"}));
  table.push_back(Row("FetchContentTask",
                      {"ReadContentTask", "WriteContentTask", "OpenTask", "CloseTask",
                       "FetchContentTask"},
                      true));
  return table;
}

}  // namespace vasko
