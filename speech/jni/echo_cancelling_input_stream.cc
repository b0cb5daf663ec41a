// The natives of com.zarnex.voxlet.EchoCancellingInputStream: a streaming echo canceller
// per Java stream, reached through the long handle that nativeNew returns.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "speech/echo_canceller/echo_canceller.h"
#include "speech/echo_canceller/echo_canceller_config.h"
#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/jni/jni_support.h"
#include "speech/runtime/arena.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "audio crosses JNI as little-endian 16-bit PCM read in place");

namespace voxlet {
namespace {

constexpr char kEchoStreamClosedMessage[] = "EchoCancellingInputStream has been closed";

// One zero-filled heap block per Java stream.
struct EchoCancellingStream {
  jfieldID reference_input_buffer_write_pos;
  jfieldID mixed_input_buffer_write_pos;
  jfieldID latched;
  jfieldID alignment_index;
  uint8_t* config_bytes;
  size_t config_size;
  EchoCancellerData data;
  EchoCancellerState state;
  Arena arena;
};

EchoCancellingStream* EchoStreamFromHandle(jlong handle) {
  return reinterpret_cast<EchoCancellingStream*>(static_cast<intptr_t>(handle));
}

void FreeStream(EchoCancellingStream* stream) {
  ArenaRelease(&stream->arena);
  std::free(stream);
}

bool Fail(JNIEnv* env, void (*thrower)(JNIEnv*, const char*), const char* message) {
  thrower(env, message);
  return false;
}

// A byte count of an array: not negative and within it.
bool CheckCount(JNIEnv* env, jint count, jbyteArray array, const char* negative, const char* too_long) {
  if (count < 0) return Fail(env, ThrowArrayIndexOutOfBoundsException, negative);
  if (count > env->GetArrayLength(array)) return Fail(env, ThrowArrayIndexOutOfBoundsException, too_long);
  return true;
}

bool CheckOutput(JNIEnv* env, jbyteArray output, jint offset, jint size) {
  if (IsNullReference(env, output)) return Fail(env, ThrowIllegalArgumentException, "output cannot be null");
  if (offset % 2 != 0) return Fail(env, ThrowIllegalArgumentException, "outputByteOffset is not a multiple of 2");
  if (size % 2 != 0) return Fail(env, ThrowIllegalArgumentException, "outputSizeBytes is not a multiple of 2");
  if (offset < 0) return Fail(env, ThrowArrayIndexOutOfBoundsException, "outputByteOffset is negative");
  if (size < 0) return Fail(env, ThrowArrayIndexOutOfBoundsException, "outputSizeBytes is negative");
  if (size > env->GetArrayLength(output) - offset) {
    return Fail(env, ThrowArrayIndexOutOfBoundsException,
                "outputSizeBytes + outputByteOffset is greater than the length of output");
  }
  return true;
}

// The checks of nativeProcess in their order; false after throwing.
bool CheckProcessArguments(JNIEnv* env, jlong handle, jbyteArray mixed, jint mixed_bytes, jbyteArray reference,
                           jint reference_bytes, jbyteArray output, jint offset, jint size) {
  if (handle == 0) return Fail(env, ThrowIllegalStateException, kEchoStreamClosedMessage);
  if (IsNullReference(env, mixed)) return Fail(env, ThrowIllegalArgumentException, "mixedInput can not be null");
  if (IsNullReference(env, reference)) {
    return Fail(env, ThrowIllegalArgumentException, "referenceInput cannot be null");
  }
  if (mixed_bytes % 2 != 0) return Fail(env, ThrowIllegalArgumentException, "mixedBytesRead is not a multiple of 2");
  if (!CheckCount(env, mixed_bytes, mixed, "mixedBytesRead is negative",
                  "mixedBytesRead is greater than the length of mixedInput")) {
    return false;
  }
  if (reference_bytes % 2 != 0) {
    return Fail(env, ThrowIllegalArgumentException, "referenceBytesRead is not a multiple of 2");
  }
  if (!CheckCount(env, reference_bytes, reference, "referenceBytesRead is negative",
                  "referenceBytesRead is greater than the length of referenceInput")) {
    return false;
  }
  return CheckOutput(env, output, offset, size);
}

bool Aligned(const jbyte* bytes) { return reinterpret_cast<uintptr_t>(bytes) % 2 == 0; }

}  // namespace
}  // namespace voxlet

using voxlet::EchoCancellingStream;

