// libjni_kwel_newrefocus: natives of com.kwel.gallery3d.refocus.util.KwelRefocus. Packs the
// Java arguments into the parameter blocks of the single-image blur engine (libblurcap)
// and the two-frame bokeh engine (libtwoframeblur), keeps one engine context and one
// destination frame per Java object, and hands results back as new Java arrays.
//
// mNativeContext holds an EngineContext: the engine's context, which library made it and
// the frame size, so a context is always released by its own library and every array is
// checked against the frame before an engine touches it. mNativeDstBuffer holds the
// destination frame the engines write into.
#include <android/log.h>
#include <blurcap.h>
#include <jni.h>
#include <twoframeblur.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "camera_effects/refocus/jni_support.h"
#include "camera_effects/refocus/two_frame_params.h"

#define LOG_TAG "jni_kwel_newrefocus"
// The format string travels inside __VA_ARGS__, so a call without values leaves no stray comma.
#define ALOGD(...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)

// 1 while the contexts stored last belong to the two-frame library, 0 for the blur library.
extern "C" {
// There is one flag for the process but one context per Java object, so the code here does not
// choose a library by it: LoadStored and ReleaseEngine go by EngineContext::two_frame. It is
// written only in set_native_context.
JNIEXPORT uint8_t mIsTwoFrameBokeh = 0;
}

