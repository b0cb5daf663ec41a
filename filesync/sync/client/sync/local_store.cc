// SyncLocalStore: construction, the transaction protocol, reads, operation-queue writes,
// team torvy lists, resets and the operation-queue hand-over.
#include "filesync/sync/client/sync/local_store.h"

#include <cstdlib>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

// Answers the local-title operations as the Java-backed delegate does.
class DefaultTitlePlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
};

}  // namespace

std::string CallSiteText(const TraceSite& site) {
  if (site.base_name == nullptr) return std::string();
  std::string text = site.base_name;
  text += ':';
  text += std::to_string(site.line);
  text += ':';
  if (site.function != nullptr) text += site.function;
  return text;
}

// Without a platform, platform_ stays null while title_platform_ points at the owned default, so
// title code has an object either way. Members are initialised in declaration order, so
// default_platform_ must stay declared before title_platform_, which reads it.
SyncLocalStore::SyncLocalStore(PlatformDelegate* platform, Executor* executor, LocalStore* store,
                               Tracer* tracer, StructuredLogger* structured_logger,
                               MetricsDelegate* metrics)
    : platform_(platform),
      executor_(executor),
      store_(store),
      tracer_(tracer),
      structured_logger_(structured_logger),
      metrics_(metrics),
      default_platform_(platform == nullptr ? std::make_unique<DefaultTitlePlatform>() : nullptr),
      title_platform_(platform != nullptr ? platform : default_platform_.get()) {}

SyncLocalStore::~SyncLocalStore() {
  // Handles destroyed during the teardown must not abort.
  shutting_down_ = true;
}

void SyncLocalStore::Initialize(const options::InitializeOptions& options,
                                ItemsChangedCallback items_changed) {
  metrics()->OnAttached(VASKO_TRACE_SITE("Initialize"));
  options_ = options;
  items_changed_ = std::move(items_changed);
}

void SyncLocalStore::Shutdown() {
  shutting_down_ = true;
  std::deque<WaitingRequest> dropped;
  // The swap empties waiting_ before any callback is destroyed, so a destructor that reaches back
  // into the store does not meet a half-cleared queue.
  dropped.swap(waiting_);
  // The waiting begin callbacks are destroyed here, uncalled.
}

// ---------------------------------------------------------------------------------------
// Transactions

SyncLocalStore::Transaction::Transaction(SyncLocalStore* store, int64_t id)
    : store_(store), store_alive_(store->alive_), id_(id) {}

// An open transaction left behind would keep transaction_active_ set, and each later
// BeginTransaction would wait in the queue for an end that never comes; hence the abort. The
// expiry test has to precede the read of shutting_down_, because store_ is a raw pointer that
// dangles once the store is gone.
SyncLocalStore::Transaction::~Transaction() {
  if (ended_) return;
  if (store_alive_.expired() || store_->shutting_down_) return;
  VASKO_LOG_ERROR("A local-store transaction handle was destroyed without Commit or Rollback");
  std::abort();
}

Status SyncLocalStore::Transaction::Commit(ExecutionContext* context) {
  return End(context, /*commit=*/true);
}

Status SyncLocalStore::Transaction::Rollback(ExecutionContext* context) {
  return End(context, /*commit=*/false);
}

// For a caller that cannot wait in a context. The handle counts as ended at once, so it may be
// destroyed before the store answers; that is why the completion captures the owner and its alive
// token and not `this`. A second call does nothing. The clean-up runs even when the rollback
// fails, so that the next waiting transaction can start.
void SyncLocalStore::Transaction::RollbackWithoutWaiting() {
  if (ended_) return;
  ended_ = true;
  if (store_alive_.expired()) return;
  SyncLocalStore* owner = store_;
  std::weak_ptr<const bool> alive = store_alive_;
  owner->store_->RollbackTransaction(id_, [owner, alive](Status status) {
    if (alive.expired()) return;
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Rolling back an interrupted transaction failed: %s",
                      vasko::Status_Name(status).c_str());
    }
    owner->DiscardCaches();
    owner->notification_helper_ = nullptr;
    owner->OnTransactionEnded();
  });
}

