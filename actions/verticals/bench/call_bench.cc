// The call action's turns against their lower bound in the same binary:
// - a first-turn call to "John": construct the action from the interpretation, build its
//   ActionV2 and localize it with the message map;
// - a follow-on call turn: construct the action from the previous turn's ActionV2 (two
//   candidates), apply the ordinal parse, build and localize;
// - a follow-on SMS turn: construct the SMS action from the previous turn's ActionV2 (one
//   contact with one number and the message), apply the confirmation, build and localize;
// - the baseline of each: copying and serializing the same finished ActionV2, which every
//   turn must do at the least to hand its result over.
#include <memory>
#include <string>

#include "actions/i18n/message_map/message_map.h"
#include "actions/verticals/communication/call_action.h"
#include "actions/verticals/communication/message_actions.h"
#include "actions/verticals/testing/request_context.h"
#include "benchmark/benchmark.h"
#include "google/protobuf/text_format.h"

namespace {

// Called only from the constructors of the two turn structs, so the cost of parsing text never
// falls inside a timed loop.
template <typename Message>
Message ParseTextProto(const std::string& text) {
  Message message;
  google::protobuf::TextFormat::ParseFromString(text, &message);
  return message;
}
using ::quality::actions::CallAction;
using ::quality::actions::Interpretation;

// Holds the inputs that the call benchmarks reuse on each iteration. The constructor does the
// one-time work: it enables the call feature, prepares both parses, loads the messages, and builds
// the previous turn by running a real first turn and then filling in its candidates.
struct CallTurn {
  CallTurn() {
    // Request settings come before the first action is constructed below, since that action is
    // handed a pointer to the request's params.
    request.status()->set_call_contact_server_tts_status(
        volumbrex::AndroidNativeActionStatus::SUPPORTED);
    request.input.set_enable_follow_on_actions(true);
    (*request.input.mutable_action_type_params())[orvun::PHONE_CALL_CONTACT].set_ebbmoor_enabled(
        true);
    *interpretation.MutableExtension(CallAction::CallParse::call_action) =
        ParseTextProto<CallAction::CallParse>(R"pb(recipient { raw_text: "John" })pb");
    // The lambda runs at once and serves only to keep the ordinal interpretation local. Its
    // ordinal is 2, which fits the two contacts placed in the previous action further down.
    follow_on = actions_verticals_testing::CommunicationFollowOn([] {
      Interpretation ordinal;
      *ordinal.MutableExtension(CallAction::CallParse::call_action) =
          ParseTextProto<CallAction::CallParse>(
              R"pb(delta { delta_type: SET_FROM_ORDINAL field_type: RECIPIENT ordinal: 2 })pb");
      return ordinal;
    }());
    // Loaded once here, so the benchmarks measure localizing with a filled map and not the
    // filling.
    message_map.FillLocaleMessages("en-US");
    CallAction first(&request.params, &interpretation, nullptr);
    previous = first.GetActionV2(nullptr);
    // Points into the previous action, at the contact value of its first argument, which therefore
    // has to exist. The assignment below replaces that value as a whole, leaving two contacts: one
    // with two numbers and one with a single number.
    orvun::ContactReference* candidates =
        previous->MutableExtension(orvun::ModularAction::modular_action)
            ->mutable_argument(0)
            ->MutableExtension(orvun::ContactArgument::contact_argument)
            ->mutable_value();
    *candidates = ParseTextProto<orvun::ContactReference>(R"pb(
      name: "John"
      contact_information {
        display_name: "John Doe"
        phone_number {
          value: "(650) 555-0101"
          contact_type { type: HOME }
        }
        phone_number {
          value: "(650) 555-0102"
          contact_type { type: WORK }
        }
      }
      contact_information {
        display_name: "John Smith"
        phone_number {
          value: "(650) 555-0103"
          contact_type { type: HOME }
        }
      }
    )pb");
  }

  // Constructs a new action on each call, so nothing held in the action object carries over from
  // one iteration to the next.
  std::unique_ptr<orvun::ActionV2> First() {
    CallAction action(&request.params, &interpretation, nullptr);
    std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
    message_map.Localize(built.get());
    return built;
  }

  std::unique_ptr<orvun::ActionV2> FollowOn() {
    // The mirror image of First: no interpretation, but the previous turn's action as the starting
    // point.
    CallAction action(&request.params, nullptr, previous.get());
    // The parse has to be applied before the action is built, or the result would not reflect the
    // chosen ordinal.
    action.ApplyParses(follow_on, nullptr);
    std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
    message_map.Localize(built.get());
    return built;
  }

