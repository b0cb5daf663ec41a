// ChangePoll: the change poll of a fetch run. It decides which corpora to poll (the main
// corpus and the TeamTorvys the local store knows), probes each one's largest change id
// in one change-list call, backfills corpora that are empty or too far behind (when
// backfill is on), fetches missing pinned items and, when needed, the TeamTorvy list,
// reads the change log of every corpus that is behind in a second change-list call, and
// fills the run's result record.
//
// A change log that fills a whole page sets the corpus's cursor to the largest change id
// of that page and asks for a follow-up poll, so no change is skipped. A TeamTorvy whose
// backfill failed leaves this poll, so the other corpora's change logs are still read.
//
// Runs inside the fetch task's execution context on the engine thread; every store call
// is a wait of that context. The backfills it starts report into one batch that resumes
// the poll once, when all have answered.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CHANGE_POLL_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CHANGE_POLL_H_

#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/change_poller.h"

namespace vasko {

// Cursor of a follow-up poll: read on from wherever the corpus stands.
inline constexpr int64_t kFollowUpChangeId = 4611686018427387903LL;
// Attempts of the TeamTorvy list refresh while the cloud is passing unavailable.
inline constexpr int32_t kTeamTorvyListAttempts = 10;

class ChangePoll : public ChangePoller {
 public:
  // `clock` paces the back-offs of the backfills and of the TeamTorvy list refresh.
  explicit ChangePoll(const Clock* clock = Clock::Real()) : clock_(clock) {}
  ChangePollOutcome Poll(const ChangePollRequest& request, CloudResult* result,
                         ExecutionContext* context) override;

 private:
  const Clock* const clock_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CHANGE_POLL_H_