// Shared body of Commit and Rollback. The handle is spent before the wait begins, whatever the
// result, so destroying it afterwards does not abort. A successful commit flushes the batch and
// keeps the caches; a rollback or failed commit drops the caches and leaves the batch unflushed.
// Both then detach the batch and let the next waiting transaction in.
Status SyncLocalStore::Transaction::End(ExecutionContext* context, bool commit) {
  ended_ = true;
  if (store_alive_.expired()) return Status::INTERRUPTED;
  LocalStore* store = store_->store_;
  const int64_t id = id_;
  Status status = Await(context, [store, id, commit](std::function<void(Status)> done) {
    if (commit) {
      store->CommitTransaction(id, std::move(done));
    } else {
      store->RollbackTransaction(id, std::move(done));
    }
  });
  // The store object may have been destroyed during the wait, so its token is tested before store_
  // is used again.
  if (status == Status::INTERRUPTED || store_alive_.expired()) return status;

  if (commit && status == Status::SUCCESS) {
    // Deliver the changes from the engine thread once this context has switched out, and
    // come back: the listener has them before the committing task goes on.
    if (!context->interrupted()) {
      ResumeToken token;
      const ResumeHandle handle(context, &token);
      SyncLocalStore* owner = store_;
      std::weak_ptr<const bool> alive = store_alive_;
      // The batch must still be attached when this runs, so notification_helper_ is cleared only
      // after the context has come back.
      context->Yield(&token, [owner, alive, handle] {
        if (!alive.expired() && owner->notification_helper_ != nullptr) {
          owner->notification_helper_->Flush();
        }
        // Resumes even when the store has gone or there was no batch; otherwise the committing
        // context would stay switched out.
        handle.Resume();
      });
      // The commit itself has succeeded by now, so SUCCESS is returned even though the store
      // object is gone.
      if (store_alive_.expired()) return status;
    }
  } else {
    // The cached queue and parent map may reflect writes that did not take effect, so they must
    // not outlive this transaction.
    store_->DiscardCaches();
  }
  store_->notification_helper_ = nullptr;
  store_->OnTransactionEnded();
  return status;
}

// With no queue held, the next LoadOperationQueue reads the rows from the store again.
void SyncLocalStore::DiscardCaches() {
  operation_queue_.reset();
  folder_parent_map_.reset();
}

// Lets one transaction run at a time and keeps the others in arrival order. With requests A, B and
// C, A goes to the store while B and C wait; A's end starts B, and C stays queued. The flag is set
// before the store is called, so a request made before the store answers also queues.
void SyncLocalStore::BeginTransaction(ItemChangeBatch* batch, BeginCallback callback) {
  if (transaction_active_) {
    waiting_.push_back({batch, std::move(callback)});
    return;
  }
  transaction_active_ = true;
  std::weak_ptr<const bool> alive = alive_;
  // The completion lambda is not mutable, so its captures are const; the shared pointer still lets
  // the callback be moved out.
  auto shared_callback = std::make_shared<BeginCallback>(std::move(callback));
  store_->BeginTransaction([this, alive, batch, shared_callback](Status status, int64_t id) {
    if (alive.expired()) return;
    OnBeginCompleted(batch, std::move(*shared_callback), status, id);
  });
}

// The batch is attached before the callback runs, so writes made from inside the callback already
// find it. After a failed begin the callback gets a null handle.
void SyncLocalStore::OnBeginCompleted(ItemChangeBatch* batch, BeginCallback callback,
                                      Status status, int64_t transaction_id) {
  std::unique_ptr<Transaction> handle;
  if (status != Status::SUCCESS) {
    DiscardCaches();
  } else {
    notification_helper_ = batch;
    handle.reset(new Transaction(this, transaction_id));
  }
  // A callback that does not keep the handle of a successful begin destroys it here,
  // which the handle's check reports.
  if (callback) {
    callback(status, std::move(handle));
  } else {
    handle.reset();
  }
  // Comes after the callback: transaction_active_ is still set while it runs, so a retry made
  // there joins the end of the queue and does not overtake earlier requests.
  if (status != Status::SUCCESS) OnTransactionEnded();
}