  // Actions receive raw pointers to these members, so a turn has to outlive any action constructed
  // from it.
  actions_verticals_testing::RequestContext request;
  Interpretation interpretation;
  nlp_semantic_parsing::AnalyzerResponse follow_on;
  quality::actions::offline::MessageMap message_map;
  std::unique_ptr<orvun::ActionV2> previous;
};

// The turn is set up outside the loop. What is timed is First plus serialization and freeing of
// the result, so subtracting the baseline leaves roughly the cost of constructing, building and
// localizing.
void BM_FirstTurnCall(benchmark::State& state) {
  CallTurn turn;
  for (auto _ : state) {
    std::unique_ptr<orvun::ActionV2> built = turn.First();
    // Keeps the compiler from discarding the serialized string, which nothing else uses.
    benchmark::DoNotOptimize(built->SerializeAsString());
  }
}
BENCHMARK(BM_FirstTurnCall);

void BM_FirstTurnCallBaseline(benchmark::State& state) {
  CallTurn turn;
  const std::unique_ptr<orvun::ActionV2> finished = turn.First();
  for (auto _ : state) {
    // Copies onto the heap because the measured turn also returns a heap-allocated action; both
    // loops then pay for allocation and release.
    auto copy = std::make_unique<orvun::ActionV2>(*finished);
    benchmark::DoNotOptimize(copy->SerializeAsString());
  }
}
BENCHMARK(BM_FirstTurnCallBaseline);

void BM_FollowOnCall(benchmark::State& state) {
  CallTurn turn;
  for (auto _ : state) {
    std::unique_ptr<orvun::ActionV2> built = turn.FollowOn();
    benchmark::DoNotOptimize(built->SerializeAsString());
  }
}
BENCHMARK(BM_FollowOnCall);

void BM_FollowOnCallBaseline(benchmark::State& state) {
  CallTurn turn;
  // Uses the follow-on result, not the first-turn one, so the baseline copies a message of the
  // same content as the turn it is compared with.
  const std::unique_ptr<orvun::ActionV2> finished = turn.FollowOn();
  for (auto _ : state) {
    auto copy = std::make_unique<orvun::ActionV2>(*finished);
    benchmark::DoNotOptimize(copy->SerializeAsString());
  }
}
BENCHMARK(BM_FollowOnCallBaseline);

// The SMS counterpart of CallTurn, covering the follow-on turn only.
struct SmsTurn {
  SmsTurn() {
    request.status()->set_sms_action_server_tts_status(
        volumbrex::AndroidNativeActionStatus::SUPPORTED);
    request.input.set_enable_follow_on_actions(true);
    (*request.input.mutable_action_type_params())[orvun::SMS].set_ebbmoor_enabled(true);
    // Local to the constructor, unlike in CallTurn, because no later method reads it.
    Interpretation interpretation;
    *interpretation.MutableExtension(
        quality::actions::SendMessageAction::MessageModel::send_message_action) =
        ParseTextProto<quality::actions::SendMessageAction::MessageModel>(
            R"pb(recipient { raw_text: "John" }
                 message { raw_text: "on my way" })pb");
    Interpretation confirm;
    *confirm.MutableExtension(
        quality::actions::SendMessageAction::MessageModel::send_message_action) =
        ParseTextProto<quality::actions::SendMessageAction::MessageModel>(
            R"pb(delta { delta_type: CONFIRM })pb");
    follow_on = actions_verticals_testing::CommunicationFollowOn(confirm);
    message_map.FillLocaleMessages("en-US");
    quality::actions::SMSAction first(&request.params, &interpretation, nullptr);
    // The previous turn is first built by the action itself and then given a single contact with
    // one number, so there is no choice left to make and the follow-on can be a plain
    // confirmation.
    previous = first.GetActionV2(nullptr);
    *previous->MutableExtension(orvun::ModularAction::modular_action)
         ->mutable_argument(0)
         ->MutableExtension(orvun::ContactArgument::contact_argument)
         ->mutable_value() = ParseTextProto<orvun::ContactReference>(R"pb(
      name: "John"
      contact_information {
        display_name: "John Doe"
        phone_number {
          value: "(650) 555-0101"
          contact_type { type: MOBILE }
        }
      }
    )pb");
    // Has to be set before the first call of FollowOn, which hands this action over as the state
    // of the previous turn.
    previous->mutable_interaction_info()->set_prompted_field(1);
  }

  std::unique_ptr<orvun::ActionV2> FollowOn() {
    quality::actions::SMSAction action(&request.params, nullptr, previous.get());
    action.ApplyParses(follow_on, nullptr);
    std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
    message_map.Localize(built.get());
    return built;
  }

  actions_verticals_testing::RequestContext request;
  nlp_semantic_parsing::AnalyzerResponse follow_on;
  quality::actions::offline::MessageMap message_map;
  std::unique_ptr<orvun::ActionV2> previous;
};

void BM_FollowOnSms(benchmark::State& state) {
  SmsTurn turn;
  for (auto _ : state) {
    std::unique_ptr<orvun::ActionV2> built = turn.FollowOn();
    benchmark::DoNotOptimize(built->SerializeAsString());
  }
}
BENCHMARK(BM_FollowOnSms);

void BM_FollowOnSmsBaseline(benchmark::State& state) {
  SmsTurn turn;
  const std::unique_ptr<orvun::ActionV2> finished = turn.FollowOn();
  for (auto _ : state) {
    auto copy = std::make_unique<orvun::ActionV2>(*finished);
    benchmark::DoNotOptimize(copy->SerializeAsString());
  }
}
BENCHMARK(BM_FollowOnSmsBaseline);

}  // namespace

// Expands to the program's main function, so this file has to be linked as its own binary without
// another main.
BENCHMARK_MAIN();
