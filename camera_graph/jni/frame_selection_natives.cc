// Natives of the frame-selection classes: FrameSelectionBehavior, FrameSelectionEvent and
// FrameSelectionListener.

#include <jni.h>

#include <memory>

#include "camera_graph/jni/binding_support.h"
#include "camera_graph/jni/native_name.h"
#include "camera_graph/jni/wrapped_classes.h"

namespace {

using namespace mauk::tesk;       // NOLINT: the wrapped classes
using namespace mauk::tesk::jni;  // NOLINT: the binding's own helpers
using behaviors::FrameSelectionBehavior;
using behaviors::FrameSelectionEvent;
using behaviors::FrameSelectionListener;
using FloatPair = FrameSelectionBehavior::FloatPair;

constexpr char kFloatPairName[] = "mauk::tesk::behaviors::FrameSelectionBehavior::FloatPair";

template <typename... A>
jlong NewFrameSelection(JNIEnv* env, A... args) {
  return Guarded(env, jlong{0}, [&] {
    return NewOwningHolder(std::make_shared<FrameSelectionBehavior>(args...));
  });
}

// A map operation: the point must be there; the result may be null.
template <typename Map>
jboolean MapPoint(JNIEnv* env, jlong self, jlong point, jlong result, Map&& map) {
  FrameSelectionBehavior* behavior = SharedSelf<FrameSelectionBehavior>(env, self);
  if (behavior == nullptr) return JNI_FALSE;
  const FloatPair* from = PlainReference<FloatPair>(env, point, kFloatPairName);
  if (from == nullptr) return JNI_FALSE;
  FloatPair* to = PlainFromHandle<FloatPair>(result);
  return Guarded(env, jboolean{JNI_FALSE}, [&] { return ToJava(map(*behavior, *from, to)); });
}

template <typename Body>
jboolean WithFrameSelectionEvent(JNIEnv* env, jlong self, jlong event, Body&& body) {
  FrameSelectionListener* listener = SharedSelf<FrameSelectionListener>(env, self);
  if (listener == nullptr) return JNI_FALSE;
  const Event* e = SharedReference<Event>(env, event, kEventName);
  if (e == nullptr) return JNI_FALSE;
  return Guarded(env, jboolean{JNI_FALSE}, [&] { return ToJava(body(*listener, *e)); });
}

}  // namespace

// ---- FrameSelectionBehavior ----

PLUVEX_NATIVE(jlong, new_1FrameSelectionBehavior_1_1SWIG_10)(JNIEnv* env, jclass, jint width,
                                                             jint height) {
  return NewFrameSelection(env, width, height);
}
PLUVEX_NATIVE(jlong, new_1FrameSelectionBehavior_1_1SWIG_11)(JNIEnv* env, jclass, jint width,
                                                             jint height, jboolean ignore) {
  return NewFrameSelection(env, width, height, ignore != JNI_FALSE);
}
PLUVEX_NATIVE(jlong, new_1FrameSelectionBehavior_1_1SWIG_12)(JNIEnv* env, jclass, jint width,
                                                             jint height, jboolean ignore,
                                                             jboolean retake) {
  return NewFrameSelection(env, width, height, ignore != JNI_FALSE, retake != JNI_FALSE);
}
PLUVEX_NATIVE(jlong, new_1FrameSelectionBehavior_1_1SWIG_13)(JNIEnv* env, jclass, jint width,
                                                             jint height, jboolean ignore,
                                                             jboolean retake,
                                                             jlong duration_ms) {
  return NewFrameSelection(env, width, height, ignore != JNI_FALSE, retake != JNI_FALSE,
                           static_cast<int64_t>(duration_ms));
}
PLUVEX_NATIVE(jstring, FrameSelectionBehavior_1getRole)(JNIEnv* env, jclass, jlong self,
                                                        jobject) {
  FrameSelectionBehavior* behavior = SharedSelf<FrameSelectionBehavior>(env, self);
  return behavior == nullptr ? nullptr : RoleText(env, behavior->GetRole());
}
PLUVEX_NATIVE(jstring, FrameSelectionBehavior_1getStaticRole)(JNIEnv* env, jclass) {
  return RoleText(env, FrameSelectionBehavior::GetStaticRole());
}
PLUVEX_NATIVE(jlong, FrameSelectionBehavior_1findFor)(JNIEnv* env, jclass, jlong component,
                                                      jobject) {
  Component* where = ObjectFromHandle<Component>(component);
  return Guarded(env, jlong{0},
                 [&] { return NewOwningHolder(FrameSelectionBehavior::FindFor(where)); });
}
PLUVEX_NATIVE(void, FrameSelectionBehavior_1onAttachedTo)(JNIEnv* env, jclass, jlong self,
                                                          jobject, jlong component, jobject) {
  Component* where = ObjectFromHandle<Component>(component);
  OnSharedVoid<FrameSelectionBehavior>(env, self,
                                       [&](FrameSelectionBehavior& b) { b.OnAttachedTo(where); });
}

