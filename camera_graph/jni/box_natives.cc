// Natives of the box-tracking classes: BoxTrackingBehavior, BoxTrackingEvent,
// ImageProcessedEvent, TrackableBox and BoxTrackingListener.

#include <jni.h>

#include <memory>

#include "absl/types/optional.h"
#include "camera_graph/jni/binding_support.h"
#include "camera_graph/jni/native_name.h"
#include "camera_graph/jni/wrapped_classes.h"

namespace {

using namespace mauk::tesk;       // NOLINT: the wrapped classes
using namespace mauk::tesk::jni;  // NOLINT: the binding's own helpers
using behaviors::BoxTrackingBehavior;
using behaviors::BoxTrackingEvent;
using behaviors::BoxTrackingListener;
using behaviors::ImageProcessedEvent;
using behaviors::IntList;
using behaviors::TrackableBox;

constexpr char kIntListName[] = "mauk::tesk::behaviors::IntList";

// Copies the list of `source` into `field` unless it is the field itself; a null list throws.
void SetList(JNIEnv* env, IntList* field, jlong source) {
  const IntList* list = PlainReference<IntList>(env, source, kIntListName);
  if (list == nullptr || list == field) return;
  GuardedVoid(env, [&] { *field = *list; });
}

// An optional field's setter: copies from the opaque handle, which must not be null.
template <typename T>
void SetOptional(JNIEnv* env, absl::optional<T>* field, jlong source, const char* message) {
  const auto* value = PlainFromHandle<absl::optional<T>>(source);
  if (value == nullptr) {
    ThrowJavaException(env, kNullPointerException, message);
    return;
  }
  *field = *value;
}

// The three lists of an OnBoxesChanged, checked left to right.
template <typename Body>
void WithBoxLists(JNIEnv* env, jlong self, jlong tracked, jlong moved, jlong lost,
                  Body&& body) {
  BoxTrackingListener* listener = SharedSelf<BoxTrackingListener>(env, self);
  if (listener == nullptr) return;
  const IntList* lists[3];
  const jlong handles[3] = {tracked, moved, lost};
  for (int i = 0; i < 3; ++i) {
    lists[i] = PlainReference<IntList>(env, handles[i], kIntListName);
    if (lists[i] == nullptr) return;
  }
  GuardedVoid(env, [&] { body(*listener, *lists[0], *lists[1], *lists[2]); });
}

template <typename Body>
jboolean WithListenerEvent(JNIEnv* env, jlong self, jlong event, Body&& body) {
  BoxTrackingListener* listener = SharedSelf<BoxTrackingListener>(env, self);
  if (listener == nullptr) return JNI_FALSE;
  const Event* e = SharedReference<Event>(env, event, kEventName);
  if (e == nullptr) return JNI_FALSE;
  return Guarded(env, jboolean{JNI_FALSE}, [&] { return ToJava(body(*listener, *e)); });
}

}  // namespace

#define PLUVEX_GETTER(Class, Type, escaped, Result, call)                                 \
  PLUVEX_NATIVE(Result, Class##_1##escaped)(JNIEnv* env, jclass, jlong self, jobject) {   \
    return OnShared<Type>(env, self, Result{},                                            \
                          [](Type& object) { return static_cast<Result>(object.call); }); \
  }
#define PLUVEX_ROLE_NATIVES(Class, Type)                                                 \
  PLUVEX_NATIVE(jstring, Class##_1getRole)(JNIEnv* env, jclass, jlong self, jobject) {   \
    Type* object = SharedSelf<Type>(env, self);                                         \
    return object == nullptr ? nullptr : RoleText(env, object->GetRole());               \
  }                                                                                      \
  PLUVEX_NATIVE(jstring, Class##_1getStaticRole)(JNIEnv* env, jclass) {                  \
    return RoleText(env, Type::GetStaticRole());                                         \
  }

// ---- BoxTrackingBehavior ----

