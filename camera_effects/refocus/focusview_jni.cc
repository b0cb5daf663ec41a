// libjni_focusview: natives of com.kwel.gallery3d.refocus.util.Refocus. Runs the depth
// engine on a main and a sub camera image (scaled and turned as the engine wants them,
// under a power hint), and passes refocusing on to the global build of the bokeh engine.
//
// All state is library-wide, exported under the names the app's tools know, and used by
// one Java thread at a time.
#include <android/log.h>
#include <hardware/hardware.h>
#include <hardware/power.h>
#include <jni.h>
#include <kwel_bokeh_global.h>
#include <kwel_depth.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/system_properties.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>

#include "camera_effects/refocus/jni_support.h"
#include "camera_effects/refocus/nv21_image.h"

#define LOG_TAG "jni_focusview"
#define ALOGD(...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)
#define ALOGI(...) __android_log_print(ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__)
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)

extern "C" {
JNIEXPORT int32_t m_dInSubImgW = 0;
JNIEXPORT int32_t m_dInSubImgH = 0;
JNIEXPORT int32_t m_dInDisparityImgW = 0;
JNIEXPORT int32_t m_dInDisparityImgH = 0;
JNIEXPORT uint8_t mRefocusJniOpened = 0;
JNIEXPORT void* handle = nullptr;
JNIEXPORT kwel_depth_init_input_t depth_init_inputparam = {};
JNIEXPORT kwel_depth_init_output_t depth_init_outputparam = {};
JNIEXPORT power_module_t* m_pPowerModule = nullptr;

JNIEXPORT int save_file(const char* path, const unsigned char* data, int size);
JNIEXPORT void initPowerHint(void);
JNIEXPORT void enablePowerHint(void);
JNIEXPORT void disablePowerHint(void);
}

namespace {

using refocus::ByteElements;
using refocus::Release;

constexpr int kDepthWorkWidth = 324;
constexpr int kDepthWorkHeight = 243;
// Frames whose sides the scaler's 16-bit dimensions can carry.
constexpr int kMaxSide = 65535;

// The debug switch, read afresh by every call that dumps.
bool DumpsOn() {
  char value[PROP_VALUE_MAX] = {0};
  if (__system_property_get("persist.sys.camera.refocus.data", value) == 0) strcpy(value, "0");
  return strcmp(value, "1") == 0;
}

// Where the dumps go: the DCIM folder of the external storage ($EXTERNAL_STORAGE, /sdcard
// when unset).
std::string DumpFolder() {
  const char* root = getenv("EXTERNAL_STORAGE");
  return std::string(root != nullptr && *root != '\0' ? root : "/sdcard") + "/DCIM";
}

bool SideFits(int side) { return side > 0 && side <= kMaxSide; }

void PowerHint(const char* state) {
  if (m_pPowerModule == nullptr || m_pPowerModule->powerHint == nullptr) return;
  char data[16];
  snprintf(data, sizeof(data), "%s", state);
  m_pPowerModule->powerHint(m_pPowerModule, POWER_HINT_VIDEO_ENCODE, data);
}

// The six images of one depth run, named by one time stamp and the focus position.
void DumpRun(int vcm, const uint8_t* main_image, int main_w, int main_h, const uint8_t* sub,
             const uint8_t* scaled, const uint8_t* main_rotated, const uint8_t* sub_rotated,
             int64_t sub_bytes, const uint8_t* depth, int64_t depth_bytes) {
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local);
  const std::string folder = DumpFolder();
  auto write = [&](const char* label, int w, int h, const uint8_t* data, int64_t size) {
    char path[512];
    snprintf(path, sizeof(path), "%s/%s_%s_%dx%d_vcm_%d.yuv", folder.c_str(), stamp, label, w, h,
             vcm);
    save_file(path, data, static_cast<int>(size));
  };
  const int64_t main_bytes = refocus::Nv21Bytes(main_w, main_h);
  write("main", main_w, main_h, main_image, main_bytes);
  write("sub", m_dInSubImgW, m_dInSubImgH, sub, sub_bytes);
  write("mainScaled", m_dInSubImgW, m_dInSubImgH, scaled, sub_bytes);
  write("mainRotated", m_dInSubImgW, m_dInSubImgH, main_rotated, sub_bytes);
  write("subRotated", m_dInSubImgW, m_dInSubImgH, sub_rotated, sub_bytes);
  // A 16-bit map of the disparity size, or as much of it as the engine said it writes.
  const int64_t disparity = std::min<int64_t>(
      refocus::PlaneBytes(m_dInDisparityImgW, m_dInDisparityImgH) * 2, depth_bytes);
  write("Disparity", m_dInDisparityImgW, m_dInDisparityImgH, depth, disparity);
}

