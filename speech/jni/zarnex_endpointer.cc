// The natives of com.zarnex.voxlet.ZarnexEndpointerData (one loaded endpointer model) and
// com.zarnex.voxlet.ZarnexEndpointer (one running endpointer over such data), reached through
// the long handles that their nativeNew calls return.
//
// An endpointer borrows its data's model, so the data handle counts its holders: the Java
// data object and every endpointer made from it. Whichever close drops the count to zero
// frees the model, so closing the data before its endpointers is safe.
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "speech/endpointer/endpointer.h"
#include "speech/jni/jni_support.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "audio crosses JNI as little-endian 16-bit PCM read in place");

namespace voxlet {
namespace {

constexpr char kDataNotValid[] = "ZarnexEndpointerData is not valid";
constexpr char kEndpointerClosed[] = "ZarnexEndpointer has been closed";
constexpr char kResultClass[] = "com/zarnex/voxlet/ZarnexEndpointer$ZarnexEndpointerResult";

struct NativeEndpointerData {
  EndpointerDataObject* data;
  uint8_t* buffer;  // 16-byte aligned copy of the model bytes
  size_t buffer_size;
  std::atomic<int32_t> holders;  // the Java data object plus one per endpointer
};

struct NativeEndpointer {
  NativeEndpointerData* owner;  // shares the model; released at close
  EndpointerState* state;
  int64_t event_time_ms;
  int32_t event_label;
  int32_t bytes_consumed;
  jobject result;  // global reference, refilled by every decision
  jfieldID bytes_consumed_field;
  jfieldID event_timestamp_field;
  jfieldID event_field;
};

void ReleaseData(NativeEndpointerData* data) {
  ReleaseModelData(data, [](NativeEndpointerData* d) { EndpointerDataFree(d->data); });
}

void FreeEndpointer(JNIEnv* env, NativeEndpointer* endpointer) {
  if (endpointer->result != nullptr) env->DeleteGlobalRef(endpointer->result);
  EndpointerStateFree(endpointer->state);
  ReleaseData(endpointer->owner);
  std::free(endpointer);
}

// The data handle behind a ZarnexEndpointerData object, or null after throwing.
NativeEndpointerData* DataOf(JNIEnv* env, jobject endpointer_data) {
  if (IsNullReference(env, endpointer_data)) {
    ThrowNullPointerException(env, "endpointerData is null.");
    return nullptr;
  }
  jclass type = env->FindClass("com/zarnex/voxlet/ZarnexEndpointerData");
  if (type == nullptr) {
    env->ExceptionClear();
    ThrowNoSuchFieldError(env, "Unable to get class for ZarnexEndpointerData");
    return nullptr;
  }
  jfieldID field = env->GetFieldID(type, "nativeEndpointerData", "J");
  env->DeleteLocalRef(type);
  if (field == nullptr) {
    env->ExceptionClear();
    ThrowNoSuchFieldError(env, "Unable to get field id for nativeEndpointerData");
    return nullptr;
  }
  const jlong handle = env->GetLongField(endpointer_data, field);
  if (handle == 0) {
    ThrowNullPointerException(env, "Provided endpointerData appears to have been deleted");
    return nullptr;
  }
  return NativeFromHandle<NativeEndpointerData>(handle);
}

// The result class's field ids and one result object, held globally; false after throwing.
bool MakeResult(JNIEnv* env, NativeEndpointer* endpointer) {
  jclass type = FindClassOrThrow(env, kResultClass);
  if (type == nullptr) return false;
  if (!LookupFields(env, type, "ZarnexEndpointerResult",
                    {{"bytesConsumed", "I", &endpointer->bytes_consumed_field},
                     {"eventTimestampMs", "J", &endpointer->event_timestamp_field},
                     {"endpointerEvent", "I", &endpointer->event_field}})) {
    env->DeleteLocalRef(type);
    return false;
  }
  jmethodID constructor = env->GetMethodID(type, "<init>", "()V");
  jobject result = constructor == nullptr ? nullptr : env->NewObject(type, constructor);
  env->DeleteLocalRef(type);
  endpointer->result = KeepGlobal(env, result, "Failed to allocate native ZarnexEndpointerResult");
  return endpointer->result != nullptr;
}

void WriteResult(JNIEnv* env, const NativeEndpointer& endpointer) {
  env->SetIntField(endpointer.result, endpointer.bytes_consumed_field, endpointer.bytes_consumed);
  env->SetLongField(endpointer.result, endpointer.event_timestamp_field, endpointer.event_time_ms);
  env->SetIntField(endpointer.result, endpointer.event_field, endpointer.event_label);
}


}  // namespace
}  // namespace voxlet

extern "C" JNIEXPORT jlong JNICALL Java_com_zarnex_voxlet_ZarnexEndpointerData_nativeNew(
    JNIEnv* env, jclass, jbyteArray bytes, jint sample_rate) {
  using namespace voxlet;
  if (IsNullReference(env, bytes)) {
    ThrowIllegalArgumentException(env, "endpointerDataBytes must not be null");
    return 0;
  }
  NativeEndpointerData* data = NewModelData<NativeEndpointerData>(
      env, bytes, "Failed to allocate native endpointer data", ReleaseData);
  if (data == nullptr) return 0;
  data->data = EndpointerDataAlloc(data->buffer, data->buffer_size, sample_rate);
  if (data->data == nullptr) {
    ReleaseData(data);
    ThrowIllegalArgumentException(env, "Error parsing endpointer data buffer");
    return 0;
  }
  return NativeToHandle(data);
}