PLUVEX_NATIVE(jlong, new_1BoxTrackingBehavior)(JNIEnv* env, jclass) {
  return Guarded(env, jlong{0},
                 [] { return NewOwningHolder(std::make_shared<BoxTrackingBehavior>()); });
}
PLUVEX_ROLE_NATIVES(BoxTrackingBehavior, BoxTrackingBehavior)
PLUVEX_NATIVE(jlong, BoxTrackingBehavior_1findFor)(JNIEnv* env, jclass, jlong component,
                                                   jobject) {
  Component* where = ObjectFromHandle<Component>(component);
  return Guarded(env, jlong{0},
                 [&] { return NewOwningHolder(BoxTrackingBehavior::FindFor(where)); });
}
PLUVEX_NATIVE(void, BoxTrackingBehavior_1onAttachedTo)(JNIEnv* env, jclass, jlong self, jobject,
                                                       jlong component, jobject) {
  Component* where = ObjectFromHandle<Component>(component);
  OnSharedVoid<BoxTrackingBehavior>(env, self,
                                    [&](BoxTrackingBehavior& b) { b.OnAttachedTo(where); });
}
PLUVEX_NATIVE(void, BoxTrackingBehavior_1onStopped)(JNIEnv* env, jclass, jlong self, jobject) {
  OnSharedVoid<BoxTrackingBehavior>(env, self, [](BoxTrackingBehavior& b) { b.OnStopped(); });
}
PLUVEX_NATIVE(void, BoxTrackingBehavior_1setDownsampleFactor)(JNIEnv* env, jclass, jlong self,
                                                              jobject, jfloat factor) {
  OnSharedVoid<BoxTrackingBehavior>(
      env, self, [&](BoxTrackingBehavior& b) { b.SetDownsampleFactor(factor); });
}
PLUVEX_NATIVE(void, BoxTrackingBehavior_1setNormalizedCoordinates)(JNIEnv* env, jclass,
                                                                   jlong self, jobject) {
  OnSharedVoid<BoxTrackingBehavior>(env, self,
                                    [](BoxTrackingBehavior& b) { b.SetNormalizedCoordinates(); });
}
PLUVEX_NATIVE(jint, BoxTrackingBehavior_1register_1_1SWIG_10)(JNIEnv* env, jclass, jlong self,
                                                              jobject, jlong box, jobject,
                                                              jboolean cancel) {
  return OnShared<BoxTrackingBehavior>(env, self, jint{0}, [&](BoxTrackingBehavior& b) {
    return b.Register(SharedArgument<TrackableBox>(box), cancel != JNI_FALSE);
  });
}
PLUVEX_NATIVE(jint, BoxTrackingBehavior_1register_1_1SWIG_11)(JNIEnv* env, jclass, jlong self,
                                                              jobject, jlong box, jobject) {
  return OnShared<BoxTrackingBehavior>(env, self, jint{0}, [&](BoxTrackingBehavior& b) {
    return b.Register(SharedArgument<TrackableBox>(box), false);
  });
}
PLUVEX_NATIVE(jint, BoxTrackingBehavior_1registerOnImage_1_1SWIG_10)(
    JNIEnv* env, jclass, jlong self, jobject, jlong box, jobject, jint image_id,
    jboolean cancel) {
  return OnShared<BoxTrackingBehavior>(env, self, jint{0}, [&](BoxTrackingBehavior& b) {
    return b.RegisterOnImage(SharedArgument<TrackableBox>(box), image_id, cancel != JNI_FALSE);
  });
}
PLUVEX_NATIVE(jint, BoxTrackingBehavior_1registerOnImage_1_1SWIG_11)(
    JNIEnv* env, jclass, jlong self, jobject, jlong box, jobject, jint image_id) {
  return OnShared<BoxTrackingBehavior>(env, self, jint{0}, [&](BoxTrackingBehavior& b) {
    return b.RegisterOnImage(SharedArgument<TrackableBox>(box), image_id, false);
  });
}
PLUVEX_NATIVE(void, BoxTrackingBehavior_1unregister)(JNIEnv* env, jclass, jlong self, jobject,
                                                     jlong box, jobject) {
  TrackableBox* target = ObjectFromHandle<TrackableBox>(box);
  OnSharedVoid<BoxTrackingBehavior>(env, self,
                                    [&](BoxTrackingBehavior& b) { b.Unregister(target); });
}
PLUVEX_NATIVE(void, BoxTrackingBehavior_1unregisterById)(JNIEnv* env, jclass, jlong self,
                                                         jobject, jint id) {
  OnSharedVoid<BoxTrackingBehavior>(env, self,
                                    [&](BoxTrackingBehavior& b) { b.UnregisterById(id); });
}
PLUVEX_NATIVE(jlong, BoxTrackingBehavior_1getBox)(JNIEnv* env, jclass, jlong self, jobject,
                                                  jint id) {
  return OnShared<BoxTrackingBehavior>(
      env, self, jlong{0}, [&](BoxTrackingBehavior& b) { return NewOwningHolder(b.GetBox(id)); });
}
PLUVEX_NATIVE(jlong, BoxTrackingBehavior_1getBoxOnImage)(JNIEnv* env, jclass, jlong self,
                                                         jobject, jlong box, jobject, jint src,
                                                         jint dst) {
  return OnShared<BoxTrackingBehavior>(env, self, jlong{0}, [&](BoxTrackingBehavior& b) {
    return NewOwningHolder(b.GetBoxOnImage(SharedArgument<TrackableBox>(box), src, dst));
  });
}
PLUVEX_GETTER(BoxTrackingBehavior, BoxTrackingBehavior, getGlobalMotionMagnitude, jdouble,
              GetGlobalMotionMagnitude())
