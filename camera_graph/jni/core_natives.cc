// Natives of the core classes that need no director: ExecutorType, Executors, Event,
// ActionHolder and ImageProviderBehavior, and the plain member Behavior_getRole.

#include <jni.h>

#include <memory>

#include "camera_graph/jni/binding_support.h"
#include "camera_graph/jni/native_name.h"
#include "camera_graph/jni/wrapped_classes.h"

namespace {

using mauk::tesk::Action;
using mauk::tesk::ActionHolder;
using mauk::tesk::Behavior;
using mauk::tesk::Component;
using mauk::tesk::Event;
using mauk::tesk::ExecutorType;
using mauk::tesk::Executors;
using mauk::tesk::Image;
using mauk::tesk::ImageProviderBehavior;
using namespace mauk::tesk::jni;  // NOLINT: the binding's own helpers

// Compares `self` with the executor type `other`; false after a missing argument.
template <typename Compare>
jboolean CompareExecutorTypes(JNIEnv* env, jlong self, jlong other, Compare&& compare) {
  const ExecutorType* type = SharedSelf<ExecutorType>(env, self);
  if (type == nullptr) return JNI_FALSE;
  const ExecutorType* that = SharedReference<ExecutorType>(env, other, kExecutorTypeName);
  if (that == nullptr) return JNI_FALSE;
  return ToJava(compare(*type, *that));
}

}  // namespace

// ---- ExecutorType ----

PLUVEX_NATIVE(jlong, new_1ExecutorType_1_1SWIG_10)(JNIEnv* env, jclass) {
  return Guarded(env, jlong{0}, [] { return NewOwningHolder(std::make_shared<ExecutorType>()); });
}

PLUVEX_NATIVE(jlong, new_1ExecutorType_1_1SWIG_11)(JNIEnv* env, jclass, jlong other, jobject) {
  const ExecutorType* source = SharedReference<ExecutorType>(env, other, kExecutorTypeName);
  if (source == nullptr) return 0;
  return Guarded(env, jlong{0},
                 [&] { return NewOwningHolder(std::make_shared<ExecutorType>(*source)); });
}

PLUVEX_NATIVE(jboolean, ExecutorType_1equals)(JNIEnv* env, jclass, jlong self, jobject,
                                               jlong other, jobject) {
  return CompareExecutorTypes(env, self, other,
                              [](const ExecutorType& a, const ExecutorType& b) { return a == b; });
}

PLUVEX_NATIVE(jboolean, ExecutorType_1isSameType)(JNIEnv* env, jclass, jlong self, jobject,
                                                   jlong other, jobject) {
  return CompareExecutorTypes(env, self, other, [](const ExecutorType& a, const ExecutorType& b) {
    return a.IsSameType(b);
  });
}

PLUVEX_NATIVE(jint, ExecutorType_1getId)(JNIEnv* env, jclass, jlong self, jobject) {
  const ExecutorType* type = SharedSelf<ExecutorType>(env, self);
  return type == nullptr ? 0 : type->GetId();
}

PLUVEX_NATIVE(jint, ExecutorType_1getSubtypeId)(JNIEnv* env, jclass, jlong self, jobject) {
  const ExecutorType* type = SharedSelf<ExecutorType>(env, self);
  return type == nullptr ? 0 : type->GetSubtypeId();
}

PLUVEX_NATIVE(jlong, ExecutorType_1createSubtype)(JNIEnv* env, jclass, jlong self, jobject) {
  const ExecutorType* type = SharedSelf<ExecutorType>(env, self);
  if (type == nullptr) return 0;
  return Guarded(env, jlong{0}, [&] {
    return NewOwningHolder(std::make_shared<ExecutorType>(type->CreateSubtype()));
  });
}

// ---- Executors ----

PLUVEX_NATIVE(jlong, new_1Executors)(JNIEnv* env, jclass) {
  return Guarded(env, jlong{0}, [] { return NewOwningHolder(std::make_shared<Executors>()); });
}