// Frame size of the global bokeh engine since its last successful init (0 when closed), so
// the arrays handed to it can be checked first.
struct BokehFrame {
  int width = 0;
  int height = 0;
};
BokehFrame gBokehFrame;

bool BokehFrameFits(const ByteElements& image) {
  return gBokehFrame.width > 0 &&
         image.Holds(refocus::Nv21Bytes(gBokehFrame.width, gBokehFrame.height));
}

}  // namespace

extern "C" {

int save_file(const char* path, const unsigned char* data, int size) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return 0;
  const size_t written = size > 0 && data != nullptr ? fwrite(data, 1, size_t(size), f) : 0;
  fclose(f);
  return static_cast<int>(written);
}

void initPowerHint(void) {
  const hw_module_t* module = nullptr;
  if (hw_get_module(POWER_HARDWARE_MODULE_ID, &module) != 0) {
    ALOGI("%s module not found\n", POWER_HARDWARE_MODULE_ID);
    return;
  }
  // The power module begins with its common module record.
  m_pPowerModule = reinterpret_cast<power_module_t*>(const_cast<hw_module_t*>(module));
}

void enablePowerHint(void) {
  if (m_pPowerModule == nullptr || m_pPowerModule->powerHint == nullptr) return;
  PowerHint("state=1");
  ALOGI("enablePowerHint\n");
}

void disablePowerHint(void) {
  if (m_pPowerModule == nullptr || m_pPowerModule->powerHint == nullptr) return;
  PowerHint("state=0");
  ALOGI("disablePowerHint\n");
}

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) { return refocus::OnLoadVersion14(vm, LOG_TAG); }

JNIEXPORT jint Java_com_kwel_gallery3d_refocus_util_Refocus_alSDE2Init(JNIEnv* env, jobject, jint,
                                                                       jint, jint sub_width,
                                                                       jint sub_height,
                                                                       jbyteArray otp,
                                                                       jint otp_size) {
  ALOGI("%s", "Java_com_kwel_gallery3d_refocus_util_Refocus_alSDE2Init");
  if (mRefocusJniOpened) {
    ALOGI("[Bokeh] alSDE2Init have already been opened!");
    return -1;
  }
  ByteElements otp_bytes(env, otp, Release::kAbort);
  // The engine copies otp_size bytes: they must be in the array.
  if (otp_size < 0 || (otp_size > 0 && !otp_bytes.Holds(otp_size))) {
    ALOGE("[Bokeh] alSDE2Init OTP size %d does not fit its array of %d bytes", otp_size,
          otp_bytes.length());
    return -1;
  }
  m_dInSubImgW = m_dInDisparityImgW = sub_width;
  m_dInSubImgH = m_dInDisparityImgH = sub_height;
  if (DumpsOn())
    save_file((DumpFolder() + "/otp.bin").c_str(), refocus::Bytes(otp_bytes), otp_size);
  ALOGI("[Bokeh] alSDE2Init W[%d] H[%d] OTPSize[%d]", sub_width, sub_height, otp_size);
  ALOGI("kwel_depth_Init  m_dInDisparityImgW %d", m_dInDisparityImgW);
  ALOGI("kwel_depth_Init  m_dInDisparityImgH %d", m_dInDisparityImgH);

  depth_init_inputparam = {};
  depth_init_inputparam.image_width = m_dInDisparityImgW;
  depth_init_inputparam.image_height = m_dInDisparityImgH;
  depth_init_inputparam.disparity_width = m_dInDisparityImgW;
  depth_init_inputparam.disparity_height = m_dInDisparityImgH;
  depth_init_inputparam.work_width = kDepthWorkWidth;
  depth_init_inputparam.work_height = kDepthWorkHeight;
  depth_init_inputparam.otp_data = refocus::Bytes(otp_bytes);
  depth_init_inputparam.otp_size = otp_size;
  handle = kwel_depth_Init(&depth_init_inputparam, &depth_init_outputparam, 1, 0);
  // The OTP bytes are released below; the engine has copied what it needs.
  depth_init_inputparam.otp_data = nullptr;
  int res = -1;
  if (handle != nullptr) {
    ALOGI("kwel_depth_Init success .");
    res = 0;
  }
  ALOGI("[Bokeh] alSDE2Init res[%d]", res);
  mRefocusJniOpened = 1;  // also without an engine; Close clears it
  return res;
}

