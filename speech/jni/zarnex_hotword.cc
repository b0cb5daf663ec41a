// The natives of com.zarnex.voxlet.ZarnexHotwordData (one loaded hotword model) and
// com.zarnex.voxlet.ZarnexHotwordRecognizer (one recognizer over such data), reached through
// the long handles that their nativeNew calls return.
//
// A recognizer keeps pointers into its data's model, so the data handle counts its holders:
// the Java data object and every recognizer made from it. Whichever close drops the count to
// zero frees the model, so closing the data before its recognizers is safe.
//
// A recognizer's result objects are made once at creation (every class, field id and object
// the calls need) and refilled by every nativeProcess; lookups never fail later.
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "speech/hotword/hotword_data.h"
#include "speech/hotword/hotword_recognizer.h"
#include "speech/hotword/speaker_verifier.h"
#include "speech/jni/jni_support.h"

// Carries audio and speaker models between Java byte arrays and the native hotword engine, and
// engine decisions back into Java objects. Loading yields a data handle; NewRecognizer builds a
// recognizer over it, with its field ids, global references and optional channel buffer. Each
// nativeProcess then picks one channel, runs the engine into `last`, and copies that into the
// prepared objects. Speaker models enter at creation and leave through the adapt and new-speaker
// calls. Nothing here locks a recognizer, so calls on one handle must not overlap; just the holder
// count is atomic. Failures leave a Java exception pending and return zero, null or false.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "audio crosses JNI as little-endian 16-bit PCM read in place");

namespace voxlet {
namespace {

constexpr char kHotwordDataNotValid[] = "ZarnexHotwordData is not valid";
constexpr char kNoVerifier[] = "ZarnexHotwordData does not contain speaker verification";
constexpr char kRecognizerClosed[] = "ZarnexHotwordRecognizer has been closed";
// JNI class paths use slashes between packages and a dollar sign before each nested class, so
// renaming or moving a Java result class means changing these strings and the field signatures in
// LookupResultClasses.
constexpr char kResultPath[] = "com/zarnex/voxlet/ZarnexHotwordRecognizer$ZarnexHotwordResult";
constexpr char kHotwordResultPath[] =
    "com/zarnex/voxlet/ZarnexHotwordRecognizer$ZarnexHotwordResult$HotwordResult";
constexpr char kSpeakerResultPath[] =
    "com/zarnex/voxlet/ZarnexHotwordRecognizer$ZarnexHotwordResult$SpeakerResult";
constexpr char kIntervalPath[] =
    "com/zarnex/voxlet/ZarnexHotwordRecognizer$ZarnexHotwordResult$ConfidenceInterval";
constexpr char kAdaptResultPath[] =
    "com/zarnex/voxlet/ZarnexHotwordRecognizer$AdaptSpeakerModelResult";

// What a ZarnexHotwordData handle points to. The channel settings are stored here rather than in
// the loaded model because the engine is fed a single channel.
struct NativeHotwordData {
  LoadedHotwordData* loaded;
  uint8_t* buffer;  // 16-byte aligned copy of the model bytes; the loaded data points into it
  size_t buffer_size;
  // At least 1, as nativeNew checks; nativeProcess takes a remainder by it and divides by it.
  int32_t num_channels;
  // Between 0 and num_channels - 1, so it can index a sample within one interleaved frame.
  int32_t channel_to_use;
  std::atomic<int32_t> holders;  // the Java data object plus one per recognizer
};

// Field ids, looked up once by LookupResultClasses. An id stays valid while its class is loaded,
// so unlike an object reference it needs no release.
struct ResultFields {
  jfieldID bytes_consumed, speech_detected, hotword_detected, hotword_results, speaker_result;
};
struct HotwordResultFields {
  jfieldID fired, low_confidence, score, start_time, end_time, end_hint, power,
      background_power, phrase;
};
struct SpeakerResultFields {
  jfieldID best_speaker, speaker_detected, should_adapt, authenticated, speaker_scores,
      confidence_intervals, threshold, adaptation_threshold, authentication_threshold;
};
struct IntervalFields {
  jfieldID label, fired, left, right;
};
struct AdaptResultFields {
  jfieldID speaker_model, model_score;
};

// What a ZarnexHotwordRecognizer handle points to. It comes zeroed from calloc, and FreeRecognizer
// relies on that: a null pointer means the member was never made. It must therefore stay free of
// members that need a constructor to run.
struct NativeHotwordRecognizer {
  NativeHotwordData* owner;  // shares the model; released at close
  HotwordRecognizer* recognizer;
  jobject result;  // global: the one ZarnexHotwordResult
  // The engine's latest output, overwritten by each nativeProcess and read by the two Fill
  // functions. Its pointers are followed only within that same call.
  HotwordProcessResult last;
  ResultFields result_fields;
  HotwordResultFields hotword_fields;
  SpeakerResultFields speaker_fields;
  IntervalFields interval_fields;
  AdaptResultFields adapt_fields;
  jclass hotword_result_class;  // global
  jclass adapt_result_class;    // global
  jmethodID adapt_result_constructor;
  // Length of both hotword_results and phrases; it is set before either array is allocated.
  int32_t num_phrases;
  jobject* hotword_results;  // [num_phrases] globals
  jobject* phrases;          // [num_phrases] globals, null until first reported
  jobject speaker_result;    // global, null without a verifier
  jobject speaker_scores;    // global float[num_speakers]
  // The number of speaker slots Java asked for. It can be 0 although the engine recognizer has one
  // slot, since NewRecognizer creates at least one whenever the model has a verifier.
  int32_t num_speakers;
  int32_t num_intervals;
  jobject* intervals;  // [num_intervals] globals
  // Copied from the owner at creation, as is channel_to_use.
  int32_t num_channels;
  int32_t channel_to_use;
  // Null for mono audio, which is passed to the engine directly from the pinned Java array.
  int16_t* channel_buffer;  // SamplesPerStep samples when num_channels >= 2
  int32_t channel_buffer_size;
};

// Drops one holder through the shared helper, and the callback supplies the one step specific to
// hotword data. nativeNew also hands this function to NewModelData as its cleanup.
void ReleaseHotwordData(NativeHotwordData* data) {
  ReleaseModelData(data, [](NativeHotwordData* d) { FreeHotwordData(d->loaded); });
}

// Deletes the references and then the array that held them. Null slots are skipped, so a partly
// filled array works: if creating element 2 of 5 failed, slots 0 and 1 are deleted and 2 to 4 are
// passed over.
void DeleteGlobals(JNIEnv* env, jobject* references, int32_t count) {
  if (references == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    if (references[i] != nullptr) env->DeleteGlobalRef(references[i]);
  }
  std::free(references);
}

void DeleteGlobal(JNIEnv* env, jobject reference) {
  if (reference != nullptr) env->DeleteGlobalRef(reference);
}

// Undoes NewRecognizer from any stage of completion, which is why each failure path after the
// calloc can call it. It may run with an exception pending, because deleting global references is
// allowed then.
void FreeRecognizer(JNIEnv* env, NativeHotwordRecognizer* r) {
  DeleteGlobal(env, r->result);
  DeleteGlobal(env, r->hotword_result_class);
  DeleteGlobal(env, r->adapt_result_class);
  DeleteGlobals(env, r->hotword_results, r->num_phrases);
  DeleteGlobals(env, r->phrases, r->num_phrases);
  DeleteGlobal(env, r->speaker_result);
  DeleteGlobal(env, r->speaker_scores);
  DeleteGlobals(env, r->intervals, r->num_intervals);
  std::free(r->channel_buffer);
  // The recognizer goes before the data: it keeps pointers into the model, and the release on the
  // next line may free that model.
  FreeHotwordRecognizer(r->recognizer);
  if (r->owner != nullptr) ReleaseHotwordData(r->owner);
  std::free(r);
}

// The no-argument constructor of `type`, or null after throwing NoSuchMethodError.
jmethodID VoidConstructor(JNIEnv* env, jclass type, const char* message) {
  jmethodID constructor = env->GetMethodID(type, "<init>", "()V");
  if (constructor == nullptr) {
    // The failed lookup leaves its own exception pending. It has to be cleared before further JNI
    // calls can throw the one with this message.
    env->ExceptionClear();
    ThrowNoSuchMethodError(env, message);
  }
  return constructor;
}

// A scoped local class reference.
class LocalClass {
 public:
  // A null get() means the lookup failed with an exception already raised, so callers just return
  // without throwing again.
  LocalClass(JNIEnv* env, const char* path) : env_(env), type_(FindClassOrThrow(env, path)) {}
  ~LocalClass() {
    if (type_ != nullptr) env_->DeleteLocalRef(type_);
  }
  // A copy would delete the same local reference a second time in its destructor.
  LocalClass(const LocalClass&) = delete;
  LocalClass& operator=(const LocalClass&) = delete;
  jclass get() const { return type_; }