// With requests waiting, the flag stays set until the posted task runs, so a BeginTransaction made
// in between goes to the back of the queue. Posting also keeps the next begin off the call stack
// of the transaction that is ending.
void SyncLocalStore::OnTransactionEnded() {
  if (waiting_.empty()) {
    transaction_active_ = false;
    return;
  }
  PostIfAlive(VASKO_TRACE_SITE("OnTransactionEnded"), [](SyncLocalStore* self) {
    // Must be cleared first, or the BeginTransaction below would put the request straight back
    // into the queue.
    self->transaction_active_ = false;
    // Shutdown may have emptied the queue between the post and this run.
    if (self->waiting_.empty()) return;
    WaitingRequest next = std::move(self->waiting_.front());
    self->waiting_.pop_front();
    self->BeginTransaction(next.batch, std::move(next.callback));
  });
}

// The alive token is tested when the task runs, not when it is posted; if the store has been
// destroyed by then, the task is dropped without a call.
void SyncLocalStore::PostIfAlive(const TraceSite& site, std::function<void(SyncLocalStore*)> task) {
  std::weak_ptr<const bool> alive = alive_;
  PostToExecutor(executor_, site, [this, alive, task = std::move(task)] {
    if (!alive.expired()) task(this);
  });
}

// The returned callback captures the executor and not `this`, so it can be called after this
// object is gone. It writes nothing itself; the posted task does the check, the write and the
// resume together.
std::function<void(Status)> SyncLocalStore::ResumeTaskWithStatus(const ResumeHandle& handle,
                                                                 Status* slot) {
  Executor* executor = executor_;
  return [executor, handle, slot](Status status) {
    PostToExecutor(executor, VASKO_TRACE_SITE("ResumeTaskWithStatus"), [handle, slot, status] {
      // The slot lives in the waiting context's frame: it is written only while that
      // context is still waiting in the same run.
      if (!handle.IsCurrent()) return;
      *slot = status;
      handle.Resume();
    });
  };
}