JNIEXPORT jbyteArray Java_com_kwel_gallery3d_refocus_util_Refocus_alSDE2Run(
    JNIEnv* env, jobject, jbyteArray, jbyteArray sub, jbyteArray main_image, jint vcm,
    jint main_width, jint main_height) {
  ALOGI("%s", "Java_com_kwel_gallery3d_refocus_util_Refocus_alSDE2Run");
  ALOGI("kwel_depth_Run  a_dInMainImgScaledW %d", m_dInSubImgW);
  ALOGI("kwel_depth_Run  a_dInMainImgScaledH %d", m_dInSubImgH);
  if (!mRefocusJniOpened) {
    ALOGI("alSDE2 have not been inited!");
    return nullptr;
  }
  // After a failed init the wrapper is open without an engine: nothing to run.
  if (handle == nullptr) {
    ALOGE("[Bokeh] alSDE2Run without a depth engine");
    return nullptr;
  }
  initPowerHint();
  ByteElements sub_bytes(env, sub, Release::kAbort);
  ByteElements main_bytes(env, main_image, Release::kAbort);
  const int64_t frame = refocus::Nv21Bytes(m_dInSubImgW, m_dInSubImgH);
  const int64_t main_frame = refocus::Nv21Bytes(main_width, main_height);
  if (!SideFits(m_dInSubImgW) || !SideFits(m_dInSubImgH) || !SideFits(main_width) ||
      !SideFits(main_height) || !sub_bytes.Holds(frame) || !main_bytes.Holds(main_frame)) {
    ALOGE("[Bokeh] alSDE2Run sub (%d bytes for %dx%d) or main (%d bytes for %dx%d) refused",
          sub_bytes.length(), m_dInSubImgW, m_dInSubImgH, main_bytes.length(), main_width,
          main_height);
    return nullptr;
  }
  const int64_t depth_size = std::max<int32_t>(depth_init_outputparam.depth_size, 0);

  ALOGI("ScaledBuffer start");
  std::unique_ptr<uint8_t[]> scaled = refocus::AllocateBytes(frame);
  std::unique_ptr<uint8_t[]> main_rotated = refocus::AllocateBytes(frame);
  std::unique_ptr<uint8_t[]> sub_rotated = refocus::AllocateBytes(frame);
  std::unique_ptr<uint8_t[]> depth = refocus::AllocateBytes(depth_size);
  if (!scaled || !main_rotated || !sub_rotated || !depth) {
    ALOGE("[Bokeh] alSDE2Run out of memory");
    return nullptr;
  }
  ScaleNV21(scaled.get(), static_cast<uint16_t>(m_dInSubImgW), static_cast<uint16_t>(m_dInSubImgH),
            refocus::Bytes(main_bytes), static_cast<uint16_t>(main_width),
            static_cast<uint16_t>(main_height), static_cast<uint32_t>(main_frame));
  ALOGI("ScaledBuffer end");
  ALOGI("NV21Rotate180 main start");
  NV21Rotate180(main_rotated.get(), scaled.get(), m_dInSubImgW, m_dInSubImgH);
  ALOGI("NV21Rotate180 main end");
  ALOGI("NV21Rotate180 sub start");
  NV21Rotate180(sub_rotated.get(), refocus::Bytes(sub_bytes), m_dInSubImgW, m_dInSubImgH);
  ALOGI("NV21Rotate180 sub end");

  ALOGI("kwel_depth_Run   outputsize %d", depth_init_outputparam.depth_size);
  ALOGI("alSDE2_Run start");
  enablePowerHint();
  const int status = kwel_depth_Run(handle, depth.get(), sub_rotated.get(), main_rotated.get(), 0);
  ALOGI("[Bokeh] alSDE2Run res = %d", status);
  ALOGI("kwel_depth_Run end   ");
  disablePowerHint();

  if (DumpsOn()) {
    DumpRun(vcm, refocus::Bytes(main_bytes), main_width, main_height, refocus::Bytes(sub_bytes),
            scaled.get(), main_rotated.get(), sub_rotated.get(), frame, depth.get(), depth_size);
  }
  return refocus::NewByteArray(env, depth.get(), static_cast<jsize>(depth_size));
}

JNIEXPORT void Java_com_kwel_gallery3d_refocus_util_Refocus_alSDE2Close(JNIEnv*, jobject) {
  ALOGI("%s", "Java_com_kwel_gallery3d_refocus_util_Refocus_alSDE2Close");
  if (!mRefocusJniOpened) return;
  kwel_depth_Close(handle);
  handle = nullptr;
  ALOGI("alSDE2Closed!");
  mRefocusJniOpened = 0;
}

JNIEXPORT jint Java_com_kwel_gallery3d_refocus_util_Refocus_alSDE2Rotate(JNIEnv* env, jobject,
                                                                         jbyteArray data,
                                                                         jint width, jint height,
                                                                         jint degrees) {
  jint res = -1;
  {
    ByteElements bytes(env, data, Release::kCopyBack);
    // The engine turns width x height 16-bit samples in place.
    if (bytes.Holds(refocus::PlaneBytes(width, height) * 2)) {
      res = kwel_depth_rotate(refocus::Bytes(bytes), width, height, degrees);
    } else {
      ALOGE("alSDE2Rotate: %d bytes do not hold a %dx%d map", bytes.length(), width, height);
    }
  }
  ALOGD("return alSDE2Rotate :%d", res);
  return res;
}