extern "C" JNIEXPORT jlong JNICALL Java_com_zarnex_voxlet_EchoCancellingInputStream_nativeNew(
    JNIEnv* env, jclass type, jbyteArray config_array, jint sample_rate) {
  using namespace voxlet;
  if (IsNullReference(env, config_array)) {
    ThrowIllegalArgumentException(env, "echoCancellerConfig cannot be null");
    return 0;
  }
  if (sample_rate < 1) {
    ThrowIllegalArgumentException(env, "sampleRate must be positive");
    return 0;
  }
  auto* stream = static_cast<EchoCancellingStream*>(std::calloc(1, sizeof(EchoCancellingStream)));
  if (stream == nullptr) {
    ThrowOutOfMemoryError(env, "Failed to allocate echo canceller");
    return 0;
  }
  struct Field {
    jfieldID* id;
    const char* name;
    const char* signature;
    const char* message;
  };
  const Field fields[] = {
      {&stream->reference_input_buffer_write_pos, "referenceInputBufferWritePos", "I",
       "EchoCancellingInputStream.referenceInputBufferWritePos with type I"},
      {&stream->mixed_input_buffer_write_pos, "mixedInputBufferWritePos", "I",
       "EchoCancellingInputStream.mixedInputBufferWritePos with type I"},
      {&stream->latched, "latched", "Z", "EchoCancellingInputStream.latched with type Z"},
      {&stream->alignment_index, "alignmentIndex", "I", "EchoCancellingInputStream.alignmentIndex with type I"},
  };
  for (const Field& field : fields) {
    *field.id = env->GetFieldID(type, field.name, field.signature);
    if (*field.id == nullptr) {
      std::free(stream);
      env->ExceptionClear();
      ThrowNoSuchFieldError(env, field.message);
      return 0;
    }
  }
  if (!ArenaInitHeap(&stream->arena)) {
    std::free(stream);
    ThrowOutOfMemoryError(env, "Failed to allocate echo canceller data");
    return 0;
  }
  const jsize length = env->GetArrayLength(config_array);
  stream->config_size = static_cast<size_t>(length);
  stream->config_bytes = static_cast<uint8_t*>(ArenaAlloc(&stream->arena, 16, stream->config_size, 0));
  if (stream->config_bytes == nullptr && length > 0) {
    FreeStream(stream);
    ThrowOutOfMemoryError(env, "Failed to allocate echo canceller data");
    return 0;
  }
  if (length > 0) {
    env->GetByteArrayRegion(config_array, 0, length, reinterpret_cast<jbyte*>(stream->config_bytes));
  }
  ReadBuffer input{stream->config_bytes, stream->config_size, 0};
  EchoCancellerConfig config;
  int ok = 0;
  // The bounds keep the wrapping ms-to-samples products from sizing the arenas.
  if (ReadEchoCancellerConfig(&input, &config, &ok, &stream->arena) == nullptr ||
      !EchoCancellerConfigFits(config, sample_rate)) {
    FreeStream(stream);
    ThrowIllegalArgumentException(env, "Failed to parse echo canceller config");
    return 0;
  }
  const EchoCancellerParams params{static_cast<uint32_t>(sample_rate)};
  if (EchoCancellerDataAlloc(params, &config, &stream->data, &stream->arena) == nullptr) {
    FreeStream(stream);
    ThrowOutOfMemoryError(env, "Failed to allocate EchoCancellerData");
    return 0;
  }
  if (EchoCancellerStateAlloc(&stream->data, &stream->state, &stream->arena) == nullptr) {
    FreeStream(stream);
    ThrowOutOfMemoryError(env, "Failed to allocate EchoCancellerState");
    return 0;
  }
  return static_cast<jlong>(reinterpret_cast<intptr_t>(stream));
}