namespace {

using refocus::ByteElements;
using refocus::IntElements;
using refocus::Release;

// Allocated by StoreNewEngine and owned through the raw pointer in mNativeContext until
// set_native_context takes it back. The size is fixed at init, and the destination frame is
// allocated from the same width and height, so the two must be replaced together.
struct EngineContext {
  void* engine;
  bool two_frame;
  int width;
  int height;
};

std::mutex gContextMutex;
refocus::PointerField gNativeContextId("mNativeContext", &gContextMutex);
refocus::PointerField gNativeDstBufferId("mNativeDstBuffer", &gContextMutex);

// Frees the engine only; the EngineContext itself is deleted by the unique_ptr in
// set_native_context. The two libraries have separate deinit calls, so the choice rests on the
// flag recorded when the engine was made.
void ReleaseEngine(const EngineContext& context) {
  if (context.two_frame) {
    ALOGD("JNI Twinblur_Deinit ! ");
    Twinblur_Deinit(context.engine);
  } else {
    ALOGD("JNI NimbrelDeinit ! ");
    NimbrelDeinit(context.engine);
  }
}

// Releases what the object holds and stores the new context and destination frame (both
// or neither: a frame without an engine is of no use and is freed).
void set_native_context(JNIEnv* env, jobject thiz, std::unique_ptr<EngineContext> context,
                        std::unique_ptr<uint8_t[]> buffer, uint8_t mode) {
  ALOGD("JNI setContext start ");
  // Taking the stored pointer back into a unique_ptr makes this function its owner again, so the
  // struct is deleted on return. On a first init the field yields null and there is nothing to
  // release.
  std::unique_ptr<EngineContext> old(static_cast<EngineContext*>(gNativeContextId.Get(env, thiz)));
  if (old != nullptr) ReleaseEngine(*old);
  // The array form matters: the pointer was released from a unique_ptr<uint8_t[]>, so it has to be
  // freed with delete[].
  std::unique_ptr<uint8_t[]> old_buffer(static_cast<uint8_t*>(gNativeDstBufferId.Get(env, thiz)));
  if (context == nullptr) buffer.reset();
  // release() passes ownership to the Java field. With get() instead, the unique_ptr would delete
  // the context on return and leave the field pointing at freed memory.
  gNativeContextId.Set(env, thiz, context.release());
  gNativeDstBufferId.Set(env, thiz, buffer.release());
  mIsTwoFrameBokeh = mode;
  ALOGD("JNI setContext end ");
}

// What an init ends with: a destination frame of width x height and the new engine (when
// it was made) replace what the object held; the mode flag follows this init.
void StoreNewEngine(JNIEnv* env, jobject thiz, void* engine, bool two_frame, int width,
                    int height) {
  // The size follows the frame the engine was made for: 640 x 480 takes 460800 bytes in NV21.
  // IsWholeFrame later holds images to this same figure.
  std::unique_ptr<uint8_t[]> buffer = refocus::AllocateBytes(refocus::Nv21Bytes(width, height));
  std::unique_ptr<EngineContext> context;
  // With a null engine the context stays null, and set_native_context then drops the buffer and
  // stores null in both fields. An init that yields no engine therefore still releases the earlier
  // one, and later calls are refused as not initialised.
  if (engine != nullptr) {
    context = std::make_unique<EngineContext>(EngineContext{engine, two_frame, width, height});
  }
  set_native_context(env, thiz, std::move(context), std::move(buffer), two_frame ? 1 : 0);
}

// The object's context and destination frame, or null after the refusal is logged.
struct Stored {
  // Both pointers are borrowed from the Java object's fields. They hold until the next init or
  // deinit of that object, so they must not be freed or kept beyond the call.
  EngineContext* context;
  uint8_t* destination;
};

// `two_frame` names the library the caller is about to use. A context of the other library is
// refused, because its engine pointer would mean nothing to the functions called with it. On
// false, `out` may be partly filled and must not be used.
bool LoadStored(JNIEnv* env, jobject thiz, bool two_frame, Stored* out) {
  out->context = static_cast<EngineContext*>(gNativeContextId.Get(env, thiz));
  if (out->context == nullptr) {
    ALOGE("not init!,please check!");
    return false;
  }
  out->destination = static_cast<uint8_t*>(gNativeDstBufferId.Get(env, thiz));
  if (out->destination == nullptr) {
    ALOGE("no dst buffer!,please check!");
    return false;
  }
  if (out->context->two_frame != two_frame) {
    ALOGE("context was made by the %s library, not this one!,please check!",
          out->context->two_frame ? "two-frame" : "blur");
    return false;
  }
  return true;
}

// Kept in 64 bits so that the comparison with a jsize length is made on the full product.
int64_t FrameBytes(const EngineContext& c) { return refocus::Nv21Bytes(c.width, c.height); }
int64_t MapBytes(const EngineContext& c) { return refocus::PlaneBytes(c.width, c.height); }

// Frames cross as whole NV21 frames of the init size: the engines read that much and the
// result is copied back from a destination of that size.
bool IsWholeFrame(const EngineContext& c, const ByteElements& image, const char* what) {
  // Equality is needed, not just enough bytes: the blur calls copy image.length() bytes out of the
  // destination, which is only one frame long. A longer image would make that copy run past its
  // end.
  if (!image.is_null() && image.length() == FrameBytes(c)) return true;
  ALOGE("%s of %d bytes is not a %dx%d frame", what, image.length(), c.width, c.height);
  return false;
}

// Has to succeed before an init creates its engine, since the engine is kept only through these
// fields. The second field is not looked up when the first fails.
bool ResolveFields(JNIEnv* env, jobject thiz) {
  return gNativeContextId.Resolve(env, thiz) && gNativeDstBufferId.Resolve(env, thiz);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) { return refocus::OnLoadVersion14(vm, LOG_TAG); }

// Packs the arguments, resolves the fields, creates the engine and stores it, in that order. A
// refusal in either of the first two steps returns before any engine exists, so the object keeps
// the context and frame it had.
JNIEXPORT void Java_com_kwel_gallery3d_refocus_util_KwelRefocus_NimbrelInit(
    JNIEnv* env, jobject thiz, jint j0, jint j1, jfloat j2, jfloat j3, jfloat j4, jint j5, jint j6,
    jint j7, jint j8, jint j9, jint /*j10*/, jint j11, jint j12, jint j13, jint j14, jint j15,
    jint j16, jint j17, jint j18, jint j19, jint j20, jint j21, jintArray j22, jintArray j23,
    jint j24) {
  ALOGD("Version blurcap lib :[%s]", refocus::EngineVersion(Nimbrel_VersionInfo_Get).c_str());
  ALOGD("NimbrelInit set params start ");
  IntElements curve_x(env, j22, Release::kCopyBack);
  IntElements curve_y(env, j23, Release::kCopyBack);
  // Filled by position, so the grouping must follow the field order of BlurInitArgs. The arguments
  // are nearly all jint, and two swapped ones would compile without complaint.
  const refocus::BlurInitArgs args{
      j0,           j1,         {j2, j3, j4},
      {j5, j6, j7}, {j8, j9},   {j11, j12, j13, j14, j15, j16, j17, j18},
      j19,          {j20, j21}, j24};
  refocus::BlurInitBlock block;
  if (!refocus::PackBlurInit(args, curve_x.data(), curve_x.length(), curve_y.data(),
                             curve_y.length(), &block)) {
    ALOGE("NimbrelInit refused: %dx%d, curves of %d and %d values for length %d", j0, j1,
          curve_x.length(), curve_y.length(), j24);
    return;
  }
  ALOGD("NimbrelInit set params end ");
  if (!ResolveFields(env, thiz)) return;

  ALOGD("JNI NimbrelInit start ");
  void* engine = nullptr;
  // No status is looked at; whether an engine was made is judged by the pointer, which is why it
  // starts as null.
  NimbrelInit(&engine, &block.params);
  ALOGD("JNI NimbrelInit end ");
  StoreNewEngine(env, thiz, engine, /*two_frame=*/false, j0, j1);
}

JNIEXPORT jbyteArray Java_com_kwel_gallery3d_refocus_util_KwelRefocus_NimbrelBlurImage(
    JNIEnv* env, jobject thiz, jbyteArray k0, jbyteArray k1, jint k2, jint k3, jint k4, jint k5,
    jint k6, jint k7, jintArray k8, jint k9, jint k10, jint k11, jintArray k12, jintArray k13,
    jintArray k14, jintArray k15, jintArray k16, jint k17) {
  Stored stored;
  // The stored context is checked first, so a call on an object without a blur engine ends before
  // any Java array is opened.
  if (!LoadStored(env, thiz, false, &stored)) return nullptr;
  const EngineContext& context = *stored.context;

  IntElements levels(env, k8, Release::kCopyBack);
  IntElements t12(env, k12, Release::kCopyBack), t13(env, k13, Release::kCopyBack),
      t14(env, k14, Release::kCopyBack), t15(env, k15, Release::kCopyBack),
      t16(env, k16, Release::kCopyBack);
  const refocus::BlurImageArgs args{k2, k3, k4, k5, k6, k7, k9, k10, k11, k17};
  // The position in this list becomes the table index in the block: K12 fills table 0 and K16
  // fills table 4. A null array arrives as a null span and leaves its table at 0.
  const refocus::IntSpan tables[5] = {{t12.data(), t12.length()},
                                      {t13.data(), t13.length()},
                                      {t14.data(), t14.length()},
                                      {t15.data(), t15.length()},
                                      {t16.data(), t16.length()}};
  refocus::BlurImageBlock block;
  if (!refocus::PackBlurImage(args, {levels.data(), levels.length()}, tables, &block)) {
    ALOGE("NimbrelBlurImage refused: %d levels for a count of %d", levels.length(), k9);
    return nullptr;
  }
  ALOGD("blur start");
  ByteElements image(env, k0, Release::kAbort);
  if (!IsWholeFrame(context, image, "image")) return nullptr;
  // Equal to the frame size after the check above, so copying n bytes from the destination stays
  // within it.
  const jsize n = image.length();
  // Only version 1.2, K3 = 1 with K4 = 2, takes a second image, and that image must be a whole
  // frame as well. For other versions K1 is not opened, so it may be null or of any length.
  if (k3 == 1 && k4 == 2) {
    ALOGD("blur1.2 NimbrelBlurImage start");
    ByteElements second(env, k1, Release::kAbort);
    if (!IsWholeFrame(context, second, "second image")) return nullptr;
    NimbrelBlurImage(context.engine, refocus::Bytes(image), refocus::Bytes(second), &block.params,
                     stored.destination);
    ALOGD("blur1.2 NimbrelBlurImage end");
  } else {
    // Without a second image the weight map is created from the image itself, with the same
    // context and parameter block, and this has to come before the blur.
    NimbrelCreateWeightMap(context.engine, &block.params, refocus::Bytes(image), 0);
    ALOGD("blur NimbrelBlurImage start");
    NimbrelBlurImage(context.engine, refocus::Bytes(image), nullptr, &block.params,
                     stored.destination);
    ALOGD("blur NimbrelBlurImage end");
  }
  // The caller gets a new Java array; the destination stays with the object and is written again
  // by the next blur.
  jbyteArray result = refocus::NewByteArray(env, stored.destination, n);
  ALOGD("blur end");
  return result;
}

JNIEXPORT void Java_com_kwel_gallery3d_refocus_util_KwelRefocus_NimbrelDeinit(JNIEnv* env,
                                                                              jobject thiz) {
  if (gNativeContextId.Get(env, thiz) == nullptr) {
    ALOGE("not init or have deinited already!,please check!");
    return;
  }
  if (gNativeDstBufferId.Get(env, thiz) == nullptr) {
    ALOGE("no dst buffer!,please check!");
    return;
  }
  // Two nulls make set_native_context release the engine and the frame and clear both fields, so a
  // second deinit stops at the first check. Passing the current flag back leaves it as the last
  // init set it.
  set_native_context(env, thiz, nullptr, nullptr, mIsTwoFrameBokeh);
}

// One function under both names: either deinit releases whichever context is stored.
JNIEXPORT void Java_com_kwel_gallery3d_refocus_util_KwelRefocus_twoFrameBokehDeinit(JNIEnv* env,
                                                                                    jobject thiz)
    __attribute__((alias("Java_com_kwel_gallery3d_refocus_util_KwelRefocus_NimbrelDeinit")));

JNIEXPORT void Java_com_kwel_gallery3d_refocus_util_KwelRefocus_twoFrameBokehInit(
    JNIEnv* env, jobject thiz, jint t0, jint t1, jint t2, jint t3, jint t4, jint t5, jint t6,
    jint t7, jint t8, jint t9, jint t10, jint t11, jint t12, jint t13, jint t14, jint t15, jint t16,
    jint t17, jintArray t18, jintArray t19, jintArray t20, jintArray t21) {
  if (!ResolveFields(env, thiz)) return;
  ALOGD("Version Twinblur[%s]", refocus::EngineVersion(Twinblur_VersionInfo_Get).c_str());
  // Java array lengths are 32-bit, so no image could match a frame beyond INT32_MAX. Refusing here
  // leaves an earlier engine in place.
  if (refocus::Nv21Bytes(t0, t1) < 0 || refocus::Nv21Bytes(t0, t1) > INT32_MAX) {
    ALOGE("twoFrameBokehInit refused: %dx%d", t0, t1);
    return;
  }
  IntElements c18(env, t18, Release::kCopyBack), c19(env, t19, Release::kCopyBack),
      c20(env, t20, Release::kCopyBack), c21(env, t21, Release::kCopyBack);
  const refocus::TwoFrameArgs args{t3,  t4,  t5,  t6,  t7,  t8,  t9, t10,
                                   t11, t12, t13, t14, t15, t16, t17};
  const twinblur_params_t block =
      refocus::PackTwoFrame(args, {c18.data(), c18.length()}, {c19.data(), c19.length()},
                            {c20.data(), c20.length()}, {c21.data(), c21.length()});
  ALOGD("JNI twoFrameBokeInit start  width = %d, height = %d, isp_tunning = %d", t0, t1, t2);
  void* engine = nullptr;
  // The block is packed in either case, but the engine receives it only when T2 is non-zero;
  // otherwise it gets a null parameter pointer.
  if (t2 != 0) {
    ALOGD("JNI twoFrameBokeInit start use isp params.");
    Twinblur_Init(&engine, t0, t1, &block);
  } else {
    ALOGD("JNI twoFrameBokeInit start no use isp params.");
    Twinblur_Init(&engine, t0, t1, nullptr);
  }
  ALOGD("JNI twoFrameBokeInit end ");
  // Runs after the new engine was created, so on a repeated init the old and the new engine exist
  // together until set_native_context releases the old one.
  StoreNewEngine(env, thiz, engine, /*two_frame=*/true, t0, t1);
}

JNIEXPORT jbyteArray Java_com_kwel_gallery3d_refocus_util_KwelRefocus_twoFrameDepthInit(
    JNIEnv* env, jobject thiz, jbyteArray a, jbyteArray b, jbyteArray map) {
  // Reads the context directly rather than through LoadStored, because this call does not use the
  // destination frame. The check on the library is repeated for that reason.
  EngineContext* context = static_cast<EngineContext*>(gNativeContextId.Get(env, thiz));
  if (context == nullptr) {
    ALOGE("not init!,please check!");
    return nullptr;
  }
  if (!context->two_frame) {
    ALOGE("context was made by the blur library, not this one!,please check!");
    return nullptr;
  }
  ByteElements a_bytes(env, a, Release::kCopyBack);
  ByteElements b_bytes(env, b, Release::kCopyBack);
  ByteElements map_bytes(env, map, Release::kCopyBack);
  // The two frames must match the frame size exactly, while the map goes through Holds. The line
  // logged below follows any of the three refusals, so the map length in it need not be the cause.
  if (!IsWholeFrame(*context, a_bytes, "frame a") || !IsWholeFrame(*context, b_bytes, "frame b") ||
      !map_bytes.Holds(MapBytes(*context))) {
    ALOGE("twoFrameDepthInit refused: map of %d bytes", map_bytes.length());
    return nullptr;
  }
  const int status = Twinblur_WeightMap(refocus::Bytes(a_bytes), refocus::Bytes(b_bytes),
                                        refocus::Bytes(map_bytes), context->engine);
  // The status is only logged. The returned array is built from map_bytes after the engine call,
  // at the map's own length.
  ALOGE("twoFrameDepthInit res = %d", status);
  return refocus::NewByteArray(env, refocus::Bytes(map_bytes), map_bytes.length());
}

JNIEXPORT jbyteArray Java_com_kwel_gallery3d_refocus_util_KwelRefocus_twoFrameBokeh(
    JNIEnv* env, jobject thiz, jbyteArray image, jbyteArray map, jint f, jint x, jint y) {
  Stored stored;
  if (!LoadStored(env, thiz, true, &stored)) return nullptr;
  // The point is narrowed to 16 bits, so coordinates must lie within -32768 to 32767 to reach the
  // engine unchanged.
  const twinblur_bokeh_params_t block{f, static_cast<int16_t>(x), static_cast<int16_t>(y)};
  ALOGD("twoFrameBokeh start, F = %d, point = (%d,%d)", f, x, y);
  ByteElements image_bytes(env, image, Release::kCopyBack);
  ByteElements map_bytes(env, map, Release::kCopyBack);
  if (!IsWholeFrame(*stored.context, image_bytes, "image") ||
      !map_bytes.Holds(MapBytes(*stored.context))) {
    ALOGE("twoFrameBokeh refused: map of %d bytes", map_bytes.length());
    return nullptr;
  }
  Duoblur_Process(refocus::Bytes(image_bytes), stored.destination, refocus::Bytes(map_bytes),
                  stored.context->engine, &block);
  // The length is taken from the image, which IsWholeFrame has matched to the destination's size.
  jbyteArray result = refocus::NewByteArray(env, stored.destination, image_bytes.length());
  ALOGD("twoFrameBokeh end");
  return result;
}

}  // extern "C"

#undef LOG_TAG
#undef ALOGD
#undef ALOGE