PLUVEX_GETTER(BoxTrackingBehavior, BoxTrackingBehavior, getGlobalFeatureCount, jint,
              GetGlobalFeatureCount())
PLUVEX_GETTER(BoxTrackingBehavior, BoxTrackingBehavior, getLastImageId, jint, GetLastImageId())
PLUVEX_GETTER(BoxTrackingBehavior, BoxTrackingBehavior, getFramesProcessedRatio, jdouble,
              GetFramesProcessedRatio())

// ---- BoxTrackingEvent ----

PLUVEX_NATIVE(jlong, new_1BoxTrackingEvent)(JNIEnv* env, jclass) {
  return Guarded(env, jlong{0},
                 [] { return NewOwningHolder(std::make_shared<BoxTrackingEvent>()); });
}
PLUVEX_ROLE_NATIVES(BoxTrackingEvent, BoxTrackingEvent)
#define PLUVEX_LIST_FIELD(field)                                                            \
  PLUVEX_NATIVE(void, BoxTrackingEvent_1##field##_1set)(JNIEnv* env, jclass, jlong self,     \
                                                        jobject, jlong list, jobject) {      \
    BoxTrackingEvent* event = SharedSelf<BoxTrackingEvent>(env, self);                       \
    if (event != nullptr) SetList(env, &event->field, list);                                 \
  }                                                                                          \
  PLUVEX_NATIVE(jlong, BoxTrackingEvent_1##field##_1get)(JNIEnv* env, jclass, jlong self,    \
                                                         jobject) {                          \
    BoxTrackingEvent* event = SharedSelf<BoxTrackingEvent>(env, self);                       \
    return event == nullptr ? 0 : ToHandle(&event->field);                                   \
  }
PLUVEX_LIST_FIELD(tracked)
PLUVEX_LIST_FIELD(moved)
PLUVEX_LIST_FIELD(lost)
#undef PLUVEX_LIST_FIELD

// ---- ImageProcessedEvent ----

