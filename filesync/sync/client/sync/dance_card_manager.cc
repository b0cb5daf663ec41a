/*
 * Keeps short-lived cards, each tying a stable id to a title and a set of parents, and finds them
 * by id or by title and shared parent. Two maps hold them: entries_ owns the cards and by_title_
 * indexes their ids, so additions and removals must change both. Cards age out against the clock:
 * Add, Take and IsFresh drop a stale card they meet, and a delayed sweep on the executor removes
 * the rest.
 */
#include "filesync/sync/client/sync/dance_card_manager.h"

#include <utility>

#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/executor_task.h"

namespace vasko {

std::unique_ptr<DanceCardManager> MakeDanceCardManager(Executor* executor, const Clock* clock) {
  return std::make_unique<DanceCardManagerImpl>(executor, clock);
}

DanceCardManagerImpl::DanceCardManagerImpl(Executor* executor, const Clock* clock)
    : executor_(executor), clock_(clock) {
  entries_.max_load_factor(1.0f);
}

// A posted sweep holds a raw this and checks this flag before it touches any member.
DanceCardManagerImpl::~DanceCardManagerImpl() { *alive_ = false; }

// The comparison is strict: a card whose age is exactly kFreshMillis still counts as fresh.
bool DanceCardManagerImpl::IsStale(const Entry& entry) const {
  return NowMillis(clock_) - entry.created_ms > kFreshMillis;
}

// The index goes first, because its lookup needs the title stored in the entry. Titles left
// without ids are dropped too. The returned iterator lets a sweep go on after an erase.
DanceCardManagerImpl::EntryMap::iterator DanceCardManagerImpl::Erase(EntryMap::iterator position) {
  auto titled = by_title_.find(position->second.title);
  if (titled != by_title_.end()) {
    titled->second.erase(position->first);
    if (titled->second.empty()) by_title_.erase(titled);
  }
  return entries_.erase(position);
}

Status DanceCardManagerImpl::Add(int64_t stable_id, const std::string& title,
                                 const ParentStableIdSet& parent_ids) {
  auto existing = entries_.find(stable_id);
  if (existing != entries_.end()) {
    // A fresh card is never overwritten, so a repeated Add neither renews its age nor changes its
    // title or parents.
    if (!IsStale(existing->second)) return Status::DANCE_CARD_MANAGER_ERROR;
    Erase(existing);
  }
  entries_.emplace(stable_id, Entry{title, parent_ids, NowMillis(clock_)});
  by_title_[title].insert(stable_id);
  ScheduleGarbageCollection();
  return Status::SUCCESS;
}

void DanceCardManagerImpl::Remove(int64_t stable_id) {
  auto position = entries_.find(stable_id);
  if (position != entries_.end()) Erase(position);
}

Status DanceCardManagerImpl::Take(int64_t stable_id) {
  auto position = entries_.find(stable_id);
  if (position == entries_.end()) return Status::DANCE_CARD_MANAGER_ERROR;
  // Read before Erase, which invalidates the iterator. The card is gone either way, so a second
  // Take of the same id fails.
  const bool stale = IsStale(position->second);
  Erase(position);
  return stale ? Status::DANCE_CARD_MANAGER_ERROR : Status::SUCCESS;
}

bool DanceCardManagerImpl::IsFresh(int64_t stable_id) {
  auto position = entries_.find(stable_id);
  if (position == entries_.end()) return false;
  if (!IsStale(position->second)) return true;
  Erase(position);
  return false;
}

// One common parent is enough: a card with parents {1, 2} matches a query for {2, 3}, while an
// empty set on either side matches nothing. Age is not looked at here; IsFresh and Take do that.
// The outputs stay untouched when nothing matches.
bool DanceCardManagerImpl::Find(const std::string& title, const ParentStableIdSet& parent_ids,
                                int64_t* out_stable_id, ParentStableIdSet* out_parent_ids) {
  auto titled = by_title_.find(title);
  if (titled == by_title_.end()) return false;
  for (int64_t stable_id : titled->second) {
    // Relies on both maps agreeing, since at() throws for an id that has no entry.
    const Entry& entry = entries_.at(stable_id);
    bool shares_parent = false;
    for (int64_t parent : entry.parent_ids) {
      if (parent_ids.count(parent) > 0) {
        shares_parent = true;
        break;
      }
    }
    if (!shares_parent) continue;
    if (out_parent_ids != &entry.parent_ids) *out_parent_ids = entry.parent_ids;
    *out_stable_id = stable_id;
    return true;
  }
  return false;
}

void DanceCardManagerImpl::ScheduleGarbageCollection() {
  const int64_t now = NowMillis(clock_);
  // A burst of Adds shares one posted sweep instead of queuing one for each card.
  if (now - last_scheduled_ms_ < kScheduleSpacingMillis) return;
  last_scheduled_ms_ = now;
  std::weak_ptr<bool> alive = alive_;
  executor_->Post(kFreshMillis,
                  MakeExecutorTask(executor_->shut_down_flag(),
                                   VASKO_TRACE_SITE("ScheduleGarbageCollection"),
                                   [this, alive]() {
                                     const std::shared_ptr<bool> token = alive.lock();
                                     if (token == nullptr || !*token) return;
                                     CollectGarbage();
                                   },
                                   executor_->tracer()));
}

void DanceCardManagerImpl::CollectGarbage() {
  for (auto position = entries_.begin(); position != entries_.end();) {
    position = IsStale(position->second) ? Erase(position) : std::next(position);
  }
  // Cards still fresh at this sweep need a later one; with none left the chain ends until the next
  // Add.
  if (!entries_.empty()) ScheduleGarbageCollection();
}

}  // namespace vasko