 private:
  JNIEnv* env_;
  jclass type_;
};

// Step 6 of creation: every class, field id and constructor, in their order; then the
// result object. False after throwing.
bool LookupResultClasses(JNIEnv* env, NativeHotwordRecognizer* r) {
  // This reference stays in scope for the whole method because the result object is built from it
  // at the end; the classes below live in inner blocks and are dropped sooner.
  LocalClass result(env, kResultPath);
  if (result.get() == nullptr) return false;
  ResultFields& rf = r->result_fields;
  // Each signature must match both the Java field and the setter used later: "I" goes with
  // SetIntField, "Z" with SetBooleanField, and an object or array type with SetObjectField.
  if (!LookupFields(env, result.get(), "ZarnexHotwordResult",
                    {{"bytesConsumed", "I", &rf.bytes_consumed},
                     {"speechDetected", "Z", &rf.speech_detected},
                     {"hotwordDetected", "Z", &rf.hotword_detected},
                     {"hotwordResults",
                      "[Lcom/zarnex/voxlet/ZarnexHotwordRecognizer$ZarnexHotwordResult$"
                      "HotwordResult;",
                      &rf.hotword_results},
                     {"speakerResult",
                      "Lcom/zarnex/voxlet/ZarnexHotwordRecognizer$ZarnexHotwordResult$"
                      "SpeakerResult;",
                      &rf.speaker_result}})) {
    return false;
  }
  {
    LocalClass hotword(env, kHotwordResultPath);
    if (hotword.get() == nullptr) return false;
    // A local reference dies when the native call returns or its scope ends, and this class is
    // used again after the block, by the lookups below and by MakeObjectArray.
    r->hotword_result_class = static_cast<jclass>(env->NewGlobalRef(hotword.get()));
    if (r->hotword_result_class == nullptr) {
      ThrowOutOfMemoryError(env, "Failed to allocate native hotword recognizer");
      return false;
    }
  }
  // Only the check matters here, so the id is dropped. MakeObjectArray looks the same constructor
  // up again without testing for null, and depends on this having passed.
  if (VoidConstructor(env, r->hotword_result_class,
                      "void constructor for ZarnexHotwordResult.HotwordResult") == nullptr) {
    return false;
  }
  HotwordResultFields& hf = r->hotword_fields;
  if (!LookupFields(env, r->hotword_result_class, "HotwordResult",
                    {{"hotwordFired", "Z", &hf.fired},
                     {"hotwordLowConfidence", "Z", &hf.low_confidence},
                     {"hotwordScore", "F", &hf.score},
                     {"hotwordStartTime", "J", &hf.start_time},
                     {"hotwordEndTime", "J", &hf.end_time},
                     {"hotwordEndHint", "Z", &hf.end_hint},
                     {"hotwordPower", "F", &hf.power},
                     {"backgroundPower", "F", &hf.background_power},
                     {"phrase", "Ljava/lang/String;", &hf.phrase}})) {
    return false;
  }
  {
    LocalClass speaker(env, kSpeakerResultPath);
    if (speaker.get() == nullptr) return false;
    SpeakerResultFields& sf = r->speaker_fields;
    // The speaker classes are looked up even for a model without a verifier, so a mismatch with
    // the Java classes shows at creation whatever the model holds.
    if (!LookupFields(env, speaker.get(), "SpeakerResult",
                      {{"bestSpeaker", "I", &sf.best_speaker},
                       {"speakerDetected", "Z", &sf.speaker_detected},
                       {"shouldAdapt", "Z", &sf.should_adapt},
                       {"authenticated", "Z", &sf.authenticated},
                       {"speakerScores", "[F", &sf.speaker_scores},
                       {"confidenceIntervals",
                        "[Lcom/zarnex/voxlet/ZarnexHotwordRecognizer$ZarnexHotwordResult$"
                        "ConfidenceInterval;",
                        &sf.confidence_intervals},
                       {"threshold", "F", &sf.threshold},
                       {"adaptationThreshold", "F", &sf.adaptation_threshold},
                       {"authenticationThreshold", "F", &sf.authentication_threshold}})) {
      return false;
    }
  }
  {
    LocalClass interval(env, kIntervalPath);
    if (interval.get() == nullptr) return false;
    // As with HotwordResult, this proves the constructor exists before MakeObjectArray uses it
    // unchecked.
    if (VoidConstructor(env, interval.get(),
                        "void constructor for ZarnexHotwordResult.ConfidenceInterval") ==
        nullptr) {
      return false;
    }
    IntervalFields& cf = r->interval_fields;
    if (!LookupFields(env, interval.get(), "ConfidenceInterval",
                      {{"label", "I", &cf.label},
                       {"fired", "Z", &cf.fired},
                       {"left", "F", &cf.left},
                       {"right", "F", &cf.right}})) {
      return false;
    }
  }
  {
    LocalClass adapt(env, kAdaptResultPath);
    if (adapt.get() == nullptr) return false;
    // Kept globally because nativeAdaptSpeakerModel creates a new object of this class in each
    // successful call, long after creation has returned.
    r->adapt_result_class = static_cast<jclass>(env->NewGlobalRef(adapt.get()));
    if (r->adapt_result_class == nullptr) {
      ThrowOutOfMemoryError(env, "Failed to allocate native hotword recognizer");
      return false;
    }
  }
  r->adapt_result_constructor =
      VoidConstructor(env, r->adapt_result_class, "void constructor for AdaptSpeakerModelResult");
  if (r->adapt_result_constructor == nullptr) return false;
  AdaptResultFields& af = r->adapt_fields;
  if (!LookupFields(env, r->adapt_result_class, "AdaptSpeakerModelResult",
                    {{"speakerModel", "[B", &af.speaker_model},
                     {"modelScore", "F", &af.model_score}})) {
    return false;
  }
  jmethodID constructor =
      VoidConstructor(env, result.get(), "void constructor for ZarnexHotwordResult");
  if (constructor == nullptr) return false;
  // KeepGlobal gets whatever NewObject returned, null included, so a failed construction and a
  // failed global reference both end up as a null result.
  r->result = KeepGlobal(env, env->NewObject(result.get(), constructor),
                         "Failed to allocate native ZarnexHotwordResult");
  return r->result != nullptr;
}

// A calloc'd array of `count` object slots; null after throwing `message`.
jobject* NewSlots(JNIEnv* env, int32_t count, const char* message) {
  // calloc may return null for zero elements, which would look like running out of memory. Asking
  // for one slot when count is 0 makes null mean failure alone.
  auto* slots = static_cast<jobject*>(std::calloc(count > 0 ? count : 1, sizeof(jobject)));
  if (slots == nullptr) ThrowOutOfMemoryError(env, message);
  return slots;
}

// Fills a new Java array of `count` objects of `type` into `field` of `holder`, keeping each
// element globally in `slots`. False after throwing.
bool MakeObjectArray(JNIEnv* env, jclass type, int32_t count, jobject holder, jfieldID field,
                     jobject* slots, const char* array_message, const char* element_message) {
  // The array starts with null elements, each replaced in the loop below. A count of 0 gives an
  // empty Java array, not a null field.
  jobjectArray array = env->NewObjectArray(count, type, nullptr);
  if (array == nullptr) {
    env->ExceptionClear();
    ThrowOutOfMemoryError(env, array_message);
    return false;
  }
  // Not tested for null: LookupResultClasses has already checked this constructor for both classes
  // passed in here.
  jmethodID constructor = env->GetMethodID(type, "<init>", "()V");
  for (int32_t i = 0; i < count; ++i) {
    slots[i] = KeepGlobal(env, env->NewObject(type, constructor), element_message);
    // Elements made so far stay in `slots`, where FreeRecognizer finds them; only the local array
    // reference has to be dropped here.
    if (slots[i] == nullptr) {
      env->DeleteLocalRef(array);
      return false;
    }
    // The Java array and the slot refer to the same object, so later calls refill it through the
    // slot without reading the array.
    env->SetObjectArrayElement(array, i, slots[i]);
  }
  // From here the holder object keeps the array alive, so the local reference can go.
  env->SetObjectField(holder, field, array);
  env->DeleteLocalRef(array);
  return true;
}

// Step 8 of creation: the speaker result, its scores and its confidence intervals.
bool MakeSpeakerResult(JNIEnv* env, NativeHotwordRecognizer* r, int32_t num_speakers) {
  const LoadedHotwordData* loaded = r->owner->loaded;
  const SpeakerResultFields& sf = r->speaker_fields;
  LocalClass speaker(env, kSpeakerResultPath);
  if (speaker.get() == nullptr) return false;
  jmethodID constructor = VoidConstructor(env, speaker.get(), "void constructor for SpeakerResult");
  if (constructor == nullptr) return false;
  r->speaker_result = KeepGlobal(env, env->NewObject(speaker.get(), constructor),
                                 "Failed to allocate native SpeakerResult");
  if (r->speaker_result == nullptr) return false;
  // The length is fixed for the recognizer's life. FillSpeakerResult overwrites this same array,
  // so Java sees new scores in place; zero speakers gives an empty array.
  r->speaker_scores = KeepGlobal(env, env->NewFloatArray(num_speakers),
                                 "Failed to allocate speaker scores buffer");
  if (r->speaker_scores == nullptr) return false;
  r->num_speakers = num_speakers;
  env->SetObjectField(r->speaker_result, sf.speaker_scores, r->speaker_scores);
  // Without enrolled speakers no decision can name one, so the object starts with best speaker -1
  // rather than Java's default 0, which would be a real index.
  if (num_speakers == 0) {
    env->SetIntField(r->speaker_result, sf.best_speaker, -1);
    env->SetBooleanField(r->speaker_result, sf.speaker_detected, JNI_FALSE);
    env->SetBooleanField(r->speaker_result, sf.should_adapt, JNI_FALSE);
    env->SetBooleanField(r->speaker_result, sf.authenticated, JNI_FALSE);
  }
  const int32_t intervals = NumConfidenceIntervals(loaded);
  r->intervals = NewSlots(env, intervals,
                          "Failed to allocate internal array for confidence interval results");
  if (r->intervals == nullptr) return false;
  // Set before the elements are made, so that FreeRecognizer visits each slot if MakeObjectArray
  // stops halfway.
  r->num_intervals = intervals;
  LocalClass interval(env, kIntervalPath);
  if (interval.get() == nullptr) return false;
  return MakeObjectArray(env, interval.get(), intervals, r->speaker_result,
                         sf.confidence_intervals, r->intervals,
                         "Failed to allocate array for confidence interval results",
                         "Failed to allocate ConfidenceInterval");
}

// Creation with `n` speaker slots (both overloads); 0 after throwing.
NativeHotwordRecognizer* NewRecognizer(JNIEnv* env, jobject hotword_data, int32_t n) {
  // Checks come first, then the zeroed struct, the engine recognizer and the Java objects. Up to
  // the calloc a failure has nothing native to undo; after it, each failure goes through
  // FreeRecognizer.
  if (IsNullReference(env, hotword_data)) {
    ThrowNullPointerException(env, "hotwordData is null.");
    return nullptr;
  }
  NativeHotwordData* data = nullptr;
  {
    LocalClass type(env, "com/zarnex/voxlet/ZarnexHotwordData");
    if (type.get() == nullptr) return nullptr;
    // The Java class must keep a long field of exactly this name, holding the value nativeNew
    // returned, or 0 once closed.
    jfieldID field = env->GetFieldID(type.get(), "nativeHotwordData", "J");
    if (field == nullptr) {
      env->ExceptionClear();
      ThrowNoSuchFieldError(env, "ZarnexHotwordData.nativeHotwordData");
      return nullptr;
    }
    data = NativeFromHandle<NativeHotwordData>(env->GetLongField(hotword_data, field));
  }
  if (data == nullptr) {
    ThrowNullPointerException(env, "Provided hotwordData appears to have been deleted");
    return nullptr;
  }
  const bool verifier = IsSpeakerVerificationEnabled(data->loaded);
  // Zero speakers is accepted with or without a verifier; one or more needs a model that can
  // verify them.
  if (n >= 1 && !verifier) {
    ThrowUnsupportedOperationException(
        env, "Provided hotwordData does not support speaker verification");
    return nullptr;
  }
  auto* r = static_cast<NativeHotwordRecognizer*>(std::calloc(1, sizeof(NativeHotwordRecognizer)));
  if (r == nullptr) {
    ThrowOutOfMemoryError(env, "Failed to allocate native hotword recognizer");
    return nullptr;
  }
  // The holder is added before owner is set, and FreeRecognizer gives back one holder whenever
  // owner is set, so the count balances on failure too. Relaxed order is enough for an increment,
  // which publishes no other data.
  data->holders.fetch_add(1, std::memory_order_relaxed);
  r->owner = data;
  r->num_channels = data->num_channels;
  r->channel_to_use = data->channel_to_use;
  // The buffer holds one step of a single channel, which also caps how much multi-channel audio
  // one nativeProcess call can take.
  if (r->num_channels >= 2) {
    r->channel_buffer_size = SamplesPerStep(data->loaded);
    r->channel_buffer = static_cast<int16_t*>(
        std::malloc(sizeof(int16_t) * static_cast<size_t>(r->channel_buffer_size)));
    if (r->channel_buffer == nullptr) {
      FreeRecognizer(env, r);
      ThrowOutOfMemoryError(env, "Failed to allocate multi-channel buffer");
      return nullptr;
    }
  }
  // With a verifier there is at least one slot: n = 0 gives 1, n = 3 gives 3. The spare slot lets
  // nativeNewSpeakerFromProcessedAudio work on slot 0 with nobody enrolled. Without a verifier the
  // count is 0.
  r->recognizer = CreateHotwordRecognizer(data->loaded, verifier ? (n > 1 ? n : 1) : 0);
  if (r->recognizer == nullptr) {
    FreeRecognizer(env, r);
    ThrowIllegalArgumentException(env, "Error creating hotword state");
    return nullptr;
  }
  // The order matters: MakeSpeakerResult writes through field ids that LookupResultClasses fills
  // in. Without a verifier it is skipped and speaker_result stays null, which nativeProcess tests.
  bool made = LookupResultClasses(env, r) && (!verifier || MakeSpeakerResult(env, r, n));
  if (made) {
    r->num_phrases = NumHotwords(data->loaded);
    r->hotword_results =
        NewSlots(env, r->num_phrases, "Failed to allocate internal array for hotword results");
    // The second allocation is tried only if the first succeeded; otherwise it could throw while
    // an exception is already pending.
    r->phrases = r->hotword_results == nullptr
                     ? nullptr
                     : NewSlots(env, r->num_phrases,
                                "Failed to allocate internal array for hotword phrases");
    // Links the per-phrase objects into r->result, which LookupResultClasses has created by now.
    made = r->phrases != nullptr &&
           MakeObjectArray(env, r->hotword_result_class, r->num_phrases, r->result,
                           r->result_fields.hotword_results, r->hotword_results,
                           "Failed to allocate array for hotword results",
                           "Failed to allocate HotwordResult");
  }
  if (!made) {
    FreeRecognizer(env, r);  // the exception stays pending
    return nullptr;
  }
  return r;
}

// The argument checks of nativeProcess, in their order; false after throwing.
bool CheckProcessArguments(JNIEnv* env, jlong handle, jbyteArray audio, jint start_byte,
                           jint length_bytes) {
  if (!CheckPcmSlice(env, handle, kRecognizerClosed, audio, start_byte, length_bytes)) {
    return false;
  }
  // Interleaved audio must hold whole frames: 12 bytes are 6 samples, which suits 2 or 3 channels
  // but not 4. This reads through the handle, so it has to come after CheckPcmSlice.
  if ((length_bytes / 2) % NativeFromHandle<NativeHotwordRecognizer>(handle)->num_channels != 0) {
    ThrowIllegalArgumentException(
        env, "Audio does not contain the correct number of samples given the number of channels");
    return false;
  }
  return true;
}

// Copies one phrase's native result into its HotwordResult; false after throwing.
bool FillHotwordResult(JNIEnv* env, NativeHotwordRecognizer* r, int32_t i) {
  const HotwordResultFields& f = r->hotword_fields;
  jobject target = r->hotword_results[i];
  // The engine may report fewer results than there are phrases, or none. Those objects are reset,
  // because they still hold the values of an earlier call. The phrase text is left alone, as it
  // does not change between calls.
  if (i >= r->last.num_results || r->last.results == nullptr) {
    env->SetBooleanField(target, f.fired, JNI_FALSE);
    env->SetBooleanField(target, f.low_confidence, JNI_FALSE);
    env->SetFloatField(target, f.score, 0.0f);
    env->SetLongField(target, f.start_time, 0);
    env->SetLongField(target, f.end_time, 0);
    env->SetBooleanField(target, f.end_hint, JNI_FALSE);
    env->SetFloatField(target, f.power, 0.0f);
    env->SetFloatField(target, f.background_power, 0.0f);
    return true;
  }
  const DeepHotwordResult& result = r->last.results[i];
  env->SetBooleanField(target, f.fired, result.fired != 0);
  env->SetBooleanField(target, f.low_confidence, result.low_confidence != 0);
  // Scales the integer score so that 32768 would be 1.0: 16384 becomes 0.5, and 8192 becomes 0.25.
  env->SetFloatField(target, f.score, static_cast<float>(result.int_score / 32768.0));
  env->SetLongField(target, f.start_time, result.start_time_ms);
  env->SetLongField(target, f.end_time, result.end_time_ms);
  env->SetBooleanField(target, f.end_hint, result.end_hint != 0);
  env->SetFloatField(target, f.power, result.hotword_power);
  env->SetFloatField(target, f.background_power, result.background_power);
  // The Java string is made the first time the engine reports the phrase and then stays in the
  // field, so later calls create no strings. While the engine gives no text, the field keeps its
  // value.
  if (result.phrase != nullptr && r->phrases[i] == nullptr) {
    jstring phrase = NewStringFromUtf8Bytes(env, result.phrase,
                                            static_cast<size_t>(result.phrase_length));
    if (phrase == nullptr) {
      // A null string may come with or without an exception pending; throwing only in the second
      // case avoids raising one on top of another.
      if (!env->ExceptionCheck()) ThrowRuntimeException(env, "Failed to copy C struct to Java object");
      return false;
    }
    r->phrases[i] = KeepGlobal(env, phrase, "Failed to create string for phrase");
    if (r->phrases[i] == nullptr) return false;
    env->SetObjectField(target, f.phrase, r->phrases[i]);
  }
  return true;
}

// Refills the one SpeakerResult and decides whether the outer result points to it. Called only
// when speaker_result exists, that is, when the model has a verifier.
void FillSpeakerResult(JNIEnv* env, NativeHotwordRecognizer* r) {
  const SpeakerResultFields& f = r->speaker_fields;
  jobject target = r->speaker_result;
  const DeepVerifierResult* v = r->last.speaker_result;
  if (r->num_speakers == 0 || v == nullptr) {
    env->SetIntField(target, f.best_speaker, -1);
    env->SetBooleanField(target, f.speaker_detected, JNI_FALSE);
    env->SetBooleanField(target, f.should_adapt, JNI_FALSE);
    env->SetBooleanField(target, f.authenticated, JNI_FALSE);
    env->SetFloatField(target, f.threshold, 0.0f);
    env->SetFloatField(target, f.adaptation_threshold, 0.0f);
    env->SetFloatField(target, f.authentication_threshold, 0.0f);
    // A null speakerResult tells Java that this call brought no speaker decision. The object
    // survives through its global reference and is linked again at the end of this method when a
    // decision arrives. Scores and intervals are not reset, but the result no longer leads to
    // them.
    env->SetObjectField(r->result, r->result_fields.speaker_result, nullptr);
    return;
  }
  env->SetIntField(target, f.best_speaker, v->best_speaker);
  env->SetBooleanField(target, f.speaker_detected, v->speaker_detected != 0);
  env->SetBooleanField(target, f.should_adapt, v->should_adapt != 0);
  env->SetBooleanField(target, f.authenticated, v->authenticated != 0);
  env->SetFloatField(target, f.threshold, v->threshold);
  env->SetFloatField(target, f.adaptation_threshold, v->adaptation_threshold);
  env->SetFloatField(target, f.authentication_threshold, v->authentication_threshold);
  const IntervalFields& cf = r->interval_fields;
  // Bounded by both counts, so neither the Java objects nor the engine's array is overrun if they
  // differ.
  for (int32_t i = 0; i < r->num_intervals && i < v->num_intervals; ++i) {
    const ConfidenceIntervalFired& fired = v->interval_fired[i];
    env->SetIntField(r->intervals[i], cf.label, fired.label);
    env->SetBooleanField(r->intervals[i], cf.fired, fired.fired != 0);
    env->SetFloatField(r->intervals[i], cf.left, fired.left_boundary_inclusive);
    env->SetFloatField(r->intervals[i], cf.right, fired.right_boundary_exclusive);
  }
  // Starting from zeros means a slot the engine gives no score for reads 0 instead of an earlier
  // score: with 3 slots and 2 native scores, the third is 0.
  std::vector<jfloat> scores(static_cast<size_t>(r->num_speakers), 0.0f);
  for (int32_t i = 0; v->speaker_scores != nullptr && i < r->num_speakers && i < v->num_speakers;
       ++i) {
    scores[static_cast<size_t>(i)] = v->speaker_scores[i];
  }
  // Copies the whole array in one JNI call; its length is num_speakers, so the region fits
  // exactly.
  env->SetFloatArrayRegion(static_cast<jfloatArray>(r->speaker_scores), 0, r->num_speakers,
                           scores.data());
  env->SetObjectField(r->result, r->result_fields.speaker_result, target);
}

// A Java byte array of `size` bytes holding `bytes`; null after throwing `message`.
jbyteArray ToByteArray(JNIEnv* env, const uint8_t* bytes, int32_t size, const char* message) {
  jbyteArray array = env->NewByteArray(size);
  if (array == nullptr) {
    env->ExceptionClear();
    ThrowOutOfMemoryError(env, message);
    return nullptr;
  }
  env->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte*>(bytes));
  return array;
}

}  // namespace
}  // namespace voxlet