#define PLUVEX_STANDARD_EXECUTOR(escaped, Accessor)                                   \
  PLUVEX_NATIVE(jlong, Executors_1##escaped)(JNIEnv* env, jclass) {                   \
    return Guarded(env, jlong{0}, [] {                                                \
      return NewNonOwningHolder(const_cast<ExecutorType*>(&Executors::Accessor()));   \
    });                                                                               \
  }

PLUVEX_STANDARD_EXECUTOR(background, Background)
PLUVEX_STANDARD_EXECUTOR(disk, Disk)
PLUVEX_STANDARD_EXECUTOR(gui, Gui)
PLUVEX_STANDARD_EXECUTOR(network, Network)
PLUVEX_STANDARD_EXECUTOR(tracker, Tracker)

#undef PLUVEX_STANDARD_EXECUTOR

// ---- Event ----

PLUVEX_NATIVE(jlong, new_1Event)(JNIEnv* env, jclass) {
  return Guarded(env, jlong{0}, [] { return NewOwningHolder(std::make_shared<Event>()); });
}

PLUVEX_NATIVE(jstring, Event_1getRole)(JNIEnv* env, jclass, jlong self, jobject) {
  const Event* event = SharedSelf<Event>(env, self);
  return event == nullptr ? nullptr : RoleText(env, event->GetRole());
}

// ---- ActionHolder ----

PLUVEX_NATIVE(jlong, new_1ActionHolder)(JNIEnv* env, jclass, jlong action, jobject) {
  return Guarded(env, jlong{0}, [&] {
    auto holder = std::make_shared<ActionHolder>();
    holder->action = SharedArgument<Action>(action);
    return NewOwningHolder(std::move(holder));
  });
}

PLUVEX_NATIVE(jlong, ActionHolder_1getAction)(JNIEnv* env, jclass, jlong self, jobject) {
  const ActionHolder* holder = SharedSelf<ActionHolder>(env, self);
  if (holder == nullptr) return 0;
  return Guarded(env, jlong{0}, [&] { return NewOwningHolder(holder->GetAction()); });
}

// ---- Behavior (members that need no director) ----

PLUVEX_NATIVE(jstring, Behavior_1getRole)(JNIEnv* env, jclass, jlong self, jobject) {
  const Behavior* behavior = SharedSelf<Behavior>(env, self);
  return behavior == nullptr ? nullptr : RoleText(env, behavior->GetRole());
}

// ---- ImageProviderBehavior ----

PLUVEX_NATIVE(jlong, new_1ImageProviderBehavior)(JNIEnv* env, jclass) {
  return Guarded(env, jlong{0},
                 [] { return NewOwningHolder(std::make_shared<ImageProviderBehavior>()); });
}

PLUVEX_NATIVE(jstring, ImageProviderBehavior_1getRole)(JNIEnv* env, jclass, jlong self,
                                                        jobject) {
  const ImageProviderBehavior* behavior = SharedSelf<ImageProviderBehavior>(env, self);
  return behavior == nullptr ? nullptr : RoleText(env, behavior->GetRole());
}

PLUVEX_NATIVE(jstring, ImageProviderBehavior_1getStaticRole)(JNIEnv* env, jclass) {
  return RoleText(env, ImageProviderBehavior::GetStaticRole());
}

PLUVEX_NATIVE(jlong, ImageProviderBehavior_1findFor)(JNIEnv* env, jclass, jlong component,
                                                      jobject) {
  Component* where = ObjectFromHandle<Component>(component);  // null finds nothing
  return Guarded(env, jlong{0},
                 [&] { return NewOwningHolder(ImageProviderBehavior::FindFor(where)); });
}

PLUVEX_NATIVE(void, ImageProviderBehavior_1push)(JNIEnv* env, jclass, jlong self, jobject,
                                                  jlong image, jobject) {
  ImageProviderBehavior* behavior = SharedSelf<ImageProviderBehavior>(env, self);
  if (behavior == nullptr) return;
  GuardedVoid(env, [&] { behavior->Push(SharedArgument<Image>(image)); });
}
