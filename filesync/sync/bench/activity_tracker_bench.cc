// The activity tracker publishing and delivering 10,000 notifications to a delegate that
// does nothing, against the same protobuf copies moved through a std::deque and handed to
// the same delegate, in one binary. The notifications carry their byte counts, so the
// delivery run never waits in the content cache; each publication starts (and finishes) a
// delivery run on a pooled execution context, as on the engine thread.
#include <benchmark/benchmark.h>

#include <deque>

#include "filesync/sync/client/sync/sync_engine_activity_tracker_impl.h"

namespace vasko {
namespace {

constexpr int kNotifications = 10000;

class NoOpDelegate : public SyncEngineDelegate {
 public:
  void NotifyChangeObservers(const torvy::ds::ListChangesResponse&) override {}
  void NotifyActivityObservers(const SyncEngineActivityNotification& notification) override {
    benchmark::DoNotOptimize(&notification);
    ++count;
  }
  int64_t count = 0;
};

SyncEngineActivityNotification MakeNotification() {
  SyncEngineActivityNotification notification;
  notification.mutable_state()->set_downloads_in_progress(1);
  ItemEvent* event = notification.mutable_item_event();
  event->set_type(ItemEvent::EVENT_6);
  event->set_stable_id(42);
  event->set_field_5(10);
  event->set_field_6(20);
  event->set_field_10(7);
  event->set_title("a title of usual length.txt");
  return notification;
}

void BM_TrackerPublish(benchmark::State& state) {
  NoOpDelegate delegate;
  ExecutionContextPool pool;
  SyncEngineActivityTrackerImpl tracker(&delegate, nullptr, nullptr, &pool);
  const SyncEngineActivityNotification notification = MakeNotification();
  for (auto _ : state) {
    for (int i = 0; i < kNotifications; ++i) tracker.PublishNotification(notification);
  }
  benchmark::DoNotOptimize(delegate.count);
  state.SetItemsProcessed(state.iterations() * kNotifications);
}

void BM_RawDeque(benchmark::State& state) {
  NoOpDelegate delegate;
  std::deque<SyncEngineActivityNotification> queue;
  const SyncEngineActivityNotification notification = MakeNotification();
  for (auto _ : state) {
    for (int i = 0; i < kNotifications; ++i) {
      queue.push_back(notification);
      while (!queue.empty()) {
        SyncEngineActivityNotification next = std::move(queue.front());
        queue.pop_front();
        delegate.NotifyActivityObservers(next);
      }
    }
  }
  benchmark::DoNotOptimize(delegate.count);
  state.SetItemsProcessed(state.iterations() * kNotifications);
}

BENCHMARK(BM_TrackerPublish)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDeque)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