#define PLUVEX_FRAME_CALL(escaped, Params, Call)                                          \
  PLUVEX_NATIVE(void, FrameSelectionBehavior_1##escaped)(JNIEnv* env, jclass, jlong self, \
                                                         jobject Params) {                \
    OnSharedVoid<FrameSelectionBehavior>(env, self,                                       \
                                         [&](FrameSelectionBehavior& b) { Call; });       \
  }
#define PLUVEX_FRAME_QUERY(escaped, Result, Call)                                           \
  PLUVEX_NATIVE(Result, FrameSelectionBehavior_1##escaped)(JNIEnv* env, jclass, jlong self, \
                                                           jobject) {                       \
    return OnShared<FrameSelectionBehavior>(                                                \
        env, self, Result{},                                                                \
        [](FrameSelectionBehavior& b) { return static_cast<Result>(Call); });               \
  }
#define PLUVEX_COMMA ,
PLUVEX_FRAME_CALL(setNormalizedMotionThreshold, PLUVEX_COMMA jfloat v,
                  b.SetNormalizedMotionThreshold(v))
PLUVEX_FRAME_CALL(setMinStationaryDurationMs, PLUVEX_COMMA jfloat v,
                  b.SetMinStationaryDurationMs(v))
PLUVEX_FRAME_CALL(setExpireWithOcclusion, PLUVEX_COMMA jboolean v,
                  b.SetExpireWithOcclusion(v != JNI_FALSE))
PLUVEX_FRAME_CALL(updateExposureCondition, PLUVEX_COMMA jboolean v,
                  b.UpdateExposureCondition(v != JNI_FALSE))
PLUVEX_FRAME_CALL(updateFocusCondition, PLUVEX_COMMA jboolean v,
                  b.UpdateFocusCondition(v != JNI_FALSE))
PLUVEX_FRAME_CALL(updateSceneCondition, , b.UpdateSceneCondition())
PLUVEX_FRAME_CALL(markFrameTaken, , b.MarkFrameTaken())
PLUVEX_FRAME_CALL(forceExpireLastTaken, , b.ForceExpireLastTaken())
PLUVEX_FRAME_CALL(setIsSceneValid, PLUVEX_COMMA jboolean v, b.SetIsSceneValid(v != JNI_FALSE))
PLUVEX_FRAME_CALL(setIgnoreFocusCondition, PLUVEX_COMMA jboolean v PLUVEX_COMMA jboolean r,
                  b.SetIgnoreFocusCondition(v != JNI_FALSE, r != JNI_FALSE))
PLUVEX_FRAME_CALL(setTimedSelectionDurationMs, PLUVEX_COMMA jlong v,
                  b.SetTimedSelectionDurationMs(static_cast<int64_t>(v)))