// Validates the arguments before touching the model bytes, then copies and parses them. Once
// NewModelData has succeeded, each failure must release the data before returning 0.
extern "C" JNIEXPORT jlong JNICALL Java_com_zarnex_voxlet_ZarnexHotwordData_nativeNew(
    JNIEnv* env, jclass, jbyteArray bytes, jint sample_rate, jint num_channels,
    jint channel_to_use, jboolean disable_gating_stage) {
  using namespace voxlet;
  if (IsNullReference(env, bytes)) {
    ThrowIllegalArgumentException(env, "hotwordDataBytes must not be null");
    return 0;
  }
  if (num_channels <= 0) {
    ThrowIllegalArgumentException(env, "numChannels must be positive");
    return 0;
  }
  // Together with the next check this keeps the channel in 0 to num_channels - 1; with 2 channels
  // only 0 and 1 pass. nativeProcess indexes samples with it unchecked.
  if (channel_to_use >= num_channels) {
    ThrowIllegalArgumentException(env, "channelToUse must be less than numChannels");
    return 0;
  }
  if (channel_to_use < 0) {
    ThrowIllegalArgumentException(env, "channelToUse must not be negative");
    return 0;
  }
  NativeHotwordData* data = NewModelData<NativeHotwordData>(
      env, bytes, "Failed to allocate native hotword data", ReleaseHotwordData);
  if (data == nullptr) return 0;
  data->num_channels = num_channels;
  data->channel_to_use = channel_to_use;
  // The parsed model keeps pointing into data->buffer, so it is given the native copy and not the
  // Java array, which the garbage collector may move.
  data->loaded = LoadHotwordData(data->buffer, data->buffer_size, sample_rate);
  if (data->loaded == nullptr) {
    ReleaseHotwordData(data);
    ThrowIllegalArgumentException(env, "Error parsing hotword data buffer");
    return 0;
  }
  // The ideal buffer size is an int of Java's: refuse channel counts that overflow it.
  if (int64_t{SamplesPerStep(data->loaded)} * num_channels * 2 > INT32_MAX) {
    ReleaseHotwordData(data);
    ThrowIllegalArgumentException(env, "numChannels is too large");
    return 0;
  }
  // Done before the handle is returned, so it applies before a recognizer can be created from this
  // data.
  if (disable_gating_stage) DisableGatingStage(data->loaded);
  return NativeToHandle(data);
}

