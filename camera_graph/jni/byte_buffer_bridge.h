// The byte-buffer bridge between Java direct ByteBuffers and the native pixel addresses of
// ImageCallData. Java may only get back a buffer it handed in: a lookup by address answers
// that very buffer (as a new local reference) while it is alive, or null for an address never
// recorded or whose buffer is gone.
//
// An ImageCallData made from Java holds its buffer: the buffer, and so its storage, stays
// alive from HoldDirectBuffer until the matching ReleaseDirectBuffer, so native code reading
// the data's address never reads freed storage. Every other record refers to its buffer weakly
// and ends when Java drops the buffer, so a new buffer per frame does not make the records, or
// the buffers they would keep, grow without bound. Thread-safe; any Java thread.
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

// Records `buffer` under its address for lookups and returns that address and capacity
// (empty, and nothing recorded, for a null or non-direct buffer). A later buffer at the same
// address replaces the earlier one in lookups.
DirectBuffer RecordDirectBuffer(JNIEnv* env, jobject buffer);

// RecordDirectBuffer, and one more hold on the buffer: it stays alive until as many
// ReleaseDirectBuffer calls for its address.
DirectBuffer HoldDirectBuffer(JNIEnv* env, jobject buffer);

// Gives up one hold on the buffer recorded at `address`; nothing for an address not held.
void ReleaseDirectBuffer(JNIEnv* env, const void* address);

// A local reference to the live buffer recorded for `address`, or null.
jobject RecordedBufferAt(JNIEnv* env, const void* address);

// The capacity recorded for `address`, or -1 when none is recorded.
int64_t RecordedCapacityAt(const void* address);

}  // namespace jni
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_JNI_BYTE_BUFFER_BRIDGE_H_
