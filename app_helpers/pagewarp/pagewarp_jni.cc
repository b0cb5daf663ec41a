// JNI binding of the document rectifier: the load hook, its cache of Java classes and member
// ids, and the five natives of com.zarnex.garvelo.scanner.pagewarp. Every failure returns
// null to Java; nothing is logged.

#include <jni.h>
#include <stdint.h>

#include <optional>
#include <string>

#include "app_helpers/pagewarp/enhancement.h"
#include "app_helpers/pagewarp/image.h"
#include "app_helpers/pagewarp/jpeg_file.h"
#include "app_helpers/pagewarp/line_detector.h"
#include "app_helpers/pagewarp/rectifier.h"

namespace pagewarp {
namespace {

// Format value of ImageData for NV21 camera frames, whose first width x height bytes are luma.
constexpr jint kFormatNv21 = 17;
// Format value of ImageData for 4-byte R, G, B, A pixels.
constexpr jint kFormatRgba8888 = 8888;

// The order matters: applyMethod uses the numeric value of an EnhancementMode as index into the
// fields looked up from these names.
constexpr const char* kMethodNames[] = {"NONE", "AUTO", "OPTIMIZE_FOR_COLOR", "OPTIMIZE_FOR_BW",
                                        "OPTIMIZE_FOR_COLOR_DRAWING"};
constexpr char kMethodSignature[] = "Lcom/zarnex/garvelo/scanner/pagewarp/ImageEnhancement$Method;";

// Classes and member ids, looked up once at load and kept for the life of the process.
struct JniCache {
  // The classes are global references, because local ones die when JNI_OnLoad returns. Holding
  // them also keeps the classes loaded, without which the member ids would become invalid.
  jclass pointF;
  jfieldID pointFX, pointFY;
  jmethodID pointFInit;
  jclass method;
  jfieldID methodFields[5];
  jmethodID methodName;
  jclass imageData;
  jfieldID imageDataData, imageDataFormat, imageDataWidth, imageDataHeight,
      imageDataEnhancementMethod;
  jmethodID imageDataInit;
  jclass quadrilateral;
  jmethodID quadrilateralInit, getVertices, getRefWidth, getRefHeight;
  jclass line;
  jmethodID lineInit;
};
// Filled once by JNI_OnLoad, before any native here is called through Java, and only read
// afterwards, so it needs no lock.
JniCache g_cache;

// Class names are kept with "_" for "/"; the lookup turns them back.
jclass FindGlobalClass(JNIEnv* env, std::string name) {
  // Every underscore is replaced, so a class whose real name contains one cannot be looked up this
  // way.
  for (char& c : name) {
    if (c == '_') c = '/';
  }
  // Called during JNI_OnLoad, FindClass searches with the class loader that loads this library and
  // so finds the app's own classes. On a thread attached from native code it would see only system
  // classes.
  jclass local = env->FindClass(name.c_str());
  if (local == nullptr) return nullptr;
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

// Fills the cache in order and stops at the first failure. A failed lookup leaves a Java exception
// pending, and further lookups are not allowed in that state; hence the chained conditionals,
// where one null carries through to the final check of each class.
bool BuildCache(JNIEnv* env, JniCache* c) {
  c->pointF = FindGlobalClass(env, "android_graphics_PointF");
  if (!c->pointF) return false;
  c->pointFX = env->GetFieldID(c->pointF, "x", "F");
  c->pointFY = c->pointFX ? env->GetFieldID(c->pointF, "y", "F") : nullptr;
  c->pointFInit = c->pointFY ? env->GetMethodID(c->pointF, "<init>", "(FF)V") : nullptr;
  if (!c->pointFInit) return false;

  c->method = FindGlobalClass(env, "com_zarnex_garvelo_scanner_pagewarp_ImageEnhancement$Method");
  if (!c->method) return false;
  for (int i = 0; i < 5; ++i) {
    // The constants are found by name, so renaming or stripping one in the Java code makes the
    // whole library refuse to load.
    c->methodFields[i] = env->GetStaticFieldID(c->method, kMethodNames[i], kMethodSignature);
    if (!c->methodFields[i]) return false;
  }
  c->methodName = env->GetMethodID(c->method, "name", "()Ljava/lang/String;");
  if (!c->methodName) return false;

  c->imageData = FindGlobalClass(env, "com_zarnex_garvelo_scanner_pagewarp_ImageData");
  if (!c->imageData) return false;
  c->imageDataData = env->GetFieldID(c->imageData, "data", "[B");
  c->imageDataFormat = c->imageDataData ? env->GetFieldID(c->imageData, "format", "I") : nullptr;
  c->imageDataWidth = c->imageDataFormat ? env->GetFieldID(c->imageData, "width", "I") : nullptr;
  c->imageDataHeight = c->imageDataWidth ? env->GetFieldID(c->imageData, "height", "I") : nullptr;
  c->imageDataEnhancementMethod =
      c->imageDataHeight ? env->GetFieldID(c->imageData, "enhancementMethod", kMethodSignature)
                         : nullptr;
  // The parameters are data, format, width, height and method; rectifyDownsampledJpeg must pass
  // them in this order, as NewObject cannot check them.
  c->imageDataInit =
      c->imageDataEnhancementMethod
          ? env->GetMethodID(c->imageData, "<init>",
                             "([BIIILcom/zarnex/garvelo/scanner/pagewarp/ImageEnhancement$Method;)V")
          : nullptr;
  if (!c->imageDataInit) return false;

  c->quadrilateral = FindGlobalClass(env, "com_zarnex_garvelo_scanner_pagewarp_Quadrilateral");
  if (!c->quadrilateral) return false;
  // Takes four Line arrays, then the width and height of the image the lines refer to.
  c->quadrilateralInit = env->GetMethodID(
      c->quadrilateral, "<init>",
      "([Lcom/zarnex/garvelo/scanner/pagewarp/Line;[Lcom/zarnex/garvelo/scanner/pagewarp/Line;"
      "[Lcom/zarnex/garvelo/scanner/pagewarp/Line;[Lcom/zarnex/garvelo/scanner/pagewarp/Line;II)V");
  c->getVertices = c->quadrilateralInit
                       ? env->GetMethodID(c->quadrilateral, "getVertices",
                                          "()[Landroid/graphics/PointF;")
                       : nullptr;
  c->getRefWidth = c->getVertices ? env->GetMethodID(c->quadrilateral, "getRefWidth", "()I") : nullptr;
  c->getRefHeight = c->getRefWidth ? env->GetMethodID(c->quadrilateral, "getRefHeight", "()I") : nullptr;
  if (!c->getRefHeight) return false;

  c->line = FindGlobalClass(env, "com_zarnex_garvelo_scanner_pagewarp_Line");
  if (!c->line) return false;
  c->lineInit = env->GetMethodID(c->line, "<init>", "(FFFF)V");
  return c->lineInit != nullptr;
}

// A path argument as modified UTF-8, released when it goes out of scope.
class JavaPath {
 public:
  // A null string gives a null get(), as does a failed conversion, so callers need one check for
  // both.
  JavaPath(JNIEnv* env, jstring text)
      : env_(env), text_(text), chars_(text ? env->GetStringUTFChars(text, nullptr) : nullptr) {}
  ~JavaPath() {
    // Releasing string characters is permitted even with a Java exception pending, so early
    // returns after a failure are fine.
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
  }
  // A copy would release the same characters twice.
  JavaPath(const JavaPath&) = delete;
  JavaPath& operator=(const JavaPath&) = delete;
  // The pointer is valid only while this object lives.
  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_;
};

// Runs the detector and hands its lists to Java in their own order: top, right, bottom, left. On
// null a Java exception is pending from the failed allocation or constructor.
jobject makeQuadrilateral(JNIEnv* env, const GrayImage& gray) {
  const LineLists lists = detectLineGroups(gray);
  jobjectArray arrays[4] = {};
  for (int i = 0; i < 4; ++i) {
    arrays[i] = env->NewObjectArray(static_cast<jsize>(lists[i].size()), g_cache.line, nullptr);
    if (arrays[i] == nullptr) return nullptr;
    for (size_t k = 0; k < lists[i].size(); ++k) {
      const LineRay& ray = lists[i][k];
      // The Java constructor takes the point before the direction, the reverse of the order in
      // LineRay.
      jobject line = env->NewObject(g_cache.line, g_cache.lineInit, ray.pointX, ray.pointY,
                                    ray.dirX, ray.dirY);
      if (line == nullptr) return nullptr;
      env->SetObjectArrayElement(arrays[i], static_cast<jsize>(k), line);
      // The array keeps the line alive. Without this, each ray would hold a slot in the limited
      // local reference table until the native returns.
      env->DeleteLocalRef(line);
    }
  }
  // The size of the searched image goes along as the reference size, which readCorners later
  // divides by.
  return env->NewObject(g_cache.quadrilateral, g_cache.quadrilateralInit, arrays[0], arrays[1],
                        arrays[2], arrays[3], gray.width(), gray.height());
}

// The quadrilateral's corners scaled to an image of width x height; false (possibly with a
// Java exception pending) when the quadrilateral does not give four usable corners.
bool readCorners(JNIEnv* env, jobject quad, int width, int height, Corners* corners) {
  jobjectArray vertices =
      static_cast<jobjectArray>(env->CallObjectMethod(quad, g_cache.getVertices));
  // Checked after each call into Java, because making another one with an exception pending is not
  // allowed.
  if (env->ExceptionCheck() || vertices == nullptr) return false;
  const jint ref_width = env->CallIntMethod(quad, g_cache.getRefWidth);
  if (env->ExceptionCheck()) return false;
  const jint ref_height = env->CallIntMethod(quad, g_cache.getRefHeight);
  // The reference sizes are divisors below, so zero or negative ones are refused. Vertices after
  // the fourth are ignored.
  if (env->ExceptionCheck() || ref_width <= 0 || ref_height <= 0 ||
      env->GetArrayLength(vertices) < 4) {
    return false;
  }
  for (int k = 0; k < 4; ++k) {
    jobject point = env->GetObjectArrayElement(vertices, k);
    if (point == nullptr) return false;
    // Corners are in the pixels of the image that was searched. With a reference width of 750 and
    // a photo 3000 wide, x = 300 becomes 1200, so detection can run on a smaller image than
    // rectification.
    const float x = env->GetFloatField(point, g_cache.pointFX);
    const float y = env->GetFloatField(point, g_cache.pointFY);
    env->DeleteLocalRef(point);
    (*corners)[k] = {x * width / ref_width, y * height / ref_height};
  }
  env->DeleteLocalRef(vertices);
  return true;
}

// Runs the enhancement `method` names; returns the Method constant applied (the given object
// for NONE), or null.
jobject applyMethod(JNIEnv* env, jobject method, const RgbImage& src, RgbImage* rgb_out,
                    GrayImage* gray_out) {
  if (method == nullptr) return nullptr;
  // The choice travels as the constant's name, not its ordinal, so reordering the Java enum does
  // no harm.
  jstring name = static_cast<jstring>(env->CallObjectMethod(method, g_cache.methodName));
  if (env->ExceptionCheck() || name == nullptr) return nullptr;
  std::string text;
  {
    // The inner scope releases the characters before the string's local reference is deleted.
    JavaPath chars(env, name);
    if (chars.get() == nullptr) return nullptr;
    text = chars.get();
  }
  env->DeleteLocalRef(name);
  const std::optional<EnhancementMode> applied = enhancePage(src, text, rgb_out, gray_out);
  if (!applied) return nullptr;
  if (*applied == EnhancementMode::kNone) return method;
  // Valid only while the enum values run from 0 to 4 in the order of kMethodNames.
  return env->GetStaticObjectField(g_cache.method,
                                   g_cache.methodFields[static_cast<int>(*applied)]);
}

// Reads the photo at `path` (scaled by 1 / `denominator`), rectifies the quadrilateral and
// applies `method`; returns the Method applied, or null.
jobject RectifyAndEnhance(JNIEnv* env, jobject quad, const char* path, int16_t denominator,
                          jobject method, RgbImage* rgb, GrayImage* gray) {
  RgbImage photo;
  // The photo is decoded first because its actual size is needed to scale the corners; this also
  // makes the denominator irrelevant to the quadrilateral.
  if (!readJpeg(path, denominator, &photo, nullptr)) return nullptr;
  Corners corners;
  RgbImage page;
  // If readCorners fails with a Java exception pending, returning null at once lets Java see that
  // exception.
  if (!readCorners(env, quad, photo.width(), photo.height(), &corners) ||
      !rectifyImage(photo, corners, &page)) {
    return nullptr;
  }
  return applyMethod(env, method, page, rgb, gray);
}

// Writes the colour result when there is one, else the gray one.
bool WriteResult(const RgbImage& rgb, const GrayImage& gray, const char* path, int quality) {
  // An empty colour image is the sign that the enhancement produced gray; the writers report
  // success as 1.
  return !rgb.empty() ? writeRgbJpeg(rgb, path, quality) == 1
                      : writeGrayJpeg(gray, path, quality) == 1;
}

}  // namespace
}  // namespace pagewarp

using namespace pagewarp;

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  // -1 is no valid JNI version, so the VM rejects the library and System.loadLibrary throws.
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return -1;
  // A class or member the natives rely on is missing: refuse to load rather than crash later.
  if (!BuildCache(env, &g_cache)) return -1;
  return JNI_VERSION_1_6;
}