// Gives up the Java object's share only. Each call with a nonzero handle drops a holder, so the
// Java side must pass a given handle once; 0 is ignored.
extern "C" JNIEXPORT void JNICALL Java_com_zarnex_voxlet_ZarnexHotwordData_nativeClose(
    JNIEnv*, jobject, jlong handle) {
  using namespace voxlet;
  if (handle == 0) return;
  ReleaseHotwordData(NativeFromHandle<NativeHotwordData>(handle));
}

extern "C" JNIEXPORT jstring JNICALL
Java_com_zarnex_voxlet_ZarnexHotwordData_nativeGetHotwordModelId(JNIEnv* env, jobject,
                                                                 jlong handle) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowNullPointerException(env, kHotwordDataNotValid);
    return nullptr;
  }
  const LoadedHotwordData* loaded = NativeFromHandle<NativeHotwordData>(handle)->loaded;
  // A model without an identifier is not an error: Java gets null and no exception.
  if (loaded->model_id == nullptr) return nullptr;
  return NewStringFromUtf8Bytes(env, loaded->model_id, loaded->model_id_length);
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_zarnex_voxlet_ZarnexHotwordData_nativeIsSpeakerVerificationEnabled(JNIEnv* env, jobject,
                                                                            jlong handle) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowNullPointerException(env, kHotwordDataNotValid);
    return JNI_FALSE;
  }
  return IsSpeakerVerificationEnabled(NativeFromHandle<NativeHotwordData>(handle)->loaded);
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_zarnex_voxlet_ZarnexHotwordData_nativeIsSpeakerModelCompatible(JNIEnv* env, jobject,
                                                                        jlong handle,
                                                                        jbyteArray model) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowNullPointerException(env, kHotwordDataNotValid);
    return JNI_FALSE;
  }
  const LoadedHotwordData* loaded = NativeFromHandle<NativeHotwordData>(handle)->loaded;
  // Tested before the argument, so a model without a verifier throws UnsupportedOperationException
  // even when speakerModel is null.
  if (!IsSpeakerVerificationEnabled(loaded)) {
    ThrowUnsupportedOperationException(env, kNoVerifier);
    return JNI_FALSE;
  }
  if (IsNullReference(env, model)) {
    ThrowIllegalArgumentException(env, "speakerModel must not be null");
    return JNI_FALSE;
  }
  const jsize size = env->GetArrayLength(model);
  // The native check reads this temporary copy, which is needed only for this call; the Java array
  // is left unchanged.
  AlignedBytes bytes = AlignedCopy(env, model, size);
  if (bytes == nullptr) {
    ThrowOutOfMemoryError(env, "Failed to allocate internal data buffer");
    return JNI_FALSE;
  }
  return IsSpeakerModelCompatible(loaded, bytes.get(), static_cast<size_t>(size)) != 0;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_zarnex_voxlet_ZarnexHotwordData_nativeMaxNumImpostorAttemptsForVoiceUnlock(
    JNIEnv* env, jobject, jlong handle) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowNullPointerException(env, kHotwordDataNotValid);
    return 0;
  }
  const LoadedHotwordData* loaded = NativeFromHandle<NativeHotwordData>(handle)->loaded;
  if (!IsSpeakerVerificationEnabled(loaded)) {
    ThrowUnsupportedOperationException(env, kNoVerifier);
    return 0;
  }
  return MaxImpostorAttempts(loaded);
}

