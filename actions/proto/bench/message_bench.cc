// The per-request message cost of one offline build: parse the parser's hypothesis and
// the request parameters (carrying the previous turn's action), and serialize the built
// result. The library's CODE_SIZE code runs on the heap and on an arena, beside the
// same schemas generated with optimize_for = SPEED (namespace actions_speed), on the
// same bytes. Names read <operation>/<code>/<allocation>.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include "actions/proto/testing/call_contact_action.h"
#include "quality/actions/offline/android/jni/offline_action_building_result.pb.h"
#include "quality/actions/offline/android/jni/offline_action_converter_params.pb.h"
#include "speech/grammar/sorbelt/sorbelt_tagger_results.pb.h"
#include "actions_speed/quality/actions/offline/android/jni/offline_action_building_result.pb.h"
#include "actions_speed/quality/actions/offline/android/jni/offline_action_converter_params.pb.h"
#include "actions_speed/speech/grammar/sorbelt/sorbelt_tagger_results.pb.h"
#include "testing/run_benchmarks.h"

namespace {

namespace offline = quality::actions::offline;
namespace speed_offline = actions_speed::quality::actions::offline;

// Appends two arguments to whatever the message holds, so it expects an empty one. It fills both
// the hypothesis that is parsed alone and the one nested in the request parameters.
void FillHypothesis(speech::sorbelt::HypothesisResult* hypothesis) {
  hypothesis->set_action_export_name("CallContact");
  hypothesis->set_action_name("orvun.actions.CALL_CONTACT");
  hypothesis->set_score(0.87f);
  hypothesis->set_tagged_hypothesis(
      "call <contact>mum</contact> on her <phone_type>mobile</phone_type>");
  speech::sorbelt::ActionArgument* contact = hypothesis->add_action_argument();
  contact->set_name("contact");
  contact->set_type(speech::sorbelt::CONTACT);
  contact->set_score(0.91f);
  contact->set_value("mum");
  contact->set_unnormalized_value("Mum");
  speech::sorbelt::ActionArgument* phone_type = hypothesis->add_action_argument();
  phone_type->set_name("phone_type");
  phone_type->set_type(speech::sorbelt::USER_DEFINED);
  phone_type->set_user_type("PhoneType");
  phone_type->set_score(0.78f);
  phone_type->set_value("MOBILE");
  phone_type->set_unnormalized_value("mobile");
}

// Every value is a constant, the current time included, so each run measures the same bytes.
// Changing a field changes the size and makes earlier figures incomparable.
void FillParams(offline::OfflineActionConverterParams* params) {
  params->set_raw_search_query("call mum on her mobile");
  params->set_language(i18n::languages::ENGLISH);
  params->set_language_code("en");
  params->set_country_code("GB");
  params->set_locale_code("en-GB");
  params->set_localization("en-GB");
  params->set_is_locale_whitelisted(true);
  params->set_display_email("someone@example.com");
  params->set_time_zone("Europe/London");
  params->set_current_time_ms(1798368000000);
  params->set_tts_modality(volumbrex::TextToSpeechModality::EYES_FREE);
  params->set_android_version(28);
  params->set_android_version_string("9");
  params->set_is_speech_request(true);
  params->set_tickmere_version("7.14.18");
  params->set_akvo_version("1.3");
  for (const char* action : {"CALL_CONTACT", "SEND_SMS", "SET_ALARM", "SET_TIMER",
                             "OPEN_APP", "PLAY_MEDIA", "SELF_NOTE"}) {
    params->add_offline_enabled_actions(action);
  }
  params->add_offline_suppressed_voice_tips(3);
  params->add_offline_suppressed_voice_tips(11);
  FillHypothesis(params->add_dialog_core_hypothesis());
  // The previous turn's action, which a follow-on request continues.
  actions_proto_testing::FillCallContactAction(
      params->mutable_action_flow_state()->add_client_action_v2());
  params->mutable_action_flow_state()->set_prompted_edge("recipient");
}

// The message is built with the library's own classes and dropped on return; only its bytes are
// kept, and both codes parse those.
std::string HypothesisBytes() {
  speech::sorbelt::HypothesisResult hypothesis;
  FillHypothesis(&hypothesis);
  return hypothesis.SerializeAsString();
}

std::string ParamsBytes() {
  offline::OfflineActionConverterParams params;
  FillParams(&params);
  return params.SerializeAsString();
}

std::string ResultBytes() {
  offline::OfflineActionBuildingResult result;
  actions_proto_testing::FillCallContactAction(result.mutable_action_v2());
  result.set_error_code(offline::OK);
  return result.SerializeAsString();
}

// Both codes must read the fixture back to the same bytes, or the comparison would be of
// different work; a mismatch fails the run.
template <typename Ours, typename Speed>
bool BothRoundTrip(const char* name, const std::string& bytes) {
  Ours ours;
  Speed speed;
  // The checks stop at the first failure. Since each output is compared with the same input,
  // success also means the two codes write identical bytes.
  if (ours.ParseFromString(bytes) && ours.SerializeAsString() == bytes &&
      speed.ParseFromString(bytes) && speed.SerializeAsString() == bytes) {
    return true;
  }
  std::fprintf(stderr, "%s: the two codes do not read the fixture back to its bytes\n", name);
  return false;
}

// The message is created and destroyed inside the loop, so the time covers construction, parsing,
// the heap allocations for strings and submessages, and their release.
template <typename Message>
void BM_ParseOnHeap(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    Message message;
    bool ok = message.ParseFromString(bytes);
    // Keeps the compiler from discarding the parse as unused work. The value isn't tested, because
    // RegisterParse has already shown that these bytes parse.
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  // Feeds the bytes-per-second figure: 1000 iterations over a 500-byte fixture count as 500000
  // bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// A new arena for each iteration puts its block allocation and release inside the measured time,
// matching the heap variant, which also starts from nothing each time.
template <typename Message>
void BM_ParseOnArena(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    google::protobuf::Arena arena;
    // The arena owns the message, so it must not be deleted; it goes away with the arena at the
    // end of the iteration.
    Message* message = google::protobuf::Arena::CreateMessage<Message>(&arena);
    bool ok = message->ParseFromString(bytes);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Serializes a result that was read from the fixture's bytes, on the heap or on an
// arena, into a fresh string as the JNI layer does per request.
template <typename Message>
void BM_Serialize(benchmark::State& state, const std::string& bytes, bool on_arena) {
  // Arena and message are set up once, before the timed loop, so only serialization is measured.
  // The arena is declared first and outlives every use of the message placed in it.
  google::protobuf::Arena arena;
  Message heap_message;
  Message* message =
      on_arena ? google::protobuf::Arena::CreateMessage<Message>(&arena) : &heap_message;
  if (!message->ParseFromString(bytes)) {
    // Returning before the loop is entered reports this benchmark as failed instead of timing an
    // empty message.
    state.SkipWithError("the fixture does not parse");
    return;
  }
  for (auto _ : state) {
    // A new string each time keeps the output buffer's allocation in the measurement; a reused one
    // would hold on to its capacity after the first iteration.
    std::string out;
    bool ok = message->SerializeToString(&out);
    benchmark::DoNotOptimize(ok);
    // Exposes the buffer's address, so that ClobberMemory makes the compiler treat the bytes
    // written there as read.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // The fixture's size is also the output's size, as BothRoundTrip has checked that serializing
  // gives back the same bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Registers four benchmarks, for instance "ParseConverterParams/speed/arena", but none if the
// round trip fails. The lambdas run later and hold only the pointer, so the string must outlive
// the benchmark run.
template <typename Ours, typename Speed>
bool RegisterParse(const std::string& operation, const std::string* bytes) {
  if (!BothRoundTrip<Ours, Speed>(operation.c_str(), *bytes)) return false;
  benchmark::RegisterBenchmark((operation + "/code_size/heap").c_str(),
                               [bytes](benchmark::State& s) { BM_ParseOnHeap<Ours>(s, *bytes); });
  benchmark::RegisterBenchmark((operation + "/speed/heap").c_str(),
                               [bytes](benchmark::State& s) { BM_ParseOnHeap<Speed>(s, *bytes); });
  benchmark::RegisterBenchmark((operation + "/code_size/arena").c_str(),
                               [bytes](benchmark::State& s) { BM_ParseOnArena<Ours>(s, *bytes); });
  benchmark::RegisterBenchmark((operation + "/speed/arena").c_str(),
                               [bytes](benchmark::State& s) { BM_ParseOnArena<Speed>(s, *bytes); });
  return true;
}

template <typename Ours, typename Speed>
bool RegisterSerialize(const std::string& operation, const std::string* bytes) {
  if (!BothRoundTrip<Ours, Speed>(operation.c_str(), *bytes)) return false;
  // on_arena is captured by value, because the registered functions run after this loop has ended.
  for (bool on_arena : {false, true}) {
    const std::string allocation = on_arena ? "/arena" : "/heap";
    benchmark::RegisterBenchmark(
        (operation + "/code_size" + allocation).c_str(),
        [bytes, on_arena](benchmark::State& s) { BM_Serialize<Ours>(s, *bytes, on_arena); });
    benchmark::RegisterBenchmark(
        (operation + "/speed" + allocation).c_str(),
        [bytes, on_arena](benchmark::State& s) { BM_Serialize<Speed>(s, *bytes, on_arena); });
  }
  return true;
}

}  // namespace

// The three strings are locals of main because the registered benchmarks point at them until
// RunBenchmarks returns.
int main(int argc, char** argv) {
  const std::string hypothesis = HypothesisBytes();
  const std::string params = ParamsBytes();
  const std::string result = ResultBytes();
  // The chain stops at the first fixture that fails its round trip, and the program then exits
  // with 1 without running any benchmark, even those already registered.
  const bool registered =
      RegisterParse<speech::sorbelt::HypothesisResult,
                    actions_speed::speech::sorbelt::HypothesisResult>("ParseHypothesisResult",
                                                                      &hypothesis) &&
      RegisterParse<offline::OfflineActionConverterParams,
                    speed_offline::OfflineActionConverterParams>("ParseConverterParams",
                                                                 &params) &&
      RegisterSerialize<offline::OfflineActionBuildingResult,
                        speed_offline::OfflineActionBuildingResult>("SerializeBuildingResult",
                                                                    &result);
  if (!registered) return 1;
  return native_testing::RunBenchmarks(&argc, argv);
}