// The VM binds this function by its name, made of package, class and method, so renaming either
// side breaks the call.
JNIEXPORT jobject JNICALL Java_com_zarnex_garvelo_scanner_pagewarp_QuadDetector_extractQuadsInFile(
    JNIEnv* env, jobject, jstring path, jint downsample) {
  JavaPath file(env, path);
  if (file.get() == nullptr) return nullptr;
  GrayImage gray;
  // Leaving out the colour target makes readJpeg decode to gray, which is what the detector works
  // on.
  if (!readJpeg(file.get(), static_cast<int16_t>(downsample), nullptr, &gray)) return nullptr;
  return makeQuadrilateral(env, gray);
}

JNIEXPORT jobject JNICALL Java_com_zarnex_garvelo_scanner_pagewarp_QuadDetector_extractQuads(
    JNIEnv* env, jobject, jobject image) {
  if (image == nullptr) return nullptr;
  if (env->GetIntField(image, g_cache.imageDataFormat) != kFormatNv21) return nullptr;
  const jint width = env->GetIntField(image, g_cache.imageDataWidth);
  const jint height = env->GetIntField(image, g_cache.imageDataHeight);
  if (width <= 0 || height <= 0) return nullptr;
  jbyteArray data = static_cast<jbyteArray>(env->GetObjectField(image, g_cache.imageDataData));
  if (data == nullptr) return nullptr;
  // Only the luma plane (the first width x height bytes) is read; a shorter array is refused
  // rather than read past.
  const int64_t luma = static_cast<int64_t>(width) * height;
  if (env->GetArrayLength(data) < luma) return nullptr;
  GrayImage gray;
  if (!gray.resize(width, height)) return nullptr;
  // One copy fills the whole image, which relies on the camera rows and those of GrayImage both
  // lying without padding.
  env->GetByteArrayRegion(data, 0, static_cast<jsize>(luma), reinterpret_cast<jbyte*>(gray.data()));
  env->DeleteLocalRef(data);
  return makeQuadrilateral(env, gray);
}

