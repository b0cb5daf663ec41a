// Bitmap pixel access for native code, as the phone's graphics JNI library offers it: read a
// Java Bitmap's size, stride and pixel format, and lock its pixel memory for direct writing.
//
// Stand-in for this host: it works on the test stub class android.graphics.Bitmap (see
// java/android/graphics/Bitmap.java), whose pixels are a direct ByteBuffer. Call from a thread
// attached to the JVM, with the JNIEnv of that thread.
#ifndef PLATFORM_ANDROID_BITMAP_H_
#define PLATFORM_ANDROID_BITMAP_H_

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results of the calls below: 0 or a negative code.
enum {
  ANDROID_BITMAP_RESULT_SUCCESS = 0,
  ANDROID_BITMAP_RESULT_BAD_PARAMETER = -1,
  ANDROID_BITMAP_RESULT_JNI_EXCEPTION = -2,
  ANDROID_BITMAP_RESULT_ALLOCATION_FAILED = -3,
};

// Pixel layouts of a bitmap.
enum AndroidBitmapFormat {
  ANDROID_BITMAP_FORMAT_NONE = 0,
  ANDROID_BITMAP_FORMAT_RGBA_8888 = 1,
  ANDROID_BITMAP_FORMAT_RGB_565 = 4,
  ANDROID_BITMAP_FORMAT_RGBA_4444 = 7,
  ANDROID_BITMAP_FORMAT_A_8 = 8,
};

typedef struct {
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // bytes from one row to the next
  int32_t format;   // an AndroidBitmapFormat
  uint32_t flags;
} AndroidBitmapInfo;

// Fills `info` from the bitmap. BAD_PARAMETER for a null argument or a bitmap whose fields do
// not describe a valid image.
int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info);

// Sets *address to the pixel memory (stride x height bytes) and keeps it in place until the
// matching unlock. A negative code when the bitmap cannot be locked.
int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** address);

// Ends one lock. BAD_PARAMETER when the bitmap is not locked.
int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_ANDROID_BITMAP_H_
