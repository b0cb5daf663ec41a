// The byte-buffer bridge between Java direct ByteBuffers and the native pixel addresses of
// ImageCallData. Java may only get back a buffer it handed in: each recorded buffer is kept
// alive by a global reference, and a lookup by address answers that very buffer (as a new
// local reference) or null for an address never recorded. Thread-safe; any Java thread.
#ifndef CAMERA_GRAPH_JNI_BYTE_BUFFER_BRIDGE_H_
#define CAMERA_GRAPH_JNI_BYTE_BUFFER_BRIDGE_H_

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

namespace mauk {
namespace tesk {
namespace jni {

struct DirectBuffer {
  uint8_t* address = nullptr;
  int64_t capacity = 0;
};

// The storage of a direct buffer; an empty result for null or non-direct buffers.
DirectBuffer DirectBufferOf(JNIEnv* env, jobject buffer);

// Records `buffer` under its address and returns that address and capacity (empty, and
// nothing recorded, for a null or non-direct buffer). A later buffer at the same address
// replaces the earlier; a recorded buffer is never dropped otherwise, so native code that
// still holds its address never reads freed storage.
DirectBuffer RecordDirectBuffer(JNIEnv* env, jobject buffer);

// A local reference to the buffer recorded for `address`, or null.
jobject RecordedBufferAt(JNIEnv* env, const void* address);

// The capacity recorded for `address`, or -1 when none is recorded.
int64_t RecordedCapacityAt(const void* address);

}  // namespace jni
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_JNI_BYTE_BUFFER_BRIDGE_H_
