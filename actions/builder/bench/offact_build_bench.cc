// One offline build as the JNI layer runs it (parse the hypothesis and the params, build
// through a test action of offact_jni_testing, serialize the result) against the lower
// bound of the same request: parsing the same two messages and serializing the same
// result, with no build in between. The same pair for two requests of the verticals:
// "play a song by an artist" (the media action) and "take a picture" (the photo action),
// "set an alarm at seven" (the set-alarm action) and "remind me to call mom at six pm"
// (the add-reminder action, with its subject and time), and for four of the communication,
// device and help verticals: a first-turn call, an SMS follow-on with its previous action, a
// Wi-Fi toggle and a help card.
// Last, the JNI round trip: the same two Planning requests through the library's
// nativeBuildAction entry point with a real JNIEnv of a JVM made through the invocation API
// (the JDK's libjvm, opened at run time), against the C++ build of the same bytes above,
// and the two alternated in one loop, whose "jni_over_cpp" counter holds on a busy machine.

#include <dlfcn.h>
#include <jni.h>
#include <time.h>

#include <string>

#include <android/log_testing.h>
#include <benchmark/benchmark.h>

#include "google/protobuf/text_format.h"

#include "actions/builder/quality/actions/offline/android/jni/offline_action_builder.h"
#include "actions/builder/testing/offact_jni_test_actions.h"
#include "quality/actions/offline/android/jni/offline_action_building_result.pb.h"
#include "testing/run_benchmarks.h"

namespace {

namespace offline = quality::actions::offline;

struct Request {
  std::string hypothesis;
  std::string params;
};

offline::SemanticSorbeltConfig Config() {
  offline::SemanticSorbeltConfig config;
  auto* semantics = config.add_semantics();
  semantics->set_action("LocalSearch");
  semantics->add_generalized_data_tree();
  auto* tree = semantics->add_generalized_data_tree();
  tree->add_child()->set_value("location");
  auto* text = tree->add_child();
  text->add_child()->set_value("text");
  text->add_child()->set_value("prompt");
  // "Media" 1: open_intent and one audio with a song and an artist.
  auto* media = config.add_semantics();
  media->set_action("Media");
  media->add_generalized_data_tree();
  auto* play = media->add_generalized_data_tree();
  const auto field = [](offline::ProgramTree* node, const char* name) {
    offline::ProgramTree* pair = node->add_child();
    pair->add_child()->set_value(name);
    return pair->add_child();
  };
  field(play, "open_intent")->set_value("true");
  offline::ProgramTree* audio = field(play, "audio");
  // A message of one field is the field's pair itself.
  const auto only_field = [](offline::ProgramTree* node, const char* name, const char* value) {
    node->add_child()->set_value(name);
    node->add_child()->set_value(value);
  };
  only_field(field(audio, "song"), "raw_text", "Yesterday");
  only_field(field(audio, "artist"), "raw_text", "The Band");
  // "PhotoCapture" 1: an empty photo capture.
  auto* photo = config.add_semantics();
  photo->set_action("PhotoCapture");
  photo->add_generalized_data_tree();
  photo->add_generalized_data_tree();
  // "Planning" 1: an alarm at seven; 2: a reminder to call mom at six pm.
  auto* planning = config.add_semantics();
  planning->set_action("Planning");
  planning->add_generalized_data_tree();
  const char* const kPlanningTrees[] = {
      R"(child { child { value: "intent" } child { value: "ALARM" } }
         child { child { value: "modality" } child { value: "CREATE" } }
         child { child { value: "anchor" } child {
           child { child { value: "anchor_type" } child { value: "TRIGGER_START" } }
           child { child { value: "time" } child { child { value: "time" } child {
             child { value: "point" } child {
               child { child { value: "hour" } child { value: "7" } }
               child { child { value: "minute" } child { value: "0" } } } } } } } })",
      R"(child { child { value: "intent" } child { value: "REMINDER" } }
         child { child { value: "subject" } child { child { value: "raw_text" } child { value: "call mom" } } }
         child { child { value: "anchor" } child {
           child { child { value: "anchor_type" } child { value: "TRIGGER_START" } }
           child { child { value: "time" } child { child { value: "time" } child {
             child { value: "point" } child {
               child { child { value: "hour" } child { value: "18" } }
               child { child { value: "minute" } child { value: "0" } } } } } } } })",
  };
  for (const char* tree : kPlanningTrees) {
    google::protobuf::TextFormat::ParseFromString(tree, planning->add_generalized_data_tree());
  }
  // The communication, device and help requests: an empty call and message (the contact is
  // asked for), Wi-Fi on, and the help card.
  for (const char* action : {"Call", "SendMessage", "SendMessageFollowOn", "Help"}) {
    auto* empty = config.add_semantics();
    empty->set_action(action);
    empty->add_generalized_data_tree();
    empty->add_generalized_data_tree();
  }
  auto* device = config.add_semantics();
  device->set_action("Device");
  device->add_generalized_data_tree();
  auto* wifi = device->add_generalized_data_tree();
  field(wifi, "setting")->set_value("WIFI");
  field(wifi, "state")->set_value("ON");
  return config;
}