// Order counts: {"a", "b"} and {"b", "a"} are unequal, while two empty lists are equal.
bool SyncLocalStore::RepeatedStringFieldsEqual(
    const ::google::protobuf::RepeatedPtrField<std::string>& a,
    const ::google::protobuf::RepeatedPtrField<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (int i = 0; i < a.size(); ++i) {
    if (a.Get(i) != b.Get(i)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Reads

void SyncLocalStore::GetItem(const std::string& item_id, ItemCallback callback) {
  // The read runs as store work and its answer goes through the engine wrapper. The work captures
  // the underlying store and not `this`. The item is passed on even when the read fails, so the
  // status, not the pointer, tells whether it was found.
  const TraceSite& site = VASKO_TRACE_SITE("GetItem");
  auto done = WrapForEngine(site, std::move(callback));
  LocalStore* store = store_;
  store_->ScheduleWork("GetItem", site, [store, item_id, done] {
    auto item = std::make_unique<torvy::ds::Item>();
    const Status status = store->GetItem(item_id, item.get());
    done(status, std::move(item));
  });
}

void SyncLocalStore::GetItemByStableId(int64_t stable_id, ItemCallback callback) {
  const TraceSite& site = VASKO_TRACE_SITE("GetItemByStableId");
  auto done = WrapForEngine(site, std::move(callback));
  LocalStore* store = store_;
  store_->ScheduleWork("GetItemByStableId", site, [store, stable_id, done] {
    auto item = std::make_unique<torvy::ds::Item>();
    const Status status = store->GetItemByStableId(stable_id, item.get());
    done(status, std::move(item));
  });
}

// Takes the ids out of the caller's set, which is left empty, and builds two parallel vectors:
// statuses[i] belongs to items[i]. For ids 5 and 9 with 9 missing, both vectors have two entries,
// and the one for 9 holds a failure status and an item carrying that id.
void SyncLocalStore::GetItemsByStableId(StableIdSet* stable_ids, ItemBatchCallback callback) {
  const TraceSite& site = VASKO_TRACE_SITE("GetItemsByStableId");
  auto done = WrapForEngine(site, std::move(callback));
  auto ids = std::make_shared<StableIdSet>(std::move(*stable_ids));
  stable_ids->clear();
  LocalStore* store = store_;
  store_->ScheduleWork("GetItemsByStableId", site, [store, ids, done] {
    std::vector<Status> statuses;
    std::vector<OwnedItem> items;
    statuses.reserve(ids->size());
    items.reserve(ids->size());
    for (int64_t stable_id : *ids) {
      items.push_back(std::make_unique<torvy::ds::Item>());
      torvy::ds::Item* item = items.back().get();
      const Status status = store->GetItemByStableId(stable_id, item);
      // Lets the receiver tell which id failed, since the answer does not include the id set.
      if (status != Status::SUCCESS) item->set_stable_id(stable_id);
      statuses.push_back(status);
    }
    done(std::move(statuses), std::move(items));
  });
}

// Only repacks the store's list into owned pointers, moving each child. It uses neither the engine
// wrapper nor the alive token, so the callback runs wherever the store completes the call, even
// after this object is gone.
void SyncLocalStore::GetChildren(int64_t parent_stable_id, ItemsCallback callback) {
  auto shared_callback = std::make_shared<ItemsCallback>(std::move(callback));
  store_->GetChildren(parent_stable_id, [shared_callback](Status status, ItemList children) {
    std::vector<OwnedItem> owned;
    owned.reserve(children.size());
    for (torvy::ds::Item& child : children) {
      owned.push_back(std::make_unique<torvy::ds::Item>(std::move(child)));
    }
    (*shared_callback)(status, std::move(owned));
  });
}

// ---------------------------------------------------------------------------------------
// Operation queue

void SyncLocalStore::ApplyOperationQueueMutations(std::vector<OperationQueueMutation>* mutations,
                                                  StatusCallback callback) {
  // Empties the caller's log at once. Persist entries refer to operations by pointer, so whoever
  // owns those must keep them until the callback; CommitOperationQueue does this with its holder.
  const TraceSite& site = VASKO_TRACE_SITE("ApplyOperationQueueMutations");
  auto done = WrapForEngine(site, std::move(callback));
  auto list = std::make_shared<std::vector<OperationQueueMutation>>(std::move(*mutations));
  mutations->clear();
  LocalStore* store = store_;
  store_->ScheduleWork("ApplyOperationQueueMutations", site, [store, list, done] {
    // The rows go to the store as one batch, in log order; the batch stops at the first
    // failing row as single writes would.
    std::vector<OperationRowChange> changes;
    changes.reserve(list->size());
    Status refused = Status::SUCCESS;
    for (OperationQueueMutation& mutation : *list) {
      if (mutation.kind == OperationQueueMutation::kDelete) {
        // A row change with a null operation stands for a delete.
        changes.push_back({mutation.id, nullptr});
      } else if (mutation.kind == OperationQueueMutation::kPersist) {
        const Operation* operation = mutation.persisted();
        // A persist without an operation has no row to write: refused, never a blank row.
        if (operation == nullptr) {
          refused = Status::INVALID_ARGUMENT;
          break;
        }
        changes.push_back({operation->id(), operation});
      }
    }
    // Rows collected before a refused entry are still written. For delete 3, a persist without
    // operation, delete 4, only delete 3 goes to the store.
    Status status = store->ApplyOperationRowChanges(changes);
    // A store failure takes precedence over the refusal, because it concerns a row that came
    // earlier in the log.
    if (status == Status::SUCCESS) status = refused;
    list->clear();
    done(status);
  });
}

void SyncLocalStore::GetItemIds(StableIdList stable_ids,
                                std::function<void(Status, StableIdToItemIdMap)> callback) {
  store_->GetItemIds(std::move(stable_ids),
                     WrapForEngine(VASKO_TRACE_SITE("GetItemIds"), std::move(callback)));
}

// Answers with either a ready queue or raw rows. A held queue is moved out synchronously, so the
// store no longer has it and the next call reads rows, unless SetOperationQueue has put one back.
void SyncLocalStore::LoadOperationQueue(LoadOperationQueueCallback callback) {
  if (operation_queue_ != nullptr) {
    callback(Status::SUCCESS, {}, std::move(operation_queue_));
    return;
  }
  std::weak_ptr<const bool> alive = alive_;
  auto shared_callback = std::make_shared<LoadOperationQueueCallback>(std::move(callback));
  store_->LoadOperationQueue(
      [this, alive, shared_callback](Status status, std::vector<Operation> operations) {
        // The last row is taken as the one with the largest id, which relies on the store
        // returning rows in ascending id order. The mark only rises: at 12, a load ending in row 9
        // leaves it at 12.
        if (!alive.expired() && !operations.empty() &&
            operations.back().id() > largest_loaded_operation_id_) {
          largest_loaded_operation_id_ = operations.back().id();
        }
        (*shared_callback)(status, std::move(operations), nullptr);
      });
}

// Keeps the queue for the next LoadOperationQueue; a queue already held is destroyed.
void SyncLocalStore::SetOperationQueue(std::unique_ptr<OperationQueue> queue) {
  operation_queue_ = std::move(queue);
}

// ---------------------------------------------------------------------------------------
// Team torvys and resets

void SyncLocalStore::GetAllTeamTorvys(ItemsCallback callback) {
  const TraceSite& site = VASKO_TRACE_SITE("GetAllTeamTorvys");
  auto done = WrapForEngine(site, std::move(callback));
  LocalStore* store = store_;
  store_->ScheduleWork("GetAllTeamTorvys", site, [store, done] {
    OwnedItemList team_torvys;
    const Status status = store->GetAllTeamTorvys(&team_torvys);
    done(status, std::move(team_torvys));
  });
}

void SyncLocalStore::ResetTeamTorvys(const StableIdSet& team_torvy_stable_ids,
                                     bool collect_deleted, const StableIdSet& preserved_stable_ids,
                                     StatusCallback callback) {
  std::weak_ptr<const bool> alive = alive_;
  Executor* executor = executor_;
  store_->ResetTeamTorvys(
      team_torvy_stable_ids, collect_deleted, preserved_stable_ids,
      [this, alive, executor, callback](Status status, OwnedItemList deleted) {
        // The list holds unique pointers and cannot be copied, but std::function needs copyable
        // captures, so it travels in a shared pointer.
        auto removed = std::make_shared<OwnedItemList>(std::move(deleted));
        PostToExecutor(executor, VASKO_TRACE_SITE("ResetTeamTorvys"),
                       [this, alive, callback, status, removed] {
          // If the store has been destroyed, the caller's callback is dropped uncalled.
          if (alive.expired()) return;
          if (!removed->empty()) {
            // Deletions can be announced only through the batch of an open transaction. Without
            // one the assertion is reported, and the callback still gets the store's status.
            if (notification_helper_ == nullptr) {
              STORE_REPORT_ASSERTION(metrics(), "notification_helper_");
            } else {
              for (const OwnedItem& item : *removed) {
                auto change = std::make_unique<torvy::ds::ItemChange>();
                change->set_item_id(item->id());
                change->set_stable_id(item->stable_id());
                change->set_deleted(true);
                notification_helper_->AddChange(std::move(change));
              }
            }
          }
          // Called after the deletions are in the batch, so a commit started from here delivers
          // them.
          if (callback) callback(status);
        });
      });
}

void SyncLocalStore::Reset(ResetOptions options, StatusCallback callback) {
  std::weak_ptr<const bool> alive = alive_;
  store_->Reset(options, [this, alive, callback](Status status) {
    // Dropped whatever the status, and before the callback, so code running there does not get the
    // old parent map.
    if (!alive.expired()) folder_parent_map_.reset();
    if (callback) callback(status);
  });
}

// ---------------------------------------------------------------------------------------
// The operation-queue hand-over

Status TakeOperationQueue(SyncLocalStore* view, SyncEngineActivityTracker* tracker,
                          MetricsDelegate* metrics, ExecutionContext* context,
                          std::unique_ptr<OperationQueue>* queue) {
  // Each failure path below calls this, so the caller gets a usable, non-null queue along with the
  // error; it has no operations and no parent map.
  auto empty_queue = [&] {
    *queue =
        std::make_unique<OperationQueue>(view, tracker, metrics, std::vector<Operation>(), nullptr);
  };
  if (context->interrupted()) {
    empty_queue();
    return Status::INTERRUPTED;
  }
  // The answers land in a shared record: a completion that arrives after an interrupted
  // wait must not write into the context's frame.
  struct Loaded {
    std::vector<Operation> operations;
    std::unique_ptr<OperationQueue> held;
    std::shared_ptr<FolderParentMap> parents;
  };
  auto loaded = std::make_shared<Loaded>();
  Status status = Await(context, [&](std::function<void(Status)> done) {
    view->LoadOperationQueue([loaded, done](Status read, std::vector<Operation> rows,
                                            std::unique_ptr<OperationQueue> given) {
      loaded->operations = std::move(rows);
      loaded->held = std::move(given);
      // Called last, since it ends the wait and the waiting code then reads the record.
      done(read);
    });
  });
  // A queue kept from an earlier commit comes back as it is; the parent map is read only when a
  // queue must be built from rows.
  if (status == Status::SUCCESS && loaded->held != nullptr) {
    *queue = std::move(loaded->held);
    return Status::SUCCESS;
  }
  if (status != Status::SUCCESS) {
    empty_queue();
    return status;
  }
  status = Await(context, [&](std::function<void(Status)> done) {
    view->GetFolderParentMap([loaded, done](Status read, std::shared_ptr<FolderParentMap> map) {
      loaded->parents = std::move(map);
      done(read);
    });
  });
  if (status != Status::SUCCESS) {
    // The rows already loaded are given up too: a queue with operations is not built without its
    // parent map.
    empty_queue();
    return status;
  }
  *queue = std::make_unique<OperationQueue>(view, tracker, metrics, std::move(loaded->operations),
                                            std::move(loaded->parents));
  return Status::SUCCESS;
}

// Consumes the queue in every case. If the writes fail or the wait is interrupted, the queue is
// not handed back to the store, so a later TakeOperationQueue rebuilds it from the stored rows.
Status CommitOperationQueue(std::unique_ptr<OperationQueue> queue, SyncLocalStore* view,
                            ExecutionContext* context) {
  if (context->interrupted()) return Status::INTERRUPTED;
  if (queue == nullptr) return Status::INVALID_ARGUMENT;
  // The rows are written from the queue's own operations, so the queue lives in a shared
  // holder that the store's completion keeps until the writes are done, even when this
  // wait is interrupted.
  struct Holder {
    std::unique_ptr<OperationQueue> queue;
  };
  auto holder = std::make_shared<Holder>();
  holder->queue = std::move(queue);
  OperationLog log = holder->queue->LendLog();
  const Status status = Await(context, [&](std::function<void(Status)> done) {
    // The holder looks unused in this callback, but capturing it is what keeps the operations
    // alive while their rows are written. The log may stay in this frame, because
    // ApplyOperationQueueMutations moves its entries out before returning.
    view->ApplyOperationQueueMutations(&log, [holder, done](Status applied) { done(applied); });
  });
  // Only after success, so the held queue does not run ahead of the stored rows.
  if (status == Status::SUCCESS) view->SetOperationQueue(std::move(holder->queue));
  return status;
}

}  // namespace vasko