// The bytes of one engine step across all channels, at two bytes a sample. For example, 160
// samples per step with 2 channels gives 160 * 2 * 2 = 640.
extern "C" JNIEXPORT jint JNICALL Java_com_zarnex_voxlet_ZarnexHotwordData_nativeIdealBufferBytes(
    JNIEnv* env, jobject, jlong handle) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowNullPointerException(env, kHotwordDataNotValid);
    return 0;
  }
  const NativeHotwordData* data = NativeFromHandle<NativeHotwordData>(handle);
  // Checked against int overflow when the data was made.
  return SamplesPerStep(data->loaded) * data->num_channels * 2;
}

// Java overloads nativeNew, so JNI requires the argument signature after a double underscore in
// the symbol. There _2 encodes a semicolon and _3 an opening bracket, so the other overload's
// _3_3B means byte[][]. Changing the Java parameters changes these names.
extern "C" JNIEXPORT jlong JNICALL
Java_com_zarnex_voxlet_ZarnexHotwordRecognizer_nativeNew__Lcom_zarnex_voxlet_ZarnexHotwordData_2(
    JNIEnv* env, jclass, jobject hotword_data) {
  using namespace voxlet;
  // Zero speakers; if creation fails, the null pointer becomes handle 0 with the exception
  // pending.
  return NativeToHandle(NewRecognizer(env, hotword_data, 0));
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_zarnex_voxlet_ZarnexHotwordRecognizer_nativeNew__Lcom_zarnex_voxlet_ZarnexHotwordData_2_3_3B(
    JNIEnv* env, jclass, jobject hotword_data, jobjectArray speaker_models) {
  using namespace voxlet;
  if (IsNullReference(env, speaker_models)) {
    ThrowNullPointerException(env, "speakerModelBytes must not be null");
    return 0;
  }
  // The array length fixes the number of speaker slots, and element i is loaded into slot i. An
  // empty array behaves like the overload without models.
  const jsize n = env->GetArrayLength(speaker_models);
  NativeHotwordRecognizer* r = NewRecognizer(env, hotword_data, n);
  if (r == nullptr) return 0;
  for (jsize i = 0; i < n; ++i) {
    auto model = static_cast<jbyteArray>(env->GetObjectArrayElement(speaker_models, i));
    if (model == nullptr) continue;  // the slot stays untrained
    const jsize size = env->GetArrayLength(model);
    AlignedBytes bytes = AlignedCopy(env, model, size);
    // Dropped inside the loop so that local references do not pile up with the number of speakers.
    env->DeleteLocalRef(model);
    if (bytes == nullptr) {
      FreeRecognizer(env, r);
      ThrowOutOfMemoryError(env, "Failed to allocate internal data buffer");
      return 0;
    }
    // One rejected model fails the whole creation: the recognizer is freed, including its hold on
    // the data, and no handle reaches Java.
    if (LoadSpeakerModel(r->recognizer, i, bytes.get(), static_cast<size_t>(size)) != kSpeakerOk) {
      FreeRecognizer(env, r);
      ThrowIllegalArgumentException(env, "Invalid speaker model provided");
      return 0;
    }
  }
  return NativeToHandle(r);
}

extern "C" JNIEXPORT void JNICALL Java_com_zarnex_voxlet_ZarnexHotwordRecognizer_nativeClose(
    JNIEnv* env, jobject, jlong handle) {
  using namespace voxlet;
  if (handle == 0) return;
  FreeRecognizer(env, NativeFromHandle<NativeHotwordRecognizer>(handle));
}

// Just sets a flag on the engine recognizer; any nonzero mode is passed on as 1.
extern "C" JNIEXPORT void JNICALL
Java_com_zarnex_voxlet_ZarnexHotwordRecognizer_nativeSetEnrollmentMode(JNIEnv* env, jobject,
                                                                       jlong handle,
                                                                       jboolean mode) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowIllegalStateException(env, kRecognizerClosed);
    return;
  }
  SetEnrollmentMode(NativeFromHandle<NativeHotwordRecognizer>(handle)->recognizer, mode ? 1 : 0);
}