// Help data of three features with two translated examples each.
quality::actions::offline::OfflineActionData HelpData() {
  quality::actions::offline::OfflineActionData data;
  orvun::HelpAction* help = data.mutable_help_action_data();
  for (int f = 0; f < 3; ++f) {
    orvun::HelpAction::Feature* feature = help->add_feature();
    feature->set_package_name("com.example.app" + std::to_string(f));
    for (int e = 0; e < 2; ++e) {
      orvun::HelpAction::Feature::Example* example = feature->add_example();
      example->set_id(f * 10 + e + 1);
      orvun::LocalizedString* query = example->add_localized_query();
      query->set_locale("en");
      query->set_text("Example " + std::to_string(f) + "." + std::to_string(e));
    }
  }
  return data;
}

Request MakeRequest(const char* action = "LocalSearch",
                    const char* query = "where is the station", const char* sem_tag = "1") {
  speech::sorbelt::HypothesisResult hypothesis;
  hypothesis.set_action_name(action);
  hypothesis.set_score(0.87f);
  hypothesis.set_tagged_hypothesis(query);
  auto* tag = hypothesis.add_action_argument();
  tag->set_name("SEM_TAG");
  tag->set_type(speech::sorbelt::SEM_TAG);
  tag->set_value(sem_tag);
  offline::OfflineActionConverterParams params;
  params.set_raw_search_query(query);
  params.set_language(i18n::languages::ENGLISH);
  params.set_language_code("en-US");
  params.set_locale_code("en-US");
  params.set_country_code("US");
  params.set_time_zone("America/Los_Angeles");
  params.set_android_version(29);
  params.set_tts_modality(volumbrex::TextToSpeechModality::DEFAULT);
  return Request{hypothesis.SerializeAsString(), params.SerializeAsString()};
}

class Environment {
 public:
  Environment() {
    semantics_.Init(Config());
    message_map_.FillLocaleMessages("en-US");
    message_map_.FillEntityIds();
    environment_.semantics_builder = &semantics_;
    action_data_ = HelpData();
    environment_.action_data = &action_data_;
    environment_.clock = [] { return quality::actions::testing::kOffactTestingNowMs; };
    environment_.message_map = &message_map_;
  }
  const offline::OfflineBuildEnvironment& get() const { return environment_; }

 private:
  offline::SemanticsBuilder semantics_;
  offline::MessageMap message_map_;
  offline::OfflineActionData action_data_;
  offline::OfflineBuildEnvironment environment_;
};

std::string BuildOnce(const offline::OfflineBuildEnvironment& environment, const Request& request) {
  speech::sorbelt::HypothesisResult hypothesis;
  offline::OfflineActionConverterParams params;
  hypothesis.ParseFromString(request.hypothesis);
  params.ParseFromString(request.params);
  offline::OfflineActionBuildingResult result;
  std::string debug;
  const int code = offline::BuildOfflineAction(environment, hypothesis, params,
                                               result.mutable_action_v2(), &debug);
  result.set_error_code(static_cast<offline::OfflineActionErrorCode>(code));
  return result.SerializeAsString();
}

