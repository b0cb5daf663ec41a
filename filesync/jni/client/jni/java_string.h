// Java strings made from UTF-8 byte ranges that the core holds (titles, ids, SQLite
// buffers): exactly the given bytes are read, no terminator is needed, 4-byte sequences
// become surrogate pairs, and each malformed sequence becomes U+FFFD. (NewStringUTF reads
// modified UTF-8 up to a NUL, so it can neither take such buffers nor 4-byte sequences.)
// Thread-compatible: call with the calling thread's environment.
#ifndef FILESYNC_JNI_CLIENT_JNI_JAVA_STRING_H_
#define FILESYNC_JNI_CLIENT_JNI_JAVA_STRING_H_

#include <jni.h>

#include <cstddef>
#include <string>

namespace vasko {

// The UTF-16 form of `length` bytes of UTF-8 at `data`.
std::u16string Utf8ToUtf16(const char* data, size_t length);

// A new local reference to a Java string of those bytes; null (with an exception pending)
// when Java cannot allocate it.
jstring NewJavaStringFromUtf8(JNIEnv* env, const char* data, size_t length);
inline jstring NewJavaStringFromUtf8(JNIEnv* env, const std::string& text) {
  return NewJavaStringFromUtf8(env, text.data(), text.size());
}

// The UTF-8 form of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* data, size_t length);

// The UTF-8 form of a Java string (standard UTF-8, not the modified form of
// GetStringUTFChars: a NUL stays one byte and a supplementary character takes four). A null
// reference gives "".
std::string JavaStringToUtf8(JNIEnv* env, jstring text);

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JAVA_STRING_H_