// Runs one batch of audio and returns the shared result object. The engine may take less than it
// was offered, so the caller advances by bytesConsumed and passes the rest again.
extern "C" JNIEXPORT jobject JNICALL Java_com_zarnex_voxlet_ZarnexHotwordRecognizer_nativeProcess(
    JNIEnv* env, jobject, jlong handle, jbyteArray audio, jint start_byte, jint length_bytes) {
  using namespace voxlet;
  if (!CheckProcessArguments(env, handle, audio, start_byte, length_bytes)) return nullptr;
  NativeHotwordRecognizer* r = NativeFromHandle<NativeHotwordRecognizer>(handle);
  PinnedPcm pcm(env, audio, start_byte);
  if (pcm.samples() == nullptr) return nullptr;
  const int16_t* samples = pcm.samples();
  size_t count = static_cast<size_t>(length_bytes) / 2;
  if (r->num_channels >= 2) {
    const size_t frames = count / static_cast<size_t>(r->num_channels);
    // Takes no more than the buffer holds: with room for 160 samples, 100 frames give 100 and 400
    // frames give 160. The remaining frames are simply not counted as consumed.
    count = frames < static_cast<size_t>(r->channel_buffer_size)
                ? frames
                : static_cast<size_t>(r->channel_buffer_size);
    // Picks one sample from each interleaved frame: with 2 channels and channel 1, it reads
    // indexes 1, 3, 5 and so on.
    for (size_t i = 0; i < count; ++i) {
      r->channel_buffer[i] = samples[i * static_cast<size_t>(r->num_channels) +
                                     static_cast<size_t>(r->channel_to_use)];
    }
    samples = r->channel_buffer;
  }
  size_t consumed = 0;
  // Cleared first so that nothing from the previous call can show through in a member the engine
  // leaves unset.
  r->last = HotwordProcessResult{};
  ProcessHotwordAudio(r->recognizer, samples, count, &consumed, &r->last);
  // The audio is not read after this point; what follows uses only `consumed` and r->last.
  pcm.Release();
  const ResultFields& f = r->result_fields;
  // Converts samples of one channel back to bytes of the interleaved input: 160 consumed samples
  // with 2 channels are 640 bytes. Mono goes through the same formula with 1 channel.
  env->SetIntField(r->result, f.bytes_consumed,
                   static_cast<jint>(consumed * static_cast<size_t>(r->num_channels) * 2));
  env->SetBooleanField(r->result, f.speech_detected, r->last.speech_detected != 0);
  env->SetBooleanField(r->result, f.hotword_detected, r->last.hotword_detected != 0);
  for (int32_t i = 0; i < r->num_phrases; ++i) {
    if (!FillHotwordResult(env, r, i)) return nullptr;
  }
  if (r->speaker_result != nullptr) FillSpeakerResult(env, r);
  // A new local reference to the same object each time, so the next call overwrites what Java got
  // from this one. Java must read or copy the values before that.
  return env->NewLocalRef(r->result);
}

