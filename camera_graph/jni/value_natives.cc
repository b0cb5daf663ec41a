// Natives of the value classes IntList, FloatPair, ImageCallData and AllocatedLoopExecutor,
// and the module-level byte-buffer natives. Handles of these classes are object addresses.

#include <jni.h>

#include <stdexcept>

#include "camera_graph/jni/binding_support.h"
#include "camera_graph/jni/byte_buffer_bridge.h"
#include "camera_graph/jni/native_name.h"
#include "camera_graph/mauk/tesk/behaviors/box_tracking_events.h"
#include "camera_graph/mauk/tesk/behaviors/frame_selection_behavior.h"
#include "camera_graph/mauk/tesk/behaviors/loop_executor_manager_behavior.h"
#include "camera_graph/mauk/tesk/core/image.h"

namespace {

using mauk::tesk::ImageCallData;
using mauk::tesk::behaviors::AllocatedLoopExecutor;
using mauk::tesk::behaviors::IntList;
using FloatPair = mauk::tesk::behaviors::FrameSelectionBehavior::FloatPair;
using namespace mauk::tesk::jni;  // NOLINT: the binding's own helpers

// These three helpers raise no Java exception for a null object. Field setters and deletes use
// them and treat null as nothing to do, while the other methods go through PlainSelf.
IntList* List(jlong handle) { return PlainFromHandle<IntList>(handle); }
FloatPair* Pair(jlong handle) { return PlainFromHandle<FloatPair>(handle); }
ImageCallData* CallData(jlong handle) { return PlainFromHandle<ImageCallData>(handle); }

// Runs `body` on the object of `self`, or throws "null self" and returns `failed`.
template <typename T, typename R, typename Body>
R OnSelf(JNIEnv* env, jlong self, R failed, Body&& body) {
  // The body runs outside Guarded, so pass only work that cannot throw a C++ exception, such as
  // reading a size or a field.
  T* object = PlainSelf<T>(env, self);
  if (object == nullptr) return failed;
  return body(*object);
}

// The element index `i` of `list`, or throws std::out_of_range.
size_t CheckedIndex(const IntList& list, jint i) {
  // The sign is tested before the cast, so a negative index is never converted to a large unsigned
  // one. With three elements, 0 to 2 pass, while -1 and 3 throw.
  if (i < 0 || static_cast<size_t>(i) >= list.size()) {
    throw std::out_of_range("vector index out of range");
  }
  return static_cast<size_t>(i);
}

// Range errors of IntList_get and IntList_set become code 4 with their message; every other
// C++ exception takes the common guard.
template <typename R, typename Body>
R GuardedIndex(JNIEnv* env, R failed, Body&& body) {
  // The inner catch sees std::out_of_range before the common guard can. Any std::out_of_range
  // thrown by the body is reported this way, not only the one from CheckedIndex.
  return Guarded(env, failed, [&]() -> R {
    try {
      return body();
    } catch (const std::out_of_range& e) {
      ThrowJavaException(env, kIndexOutOfBoundsException, e.what());
      // The Java exception is already pending here, so this value only fills the native's return
      // slot.
      return failed;
    }
  });
}

}  // namespace

// ---- IntList ----

PLUVEX_NATIVE(jlong, new_1IntList_1_1SWIG_10)(JNIEnv* env, jclass) {
  return Guarded(env, jlong{0}, [] { return ToHandle(new IntList()); });
}

PLUVEX_NATIVE(jlong, new_1IntList_1_1SWIG_11)(JNIEnv* env, jclass, jlong n) {
  // The conversion to an unsigned size turns -1 into the largest size_type value. Construction
  // stays inside Guarded so that an exception for a size that can't be met does not unwind into
  // the VM.
  return Guarded(env, jlong{0},
                 [&] { return ToHandle(new IntList(static_cast<IntList::size_type>(n))); });
}

PLUVEX_NATIVE(jlong, IntList_1size)(JNIEnv* env, jclass, jlong self, jobject) {
  return OnSelf<IntList>(env, self, jlong{0},
                         [](IntList& list) { return static_cast<jlong>(list.size()); });
}

PLUVEX_NATIVE(jlong, IntList_1capacity)(JNIEnv* env, jclass, jlong self, jobject) {
  return OnSelf<IntList>(env, self, jlong{0},
                         [](IntList& list) { return static_cast<jlong>(list.capacity()); });
}

PLUVEX_NATIVE(void, IntList_1reserve)(JNIEnv* env, jclass, jlong self, jobject, jlong n) {
  IntList* list = PlainSelf<IntList>(env, self);
  if (list == nullptr) return;
  // Reserving may allocate and throw, hence the guard, which size and capacity do without.
  GuardedVoid(env, [&] { list->reserve(static_cast<IntList::size_type>(n)); });
}

