#include "camera_graph/jni/binding_support.h"

#include <string>

namespace mauk {
namespace tesk {
namespace jni {
namespace {

struct ExceptionRow {
  int code;
  const char* java_class;
};

// Walked from the top; the closing row (code 0) catches every code not listed.
constexpr ExceptionRow kExceptionTable[] = {
    {kOutOfMemoryError, "java/lang/OutOfMemoryError"},
    {kIOException, "java/io/IOException"},
    {kRuntimeException, "java/lang/RuntimeException"},
    {kIndexOutOfBoundsException, "java/lang/IndexOutOfBoundsException"},
    {kArithmeticException, "java/lang/ArithmeticException"},
    {kIllegalArgumentException, "java/lang/IllegalArgumentException"},
    {kNullPointerException, "java/lang/NullPointerException"},
    {kDirectorPureVirtual, "java/lang/RuntimeException"},
    {kUnknownError, "java/lang/UnknownError"},
    {0, "java/lang/UnknownError"},
};

}  // namespace

const char* JavaExceptionClassFor(int code) {
  const ExceptionRow* row = kExceptionTable;
  while (row->code != code && row->code != 0) ++row;
  return row->java_class;
}

void ThrowJavaException(JNIEnv* env, int code, const char* message) {
  env->ExceptionClear();
  jclass type = env->FindClass(JavaExceptionClassFor(code));
  if (type == nullptr) return;
  env->ThrowNew(type, message);
  env->DeleteLocalRef(type);
}

void ThrowNullReference(JNIEnv* env, const char* type_name) {
  const std::string message = std::string(type_name) + " const & reference is null";
  ThrowJavaException(env, kNullPointerException, message.c_str());
}

bool StringArgument(JNIEnv* env, jstring text, std::string* out) {
  if (text == nullptr) {
    ThrowJavaException(env, kNullPointerException, "null string");
    return false;
  }
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return false;  // the runtime's own error is pending
  out->assign(chars);
  env->ReleaseStringUTFChars(text, chars);
  return true;
}

jstring RoleText(JNIEnv* env, const char* text) {
  return text == nullptr ? nullptr : env->NewStringUTF(text);
}

}  // namespace jni
}  // namespace tesk
}  // namespace mauk