extern "C" JNIEXPORT jint JNICALL Java_com_zarnex_voxlet_EchoCancellingInputStream_nativeProcess(
    JNIEnv* env, jobject self, jlong handle, jbyteArray mixed_input, jint mixed_bytes_read,
    jbyteArray reference_input, jint reference_bytes_read, jbyteArray output, jint output_offset,
    jint output_size) {
  using namespace voxlet;
  if (!CheckProcessArguments(env, handle, mixed_input, mixed_bytes_read, reference_input, reference_bytes_read,
                             output, output_offset, output_size)) {
    return 0;
  }
  EchoCancellingStream* stream = EchoStreamFromHandle(handle);
  jbyte* mixed = env->GetByteArrayElements(mixed_input, nullptr);
  if (mixed == nullptr) return 0;
  jbyte* reference = env->GetByteArrayElements(reference_input, nullptr);
  if (reference == nullptr) {
    env->ReleaseByteArrayElements(mixed_input, mixed, JNI_ABORT);
    return 0;
  }
  jbyte* out = env->GetByteArrayElements(output, nullptr);
  if (out == nullptr) {
    env->ReleaseByteArrayElements(reference_input, reference, JNI_ABORT);
    env->ReleaseByteArrayElements(mixed_input, mixed, JNI_ABORT);
    return 0;
  }
  if (!Aligned(mixed) || !Aligned(reference) || !Aligned(out + output_offset)) {
    env->ReleaseByteArrayElements(output, out, JNI_ABORT);
    env->ReleaseByteArrayElements(reference_input, reference, JNI_ABORT);
    env->ReleaseByteArrayElements(mixed_input, mixed, JNI_ABORT);
    ThrowIllegalStateException(env, "audio buffers are not 16-bit aligned");
    return 0;
  }
  const int32_t latched_before = stream->state.aligner_result.latched;
  int32_t reference_taken = 0;
  int32_t mixed_taken = 0;
  const int32_t written = EchoCancellerProcess(
      reinterpret_cast<const int16_t*>(reference), reference_bytes_read / 2, reinterpret_cast<const int16_t*>(mixed),
      mixed_bytes_read / 2, &stream->data, &stream->state, &reference_taken, &mixed_taken,
      reinterpret_cast<int16_t*>(out + output_offset), output_size / 2);
  const jint mixed_kept = mixed_bytes_read - 2 * mixed_taken;
  const jint reference_kept = reference_bytes_read - 2 * reference_taken;
  std::memmove(mixed, mixed + 2 * mixed_taken, static_cast<size_t>(mixed_kept));
  std::memmove(reference, reference + 2 * reference_taken, static_cast<size_t>(reference_kept));
  env->SetIntField(self, stream->mixed_input_buffer_write_pos, mixed_kept);
  env->SetIntField(self, stream->reference_input_buffer_write_pos, reference_kept);
  env->ReleaseByteArrayElements(output, out, 0);
  env->ReleaseByteArrayElements(reference_input, reference, 0);
  env->ReleaseByteArrayElements(mixed_input, mixed, 0);
  const int32_t latched = stream->state.aligner_result.latched;
  env->SetBooleanField(self, stream->latched, latched != 0 ? JNI_TRUE : JNI_FALSE);
  env->SetIntField(self, stream->alignment_index,
                   EchoCancellerAlignmentIndex(&stream->state, &stream->state.aligner_result));
  if (reference_taken == 0 && mixed_taken == 0 && written == 0 && latched == latched_before) return -1;
  return 2 * written;
}

extern "C" JNIEXPORT jint JNICALL Java_com_zarnex_voxlet_EchoCancellingInputStream_nativeFlush(
    JNIEnv* env, jobject, jlong handle, jbyteArray output, jint output_offset, jint output_size) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowIllegalStateException(env, kEchoStreamClosedMessage);
    return 0;
  }
  if (!CheckOutput(env, output, output_offset, output_size)) return 0;
  EchoCancellingStream* stream = EchoStreamFromHandle(handle);
  jbyte* out = env->GetByteArrayElements(output, nullptr);
  if (out == nullptr) return 0;
  if (!Aligned(out + output_offset)) {
    env->ReleaseByteArrayElements(output, out, JNI_ABORT);
    ThrowIllegalStateException(env, "audio buffers are not 16-bit aligned");
    return 0;
  }
  const int32_t written = EchoCancellerFlush(&stream->data, &stream->state,
                                             reinterpret_cast<int16_t*>(out + output_offset), output_size / 2);
  env->ReleaseByteArrayElements(output, out, 0);
  return 2 * written;
}

extern "C" JNIEXPORT jint JNICALL Java_com_zarnex_voxlet_EchoCancellingInputStream_nativeGetIdealOutputSize(
    JNIEnv* env, jobject, jlong handle) {
  using namespace voxlet;
  if (handle == 0) {
    ThrowIllegalStateException(env, kEchoStreamClosedMessage);
    return 0;
  }
  return 2 * EchoCancellerIdealOutputSize(&EchoStreamFromHandle(handle)->data);
}

extern "C" JNIEXPORT void JNICALL Java_com_zarnex_voxlet_EchoCancellingInputStream_nativeClose(JNIEnv*, jobject,
                                                                                           jlong handle) {
  if (handle == 0) return;
  voxlet::FreeStream(voxlet::EchoStreamFromHandle(handle));
}