extern "C" JNIEXPORT void JNICALL Java_com_zarnex_voxlet_ZarnexEndpointerData_nativeClose(
    JNIEnv*, jobject, jlong handle) {
  using namespace voxlet;
  if (handle == 0) return;
  ReleaseData(NativeFromHandle<NativeEndpointerData>(handle));
}

extern "C" JNIEXPORT jint JNICALL
Java_com_zarnex_voxlet_ZarnexEndpointerData_nativeIdealBufferBytes(JNIEnv* env, jobject,
                                                                   jlong handle) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowNullPointerException(env, kDataNotValid);
    return 0;
  }
  return 2 * EndpointerIdealBufferSamples(NativeFromHandle<NativeEndpointerData>(handle)->data);
}

extern "C" JNIEXPORT jstring JNICALL
Java_com_zarnex_voxlet_ZarnexEndpointerData_nativeGetEndpointerModelId(JNIEnv* env, jobject,
                                                                       jlong handle) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowNullPointerException(env, kDataNotValid);
    return nullptr;
  }
  const EndpointerDataObject* object = NativeFromHandle<NativeEndpointerData>(handle)->data;
  const uint8_t* id = EndpointerModelId(object);
  if (id == nullptr) return nullptr;
  // The identifier need not end in a NUL: its length bounds the read.
  return NewStringFromUtf8Bytes(env, id, object->model_id_length);
}

extern "C" JNIEXPORT jlong JNICALL Java_com_zarnex_voxlet_ZarnexEndpointer_nativeNew(
    JNIEnv* env, jclass, jobject endpointer_data) {
  using namespace voxlet;
  NativeEndpointerData* data = DataOf(env, endpointer_data);
  if (data == nullptr) return 0;
  auto* endpointer = static_cast<NativeEndpointer*>(std::calloc(1, sizeof(NativeEndpointer)));
  if (endpointer == nullptr) {
    ThrowOutOfMemoryError(env, "Failed to allocate native endpointer recognizer");
    return 0;
  }
  data->holders.fetch_add(1, std::memory_order_relaxed);
  endpointer->owner = data;
  endpointer->state = EndpointerStateAlloc(data->data);
  if (endpointer->state == nullptr) {
    FreeEndpointer(env, endpointer);
    ThrowIllegalArgumentException(env, "Error creating endpointer state");
    return 0;
  }
  if (!MakeResult(env, endpointer)) {
    // The exception stays pending; freeing touches no Java object but the global reference.
    FreeEndpointer(env, endpointer);
    return 0;
  }
  return NativeToHandle(endpointer);
}

extern "C" JNIEXPORT void JNICALL Java_com_zarnex_voxlet_ZarnexEndpointer_nativeClose(
    JNIEnv* env, jobject, jlong handle) {
  using namespace voxlet;
  if (handle == 0) return;
  FreeEndpointer(env, NativeFromHandle<NativeEndpointer>(handle));
}

extern "C" JNIEXPORT jobject JNICALL Java_com_zarnex_voxlet_ZarnexEndpointer_nativeProcess(
    JNIEnv* env, jobject, jlong handle, jbyteArray audio, jint start_byte, jint length_bytes) {
  using namespace voxlet;
  if (!CheckPcmSlice(env, handle, kEndpointerClosed, audio, start_byte, length_bytes)) {
    return nullptr;
  }
  NativeEndpointer* endpointer = NativeFromHandle<NativeEndpointer>(handle);
  PinnedPcm pcm(env, audio, start_byte);
  if (pcm.samples() == nullptr) return nullptr;
  size_t consumed = 0;
  EndpointerResult decision{};
  const int decided = EndpointerProcess(endpointer->state, pcm.samples(),
                                        static_cast<size_t>(length_bytes) / 2, &consumed,
                                        &decision);
  pcm.Release();
  // The total is Java's int, as the result field; it wraps like one after 2^31 bytes.
  endpointer->bytes_consumed = static_cast<int32_t>(
      static_cast<uint32_t>(endpointer->bytes_consumed) + static_cast<uint32_t>(2 * consumed));
  if (decided == 1) {
    endpointer->event_time_ms = decision.event_start_ms;
    endpointer->event_label = decision.label;
    WriteResult(env, *endpointer);
  }
  return env->NewLocalRef(endpointer->result);
}

extern "C" JNIEXPORT void JNICALL Java_com_zarnex_voxlet_ZarnexEndpointer_nativeReset(
    JNIEnv* env, jobject, jlong handle) {
  using namespace voxlet;
  if (handle == 0) {
    // Only valid on an open endpointer; reported like the other calls on a closed one.
    ThrowIllegalStateException(env, kEndpointerClosed);
    return;
  }
  NativeEndpointer* endpointer = NativeFromHandle<NativeEndpointer>(handle);
  EndpointerReset(endpointer->state);
  endpointer->bytes_consumed = 0;
  endpointer->event_time_ms = 0;
  endpointer->event_label = 0;
  WriteResult(env, *endpointer);
}