// Adapts the speaker in the given slot inside the recognizer, then returns the new model as bytes
// with its score. The adaptation has already happened when the model is extracted, so an exception
// from a later step does not undo it.
extern "C" JNIEXPORT jobject JNICALL
Java_com_zarnex_voxlet_ZarnexHotwordRecognizer_nativeAdaptSpeakerModel(JNIEnv* env, jobject,
                                                                       jlong handle,
                                                                       jint speaker_index) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowIllegalStateException(env, kRecognizerClosed);
    return nullptr;
  }
  NativeHotwordRecognizer* r = NativeFromHandle<NativeHotwordRecognizer>(handle);
  float score = 0.0f;
  if (AdaptSpeakerModel(r->recognizer, speaker_index, &score) != kSpeakerOk) {
    ThrowArrayIndexOutOfBoundsException(env, "Invalid speaker model index");
    return nullptr;
  }
  // The size depends on the loaded model and not on the slot, so one value serves both the buffer
  // and the Java array.
  const int32_t size = SpeakerModelSize(r->owner->loaded);
  AlignedBytes model = NewAlignedBytes(static_cast<size_t>(size));
  if (model == nullptr) {
    ThrowOutOfMemoryError(env, "Failed to allocate buffer for speaker model");
    return nullptr;
  }
  if (ExtractSpeakerModel(r->recognizer, speaker_index, model.get(), static_cast<size_t>(size)) !=
      kSpeakerOk) {
    ThrowRuntimeException(env, "Failed to extract adapted speaker model");
    return nullptr;
  }
  jbyteArray array =
      ToByteArray(env, model.get(), size, "Failed to allocate buffer for speaker model");
  if (array == nullptr) return nullptr;
  // Unlike the nativeProcess result, this object is new in each call, so Java may keep it.
  jobject result = env->NewObject(r->adapt_result_class, r->adapt_result_constructor);
  if (result == nullptr) {
    env->ExceptionClear();
    env->DeleteLocalRef(array);
    ThrowOutOfMemoryError(env, "Failed to allocate adapt speaker result");
    return nullptr;
  }
  env->SetFloatField(result, r->adapt_fields.model_score, score);
  env->SetObjectField(result, r->adapt_fields.speaker_model, array);
  env->DeleteLocalRef(array);
  return result;
}