void RunBuild(benchmark::State& state, const Request& request) {
  const Environment environment;
  offline::OfflineActionBuildingResult first;
  first.ParseFromString(BuildOnce(environment.get(), request));
  // OK and FORCE_REPROMPT are both a built action.
  if (first.error_code() != 0 && first.error_code() != 1) state.SkipWithError("nothing built");
  for (auto _ : state) benchmark::DoNotOptimize(BuildOnce(environment.get(), request));
}

// The lower bound: the same parses and the same result's serialization.
void RunLowerBound(benchmark::State& state, const Request& request) {
  const Environment environment;
  offline::OfflineActionBuildingResult built;
  built.ParseFromString(BuildOnce(environment.get(), request));
  for (auto _ : state) {
    speech::sorbelt::HypothesisResult hypothesis;
    offline::OfflineActionConverterParams params;
    hypothesis.ParseFromString(request.hypothesis);
    params.ParseFromString(request.params);
    benchmark::DoNotOptimize(built.SerializeAsString());
    benchmark::DoNotOptimize(hypothesis);
  }
}

void BM_BuildOfflineAction(benchmark::State& state) { RunBuild(state, MakeRequest()); }
BENCHMARK(BM_BuildOfflineAction);
void BM_ParseAndSerializeLowerBound(benchmark::State& state) { RunLowerBound(state, MakeRequest()); }
BENCHMARK(BM_ParseAndSerializeLowerBound);

const Request& SongRequest() {
  static const Request* const request = new Request(MakeRequest("Media", "play yesterday by the band"));
  return *request;
}
const Request& PhotoRequest() {
  static const Request* const request = new Request(MakeRequest("PhotoCapture", "take a picture"));
  return *request;
}
void BM_BuildOfflineActionPlaySongByArtist(benchmark::State& state) { RunBuild(state, SongRequest()); }
BENCHMARK(BM_BuildOfflineActionPlaySongByArtist);
void BM_PlaySongByArtistLowerBound(benchmark::State& state) { RunLowerBound(state, SongRequest()); }
BENCHMARK(BM_PlaySongByArtistLowerBound);
void BM_BuildOfflineActionTakePicture(benchmark::State& state) { RunBuild(state, PhotoRequest()); }
BENCHMARK(BM_BuildOfflineActionTakePicture);
void BM_TakePictureLowerBound(benchmark::State& state) { RunLowerBound(state, PhotoRequest()); }
BENCHMARK(BM_TakePictureLowerBound);

const Request& AlarmRequest() {
  static const Request* const request =
      new Request(MakeRequest("Planning", "set an alarm at seven", "1"));
  return *request;
}
const Request& ReminderRequest() {
  static const Request* const request =
      new Request(MakeRequest("Planning", "remind me to call mom at six pm", "2"));
  return *request;
}
void BM_BuildOfflineActionSetAlarm(benchmark::State& state) { RunBuild(state, AlarmRequest()); }
BENCHMARK(BM_BuildOfflineActionSetAlarm);
void BM_SetAlarmLowerBound(benchmark::State& state) { RunLowerBound(state, AlarmRequest()); }
BENCHMARK(BM_SetAlarmLowerBound);
void BM_BuildOfflineActionAddReminder(benchmark::State& state) { RunBuild(state, ReminderRequest()); }
BENCHMARK(BM_BuildOfflineActionAddReminder);
void BM_AddReminderLowerBound(benchmark::State& state) { RunLowerBound(state, ReminderRequest()); }
BENCHMARK(BM_AddReminderLowerBound);
const Request& CallRequest() {
  static const Request* const request = new Request(MakeRequest("Call", "call"));
  return *request;
}
const Request& WifiRequest() {
  static const Request* const request = new Request(MakeRequest("Device", "turn on wifi"));
  return *request;
}
const Request& HelpRequest() {
  static const Request* const request = new Request(MakeRequest("Help", "what can you do"));
  return *request;
}
// The second turn of "send a text": the first turn's SMS action comes back as the client's
// previous action, still expecting an answer.
const Request& SmsFollowOnRequest() {
  static const Request* const request = [] {
    const Environment environment;
    offline::OfflineActionBuildingResult first;
    first.ParseFromString(BuildOnce(environment.get(), MakeRequest("SendMessage", "send a text")));
    Request follow_on = MakeRequest("SendMessageFollowOn", "to john");
    offline::OfflineActionConverterParams params;
    params.ParseFromString(follow_on.params);
    orvun::ActionV2* previous = params.mutable_client_context()->add_actions();
    *previous = first.action_v2();
    previous->mutable_interaction_info()->set_expecting_spoken_response(true);
    follow_on.params = params.SerializeAsString();
    return new Request(follow_on);
  }();
  return *request;
}
void BM_BuildOfflineActionCallFirstTurn(benchmark::State& state) { RunBuild(state, CallRequest()); }
BENCHMARK(BM_BuildOfflineActionCallFirstTurn);
void BM_CallFirstTurnLowerBound(benchmark::State& state) { RunLowerBound(state, CallRequest()); }
BENCHMARK(BM_CallFirstTurnLowerBound);
void BM_BuildOfflineActionSmsFollowOn(benchmark::State& state) { RunBuild(state, SmsFollowOnRequest()); }
BENCHMARK(BM_BuildOfflineActionSmsFollowOn);
void BM_SmsFollowOnLowerBound(benchmark::State& state) { RunLowerBound(state, SmsFollowOnRequest()); }
BENCHMARK(BM_SmsFollowOnLowerBound);
void BM_BuildOfflineActionWifiToggle(benchmark::State& state) { RunBuild(state, WifiRequest()); }
BENCHMARK(BM_BuildOfflineActionWifiToggle);
void BM_WifiToggleLowerBound(benchmark::State& state) { RunLowerBound(state, WifiRequest()); }
BENCHMARK(BM_WifiToggleLowerBound);
void BM_BuildOfflineActionHelpCard(benchmark::State& state) { RunBuild(state, HelpRequest()); }
BENCHMARK(BM_BuildOfflineActionHelpCard);
void BM_HelpCardLowerBound(benchmark::State& state) { RunLowerBound(state, HelpRequest()); }
BENCHMARK(BM_HelpCardLowerBound);