PLUVEX_NATIVE(jboolean, IntList_1isEmpty)(JNIEnv* env, jclass, jlong self, jobject) {
  return OnSelf<IntList>(env, self, jboolean{JNI_FALSE}, [](IntList& list) {
    return list.empty() ? jboolean{JNI_TRUE} : jboolean{JNI_FALSE};
  });
}

PLUVEX_NATIVE(void, IntList_1clear)(JNIEnv* env, jclass, jlong self, jobject) {
  // For a null self, PlainSelf has already raised the error, so there is nothing more to do.
  if (IntList* list = PlainSelf<IntList>(env, self)) list->clear();
}

PLUVEX_NATIVE(void, IntList_1add)(JNIEnv* env, jclass, jlong self, jobject, jint x) {
  IntList* list = PlainSelf<IntList>(env, self);
  if (list == nullptr) return;
  // Appending may reallocate the storage, so a failed allocation has to be caught here.
  GuardedVoid(env, [&] { list->push_back(x); });
}

PLUVEX_NATIVE(jint, IntList_1get)(JNIEnv* env, jclass, jlong self, jobject, jint i) {
  IntList* list = PlainSelf<IntList>(env, self);
  if (list == nullptr) return 0;
  // The operator itself checks no bounds. CheckedIndex must run inside this lambda, where its
  // exception is caught.
  return GuardedIndex(env, jint{0}, [&] { return (*list)[CheckedIndex(*list, i)]; });
}

PLUVEX_NATIVE(void, IntList_1set)(JNIEnv* env, jclass, jlong self, jobject, jint i, jint x) {
  IntList* list = PlainSelf<IntList>(env, self);
  if (list == nullptr) return;
  GuardedIndex(env, 0, [&] {
    (*list)[CheckedIndex(*list, i)] = x;
    // GuardedIndex needs a value to return, so the setter supplies a dummy zero that is then
    // discarded.
    return 0;
  });
}

// Deleting null does nothing, so a null handle raises no exception here. After a real delete the
// handle dangles and must not be used again.
PLUVEX_NATIVE(void, delete_1IntList)(JNIEnv*, jclass, jlong self) { delete List(self); }

// ---- FloatPair ----

PLUVEX_NATIVE(jlong, new_1FloatPair_1_1SWIG_10)(JNIEnv* env, jclass) {
  return Guarded(env, jlong{0}, [] { return ToHandle(new FloatPair()); });
}

PLUVEX_NATIVE(jlong, new_1FloatPair_1_1SWIG_11)(JNIEnv* env, jclass, jfloat first,
                                                  jfloat second) {
  return Guarded(env, jlong{0}, [&] { return ToHandle(new FloatPair{first, second}); });
}

PLUVEX_NATIVE(jlong, new_1FloatPair_1_1SWIG_12)(JNIEnv* env, jclass, jlong other, jobject) {
  const FloatPair* source = PlainReference<FloatPair>(env, other, "std::pair< float,float >");
  // A source that can't be resolved yields handle 0 before anything is allocated.
  if (source == nullptr) return 0;
  return Guarded(env, jlong{0}, [&] { return ToHandle(new FloatPair(*source)); });
}

PLUVEX_NATIVE(void, FloatPair_1first_1set)(JNIEnv*, jclass, jlong self, jobject, jfloat v) {
  // A null self is skipped silently here, whereas the matching getter throws "null self".
  if (FloatPair* pair = Pair(self)) pair->first = v;
}

PLUVEX_NATIVE(jfloat, FloatPair_1first_1get)(JNIEnv* env, jclass, jlong self, jobject) {
  return OnSelf<FloatPair>(env, self, jfloat{0}, [](FloatPair& pair) { return pair.first; });
}

PLUVEX_NATIVE(void, FloatPair_1second_1set)(JNIEnv*, jclass, jlong self, jobject, jfloat v) {
  if (FloatPair* pair = Pair(self)) pair->second = v;
}

PLUVEX_NATIVE(jfloat, FloatPair_1second_1get)(JNIEnv* env, jclass, jlong self, jobject) {
  return OnSelf<FloatPair>(env, self, jfloat{0}, [](FloatPair& pair) { return pair.second; });
}

PLUVEX_NATIVE(void, delete_1FloatPair)(JNIEnv*, jclass, jlong self) { delete Pair(self); }

// ---- ImageCallData ----

PLUVEX_NATIVE(jlong, new_1ImageCallData)(JNIEnv* env, jclass, jint width, jint height,
                                          jint num_channels, jint pixel_stride,
                                          jint row_stride, jobject buffer) {
  return Guarded(env, jlong{0}, [&]() -> jlong {
    // The data holds its buffer until delete_ImageCallData or a new buffer.
    const DirectBuffer storage = HoldDirectBuffer(env, buffer);
    // Without a buffer address no object is created, and Java receives handle 0.
    if (storage.address == nullptr) return 0;
    auto* data = new ImageCallData();
    data->width = width;
    data->height = height;
    data->num_channels = num_channels;
    data->pixel_stride = pixel_stride;
    data->row_stride = row_stride;
    // The address is more than the pixel pointer: the getter looks the Java buffer up by it and
    // the release uses it too. Always change it together with the capacity.
    data->buffer = storage.address;
    data->buffer_capacity = storage.capacity;
    return ToHandle(data);
  });
}