PLUVEX_FRAME_QUERY(shouldTakeFrame, jboolean, ToJava(b.ShouldTakeFrame()))
PLUVEX_FRAME_QUERY(isLastTakenExpired, jboolean, ToJava(b.IsLastTakenExpired()))
PLUVEX_FRAME_QUERY(isExposureValid, jboolean, ToJava(b.IsExposureValid()))
PLUVEX_FRAME_QUERY(isFocusValid, jboolean, ToJava(b.IsFocusValid()))
PLUVEX_FRAME_QUERY(isSceneValid, jboolean, ToJava(b.IsSceneValid()))
PLUVEX_FRAME_QUERY(getGlobalRotation, jfloat, b.GetGlobalRotation())
PLUVEX_FRAME_QUERY(getGlobalScale, jfloat, b.GetGlobalScale())
#undef PLUVEX_FRAME_CALL
#undef PLUVEX_FRAME_QUERY

PLUVEX_NATIVE(jboolean, FrameSelectionBehavior_1mapFromLastTaken)(JNIEnv* env, jclass,
                                                                  jlong self, jobject,
                                                                  jlong point, jobject,
                                                                  jlong result, jobject) {
  return MapPoint(env, self, point, result,
                  [](FrameSelectionBehavior& b, const FloatPair& p, FloatPair* r) {
                    return b.MapFromLastTaken(p, r);
                  });
}
PLUVEX_NATIVE(jboolean, FrameSelectionBehavior_1mapToLastTaken)(JNIEnv* env, jclass,
                                                                jlong self, jobject,
                                                                jlong point, jobject,
                                                                jlong result, jobject) {
  return MapPoint(env, self, point, result,
                  [](FrameSelectionBehavior& b, const FloatPair& p, FloatPair* r) {
                    return b.MapToLastTaken(p, r);
                  });
}
PLUVEX_NATIVE(void, FrameSelectionBehavior_1injectClockForTesting)(JNIEnv* env, jclass,
                                                                   jlong self, jobject,
                                                                   jlong clock) {
  auto* injected = PlainFromHandle<util::Clock>(clock);
  // The behaviour reads the clock on every frame; a null one would be dereferenced there.
  if (injected == nullptr) {
    ThrowJavaException(env, kNullPointerException, "null clock");
    return;
  }
  OnSharedVoid<FrameSelectionBehavior>(
      env, self, [&](FrameSelectionBehavior& b) { b.InjectClockForTesting(injected); });
}

// ---- FrameSelectionEvent ----

PLUVEX_NATIVE(jlong, new_1FrameSelectionEvent_1_1SWIG_10)(JNIEnv* env, jclass, jint type,
                                                          jboolean valid) {
  return Guarded(env, jlong{0}, [&] {
    return NewOwningHolder(std::make_shared<FrameSelectionEvent>(type, valid != JNI_FALSE));
  });
}
PLUVEX_NATIVE(jlong, new_1FrameSelectionEvent_1_1SWIG_11)(JNIEnv* env, jclass, jint type) {
  return Guarded(env, jlong{0},
                 [&] { return NewOwningHolder(std::make_shared<FrameSelectionEvent>(type)); });
}
PLUVEX_NATIVE(jint, FrameSelectionEvent_1getType)(JNIEnv* env, jclass, jlong self, jobject) {
  return OnShared<FrameSelectionEvent>(env, self, jint{0},
                                       [](FrameSelectionEvent& e) { return e.GetType(); });
}
PLUVEX_NATIVE(jstring, FrameSelectionEvent_1getRole)(JNIEnv* env, jclass, jlong self, jobject) {
  FrameSelectionEvent* event = SharedSelf<FrameSelectionEvent>(env, self);
  return event == nullptr ? nullptr : RoleText(env, event->GetRole());
}
PLUVEX_NATIVE(jstring, FrameSelectionEvent_1getStaticRole)(JNIEnv* env, jclass) {
  return RoleText(env, FrameSelectionEvent::GetStaticRole());
}
PLUVEX_NATIVE(jboolean, FrameSelectionEvent_1isConditionValid)(JNIEnv* env, jclass, jlong self,
                                                               jobject) {
  return OnShared<FrameSelectionEvent>(
      env, self, jboolean{JNI_FALSE},
      [](FrameSelectionEvent& e) { return ToJava(e.IsConditionValid()); });
}
PLUVEX_NATIVE(void, FrameSelectionEvent_1setIsConditionValid)(JNIEnv* env, jclass, jlong self,
                                                              jobject, jboolean valid) {
  OnSharedVoid<FrameSelectionEvent>(
      env, self, [&](FrameSelectionEvent& e) { e.SetIsConditionValid(valid != JNI_FALSE); });
}

