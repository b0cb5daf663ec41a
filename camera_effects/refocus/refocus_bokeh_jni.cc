// libjni_kwel_refocus_bokeh: natives of com.kwel.gallery3d.refocus.util.KwelRefocusBokeh.
// Drives the handle build of the bokeh engine, one engine per Java object, and binds the
// super-resolution library through one process-wide handle, `sr_handle`.
//
// mNativeContext holds a BokehSession: the engine handle with the frame size it was made
// for, so the image and depth arrays can be checked before the engine reads them.
#include <android/log.h>
#include <jni.h>
#include <kwel_bokeh_session.h>

#include <memory>
#include <mutex>

#include "camera_effects/refocus/jni_support.h"
#include "camera_effects/sr/kwel_sr.h"
#include "camera_effects/sr/sr_handle.h"

#define LOG_TAG "libjni_kwel_refocus_bokeh"
#define ALOGD(...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)
#define ALOGI(...) __android_log_print(ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__)
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)

// The super-resolution handle from SrInit to SrDeinit; callers serialise the Sr natives.
extern "C" {
JNIEXPORT sr_handle_t* sr_handle = nullptr;
}

namespace {

using refocus::ByteElements;
using refocus::Release;

struct BokehSession {
  void* engine;
  int width;
  int height;
};

std::mutex gContextMutex;
refocus::PointerField gNativeContextId("mNativeContext", &gContextMutex);

BokehSession* Session(JNIEnv* env, jobject thiz) {
  return static_cast<BokehSession*>(gNativeContextId.Get(env, thiz));
}

// The image must be a whole frame of the session's size, the depth map a whole plane.
bool FrameFits(const BokehSession& s, const ByteElements& image) {
  return image.Holds(refocus::Nv21Bytes(s.width, s.height));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) { return refocus::OnLoadVersion14(vm, LOG_TAG); }

JNIEXPORT jint Java_com_kwel_gallery3d_refocus_util_KwelRefocusBokeh_bokehInit(JNIEnv* env,
                                                                               jobject thiz,
                                                                               jint width,
                                                                               jint height) {
  jclass cls = env->GetObjectClass(thiz);
  if (cls == nullptr) {
    ALOGD("bokehInit: can't access the class");
    return -1;
  }
  env->DeleteLocalRef(cls);
  if (!gNativeContextId.Resolve(env, thiz)) {
    ALOGD("bokehInit: can't get the native context");
    return -1;
  }
  ALOGI("kwel_bokeh_Init start.");
  ALOGD("Version bokeh lib :[%s]", refocus::EngineVersion(kwel_bokeh_VersionInfo_Get).c_str());

  void* engine = nullptr;
  const int res = kwel_bokeh_Init(&engine, width, height, 0);
  ALOGD("kwel_bokeh_Init, init_handle = [%p]", engine);

  // The session is stored whatever the engine said; a session left by an earlier init
  // is closed first, so its engine is not lost.
  auto session = std::make_unique<BokehSession>(BokehSession{engine, width, height});
  ALOGD("JNI setContext start ");
  std::unique_ptr<BokehSession> previous(Session(env, thiz));
  gNativeContextId.Set(env, thiz, session.release());
  ALOGD("JNI setContext end ");
  if (previous != nullptr && previous->engine != nullptr) kwel_bokeh_Close(previous->engine);

  ALOGI("kwel_bokeh_Init res =   %d", res);
  return res;
}

JNIEXPORT jint Java_com_kwel_gallery3d_refocus_util_KwelRefocusBokeh_bokehClose(JNIEnv* env,
                                                                                jobject thiz) {
  ALOGI("KwelRefocusBokeh_bokehClose !");
  // The field is cleared with the close, so no later call reaches a released engine.
  std::unique_ptr<BokehSession> session(Session(env, thiz));
  if (session != nullptr) gNativeContextId.Set(env, thiz, nullptr);
  void* engine = session != nullptr ? session->engine : nullptr;
  ALOGD("kwel_bokeh_Close, close_handle = [%p]", engine);
  if (session == nullptr) {
    ALOGE("bokehClose: not initialised");
    return -1;
  }
  return kwel_bokeh_Close(engine);
}

JNIEXPORT jint Java_com_kwel_gallery3d_refocus_util_KwelRefocusBokeh_bokehReFocusPreProcess(
    JNIEnv* env, jobject thiz, jbyteArray image, jbyteArray depth) {
  ALOGI("KwelRefocusBokeh_bokehReFocusPreProcess!");
  ByteElements image_bytes(env, image, Release::kAbort);
  ByteElements depth_bytes(env, depth, Release::kAbort);
  ALOGI("kwel_bokeh_ReFocusPreProcess start!");
  BokehSession* session = Session(env, thiz);
  ALOGD("kwel_bokeh_ReFocusPreProcess, process_handle = [%p]",
        session != nullptr ? session->engine : nullptr);
  if (session == nullptr) {
    ALOGE("bokehReFocusPreProcess: not initialised");
    return -1;
  }
  if (!FrameFits(*session, image_bytes) ||
      !depth_bytes.Holds(refocus::PlaneBytes(session->width, session->height))) {
    ALOGE("bokehReFocusPreProcess: image of %d or depth of %d bytes too short for %dx%d",
          image_bytes.length(), depth_bytes.length(), session->width, session->height);
    return -1;
  }
  const int res = kwel_bokeh_ReFocusPreProcess(session->engine, refocus::Bytes(image_bytes),
                                               refocus::Bytes(depth_bytes));
  ALOGI("alRnBReFocusPreProcess res = %d", res);
  return res;
}

JNIEXPORT jint Java_com_kwel_gallery3d_refocus_util_KwelRefocusBokeh_bokehReFocusGen(
    JNIEnv* env, jobject thiz, jbyteArray image, jint blur_strength, jint x, jint y) {
  ALOGI("KwelRefocusBokeh_bokehReFocusGen!");
  ByteElements image_bytes(env, image, Release::kAbort);
  ALOGI("point = %d,%d", x, y);
  ALOGI("a_dInBlurStrength = %d", blur_strength);
  BokehSession* session = Session(env, thiz);
  ALOGD("kwel_bokeh_ReFocusPreProcess, gen_handle = [%p]",
        session != nullptr ? session->engine : nullptr);
  if (session == nullptr) {
    ALOGE("bokehReFocusGen: not initialised");
    return -1;
  }
  if (!FrameFits(*session, image_bytes)) {
    ALOGE("bokehReFocusGen: image of %d bytes too short for %dx%d", image_bytes.length(),
          session->width, session->height);
    return -1;
  }
  const int res =
      kwel_bokeh_ReFocusGen(session->engine, refocus::Bytes(image_bytes), blur_strength, x, y);
  ALOGI("kwel_bokeh_ReFocusGen res = %d", res);
  return res;
}

JNIEXPORT void Java_com_kwel_gallery3d_refocus_util_KwelRefocusBokeh_SrInit(JNIEnv*, jobject,
                                                                            jint width,
                                                                            jint height) {
  // A handle of an earlier SrInit is released rather than lost with its four workers.
  if (sr_handle != nullptr) {
    kwel_sr_deinit(sr_handle);
    sr_handle = nullptr;
  }
  sr_handle = kwel_sr_init(width, height);
  if (sr_handle != nullptr) ALOGI("SrInit success!");
}

JNIEXPORT jint Java_com_kwel_gallery3d_refocus_util_KwelRefocusBokeh_SrProcess(JNIEnv* env, jobject,
                                                                               jbyteArray image) {
  if (sr_handle == nullptr) {
    ALOGI("SrProcess, Not SrInit, please check it!");
    return -1;
  }
  ByteElements frame(env, image, Release::kCopyBack);
  if (!frame.Holds(refocus::Nv21Bytes(sr_handle->width, sr_handle->height))) {
    ALOGE("SrProcess: frame of %d bytes too short for %dx%d", frame.length(), sr_handle->width,
          sr_handle->height);
    return -1;
  }
  ALOGI("kwel_sr_process start.");
  const int res = kwel_sr_process(sr_handle, refocus::Bytes(frame));
  ALOGI("kwel_sr_process end res = %d", res);
  return res;
}

JNIEXPORT jint Java_com_kwel_gallery3d_refocus_util_KwelRefocusBokeh_SrDeinit(JNIEnv*, jobject) {
  if (sr_handle == nullptr) {
    ALOGI("SrDeinit, Not SrInit, please check it!");
    return -1;
  }
  const int res = kwel_sr_deinit(sr_handle);
  sr_handle = nullptr;
  ALOGI("kwel_sr_deinit res = %d", res);
  return res;
}

}  // extern "C"

#undef LOG_TAG
#undef ALOGD
#undef ALOGI
#undef ALOGE