// The JNI entry points of offact_jni_objects, as the JVM would bind them.
extern "C" jboolean
Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_initNativeActionBuilder(
    JNIEnv* env, jobject, jbyteArray config);
extern "C" jboolean
Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_initNativeActionBuilderActionData(
    JNIEnv* env, jobject, jbyteArray data);
extern "C" void
Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_nativeUpdateMessageMapLocale(
    JNIEnv* env, jobject, jstring locale);
extern "C" jbyteArray
Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_nativeBuildAction(
    JNIEnv* env, jobject, jbyteArray hypothesis, jbyteArray params);

jbyteArray JavaBytes(JNIEnv* env, const std::string& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

// The JNIEnv of a JVM made once for the process through the invocation API, with the
// builder initialized through its entry points as the app does, with the configuration and
// action data of the C++ Environment; null when the JVM does not start.
JNIEnv* JavaEnvironment() {
  static JNIEnv* const env = []() -> JNIEnv* {
    void* jvm_library = dlopen(OFFACT_BENCH_LIBJVM, RTLD_NOW | RTLD_GLOBAL);
    if (jvm_library == nullptr) return nullptr;
    using CreateJavaVm = jint (*)(JavaVM**, void**, void*);
    const auto create = reinterpret_cast<CreateJavaVm>(dlsym(jvm_library, "JNI_CreateJavaVM"));
    if (create == nullptr) return nullptr;
    JavaVMOption options[] = {{const_cast<char*>("-Xrs"), nullptr}};
    JavaVMInitArgs arguments;
    arguments.version = JNI_VERSION_1_8;
    arguments.nOptions = 1;
    arguments.options = options;
    arguments.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    JNIEnv* created = nullptr;
    if (create(&vm, reinterpret_cast<void**>(&created), &arguments) != JNI_OK) return nullptr;
    if (!Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_initNativeActionBuilder(
            created, nullptr, JavaBytes(created, Config().SerializeAsString())) ||
        !Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_initNativeActionBuilderActionData(
            created, nullptr, JavaBytes(created, HelpData().SerializeAsString()))) {
      return nullptr;
    }
    Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_nativeUpdateMessageMapLocale(
        created, nullptr, created->NewStringUTF("en-US"));
    return created;
  }();
  return env;
}

// A request's arrays in the JVM, made once, as the app hands over arrays it already holds.
// Each round trip's result array is released as the app's frame would release it.
class JavaRequest {
 public:
  JavaRequest(JNIEnv* env, const Request& request)
      : env_(env), hypothesis_(JavaBytes(env, request.hypothesis)),
        params_(JavaBytes(env, request.params)) {}
  JavaRequest(const JavaRequest&) = delete;
  JavaRequest& operator=(const JavaRequest&) = delete;
  ~JavaRequest() {
    env_->DeleteLocalRef(hypothesis_);
    env_->DeleteLocalRef(params_);
  }

  // One round trip whose result is dropped.
  void RoundTrip() const {
    jbyteArray built = Build();
    benchmark::DoNotOptimize(built);
    env_->DeleteLocalRef(built);
  }

  // Whether a round trip builds an action (error code 0).
  bool Builds() const {
    jbyteArray built = Build();
    if (built == nullptr) return false;
    std::string bytes(static_cast<size_t>(env_->GetArrayLength(built)), '\0');
    env_->GetByteArrayRegion(built, 0, static_cast<jsize>(bytes.size()),
                             reinterpret_cast<jbyte*>(&bytes[0]));
    env_->DeleteLocalRef(built);
    offline::OfflineActionBuildingResult result;
    return result.ParseFromString(bytes) && result.error_code() == 0;
  }

 private:
  jbyteArray Build() const {
    return Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_nativeBuildAction(
        env_, nullptr, hypothesis_, params_);
  }

  JNIEnv* const env_;
  const jbyteArray hypothesis_;
  const jbyteArray params_;
};

void RunJniRoundTrip(benchmark::State& state, const Request& request) {
  JNIEnv* env = JavaEnvironment();
  if (env == nullptr) {
    state.SkipWithError("the JVM did not start");
    return;
  }
  const JavaRequest java_request(env, request);
  if (!java_request.Builds()) state.SkipWithError("nothing built");
  for (auto _ : state) java_request.RoundTrip();
}

// The calling thread's CPU time in nanoseconds.
double ThreadCpuNanos() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The C++ build and the JNI round trip of the same bytes, one after the other in every
// iteration, so that a loaded machine slows both alike. The counter "jni_over_cpp" is the
// ratio of their summed CPU times: what the JNI layer adds, read on a busy machine too.
void RunJniAgainstCpp(benchmark::State& state, const Request& request) {
  JNIEnv* env = JavaEnvironment();
  if (env == nullptr) {
    state.SkipWithError("the JVM did not start");
    return;
  }
  const Environment environment;
  const JavaRequest java_request(env, request);
  if (!java_request.Builds()) state.SkipWithError("nothing built");
  double cpp_nanos = 0;
  double jni_nanos = 0;
  for (auto _ : state) {
    const double start = ThreadCpuNanos();
    benchmark::DoNotOptimize(BuildOnce(environment.get(), request));
    const double middle = ThreadCpuNanos();
    java_request.RoundTrip();
    jni_nanos += ThreadCpuNanos() - middle;
    cpp_nanos += middle - start;
  }
  if (cpp_nanos > 0) state.counters["jni_over_cpp"] = jni_nanos / cpp_nanos;
}

void BM_JniRoundTripSetAlarm(benchmark::State& state) { RunJniRoundTrip(state, AlarmRequest()); }
BENCHMARK(BM_JniRoundTripSetAlarm);
void BM_JniRoundTripAddReminder(benchmark::State& state) { RunJniRoundTrip(state, ReminderRequest()); }
BENCHMARK(BM_JniRoundTripAddReminder);
void BM_JniAgainstCppSetAlarm(benchmark::State& state) { RunJniAgainstCpp(state, AlarmRequest()); }
BENCHMARK(BM_JniAgainstCppSetAlarm);
void BM_JniAgainstCppAddReminder(benchmark::State& state) { RunJniAgainstCpp(state, ReminderRequest()); }
BENCHMARK(BM_JniAgainstCppAddReminder);

}  // namespace

int main(int argc, char** argv) {
  // Every build logs a dozen lines and the log stand-in would keep them all: over millions
  // of iterations that record grows without bound and slows each allocation after it,
  // later benchmarks most. Lines are still counted and formatted, as on the phone.
  platform_testing::SetLogRecordsKept(false);
  return native_testing::RunBenchmarks(&argc, argv);
}
