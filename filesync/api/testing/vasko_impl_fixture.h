// The fixture of the VaskoImpl unit tests: a ScriptedQueryVasko over the recording fakes
// of vasko_impl_fakes.h, a fake clock for the start-up timings, and the platform's
// ManualExecutor for everything posted through the client API's executor.
//
// Test thread only.
#ifndef FILESYNC_API_TESTING_VASKO_IMPL_FIXTURE_H_
#define FILESYNC_API_TESTING_VASKO_IMPL_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "filesync/api/testing/vasko_impl_fakes.h"
#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"

namespace vasko {
namespace api_testing {

// Lets a test script the object's collaborators by setting members, then check what happened
// through one shared event log, the captured engine parts and the collected start-up answers.
// Make() turns the current settings into factory options and builds the object; Start() builds it
// if needed and then initializes it. Some settings are copied when the options are built and
// others are read when a hook runs, so the moment at which a test changes a member matters.
class VaskoImplTest : public ::testing::Test {
 protected:
  VaskoFactoryOptions FactoryOptions() {
    VaskoFactoryOptions options;
    options.platform_delegate = platform_;
    options.local_store = store_;
    options.cloud_store = cloud_;
    options.content_cache = content_;
    options.thumbnails_cache = thumbnails_;
    options.metrics_delegate = metrics_;
    options.transport_executor = transport_;
    options.deliver_notifications_on_executor = deliver_on_executor_;
    options.engine_hook = &engine_hook_target_;
    options.clock = &clock_;
    // The hook reads multi_threaded_status_ when it is called, so a test may still change it after
    // Make(). deliver_on_executor_ above is copied into the options and must be set before.
    options.enable_multi_threaded_mode = [this] {
      log_.Add("sqlite.EnableMultiThreadedMode");
      return multi_threaded_status_;
    };
    options.engine_factory = [this](const SyncEngineParts& parts) -> std::unique_ptr<SyncEngine> {
      log_.Add("engine.Create");
      // Kept before the make_engine_ check, so a test of a failed engine creation can still look
      // at the parts.
      parts_ = parts;
      if (!make_engine_) return nullptr;
      auto engine = std::make_unique<ScriptedEngine>(&log_);
      engine->init_status = engine_init_status_;
      engine->clock = &clock_;
      engine->init_millis = engine_init_millis_;
      // Taken before ownership passes to the caller. The pointer is good only while the engine is
      // kept alive there, and stays null if make_engine_ was false from the start.
      engine_ = engine.get();
      return engine;
    };
    return options;
  }

  void Make() { vasko_ = VaskoImpl::MakeShared<ScriptedQueryVasko>(FactoryOptions()); }

  // Makes the object (unless made) and initializes it; the start-up answer lands in
  // `init_answers_`.
  void Start(options::InitializeOptions options = {}) {
    if (vasko_ == nullptr) Make();
    vasko_->Initialize(options, [this](Status status) { init_answers_.push_back(status); });
  }

  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  // Declared ahead of the fakes that take its address: members are built in this order and
  // destroyed in reverse.
  EventLog log_;
  FakeClock clock_;
  std::shared_ptr<RecordingPlatform> platform_ = std::make_shared<RecordingPlatform>(&log_);
  std::shared_ptr<ScriptedLocalStore> store_ = std::make_shared<ScriptedLocalStore>(&log_);
  std::shared_ptr<ScriptedCloud> cloud_ = std::make_shared<ScriptedCloud>(&log_);
  std::shared_ptr<ScriptedCache> content_ = std::make_shared<ScriptedCache>(&log_, "content");
  std::shared_ptr<ScriptedCache> thumbnails_ = std::make_shared<ScriptedCache>(&log_, "thumbnails");
  std::shared_ptr<RecordingMetrics> metrics_ = std::make_shared<RecordingMetrics>();
  std::shared_ptr<ManualExecutor> transport_ = std::make_shared<ManualExecutor>();
  bool deliver_on_executor_ = false;
  int engine_hook_target_ = 0;
  Status multi_threaded_status_ = Status::SUCCESS;
  bool make_engine_ = true;
  Status engine_init_status_ = Status::SUCCESS;
  int64_t engine_init_millis_ = 0;
  SyncEngineParts parts_;
  ScriptedEngine* engine_ = nullptr;
  std::shared_ptr<ScriptedQueryVasko> vasko_;
  std::vector<Status> init_answers_;
};

}  // namespace api_testing
}  // namespace vasko

#endif  // FILESYNC_API_TESTING_VASKO_IMPL_FIXTURE_H_