PLUVEX_NATIVE(jlong, new_1ImageProcessedEvent)(JNIEnv* env, jclass, jint id, jint width,
                                               jint height) {
  return Guarded(env, jlong{0}, [&] {
    return NewOwningHolder(std::make_shared<ImageProcessedEvent>(id, width, height));
  });
}
PLUVEX_ROLE_NATIVES(ImageProcessedEvent, ImageProcessedEvent)
#define PLUVEX_INT_FIELD(field)                                                              \
  PLUVEX_NATIVE(void, ImageProcessedEvent_1##field##_1set)(JNIEnv* env, jclass, jlong self,   \
                                                           jobject, jint value) {             \
    if (auto* event = ObjectFromHandle<ImageProcessedEvent>(self)) event->field = value;      \
    (void)env;                                                                                \
  }                                                                                           \
  PLUVEX_GETTER(ImageProcessedEvent, ImageProcessedEvent, field##_1get, jint, field)
PLUVEX_INT_FIELD(id)
PLUVEX_INT_FIELD(width)
PLUVEX_INT_FIELD(height)
#undef PLUVEX_INT_FIELD
PLUVEX_NATIVE(void, ImageProcessedEvent_1feature_1count_1set)(JNIEnv* env, jclass, jlong self,
                                                              jobject, jlong value) {
  ImageProcessedEvent* event = SharedSelf<ImageProcessedEvent>(env, self);
  if (event == nullptr) return;
  SetOptional(env, &event->feature_count, value,
              "Attempt to dereference null absl::optional< int >");
}
// The optional getters hand out the field's own address: a fresh heap copy per call could
// never be freed (no native takes it back), so every read would leak it.
PLUVEX_NATIVE(jlong, ImageProcessedEvent_1feature_1count_1get)(JNIEnv* env, jclass, jlong self,
                                                               jobject) {
  ImageProcessedEvent* event = SharedSelf<ImageProcessedEvent>(env, self);
  return event == nullptr ? 0 : ToHandle(&event->feature_count);
}
PLUVEX_NATIVE(void, ImageProcessedEvent_1average_1motion_1magnitude_1set)(JNIEnv* env, jclass,
                                                                          jlong self, jobject,
                                                                          jlong value) {
  ImageProcessedEvent* event = SharedSelf<ImageProcessedEvent>(env, self);
  if (event == nullptr) return;
  SetOptional(env, &event->average_motion_magnitude, value,
              "Attempt to dereference null absl::optional< float >");
}
PLUVEX_NATIVE(jlong, ImageProcessedEvent_1average_1motion_1magnitude_1get)(JNIEnv* env, jclass,
                                                                           jlong self,
                                                                           jobject) {
  ImageProcessedEvent* event = SharedSelf<ImageProcessedEvent>(env, self);
  return event == nullptr ? 0 : ToHandle(&event->average_motion_magnitude);
}

// ---- TrackableBox ----

PLUVEX_GETTER(TrackableBox, TrackableBox, getId, jint, GetId())
PLUVEX_GETTER(TrackableBox, TrackableBox, getImageId, jint, GetImageId())
PLUVEX_GETTER(TrackableBox, TrackableBox, isRegistered, jboolean, IsRegistered())
PLUVEX_GETTER(TrackableBox, TrackableBox, isTracked, jboolean, IsTracked())
PLUVEX_GETTER(TrackableBox, TrackableBox, getX, jfloat, GetX())
PLUVEX_GETTER(TrackableBox, TrackableBox, getY, jfloat, GetY())
PLUVEX_GETTER(TrackableBox, TrackableBox, getSizeX, jfloat, GetSizeX())
PLUVEX_GETTER(TrackableBox, TrackableBox, getSizeY, jfloat, GetSizeY())
PLUVEX_GETTER(TrackableBox, TrackableBox, getRotationZ, jfloat, GetRotationZ())
PLUVEX_GETTER(TrackableBox, TrackableBox, getScale, jfloat, GetScale())
PLUVEX_GETTER(TrackableBox, TrackableBox, getTrackingConfidence, jfloat,
              GetTrackingConfidence())
PLUVEX_NATIVE(jlong, TrackableBox_1getBehavior)(JNIEnv* env, jclass, jlong self, jobject) {
  return OnShared<TrackableBox>(env, self, jlong{0}, [](TrackableBox& box) {
    return NewNonOwningHolder(box.GetBehavior());
  });
}
#define PLUVEX_BOX_EVENT(escaped, call)                                                      \
  PLUVEX_NATIVE(void, TrackableBox_1##escaped)(JNIEnv* env, jclass, jlong self, jobject) {   \
    OnSharedVoid<TrackableBox>(env, self, [](TrackableBox& box) { box.call; });              \
  }
#define PLUVEX_BOX_BEHAVIOR_EVENT(escaped, call)                                             \
  PLUVEX_NATIVE(void, TrackableBox_1##escaped)(JNIEnv* env, jclass, jlong self, jobject,     \
                                               jlong behavior, jobject) {                    \
    BoxTrackingBehavior* owner = ObjectFromHandle<BoxTrackingBehavior>(behavior);            \
    OnSharedVoid<TrackableBox>(env, self, [&](TrackableBox& box) { box.call(owner); });      \
  }
PLUVEX_BOX_BEHAVIOR_EVENT(onRegistered, OnRegistered)
PLUVEX_BOX_BEHAVIOR_EVENT(onUnregistered, OnUnregistered)
PLUVEX_BOX_BEHAVIOR_EVENT(onRegisteredSwigExplicitTrackableBox, TrackableBox::OnRegistered)
PLUVEX_BOX_BEHAVIOR_EVENT(onUnregisteredSwigExplicitTrackableBox, TrackableBox::OnUnregistered)
PLUVEX_BOX_EVENT(onTracked, OnTracked())
PLUVEX_BOX_EVENT(onMoved, OnMoved())
PLUVEX_BOX_EVENT(onLost, OnLost())
PLUVEX_BOX_EVENT(onTrackedSwigExplicitTrackableBox, TrackableBox::OnTracked())
PLUVEX_BOX_EVENT(onMovedSwigExplicitTrackableBox, TrackableBox::OnMoved())
PLUVEX_BOX_EVENT(onLostSwigExplicitTrackableBox, TrackableBox::OnLost())
#undef PLUVEX_BOX_EVENT
#undef PLUVEX_BOX_BEHAVIOR_EVENT

// ---- BoxTrackingListener ----

PLUVEX_NATIVE(jboolean, BoxTrackingListener_1wantsEvent)(JNIEnv* env, jclass, jlong self,
                                                         jobject, jlong event, jobject) {
  return WithListenerEvent(env, self, event,
                           [](BoxTrackingListener& l, const Event& e) { return l.WantsEvent(e); });
}
PLUVEX_NATIVE(jboolean, BoxTrackingListener_1wantsEventSwigExplicitBoxTrackingListener)(
    JNIEnv* env, jclass, jlong self, jobject, jlong event, jobject) {
  return WithListenerEvent(env, self, event, [](BoxTrackingListener& l, const Event& e) {
    return l.BoxTrackingListener::WantsEvent(e);
  });
}
PLUVEX_NATIVE(jboolean, BoxTrackingListener_1onEvent)(JNIEnv* env, jclass, jlong self, jobject,
                                                      jlong source, jobject, jlong sender,
                                                      jobject, jlong event, jobject) {
  return WithListenerEvent(env, self, event, [&](BoxTrackingListener& l, const Event& e) {
    return l.OnEvent(ObjectFromHandle<Component>(source), ObjectFromHandle<Behavior>(sender), e);
  });
}
PLUVEX_NATIVE(jboolean, BoxTrackingListener_1onEventSwigExplicitBoxTrackingListener)(
    JNIEnv* env, jclass, jlong self, jobject, jlong source, jobject, jlong sender, jobject,
    jlong event, jobject) {
  return WithListenerEvent(env, self, event, [&](BoxTrackingListener& l, const Event& e) {
    return l.BoxTrackingListener::OnEvent(ObjectFromHandle<Component>(source),
                                          ObjectFromHandle<Behavior>(sender), e);
  });
}
PLUVEX_NATIVE(void, BoxTrackingListener_1onBoxesChanged)(JNIEnv* env, jclass, jlong self,
                                                         jobject, jlong tracked, jobject,
                                                         jlong moved, jobject, jlong lost,
                                                         jobject) {
  WithBoxLists(env, self, tracked, moved, lost,
               [](BoxTrackingListener& l, const IntList& t, const IntList& m, const IntList& x) {
                 l.OnBoxesChanged(t, m, x);
               });
}
PLUVEX_NATIVE(void, BoxTrackingListener_1onBoxesChangedSwigExplicitBoxTrackingListener)(
    JNIEnv* env, jclass, jlong self, jobject, jlong tracked, jobject, jlong moved, jobject,
    jlong lost, jobject) {
  WithBoxLists(env, self, tracked, moved, lost,
               [](BoxTrackingListener& l, const IntList& t, const IntList& m, const IntList& x) {
                 l.BoxTrackingListener::OnBoxesChanged(t, m, x);
               });
}
#define PLUVEX_LISTENER_CALL(escaped, Params, Call)                                    \
  PLUVEX_NATIVE(void, BoxTrackingListener_1##escaped)(JNIEnv* env, jclass, jlong self, \
                                                      jobject, Params) {               \
    OnSharedVoid<BoxTrackingListener>(env, self, [&](BoxTrackingListener& l) { Call; }); \
  }
#define PLUVEX_COMMA ,
PLUVEX_LISTENER_CALL(onImageProcessed, jint id, l.OnImageProcessed(id))
PLUVEX_LISTENER_CALL(onImageProcessedSwigExplicitBoxTrackingListener, jint id,
                     l.BoxTrackingListener::OnImageProcessed(id))
PLUVEX_LISTENER_CALL(onFeatureCountAvailable, jint id PLUVEX_COMMA jint count,
                     l.OnFeatureCountAvailable(id, count))
PLUVEX_LISTENER_CALL(onFeatureCountAvailableSwigExplicitBoxTrackingListener,
                     jint id PLUVEX_COMMA jint count,
                     l.BoxTrackingListener::OnFeatureCountAvailable(id, count))
PLUVEX_LISTENER_CALL(onAverageMotionMagnitudeAvailable, jint id PLUVEX_COMMA jfloat magnitude,
                     l.OnAverageMotionMagnitudeAvailable(id, magnitude))
PLUVEX_LISTENER_CALL(onAverageMotionMagnitudeAvailableSwigExplicitBoxTrackingListener,
                     jint id PLUVEX_COMMA jfloat magnitude,
                     l.BoxTrackingListener::OnAverageMotionMagnitudeAvailable(id, magnitude))
PLUVEX_LISTENER_CALL(onSceneConditionChanged, jint id PLUVEX_COMMA jboolean still,
                     l.OnSceneConditionChanged(id, still != JNI_FALSE))
PLUVEX_LISTENER_CALL(onSceneConditionChangedSwigExplicitBoxTrackingListener,
                     jint id PLUVEX_COMMA jboolean still,
                     l.BoxTrackingListener::OnSceneConditionChanged(id, still != JNI_FALSE))
PLUVEX_LISTENER_CALL(setNormalizedMotionThreshold, jfloat threshold,
                     l.SetNormalizedMotionThreshold(threshold))
PLUVEX_LISTENER_CALL(setMinStationaryDurationMs, jfloat duration,
                     l.SetMinStationaryDurationMs(duration))
#undef PLUVEX_LISTENER_CALL
#undef PLUVEX_COMMA

#undef PLUVEX_GETTER
#undef PLUVEX_ROLE_NATIVES
