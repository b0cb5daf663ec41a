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

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JAVA_STRING_H_
