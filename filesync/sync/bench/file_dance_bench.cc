// The file dance on the commit path: renames committed through the commit flow over the
// real SQLite store, with the file dance on (a dance card holding as many entries as there
// are renames, none of them a match) against off. The card is looked up by title, so
// the dance should add little to each commit.
//
// Each run renames every file once, committing batches of 100 renames per transaction as
// consecutive commit tasks would; the queue and the card carry over between runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/bench/sync_bench_setup.h"
#include "filesync/sync/client/sync/commit_flow.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/file_dance_manager.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/sync_engine.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/base/client/common/local_property.h"
#include "filesync/sync/testing/operation_builders.h"
#include "filesync/sync/testing/recording_content_cache.h"

namespace vasko {
namespace {

constexpr int kBatch = 100;
// Files are spread over folders of this many, as a user's tree would hold them.
constexpr int kFilesPerFolder = 100;

class IdleEngine : public ContentOpener {
 public:
  void OpenForSwap(int64_t, const LocalContentEntry&, std::function<void(Status)> done) override {
    done(Status::SUCCESS);
  }
  void RunPushTask() override {}
};

struct RenameBench {
  RenameBench(int files, bool dance_on) : setup(/*IOS=*/2, nullptr), files(files) {
    std::vector<torvy::ds::Item> items;
    for (int f = 0; f * kFilesPerFolder < files; ++f) {
      items.push_back(setup.Item(FolderId(f), setup.root, /*folder=*/true));
    }
    for (int i = 0; i < files; ++i) {
      torvy::ds::Item item = setup.Item(FileId(i), FolderId(i / kFilesPerFolder));
      item.set_title(Title(0, i));
      SetStringLocalProperty("local-title", item.title(), &item);
      SetContentCacheId(FileId(i) + 1000000, &item);
      items.push_back(std::move(item));
    }
    PersistItemsOptions options;
    options.assign_local_titles = true;
    Status status = Status::UNKNOWN_STATUS;
    setup.sync->PersistItems(std::move(items), options, VASKO_TRACE_SITE("Seed"),
                             [&status](Status s, std::vector<Status>, std::vector<OwnedItem>) {
                               status = s;
                             });
    setup.executor.RunUntilIdle();
    if (status != Status::SUCCESS) std::abort();

    if (dance_on) {
      FileDanceServices services;
      services.engine = &engine;
      services.local_store = setup.sync.get();
      services.content_contexts = &contexts;
      services.content_cache = &cache;
      services.thumbnails = &thumbnails;
      services.executor = &card_executor;
      services.clock = &clock;
      manager = std::make_unique<FileDanceManagerImpl>(services);
      // As many recorded items as renames, all elsewhere under other names.
      for (int i = 0; i < files; ++i) {
        manager->dance_card()->Add(5000000 + i, "vacated-" + std::to_string(i),
                                   {FolderId(i / kFilesPerFolder)});
      }
    }
    settings.clock = &clock;
  }
  int64_t FolderId(int f) const { return setup.root + 1 + f; }
  static int64_t FileId(int i) { return 100000 + i; }
  static std::string Title(int round, int i) {
    return "r" + std::to_string(round) + "-" + std::to_string(i) + ".txt";
  }

  // Renames every file from its round-`round` title to the next round's.
  void RenameAll(int round) {
    for (int first = 0; first < files; first += kBatch) {
      setup.pool.Run([&](ExecutionContext* context) {
        TaskContext task(setup.sync.get());
        ItemChangeBatch changes(0, nullptr, false);
        if (task.BeginTransaction(&changes, context) != Status::SUCCESS) std::abort();
        for (int i = first; i < first + kBatch && i < files; ++i) {
          auto request = std::make_unique<MutateItemRequest>();
          request->set_type(MutateItemRequest::UPDATE);
          request->set_id("cloud-" + std::to_string(FileId(i)));
          request->set_stable_id(FileId(i));
          request->set_title(Title(round + 1, i));
          torvy::ds::MutateItemResponse response;
          const Status status = RunCommitFlow(
              flow_options, std::move(request), settings, &task, nullptr, &changes,
              setup.sync.get(), nullptr, &cache, &contexts, &thumbnails,
              manager != nullptr ? manager->commit_side() : nullptr, &queue, &response, context,
              &clock);
          if (status != Status::SUCCESS) std::abort();
        }
        task.FinishTransaction(Status::SUCCESS, context);
      });
      setup.executor.RunUntilIdle();
      clock.AdvanceMillis(1);
    }
  }

  bench::SyncBenchSetup setup;
  const int files;
  FakeClock clock;
  options::InitializeOptions flow_options;
  AppendOrMergeOptions settings;
  IdleEngine engine;
  testing_support::RecordingContentCache cache;
  testing_support::RecordingContentCache thumbnails;
  ContentContextCache contexts{nullptr};
  testing_support::CountingIdSource ids;
  OperationQueue queue{&ids, nullptr, nullptr, {}, nullptr};
  ManualExecutor card_executor;
  std::unique_ptr<FileDanceManagerImpl> manager;
};

void BM_CommitRenames(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const bool dance_on = state.range(1) != 0;
  RenameBench bench(files, dance_on);
  int round = 0;
  for (auto _ : state) {
    bench.RenameAll(round++);
  }
  state.SetItemsProcessed(state.iterations() * files);
  state.SetLabel(dance_on ? "file dance on" : "file dance off (baseline)");
}
BENCHMARK(BM_CommitRenames)
    ->ArgNames({"renames", "dance"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
