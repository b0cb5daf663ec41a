// The natives of com.zarnex.voxlet.DecimatingInputStream: a decimator per Java stream,
// reached through the long handle that nativeNew returns.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "speech/decimation/decimator.h"
#include "speech/jni/jni_support.h"
#include "speech/runtime/arena.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "audio crosses JNI as little-endian 16-bit PCM read in place");

namespace voxlet {
namespace {

constexpr char kClosedMessage[] = "DecimatingInputStream has been closed";

// One zero-filled heap block per Java stream.
struct DecimatingStream {
  DecimatorData data;
  DecimatorState state;
  jfieldID input_buffer_write_pos;
  Arena arena;
};

DecimatingStream* FromHandle(jlong handle) {
  return reinterpret_cast<DecimatingStream*>(static_cast<intptr_t>(handle));
}

void FreeStream(DecimatingStream* stream) {
  ArenaRelease(&stream->arena);
  std::free(stream);
}

// The argument checks of nativeProcess, in their order; false after throwing.
bool CheckProcessArguments(JNIEnv* env, jlong handle, jbyteArray input, jint input_length,
                           jbyteArray output, jint output_offset, jint output_length) {
  if (handle == 0) {
    ThrowIllegalStateException(env, kClosedMessage);
    return false;
  }
  if (IsNullReference(env, input)) {
    ThrowIllegalArgumentException(env, "input buffer can not be null");
    return false;
  }
  if (input_length % 2 != 0) {
    ThrowIllegalArgumentException(env, "inputLength is not a multiple of 2");
    return false;
  }
  if (input_length < 0) {
    ThrowArrayIndexOutOfBoundsException(env, "inputLength is negative");
    return false;
  }
  if (input_length > env->GetArrayLength(input)) {
    ThrowArrayIndexOutOfBoundsException(env, "inputLength is greater than the length of the input");
    return false;
  }
  if (IsNullReference(env, output)) {
    ThrowIllegalArgumentException(env, "output buffer can not be null");
    return false;
  }
  if (output_offset % 2 != 0) {
    ThrowIllegalArgumentException(env, "outputOffset is not a multiple of 2");
    return false;
  }
  if (output_length % 2 != 0) {
    ThrowIllegalArgumentException(env, "outputLength is not a multiple of 2");
    return false;
  }
  if (output_offset < 0) {
    ThrowArrayIndexOutOfBoundsException(env, "outputOffset is negative");
    return false;
  }
  if (output_length < 0) {
    ThrowArrayIndexOutOfBoundsException(env, "outputLength is negative");
    return false;
  }
  if (output_length > env->GetArrayLength(output) - output_offset) {
    ThrowArrayIndexOutOfBoundsException(
        env, "outputLength + outputOffset is greater than the length of the output");
    return false;
  }
  return true;
}

}  // namespace
}  // namespace voxlet

using voxlet::DecimatingStream;

extern "C" JNIEXPORT jlong JNICALL Java_com_zarnex_voxlet_DecimatingInputStream_nativeNew(
    JNIEnv* env, jclass type, jint input_sample_rate, jint output_sample_rate,
    jint ideal_buffer_size) {
  using namespace voxlet;
  if (input_sample_rate < 1) {
    ThrowIllegalArgumentException(env, "inputSampleRate must be positive");
    return 0;
  }
  if (output_sample_rate < 1) {
    // Without this the halving count of the cascade would never end.
    ThrowIllegalArgumentException(env, "outputSampleRate must be positive");
    return 0;
  }
  if (output_sample_rate >= input_sample_rate) {
    ThrowIllegalArgumentException(env, "outputSampleRate must be less than inputSampleRate");
    return 0;
  }
  if (ideal_buffer_size < 1) {
    ThrowIllegalArgumentException(env, "idealBufferSize must be greater than 0");
    return 0;
  }
  DecimatorParams params;
  ComputeDecimatorParams(input_sample_rate, output_sample_rate, 4, &params);
  if (params.mode == 2 && ideal_buffer_size < kMinRate44100BufferSize) {
    // Smaller buffers never hold one interpolation window.
    ThrowIllegalArgumentException(env,
                                  "idealBufferSize must be at least 6 for 44100 to 16000");
    return 0;
  }
  auto* stream = static_cast<DecimatingStream*>(std::calloc(1, sizeof(DecimatingStream)));
  if (stream == nullptr) {
    ThrowOutOfMemoryError(env, "Failed to allocate native decimator");
    return 0;
  }
  stream->input_buffer_write_pos = env->GetFieldID(type, "inputBufferWritePos", "I");
  if (stream->input_buffer_write_pos == nullptr) {
    std::free(stream);
    env->ExceptionClear();
    ThrowNoSuchFieldError(env, "DecimatingInputStream.inputBufferWritePos with type I");
    return 0;
  }
  if (!ArenaInitHeap(&stream->arena)) {
    std::free(stream);
    ThrowOutOfMemoryError(env, "Failed to allocate native decimator");
    return 0;
  }
  if (DecimatorDataAlloc(&params, &stream->data, &stream->arena) == nullptr) {
    FreeStream(stream);
    ThrowOutOfMemoryError(env, "Failed to allocate native decimator data.");
    return 0;
  }
  if (DecimatorStateAlloc(&stream->data, ideal_buffer_size, &stream->state, &stream->arena) ==
      nullptr) {
    FreeStream(stream);
    ThrowOutOfMemoryError(env, "Failed to allocate native decimator state.");
    return 0;
  }
  return static_cast<jlong>(reinterpret_cast<intptr_t>(stream));
}

