// JNI entries of com.zarnex.android.apps.viewer.util.PixParcel: fill a bitmap's pixel memory
// from a file descriptor or from a MemoryFile's shared memory. Bound by name; no load hook.

#include <android/bitmap.h>
#include <android/log.h>
#include <jni.h>
#include <stdint.h>

#include "app_helpers/pixparcel/extractor.h"

namespace {

constexpr char kTag[] = "pixparcel";

// Locks the bitmap, lets `extractor` write width x height x 4 bytes into it, and unlocks it.
// Only 32-bit pixels in unpadded rows are filled: any other bitmap would not hold that many
// bytes where the extractor writes them.
bool fillBitmap(JNIEnv* env, jobject bitmap, pixparcel::Extractor& extractor,
                size_t available = SIZE_MAX) {
  void* pixels = nullptr;
  const int locked = AndroidBitmap_lockPixels(env, bitmap, &pixels);
  if (locked < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "AndroidBitmap_lockPixels() failed! error=%d",
                        locked);
    return false;
  }
  AndroidBitmapInfo info;
  const int got_info = AndroidBitmap_getInfo(env, bitmap, &info);
  const uint64_t size = static_cast<uint64_t>(info.width) * info.height * 4;
  if (got_info < 0 || info.format != ANDROID_BITMAP_FORMAT_RGBA_8888 ||
      static_cast<uint64_t>(info.stride) != static_cast<uint64_t>(info.width) * 4 ||
      size > INT32_MAX) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "unsupported bitmap: format=%d width=%u height=%u stride=%u",
                        got_info < 0 ? -1 : info.format, info.width, info.height, info.stride);
    AndroidBitmap_unlockPixels(env, bitmap);
    return false;
  }
  if (size > available) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "source holds %zu bytes, bitmap needs %d",
                        available, static_cast<int>(size));
    AndroidBitmap_unlockPixels(env, bitmap);
    return false;
  }
  const bool extracted = extractor.extract(static_cast<uint8_t*>(pixels), size);
  AndroidBitmap_unlockPixels(env, bitmap);
  if (!extracted) return false;
  __android_log_print(ANDROID_LOG_VERBOSE, kTag, "Copied %d bytes into bitmap",
                      static_cast<int>(size));
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_zarnex_android_apps_viewer_util_PixParcel_readIntoBitmap(
    JNIEnv* env, jobject, jobject bitmap, jint fd) {
  pixparcel::FdReader reader(fd);
  return fillBitmap(env, bitmap, reader) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_zarnex_android_apps_viewer_util_PixParcel_copyIntoBitmap(
    JNIEnv* env, jobject, jobject bitmap, jobject file, jboolean long_address) {
  if (file == nullptr) return JNI_FALSE;
  jclass memory_file = env->FindClass("android/os/MemoryFile");
  if (memory_file == nullptr) return JNI_FALSE;  // NoClassDefFoundError pending
  jlong address = 0;
  if (long_address) {
    jfieldID field = env->GetFieldID(memory_file, "mAddress", "J");
    if (field != nullptr) address = env->GetLongField(file, field);
  } else {
    jfieldID field = env->GetFieldID(memory_file, "mAddress", "I");
    if (field != nullptr) {
      address = static_cast<jlong>(static_cast<uint32_t>(env->GetIntField(file, field)));
    }
  }
  if (env->ExceptionCheck()) {  // no such field: the lookup's error stays pending for Java
    env->DeleteLocalRef(memory_file);
    return JNI_FALSE;
  }
  // The mapping's length, when the class has one, bounds what may be read from it.
  size_t available = SIZE_MAX;
  jfieldID length_field = env->GetFieldID(memory_file, "mLength", "I");
  if (length_field != nullptr) {
    const jint length = env->GetIntField(file, length_field);
    available = length < 0 ? 0 : static_cast<size_t>(length);
  } else {
    env->ExceptionClear();
  }
  env->DeleteLocalRef(memory_file);
  if (address == 0 || static_cast<uint32_t>(address) == 0) return JNI_FALSE;
  pixparcel::BufferReader reader(
      reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)));
  return fillBitmap(env, bitmap, reader, available) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
