// The caching key of a built ActionV2 (copy, clear, deterministic serialization,
// CityHash32) against a plain SerializeToString of the same message.
#include <string>

#include "actions/builder/quality/actions/builder/get_action_v2_extension_builder.h"
#include "actions/builder/quality/actions/builder/utils/leapmat_action_v2_builder.h"
#include "benchmark/benchmark.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"

namespace {

// An app-launching action of the usual size: a primary and two alternative intents, two
// arguments, a provider list and string-factory parameters.
const orvun::ActionV2& TypicalAction() {
  // Built on first use and kept for the life of the process, so both benchmarks read the same
  // message and no destructor runs at exit.
  static const orvun::ActionV2* const action = [] {
    quality::actions::utils::LeapmatActionV2Builder builder(orvun::SET_ALARM);
    orvun::AndroidIntentExecutionInfo intent;
    intent.set_action("android.intent.action.SET_ALARM");
    intent.mutable_pkg()->set_string_value("com.example.clock");
    // Keys run from extra_0 to extra_3. The intent is handed to the builder three times below, so
    // its input carries twelve extras.
    for (int i = 0; i < 4; ++i) {
      auto* extra = intent.add_extra();
      extra->set_key("extra_" + std::to_string(i));
      extra->mutable_value()->set_string_value("value " + std::to_string(i));
    }
    builder.primary_intent = intent;
    builder.alternative_intents = {intent, intent};
    for (int i = 0; i < 2; ++i) {
      orvun::Argument argument;
      // Ids start at 1 while labels count from 0, so id 1 goes with "argument 0".
      argument.set_id(i + 1);
      argument.set_label("argument " + std::to_string(i));
      builder.arguments.push_back(argument);
    }
    orvun::ProviderArgument providers;
    for (int i = 0; i < 3; ++i) providers.add_provider()->set_name("clock " + std::to_string(i));
    builder.providers = providers;
    builder.string_factory_parameters = {{"time", "7:00"}, {"label", "work"}, {"days", "weekdays"}};
    builder.title.set_string_value("Alarm");
    auto* built = builder.Build().release();
    built->set_event_id("event-1");
    return built;
  }();
  return *action;
}

void BM_CachingKey(benchmark::State& state) {
  // Fetched before the loop, which keeps the one-time build out of the measured time.
  const orvun::ActionV2& action = TypicalAction();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quality::actions::StreamParsingGetActionV2Extension::CachingKey(action));
  }
  // The size is that of the whole serialized action, not of the key, and is computed after the
  // timed loop.
  state.SetLabel(std::to_string(action.ByteSizeLong()) + " bytes");
}

void BM_SerializeToString(benchmark::State& state) {
  const orvun::ActionV2& action = TypicalAction();
  for (auto _ : state) {
    // A fresh string each iteration keeps the buffer's allocation in the measured cost; a reused
    // string would keep its capacity after the first pass.
    std::string bytes;
    action.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_CachingKey);
BENCHMARK(BM_SerializeToString);

}  // namespace

BENCHMARK_MAIN();