// Two names are needed because JNI writes an underscore inside a Java name as _1: the member
// num_channels is passed with the escaped form num_1channels. The setters store the value as
// given, without comparing it with the buffer's capacity.
#define IMAGE_CALL_DATA_INT_FIELD(field, escaped)                                        \
  PLUVEX_NATIVE(void, ImageCallData_1##escaped##_1set)(JNIEnv*, jclass, jlong self,      \
                                                       jobject, jint value) {            \
    if (ImageCallData* data = CallData(self)) data->field = value;                      \
  }                                                                                      \
  PLUVEX_NATIVE(jint, ImageCallData_1##escaped##_1get)(JNIEnv* env, jclass, jlong self,  \
                                                       jobject) {                        \
    return OnSelf<ImageCallData>(env, self, jint{0},                                    \
                                 [](ImageCallData& data) { return data.field; });       \
  }

IMAGE_CALL_DATA_INT_FIELD(width, width)
IMAGE_CALL_DATA_INT_FIELD(height, height)
IMAGE_CALL_DATA_INT_FIELD(num_channels, num_1channels)
IMAGE_CALL_DATA_INT_FIELD(pixel_stride, pixel_1stride)
IMAGE_CALL_DATA_INT_FIELD(row_stride, row_1stride)

#undef IMAGE_CALL_DATA_INT_FIELD

PLUVEX_NATIVE(void, ImageCallData_1buffer_1set)(JNIEnv* env, jclass, jlong self, jobject,
                                                 jobject buffer) {
  ImageCallData* data = CallData(self);
  if (data == nullptr) return;
  GuardedVoid(env, [&] {
    const DirectBuffer storage = HoldDirectBuffer(env, buffer);
    // When the new buffer can't be held, the old address and capacity stay in place, still held.
    if (storage.address == nullptr) return;
    // The new buffer is held before the old one is let go: setting the same buffer again
    // never drops it.
    ReleaseDirectBuffer(env, data->buffer);
    data->buffer = storage.address;
    data->buffer_capacity = storage.capacity;
  });
}

PLUVEX_NATIVE(jobject, ImageCallData_1buffer_1get)(JNIEnv* env, jclass, jlong self, jobject) {
  ImageCallData* data = PlainSelf<ImageCallData>(env, self);
  // Hands back the buffer recorded for the stored address instead of wrapping the memory in a new
  // one.
  return data == nullptr ? nullptr : RecordedBufferAt(env, data->buffer);
}

PLUVEX_NATIVE(void, delete_1ImageCallData)(JNIEnv* env, jclass, jlong self) {
  ImageCallData* data = CallData(self);
  if (data == nullptr) return;
  // The release must come before the delete, because the address is read from the object being
  // destroyed.
  ReleaseDirectBuffer(env, data->buffer);
  delete data;
}

// ---- AllocatedLoopExecutor ----

PLUVEX_NATIVE(jlong, new_1AllocatedLoopExecutor)(JNIEnv* env, jclass) {
  return Guarded(env, jlong{0}, [] { return ToHandle(new AllocatedLoopExecutor()); });
}

PLUVEX_NATIVE(jlong, AllocatedLoopExecutor_1executor_1get)(JNIEnv* env, jclass, jlong self,
                                                            jobject) {
  return OnSelf<AllocatedLoopExecutor>(env, self, jlong{0}, [](AllocatedLoopExecutor& owner) {
    // This handle points at a member inside the owner, not at a separate allocation. It must not
    // be deleted on its own and is valid only while the owner lives.
    return ToHandle(&owner.executor);
  });
}

PLUVEX_NATIVE(void, delete_1AllocatedLoopExecutor)(JNIEnv*, jclass, jlong self) {
  // Destroys the embedded executor as well, so handles obtained from executor_get end here.
  delete PlainFromHandle<AllocatedLoopExecutor>(self);
}

// ---- Module level ----

// Answers only a buffer Java handed in, at its own capacity: one view of fixed size made over
// the first address asked for would let Java read and write past that storage, and would go
// on answering for a buffer after it was freed.
PLUVEX_NATIVE(jobject, toByteBuffer)(JNIEnv* env, jclass, jlong, jlong address) {
  // The first jlong is unnamed and ignored; only the address decides the answer.
  return RecordedBufferAt(env, PlainFromHandle<const void>(address));
}

PLUVEX_NATIVE(jlong, fromByteBuffer)(JNIEnv* env, jclass, jlong, jobject buffer) {
  // Records the buffer rather than holding it as ImageCallData does. The returned address is the
  // one to pass to toByteBuffer, which looks it up among the recorded buffers.
  return Guarded(env, jlong{0},
                 [&] { return ToHandle(RecordDirectBuffer(env, buffer).address); });
}