JNIEXPORT jint Java_com_kwel_gallery3d_refocus_util_Refocus_alRnBInit(JNIEnv* env, jobject, jint,
                                                                      jint, jint p, jint q,
                                                                      jbyteArray array) {
  ALOGI("%s!", "Java_com_kwel_gallery3d_refocus_util_Refocus_alRnBInit");
  ByteElements unused(env, array, Release::kAbort);
  const int res = kwel_bokeh_Init(p, q, 0);
  gBokehFrame = res == 0 ? BokehFrame{p, q} : BokehFrame{};
  ALOGI("kwel_bokeh_Init res =   %d", res);
  return res;
}

JNIEXPORT jint Java_com_kwel_gallery3d_refocus_util_Refocus_alRnBClose(JNIEnv*, jobject) {
  ALOGI("%s!", "Java_com_kwel_gallery3d_refocus_util_Refocus_alRnBClose");
  gBokehFrame = BokehFrame{};
  return kwel_bokeh_Close();
}

JNIEXPORT jint Java_com_kwel_gallery3d_refocus_util_Refocus_alRnBReFocusPreProcess(
    JNIEnv* env, jobject, jbyteArray image, jbyteArray depth) {
  ALOGI("%s!", "Java_com_kwel_gallery3d_refocus_util_Refocus_alRnBReFocusPreProcess");
  ByteElements image_bytes(env, image, Release::kAbort);
  ByteElements depth_bytes(env, depth, Release::kAbort);
  ALOGI("kwel_bokeh_ReFocusPreProcess start!");
  if (!BokehFrameFits(image_bytes) ||
      !depth_bytes.Holds(refocus::PlaneBytes(gBokehFrame.width, gBokehFrame.height))) {
    ALOGE("alRnBReFocusPreProcess: image of %d or depth of %d bytes refused for %dx%d",
          image_bytes.length(), depth_bytes.length(), gBokehFrame.width, gBokehFrame.height);
    return -1;
  }
  const int res =
      kwel_bokeh_ReFocusPreProcess(refocus::Bytes(image_bytes), refocus::Bytes(depth_bytes));
  ALOGI("alRnBReFocusPreProcess res = %d", res);
  return res;
}

JNIEXPORT jbyteArray Java_com_kwel_gallery3d_refocus_util_Refocus_alRnBReFocusGen(
    JNIEnv* env, jobject, jbyteArray image, jint blur_strength, jint x, jint y) {
  {
    ByteElements image_bytes(env, image, Release::kCopyBack);
    ALOGI("%s!", "Java_com_kwel_gallery3d_refocus_util_Refocus_alRnBReFocusGen");
    ALOGI("point = %d,%d", x, y);
    ALOGI("BlurStrength = %d", blur_strength);
    if (BokehFrameFits(image_bytes)) {
      const int res = kwel_bokeh_ReFocusGen(refocus::Bytes(image_bytes), blur_strength, x, y);
      ALOGI("alRnBReFocusGen res = %d", res);
    } else {
      // The image goes back as it came.
      ALOGE("alRnBReFocusGen: image of %d bytes refused for %dx%d", image_bytes.length(),
            gBokehFrame.width, gBokehFrame.height);
    }
  }
  return image;
}

JNIEXPORT jbyteArray Java_com_kwel_gallery3d_refocus_util_Refocus_NV21Rotate90Degree(
    JNIEnv* env, jobject, jbyteArray dst, jbyteArray src, jint width, jint height) {
  ByteElements dst_bytes(env, dst, Release::kCopyBack);
  ByteElements src_bytes(env, src, Release::kAbort);
  const int64_t frame = refocus::Nv21Bytes(width, height);
  if (dst_bytes.Holds(frame) && src_bytes.Holds(frame)) {
    NV21Rotate90(refocus::Bytes(dst_bytes), refocus::Bytes(src_bytes), width, height);
  }
  return dst;
}

}  // extern "C"

// Exported with its parameter types in the symbol, so no Java method binds to it.
JNIEXPORT int Java_com_kwel_gallery3d_refocus_util_Refocus_alRnB_VersionInfo_Get(JNIEnv*, jobject,
                                                                                 char* buffer,
                                                                                 int size) {
  ALOGI("%s!", "Java_com_kwel_gallery3d_refocus_util_Refocus_alRnB_VersionInfo_Get");
  return kwel_bokeh_VersionInfo_Get(buffer, size);
}

#undef LOG_TAG
#undef ALOGD
#undef ALOGI
#undef ALOGE
