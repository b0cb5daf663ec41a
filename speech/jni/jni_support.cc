#include "speech/jni/jni_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace voxlet {
namespace {

void ThrowNew(JNIEnv* env, const char* class_name, const char* message) {
  jclass type = env->FindClass(class_name);
  if (type == nullptr) return;
  env->ThrowNew(type, message);
  env->DeleteLocalRef(type);
}

}  // namespace

void ThrowOutOfMemoryError(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/OutOfMemoryError", message);
}
void ThrowNoSuchFieldError(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/NoSuchFieldError", message);
}
void ThrowNoSuchMethodError(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/NoSuchMethodError", message);
}
void ThrowRuntimeException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/RuntimeException", message);
}
void ThrowNullPointerException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/NullPointerException", message);
}
void ThrowIllegalArgumentException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/IllegalArgumentException", message);
}
void ThrowArrayIndexOutOfBoundsException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/ArrayIndexOutOfBoundsException", message);
}
void ThrowIllegalStateException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/IllegalStateException", message);
}
void ThrowUnsupportedOperationException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/UnsupportedOperationException", message);
}

jobject KeepGlobal(JNIEnv* env, jobject object, const char* message) {
  jobject global = object == nullptr ? nullptr : env->NewGlobalRef(object);
  if (object != nullptr) env->DeleteLocalRef(object);
  if (global == nullptr) {
    env->ExceptionClear();
    ThrowOutOfMemoryError(env, message);
  }
  return global;
}

bool LookupFields(JNIEnv* env, jclass type, const char* label,
                  std::initializer_list<FieldSpec> fields) {
  for (const FieldSpec& field : fields) {
    *field.id = env->GetFieldID(type, field.name, field.signature);
    if (*field.id == nullptr) {
      env->ExceptionClear();
      const std::string message =
          std::string(label) + "." + field.name + " with type " + field.signature;
      ThrowNoSuchFieldError(env, message.c_str());
      return false;
    }
  }
  return true;
}

jclass FindClassOrThrow(JNIEnv* env, const char* class_name) {
  jclass type = env->FindClass(class_name);
  if (type != nullptr) return type;
  env->ExceptionClear();
  ThrowNew(env, "java/lang/NoClassDefFoundError", class_name);
  return nullptr;
}

bool CheckPcmSlice(JNIEnv* env, jlong handle, const char* closed_message, jbyteArray audio,
                   jint start_byte, jint length_bytes) {
  if (handle == 0) {
    ThrowIllegalStateException(env, closed_message);
    return false;
  }
  if (IsNullReference(env, audio)) {
    ThrowIllegalArgumentException(env, "audio buffer must not be null");
    return false;
  }
  if (start_byte % 2 != 0) {
    ThrowIllegalArgumentException(env, "startByte is not 2 byte aligned to sample size");
    return false;
  }
  if (length_bytes % 2 != 0) {
    ThrowIllegalArgumentException(env, "lengthBytes is not a multiple of 2");
    return false;
  }
  const jsize length = env->GetArrayLength(audio);
  if (start_byte < 0 || length_bytes < 0 || start_byte > length ||
      length_bytes > length - start_byte) {
    ThrowArrayIndexOutOfBoundsException(
        env, "startByte + lengthBytes is over the end of the audioBuffer");
    return false;
  }
  return true;
}

AlignedBytes NewAlignedBytes(size_t size) {
  // aligned_alloc wants a multiple of the alignment; an empty block still gets 16 bytes.
  const size_t rounded = size == 0 ? 16 : (size + 15) / 16 * 16;
  AlignedBytes block(static_cast<uint8_t*>(std::aligned_alloc(16, rounded)));
  if (block != nullptr) std::memset(block.get(), 0, rounded);
  return block;
}

AlignedBytes AlignedCopy(JNIEnv* env, jbyteArray array, jsize length) {
  AlignedBytes copy = NewAlignedBytes(static_cast<size_t>(length));
  if (copy != nullptr) env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(copy.get()));
  return copy;
}

PinnedPcm::PinnedPcm(JNIEnv* env, jbyteArray audio, jint start_byte) : env_(env), audio_(audio) {
  bytes_ = env->GetByteArrayElements(audio, nullptr);
  if (bytes_ == nullptr) return;  // OutOfMemoryError pending
  const jbyte* start = bytes_ + start_byte;
  if (reinterpret_cast<uintptr_t>(start) % 2 != 0) {
    Release();
    ThrowIllegalStateException(env, "audio buffers are not 16-bit aligned");
    return;
  }
  samples_ = reinterpret_cast<const int16_t*>(start);
}

void PinnedPcm::Release() {
  if (bytes_ == nullptr) return;
  env_->ReleaseByteArrayElements(audio_, bytes_, JNI_ABORT);
  bytes_ = nullptr;
  samples_ = nullptr;
}

jstring NewStringFromUtf8Bytes(JNIEnv* env, const uint8_t* bytes, size_t length) {
  constexpr jchar kReplacement = 0xFFFD;
  std::vector<jchar> text;
  text.reserve(length);
  size_t i = 0;
  while (i < length && bytes[i] != 0) {
    const uint8_t lead = bytes[i];
    int extra = 0;
    uint32_t code = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
      text.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
      text.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    for (; j < length && j <= i + extra && (bytes[j] & 0xC0) == 0x80; ++j) {
      code = (code << 6) | (bytes[j] & 0x3F);
    }
    if (j != i + 1 + extra || code < minimum || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      // A truncated, overlong or out-of-range sequence: one replacement for what was read.
      text.push_back(kReplacement);
      i = j;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      text.push_back(static_cast<jchar>(0xD800 + (code >> 10)));
      text.push_back(static_cast<jchar>(0xDC00 + (code & 0x3FF)));
    } else {
      text.push_back(static_cast<jchar>(code));
    }
    i = j;
  }
  if (text.empty()) return env->NewString(&kReplacement, 0);
  return env->NewString(text.data(), static_cast<jsize>(text.size()));
}

bool IsNullReference(JNIEnv* env, jobject reference) {
  return reference == nullptr || env->IsSameObject(reference, nullptr);
}

}  // namespace voxlet
