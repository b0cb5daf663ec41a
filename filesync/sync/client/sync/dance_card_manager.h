// DanceCardManager: the short memory of the file dance. It remembers, for 15 seconds,
// items that left their name and place (stable id, local title, parent stable ids), so
// that a file given that name in one of those parents soon afterwards can be recognised
// as the same file coming back and swapped with it instead of uploaded anew.
//
// An entry is fresh while it is at most 15000 ms old (wall clock) and stale from 15001 ms
// on. Stale entries are collected by a delayed task on the executor given at
// construction: every `Add` asks for one, at most one is scheduled per 2000 ms, and a
// collection that leaves entries schedules the next. The delayed task holds a liveness
// token and does nothing once the manager is gone.
//
// Owned by the file dance manager, its only user. Engine thread only; no lock.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_DANCE_CARD_MANAGER_H_
#define FILESYNC_SYNC_CLIENT_SYNC_DANCE_CARD_MANAGER_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/proto/enum_names.h"

namespace vasko {

using ParentStableIdSet = std::set<int64_t>;

class DanceCardManager {
 public:
  // How long an entry counts, and the least time between two scheduled collections.
  static constexpr int64_t kFreshMillis = 15000;
  static constexpr int64_t kScheduleSpacingMillis = 2000;

  virtual ~DanceCardManager() = default;

  // Records the item. DANCE_CARD_MANAGER_ERROR, changing nothing, when a fresh entry for
  // it exists; a stale one is replaced.
  virtual Status Add(int64_t stable_id, const std::string& title,
                     const ParentStableIdSet& parent_ids) = 0;
  virtual void Remove(int64_t stable_id) = 0;
  // Erases the entry: SUCCESS when it was fresh; DANCE_CARD_MANAGER_ERROR when it was
  // stale or absent.
  virtual Status Take(int64_t stable_id) = 0;
  // False for an absent entry; a stale entry is erased and answers false.
  virtual bool IsFresh(int64_t stable_id) = 0;
  // An entry of `title` sharing at least one parent with `parent_ids`, fresh or not: its
  // stable id and parents go to the out slots. `out_parent_ids` may be `&parent_ids`.
  virtual bool Find(const std::string& title, const ParentStableIdSet& parent_ids,
                    int64_t* out_stable_id, ParentStableIdSet* out_parent_ids) = 0;
};

// The card over `executor` (which runs its collections) and `clock` (its wall time); both
// must outlive it.
std::unique_ptr<DanceCardManager> MakeDanceCardManager(Executor* executor,
                                                       const Clock* clock = Clock::Real());

// The implementation, visible for its tests.
class DanceCardManagerImpl final : public DanceCardManager {
 public:
  DanceCardManagerImpl(Executor* executor, const Clock* clock);
  ~DanceCardManagerImpl() override;
  DanceCardManagerImpl(const DanceCardManagerImpl&) = delete;
  DanceCardManagerImpl& operator=(const DanceCardManagerImpl&) = delete;

  Status Add(int64_t stable_id, const std::string& title,
             const ParentStableIdSet& parent_ids) override;
  void Remove(int64_t stable_id) override;
  Status Take(int64_t stable_id) override;
  bool IsFresh(int64_t stable_id) override;
  bool Find(const std::string& title, const ParentStableIdSet& parent_ids,
            int64_t* out_stable_id, ParentStableIdSet* out_parent_ids) override;

  // Posts the delayed collection unless one was scheduled less than 2000 ms ago.
  void ScheduleGarbageCollection();

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string title;
    ParentStableIdSet parent_ids;
    int64_t created_ms = 0;
  };
  using EntryMap = std::unordered_map<int64_t, Entry>;

  bool IsStale(const Entry& entry) const;
  // Erases the entry and its place in the title index; returns the next position.
  EntryMap::iterator Erase(EntryMap::iterator position);
  void CollectGarbage();

  Executor* const executor_;
  const Clock* const clock_;
  EntryMap entries_;
  // The stable ids of the entries of each title, so that `Find` looks only at the entries
  // that can match.
  std::unordered_map<std::string, std::unordered_set<int64_t>> by_title_;
  int64_t last_scheduled_ms_ = 0;
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_DANCE_CARD_MANAGER_H_