JNIEXPORT jobject JNICALL Java_com_zarnex_garvelo_scanner_pagewarp_ImageEnhancement_enhanceFile(
    JNIEnv* env, jobject, jstring in_path, jstring out_path, jobject method) {
  JavaPath in(env, in_path);
  JavaPath out(env, out_path);
  if (in.get() == nullptr || out.get() == nullptr) return nullptr;
  RgbImage page;
  // The input is fully decoded before anything is written, so both paths may name the same file.
  if (!readJpeg(in.get(), 1, &page, nullptr)) return nullptr;
  RgbImage rgb;
  GrayImage gray;
  jobject applied = applyMethod(env, method, page, &rgb, &gray);
  if (applied == nullptr) return nullptr;
  // A failed write also returns null, so a non-null result means the output file is in place.
  return WriteResult(rgb, gray, out.get(), 80) ? applied : nullptr;
}

JNIEXPORT jobject JNICALL Java_com_zarnex_garvelo_scanner_pagewarp_Quadrilateral_rectifyJpeg(
    JNIEnv* env, jobject quad, jstring in_path, jstring out_path, jobject method, jint quality) {
  JavaPath in(env, in_path);
  JavaPath out(env, out_path);
  if (in.get() == nullptr || out.get() == nullptr) return nullptr;
  RgbImage rgb;
  GrayImage gray;
  // Denominator 1 rectifies at full resolution, even if the quadrilateral was found on a reduced
  // image.
  jobject applied = RectifyAndEnhance(env, quad, in.get(), 1, method, &rgb, &gray);
  if (applied == nullptr) return nullptr;
  return WriteResult(rgb, gray, out.get(), quality) ? applied : nullptr;
}

