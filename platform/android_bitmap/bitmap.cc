// Bitmap access over the Java test stub android.graphics.Bitmap.

#include <android/bitmap.h>

#include <stdint.h>

namespace {

// Field IDs valid for the class of one object; each entry point looks them up afresh instead of
// caching them.
struct StubFields {
  jfieldID width, height, stride, format, pixels, fail_lock_with, lock_count;
};

// Looks the stub's fields up on the object's own class. False (with no exception left
// pending) when the object is not a stub bitmap.
bool LookUpFields(JNIEnv* env, jobject bitmap, StubFields* fields) {
  jclass cls = env->GetObjectClass(bitmap);
  fields->width = env->GetFieldID(cls, "mWidth", "I");
  // A failed GetFieldID leaves an exception pending, and JNI forbids further lookups until it is
  // cleared. Each lookup therefore runs only if the previous one succeeded, and a null lock_count
  // at the end reveals a failure anywhere in the chain.
  fields->height = fields->width ? env->GetFieldID(cls, "mHeight", "I") : nullptr;
  fields->stride = fields->height ? env->GetFieldID(cls, "mStride", "I") : nullptr;
  fields->format = fields->stride ? env->GetFieldID(cls, "mFormat", "I") : nullptr;
  fields->pixels =
      fields->format ? env->GetFieldID(cls, "mPixels", "Ljava/nio/ByteBuffer;") : nullptr;
  fields->fail_lock_with = fields->pixels ? env->GetFieldID(cls, "mFailLockWith", "I") : nullptr;
  fields->lock_count = fields->fail_lock_with ? env->GetFieldID(cls, "mLockCount", "I") : nullptr;
  // DeleteLocalRef is among the few JNI calls permitted while an exception is pending, so it can
  // precede ExceptionClear.
  env->DeleteLocalRef(cls);
  if (fields->lock_count == nullptr) {
    env->ExceptionClear();
    return false;
  }
  return true;
}

// The buffer's address when it holds at least stride x height bytes, else null.
void* PixelAddress(JNIEnv* env, jobject bitmap, const StubFields& fields) {
  const jint stride = env->GetIntField(bitmap, fields.stride);
  const jint height = env->GetIntField(bitmap, fields.height);
  if (stride <= 0 || height <= 0) return nullptr;
  jobject buffer = env->GetObjectField(bitmap, fields.pixels);
  if (buffer == nullptr) return nullptr;
  void* address = env->GetDirectBufferAddress(buffer);
  const jlong capacity = env->GetDirectBufferCapacity(buffer);
  // Dropping the local reference does not free the memory: the bitmap's own field still refers to
  // the buffer.
  env->DeleteLocalRef(buffer);
  // Widening before the multiplication matters: 65536 x 65536 is 4294967296, which does not fit in
  // a 32-bit jint. A buffer that is not direct gives a null address and is refused here too.
  if (address == nullptr || capacity < static_cast<jlong>(stride) * height) return nullptr;
  return address;
}

}  // namespace

extern "C" {

int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info) {
  if (env == nullptr || bitmap == nullptr || info == nullptr) {
    return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  }
  StubFields fields;
  if (!LookUpFields(env, bitmap, &fields)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  const jint width = env->GetIntField(bitmap, fields.width);
  const jint height = env->GetIntField(bitmap, fields.height);
  const jint stride = env->GetIntField(bitmap, fields.stride);
  // Checked before the casts, since -1 would become 4294967295. Zero passes here, although
  // lockPixels refuses a zero stride or height. On failure info is left untouched.
  if (width < 0 || height < 0 || stride < 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  info->width = static_cast<uint32_t>(width);
  info->height = static_cast<uint32_t>(height);
  info->stride = static_cast<uint32_t>(stride);
  info->format = env->GetIntField(bitmap, fields.format);
  info->flags = 0;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** address) {
  if (env == nullptr || bitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  StubFields fields;
  if (!LookUpFields(env, bitmap, &fields)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  const jint fail_with = env->GetIntField(bitmap, fields.fail_lock_with);
  // A negative mFailLockWith is returned as the result, so a test can force a given error, such as
  // -3; zero or more lets the lock go on.
  if (fail_with < 0) return fail_with;
  void* pixels = PixelAddress(env, bitmap, fields);
  if (pixels == nullptr) return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
  // Raised only once the pixels are known to be usable, so a failed lock needs no unlock. A null
  // address argument still counts as a lock.
  env->SetIntField(bitmap, fields.lock_count, env->GetIntField(bitmap, fields.lock_count) + 1);
  if (address != nullptr) *address = pixels;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap) {
  if (env == nullptr || bitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  StubFields fields;
  if (!LookUpFields(env, bitmap, &fields)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  const jint locks = env->GetIntField(bitmap, fields.lock_count);
  // Keeps the count from going below zero: after two locks, two unlocks take it 2, 1, 0 and a
  // third is refused.
  if (locks <= 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  env->SetIntField(bitmap, fields.lock_count, locks - 1);
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

}  // extern "C"