// Builds a model for a new speaker from audio already processed, borrowing slot 0: save its model,
// clear it, adapt, extract the outcome, and load the saved model back. Enrolled speakers are the
// same afterwards, and the new model exists only in the returned bytes.
extern "C" JNIEXPORT jbyteArray JNICALL
Java_com_zarnex_voxlet_ZarnexHotwordRecognizer_nativeNewSpeakerFromProcessedAudio(JNIEnv* env,
                                                                                  jobject,
                                                                                  jlong handle) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowIllegalStateException(env, "ZarnexHotwordDataState has been closed");
    return nullptr;
  }
  NativeHotwordRecognizer* r = NativeFromHandle<NativeHotwordRecognizer>(handle);
  if (!IsSpeakerVerificationEnabled(r->owner->loaded)) {
    ThrowUnsupportedOperationException(env,
                                       "Speaker verification is not supported with the given data");
    return nullptr;
  }
  const size_t size = static_cast<size_t>(SpeakerModelSize(r->owner->loaded));
  // Both buffers are obtained before slot 0 is changed, so running out of memory here leaves the
  // recognizer as it was.
  AlignedBytes backup = NewAlignedBytes(size);
  AlignedBytes fresh = NewAlignedBytes(size);
  if (backup == nullptr || fresh == nullptr) {
    ThrowOutOfMemoryError(env, "Failed to allocate native buffers for speaker data");
    return nullptr;
  }
  if (ExtractSpeakerModel(r->recognizer, 0, backup.get(), size) != kSpeakerOk) {
    ThrowRuntimeException(env, "Failed to backup original speaker model");
    return nullptr;
  }
  // From here on slot 0 is put back on every path, so a failure loses no enrolled speaker.
  const char* failure = nullptr;
  float score = 0.0f;
  // Clearing must come first, or the adaptation would build on the speaker already in slot 0. If
  // clearing fails, the adaptation is not attempted.
  if (ClearSpeakerModel(r->recognizer, 0) != kSpeakerOk ||
      AdaptSpeakerModel(r->recognizer, 0, &score) != kSpeakerOk) {
    failure = "Failed to adapt new speaker model";
  } else if (ExtractSpeakerModel(r->recognizer, 0, fresh.get(), size) != kSpeakerOk) {
    failure = "Failed to generate new speaker model";
  }
  // The load stands first in the condition so that it runs even after an earlier failure. The
  // first failure's message is kept, being nearer the cause than a restore error.
  if (LoadSpeakerModel(r->recognizer, 0, backup.get(), size) != kSpeakerOk && failure == nullptr) {
    failure = "Failed to restore original speaker model";
  }
  if (failure != nullptr) {
    ThrowRuntimeException(env, failure);
    return nullptr;
  }
  return ToByteArray(env, fresh.get(), static_cast<int32_t>(size), "Failed to allocate return array");
}

// Resets the engine only; the Java result objects keep their last values until the next
// nativeProcess. A closed recognizer is ignored here, while nativeSetEnrollmentMode throws for
// one.
extern "C" JNIEXPORT void JNICALL Java_com_zarnex_voxlet_ZarnexHotwordRecognizer_nativeReset(
    JNIEnv*, jobject, jlong handle) {
  using namespace voxlet;
  if (handle == 0) return;
  ResetHotwordRecognizer(NativeFromHandle<NativeHotwordRecognizer>(handle)->recognizer);
}
