// JNI entries of com.marlinex.zorp.lib.LibCore, bound by their exported names. Each takes an
// object argument it does not use. No load hook; nothing is registered.

#include <jni.h>

#include <new>
#include <string>
#include <vector>

#include "app_helpers/zorp/payload_cipher.h"
#include "app_helpers/zorp/service_table.h"

namespace {

jstring ToJavaString(JNIEnv* env, const std::string* text) {
  return text == nullptr ? nullptr : env->NewStringUTF(text->c_str());
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_marlinex_zorp_lib_LibCore_getUrl(JNIEnv* env, jobject,
                                                                    jobject, jint code) {
  return ToJavaString(env, zorp::RequestUrl(code));
}

JNIEXPORT jstring JNICALL Java_com_marlinex_zorp_lib_LibCore_getKeyVal(JNIEnv* env, jobject,
                                                                       jobject, jint code) {
  return ToJavaString(env, zorp::KeyValue(code));
}

JNIEXPORT jstring JNICALL Java_com_marlinex_zorp_lib_LibCore_getFacebookPlacement(
    JNIEnv* env, jobject, jobject, jint flag) {
  return ToJavaString(env, &zorp::FacebookPlacement(flag));
}

JNIEXPORT jbyteArray JNICALL Java_com_marlinex_zorp_lib_LibCore_crypt(JNIEnv* env, jobject,
                                                                      jobject, jbyteArray data,
                                                                      jint flag) {
  if (data == nullptr) return nullptr;
  const jsize size = env->GetArrayLength(data);
  const auto direction =
      flag == 0 ? zorp::CryptDirection::kEncrypt : zorp::CryptDirection::kDecrypt;
  if (size <= 0 || static_cast<size_t>(size) > zorp::MaxCryptInput(direction)) return nullptr;
  std::vector<uint8_t> input;
  try {
    input.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  env->GetByteArrayRegion(data, 0, size, reinterpret_cast<jbyte*>(input.data()));
  const auto output = zorp::CryptPayload(input.data(), input.size(), direction,
                                         zorp::PayloadKey(), zorp::PayloadIv());
  if (!output) return nullptr;
  const jsize out_size = static_cast<jsize>(output->size());
  jbyteArray result = env->NewByteArray(out_size);
  if (result == nullptr) return nullptr;  // OutOfMemoryError pending
  env->SetByteArrayRegion(result, 0, out_size, reinterpret_cast<const jbyte*>(output->data()));
  return result;
}

}  // extern "C"