// ---- FrameSelectionListener ----

PLUVEX_NATIVE(jboolean, FrameSelectionListener_1wantsEvent)(JNIEnv* env, jclass, jlong self,
                                                            jobject, jlong event, jobject) {
  return WithFrameSelectionEvent(
      env, self, event, [](FrameSelectionListener& l, const Event& e) { return l.WantsEvent(e); });
}
PLUVEX_NATIVE(jboolean, FrameSelectionListener_1wantsEventSwigExplicitFrameSelectionListener)(
    JNIEnv* env, jclass, jlong self, jobject, jlong event, jobject) {
  return WithFrameSelectionEvent(env, self, event, [](FrameSelectionListener& l, const Event& e) {
    return l.FrameSelectionListener::WantsEvent(e);
  });
}
PLUVEX_NATIVE(jboolean, FrameSelectionListener_1onEvent)(JNIEnv* env, jclass, jlong self,
                                                         jobject, jlong source, jobject,
                                                         jlong sender, jobject, jlong event,
                                                         jobject) {
  return WithFrameSelectionEvent(env, self, event, [&](FrameSelectionListener& l, const Event& e) {
    return l.OnEvent(ObjectFromHandle<Component>(source), ObjectFromHandle<Behavior>(sender), e);
  });
}
PLUVEX_NATIVE(jboolean, FrameSelectionListener_1onEventSwigExplicitFrameSelectionListener)(
    JNIEnv* env, jclass, jlong self, jobject, jlong source, jobject, jlong sender, jobject,
    jlong event, jobject) {
  return WithFrameSelectionEvent(env, self, event, [&](FrameSelectionListener& l, const Event& e) {
    return l.FrameSelectionListener::OnEvent(ObjectFromHandle<Component>(source),
                                             ObjectFromHandle<Behavior>(sender), e);
  });
}
#define PLUVEX_SELECTION_CALL(escaped, Params, Call)                                          \
  PLUVEX_NATIVE(void, FrameSelectionListener_1##escaped)(JNIEnv* env, jclass, jlong self,     \
                                                         jobject Params) {                    \
    OnSharedVoid<FrameSelectionListener>(env, self, [&](FrameSelectionListener& l) { Call; }); \
  }
PLUVEX_SELECTION_CALL(onLastTakenExpired, , l.OnLastTakenExpired())
PLUVEX_SELECTION_CALL(onLastTakenExpiredSwigExplicitFrameSelectionListener, ,
                      l.FrameSelectionListener::OnLastTakenExpired())
PLUVEX_SELECTION_CALL(onExposureConditionChanged, PLUVEX_COMMA jboolean v,
                      l.OnExposureConditionChanged(v != JNI_FALSE))
PLUVEX_SELECTION_CALL(onExposureConditionChangedSwigExplicitFrameSelectionListener,
                      PLUVEX_COMMA jboolean v,
                      l.FrameSelectionListener::OnExposureConditionChanged(v != JNI_FALSE))
PLUVEX_SELECTION_CALL(onFocusConditionChanged, PLUVEX_COMMA jboolean v,
                      l.OnFocusConditionChanged(v != JNI_FALSE))
PLUVEX_SELECTION_CALL(onFocusConditionChangedSwigExplicitFrameSelectionListener,
                      PLUVEX_COMMA jboolean v,
                      l.FrameSelectionListener::OnFocusConditionChanged(v != JNI_FALSE))
PLUVEX_SELECTION_CALL(onSceneConditionChanged, PLUVEX_COMMA jboolean v,
                      l.OnSceneConditionChanged(v != JNI_FALSE))
PLUVEX_SELECTION_CALL(onSceneConditionChangedSwigExplicitFrameSelectionListener,
                      PLUVEX_COMMA jboolean v,
                      l.FrameSelectionListener::OnSceneConditionChanged(v != JNI_FALSE))
#undef PLUVEX_SELECTION_CALL
#undef PLUVEX_COMMA