extern "C" JNIEXPORT jint JNICALL Java_com_zarnex_voxlet_DecimatingInputStream_nativeProcess(
    JNIEnv* env, jobject self, jlong handle, jbyteArray input, jint input_length,
    jbyteArray output, jint output_offset, jint output_length) {
  using namespace voxlet;
  if (!CheckProcessArguments(env, handle, input, input_length, output, output_offset,
                             output_length)) {
    return 0;
  }
  DecimatingStream* stream = FromHandle(handle);
  jbyte* input_bytes = env->GetByteArrayElements(input, nullptr);
  if (input_bytes == nullptr) return 0;  // OutOfMemoryError pending
  jbyte* output_bytes = env->GetByteArrayElements(output, nullptr);
  if (output_bytes == nullptr) {
    env->ReleaseByteArrayElements(input, input_bytes, JNI_ABORT);
    return 0;
  }
  jbyte* output_start = output_bytes + output_offset;
  if (reinterpret_cast<uintptr_t>(input_bytes) % 2 != 0 ||
      reinterpret_cast<uintptr_t>(output_start) % 2 != 0) {
    env->ReleaseByteArrayElements(output, output_bytes, JNI_ABORT);
    env->ReleaseByteArrayElements(input, input_bytes, JNI_ABORT);
    ThrowIllegalStateException(env, "audio buffers are not 16-bit aligned");
    return 0;
  }
  size_t consumed = 0;
  size_t produced = 0;
  const size_t input_samples = static_cast<size_t>(input_length) / 2;
  DecimatorRun(reinterpret_cast<const int16_t*>(input_bytes), input_samples, &stream->data,
               &stream->state, &consumed, reinterpret_cast<int16_t*>(output_start),
               static_cast<size_t>(output_length) / 2, &produced);
  const size_t kept_bytes = (input_samples - consumed) * 2;
  std::memmove(input_bytes, input_bytes + consumed * 2, kept_bytes);
  env->SetIntField(self, stream->input_buffer_write_pos, static_cast<jint>(kept_bytes));
  env->ReleaseByteArrayElements(output, output_bytes, 0);
  env->ReleaseByteArrayElements(input, input_bytes, 0);
  return static_cast<jint>(produced * 2);
}

extern "C" JNIEXPORT jint JNICALL
Java_com_zarnex_voxlet_DecimatingInputStream_nativeGetExtraSamplesNeededInInput(JNIEnv* env,
                                                                                jobject,
                                                                                jlong handle) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowIllegalStateException(env, kClosedMessage);
    return 0;
  }
  return DecimatorExtraSamplesNeeded(&FromHandle(handle)->data);
}

extern "C" JNIEXPORT void JNICALL Java_com_zarnex_voxlet_DecimatingInputStream_nativeClose(
    JNIEnv*, jobject, jlong handle) {
  if (handle == 0) return;
  voxlet::FreeStream(voxlet::FromHandle(handle));
}