JNIEXPORT jobject JNICALL
Java_com_zarnex_garvelo_scanner_pagewarp_Quadrilateral_rectifyDownsampledJpeg(
    JNIEnv* env, jobject quad, jstring path, jint downsample, jobject method) {
  JavaPath file(env, path);
  if (file.get() == nullptr) return nullptr;
  RgbImage rgb;
  GrayImage gray;
  jobject applied = RectifyAndEnhance(env, quad, file.get(), static_cast<int16_t>(downsample),
                                      method, &rgb, &gray);
  if (applied == nullptr) return nullptr;
  const int width = rgb.empty() ? gray.width() : rgb.width();
  const int height = rgb.empty() ? gray.height() : rgb.height();
  const int64_t pixels = static_cast<int64_t>(width) * height;
  // Java arrays are indexed by 32-bit ints, which at four bytes per pixel allows at most 536870911
  // pixels.
  if (pixels * 4 > INT32_MAX) return nullptr;
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(pixels * 4));
  if (bytes == nullptr) return nullptr;
  // Until the matching release no other JNI call may be made and the thread must not block, since
  // the garbage collector may be held up. The loop therefore only copies memory.
  jbyte* out = static_cast<jbyte*>(env->GetPrimitiveArrayCritical(bytes, nullptr));
  if (out == nullptr) return nullptr;
  for (int64_t i = 0; i < pixels; ++i) {
    // A gray page is spread over R, G and B, so Java receives one format for both kinds of result.
    const Rgb p = rgb.empty() ? Rgb{gray.data()[i], gray.data()[i], gray.data()[i]} : rgb.data()[i];
    // Java bytes are signed: a value of 200 arrives as -56 and must be masked with 0xff there.
    out[4 * i] = static_cast<jbyte>(p.r);
    out[4 * i + 1] = static_cast<jbyte>(p.g);
    out[4 * i + 2] = static_cast<jbyte>(p.b);
    out[4 * i + 3] = static_cast<jbyte>(255);
  }
  // Mode 0 copies the pixels back if the VM handed out a copy, and ends the critical section. It
  // has to come before NewObject, which is itself a JNI call.
  env->ReleasePrimitiveArrayCritical(bytes, out, 0);
  return env->NewObject(g_cache.imageData, g_cache.imageDataInit, bytes, kFormatRgba8888, width,
                        height, applied);
}

}  // extern "C"
