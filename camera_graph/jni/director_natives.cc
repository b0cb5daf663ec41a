// Director plumbing natives: swig_module_init, and for each of the twelve director classes
// its constructors, X_director_connect and X_change_ownership. Then the natives of the
// director classes Listener, Action, ImageCallback and Image.

#include <jni.h>

#include <memory>
#include <string>

#include "camera_graph/jni/binding_support.h"
#include "camera_graph/jni/director.h"
#include "camera_graph/jni/director_tables.h"
#include "camera_graph/jni/directors.h"
#include "camera_graph/jni/native_name.h"
#include "camera_graph/jni/wrapped_classes.h"

namespace {

using namespace mauk::tesk;       // NOLINT: the wrapped classes
using namespace mauk::tesk::jni;  // NOLINT: the binding's own helpers
using behaviors::BoxTrackingListener;
using behaviors::FrameSelectionListener;
using behaviors::TrackableBox;

// The director inside a holder of `T`, when it is a director of `director_class`.
template <typename T>
Director* DirectorIn(jlong handle, const DirectorClass& director_class) {
  // T need not be related to Director, so a static_cast would not compile; the dynamic_cast
  // crosses from the wrapped class to Director inside the same object. It gives null for a null
  // object and for a framework object that was not created as a director.
  auto* director = dynamic_cast<Director*>(ObjectFromHandle<T>(handle));
  // The descriptor is compared by address, so the match is exact and not by inheritance. An
  // ImageProviderListener director reached through Listener_director_connect reports
  // &kImageProviderListenerDirector, not &kListenerDirector, and is refused. That matters because
  // operation numbers have meaning only within the table of the director's own class.
  if (director == nullptr || director->director_class() != &director_class) return nullptr;
  return director;
}

// Does nothing, and raises no Java exception of its own, when the handle does not lead to a
// director of exactly `klass`. The flags are compared with JNI_FALSE, so a nonzero jboolean counts
// as true.
template <typename T>
void ConnectDirector(JNIEnv* env, jobject self, jlong handle, const DirectorClass& klass,
                     jboolean owned, jboolean weak) {
  if (Director* director = DirectorIn<T>(handle, klass)) {
    director->Connect(env, self, owned != JNI_FALSE, weak != JNI_FALSE);
  }
}

// Uses the same exact-class filter as ConnectDirector, so an ownership change on an object that is
// not such a director is ignored. With `take` true the director keeps a weak reference to the Java
// object; with false it keeps a strong one.
template <typename T>
void ChangeDirectorOwnership(JNIEnv* env, jobject self, jlong handle,
                             const DirectorClass& klass, jboolean take) {
  if (Director* director = DirectorIn<T>(handle, klass)) {
    director->ChangeOwnership(env, self, take != JNI_FALSE);
  }
}

// A new owning holder of `Wrapped` over a new director.
template <typename Wrapped, typename DirectorType, typename... A>
jlong NewDirector(JNIEnv* env, A&&... args) {
  // The new director has no Java object yet: its override flags start false, so its operations run
  // the framework's own code until X_director_connect has been called with the handle returned
  // here. Zero is the fallback handle given to Guarded.
  return Guarded(env, jlong{0}, [&] {
    // The pointer is stored as shared_ptr<Wrapped>, the type the other natives name when they read
    // the handle. The control block made by make_shared still destroys a DirectorType, so the
    // director's own destructor runs whatever type the last owner sees.
    std::shared_ptr<Wrapped> object =
        std::make_shared<DirectorType>(env, std::forward<A>(args)...);
    return NewOwningHolder(std::move(object));
  });
}

}  // namespace

// In JNI names "_1" stands for an underscore, so the Java method is swig_module_init. It has to
// run before a director makes an upcall, since CallbackId gives null until then. If a callback is
// missing, the pending NoSuchMethodError is thrown in Java as soon as this native returns.
PLUVEX_NATIVE(void, swig_1module_1init)(JNIEnv* env, jclass module_class) {
  InitializeModule(env, module_class);
}

// `Class` is pasted into the exported names and into the descriptor name, while `Type` is the C++
// type used to read the handle. For Node this gives the Java methods Node_director_connect and
// Node_change_ownership, both tied to kNodeDirector.
#define PLUVEX_DIRECTOR_PLUMBING(Class, Type)                                               \
  PLUVEX_NATIVE(void, Class##_1director_1connect)(JNIEnv* env, jclass, jobject self,        \
                                                  jlong handle, jboolean owned,             \
                                                  jboolean weak) {                          \
    ConnectDirector<Type>(env, self, handle, k##Class##Director, owned, weak);              \
  }                                                                                         \
  PLUVEX_NATIVE(void, Class##_1change_1ownership)(JNIEnv* env, jclass, jobject self,        \
                                                  jlong handle, jboolean take) {            \
    ChangeDirectorOwnership<Type>(env, self, handle, k##Class##Director, take);             \
  }

// Each line needs a descriptor named k<Class>Director, and the constructor below must create
// directors that carry that same descriptor. Otherwise DirectorIn finds no match and the Java
// overrides are never connected.
PLUVEX_DIRECTOR_PLUMBING(Node, Node)
PLUVEX_DIRECTOR_PLUMBING(Listener, Listener)
PLUVEX_DIRECTOR_PLUMBING(Behavior, Behavior)
PLUVEX_DIRECTOR_PLUMBING(Component, Component)
PLUVEX_DIRECTOR_PLUMBING(ExecutorManagerBehavior, ExecutorManagerBehavior)
PLUVEX_DIRECTOR_PLUMBING(Action, Action)
PLUVEX_DIRECTOR_PLUMBING(ImageProviderListener, ImageProviderListener)
PLUVEX_DIRECTOR_PLUMBING(ImageCallback, ImageCallback)
PLUVEX_DIRECTOR_PLUMBING(Image, Image)
PLUVEX_DIRECTOR_PLUMBING(BoxTrackingListener, BoxTrackingListener)
PLUVEX_DIRECTOR_PLUMBING(TrackableBox, TrackableBox)
PLUVEX_DIRECTOR_PLUMBING(FrameSelectionListener, FrameSelectionListener)

#undef PLUVEX_DIRECTOR_PLUMBING

// ---- Constructors ----

PLUVEX_NATIVE(jlong, new_1Node)(JNIEnv* env, jclass) {
  // The descriptor passed here is the one DirectorIn later compares with. The eight classes whose
  // tables begin with the node operations take it as a constructor argument.
  return NewDirector<Node, SwigDirector_Node>(env, &kNodeDirector);
}
PLUVEX_NATIVE(jlong, new_1Listener)(JNIEnv* env, jclass) {
  return NewDirector<Listener, SwigDirector_Listener>(env, &kListenerDirector);
}
PLUVEX_NATIVE(jlong, new_1Behavior)(JNIEnv* env, jclass) {
  return NewDirector<Behavior, SwigDirector_Behavior>(env, &kBehaviorDirector);
}
PLUVEX_NATIVE(jlong, new_1Component)(JNIEnv* env, jclass) {
  return NewDirector<Component, SwigDirector_Component>(env, &kComponentDirector);
}
PLUVEX_NATIVE(jlong, new_1ExecutorManagerBehavior)(JNIEnv* env, jclass) {
  return NewDirector<ExecutorManagerBehavior, SwigDirector_ExecutorManagerBehavior>(
      env, &kExecutorManagerBehaviorDirector);
}
PLUVEX_NATIVE(jlong, new_1Action)(JNIEnv* env, jclass) {
  // Action, ImageCallback, Image and TrackableBox directors take no descriptor argument, only env
  // and the values of the wrapped class's constructor.
  return NewDirector<Action, SwigDirector_Action>(env);
}
// The ending "_1_1SWIG_10" reads as "__SWIG_0": two escaped underscores, SWIG, another escaped
// underscore and the overload number 0. The next constructor is overload 1.
PLUVEX_NATIVE(jlong, new_1ImageProviderListener_1_1SWIG_10)(JNIEnv* env, jclass) {
  return NewDirector<ImageProviderListener, SwigDirector_ImageProviderListener>(
      env, &kImageProviderListenerDirector);
}
PLUVEX_NATIVE(jlong, new_1ImageProviderListener_1_1SWIG_11)(JNIEnv* env, jclass,
                                                              jstring roles) {
  std::string text;
  // Leaves before a director exists when the string cannot be read, so there is nothing to release
  // and Java receives the zero handle.
  if (!StringArgument(env, roles, &text)) return 0;
  return NewDirector<ImageProviderListener, SwigDirector_ImageProviderListener>(
      env, &kImageProviderListenerDirector, text);
}
PLUVEX_NATIVE(jlong, new_1ImageCallback)(JNIEnv* env, jclass) {
  return NewDirector<ImageCallback, SwigDirector_ImageCallback>(env);
}
PLUVEX_NATIVE(jlong, new_1Image_1_1SWIG_10)(JNIEnv* env, jclass) {
  return NewDirector<Image, SwigDirector_Image>(env);
}
PLUVEX_NATIVE(jlong, new_1Image_1_1SWIG_11)(JNIEnv* env, jclass, jlong timestamp_ms) {
  // The cast fixes the forwarded type as int64_t, whichever integer type jni.h uses for jlong.
  return NewDirector<Image, SwigDirector_Image>(env, static_cast<int64_t>(timestamp_ms));
}
PLUVEX_NATIVE(jlong, new_1BoxTrackingListener)(JNIEnv* env, jclass) {
  return NewDirector<BoxTrackingListener, SwigDirector_BoxTrackingListener>(
      env, &kBoxTrackingListenerDirector);
}
PLUVEX_NATIVE(jlong, new_1TrackableBox_1_1SWIG_10)(JNIEnv* env, jclass) {
  return NewDirector<TrackableBox, SwigDirector_TrackableBox>(env);
}
PLUVEX_NATIVE(jlong, new_1TrackableBox_1_1SWIG_11)(JNIEnv* env, jclass, jfloat x, jfloat y,
                                                     jfloat size_x, jfloat size_y,
                                                     jfloat rotation_z) {
  // The five values share one type, so swapping two of them would still compile; their order must
  // follow the director's constructor.
  return NewDirector<TrackableBox, SwigDirector_TrackableBox>(env, x, y, size_x, size_y,
                                                              rotation_z);
}
PLUVEX_NATIVE(jlong, new_1FrameSelectionListener)(JNIEnv* env, jclass) {
  return NewDirector<FrameSelectionListener, SwigDirector_FrameSelectionListener>(
      env, &kFrameSelectionListenerDirector);
}

// ---- Listener ----

namespace {

// Runs `body` on the listener of `self` with the event of `event_handle`; false after a
// missing argument.
template <typename Body>
jboolean WithListenerEvent(JNIEnv* env, jlong self, jlong event_handle, Body&& body) {
  // The listener is checked before the event, so when both are missing only the listener's failure
  // is reported. `body` runs with two valid references.
  Listener* listener = SharedSelf<Listener>(env, self);
  if (listener == nullptr) return JNI_FALSE;
  const Event* event = SharedReference<Event>(env, event_handle, "mauk::tesk::Event");
  if (event == nullptr) return JNI_FALSE;
  // `body` may reach a Java override that throws. Upcall then returns its failure value and the
  // exception stays pending, so Java sees the exception and not this boolean.
  return Guarded(env, jboolean{JNI_FALSE}, [&] { return ToJava(body(*listener, *event)); });
}

}  // namespace

// The unnamed jobject beside a handle is the Java proxy that goes with it. As an argument of the
// native call it stays reachable, so it cannot be collected while the call runs.
PLUVEX_NATIVE(jstring, Listener_1getRole)(JNIEnv* env, jclass, jlong self, jobject) {
  Listener* listener = SharedSelf<Listener>(env, self);
  if (listener == nullptr) return nullptr;
  const char* role = listener->GetRole();
  // GetRole is virtual and may have run a Java override. Creating a Java string while an exception
  // is pending is not allowed in JNI, so the check must come before RoleText.
  return env->ExceptionCheck() ? nullptr : RoleText(env, role);
}
PLUVEX_NATIVE(jstring, Listener_1getRoleSwigExplicitListener)(JNIEnv* env, jclass, jlong self,
                                                               jobject) {
  Listener* listener = SharedSelf<Listener>(env, self);
  // The qualified call switches off virtual dispatch and runs the framework's GetRole directly. A
  // Java override that calls super needs this: a virtual call would go back up to the same
  // override and recurse without end.
  return listener == nullptr ? nullptr : RoleText(env, listener->Listener::GetRole());
}
PLUVEX_NATIVE(jboolean, Listener_1wantsEvent)(JNIEnv* env, jclass, jlong self, jobject,
                                               jlong event, jobject) {
  return WithListenerEvent(env, self, event,
                           [](Listener& l, const Event& e) { return l.WantsEvent(e); });
}
PLUVEX_NATIVE(jboolean, Listener_1wantsEventSwigExplicitListener)(JNIEnv* env, jclass,
                                                                   jlong self, jobject,
                                                                   jlong event, jobject) {
  return WithListenerEvent(env, self, event,
                           [](Listener& l, const Event& e) { return l.Listener::WantsEvent(e); });
}
PLUVEX_NATIVE(jboolean, Listener_1onEvent)(JNIEnv* env, jclass, jlong self, jobject,
                                            jlong source, jobject, jlong sender, jobject,
                                            jlong event, jobject) {
  return WithListenerEvent(env, self, event, [&](Listener& l, const Event& e) {
    // OnEvent takes source and sender as pointers but the event as a reference, which is why only
    // the event goes through the checked lookup. Both handles are converted inside the body, after
    // the listener and event were found.
    return l.OnEvent(ObjectFromHandle<Component>(source), ObjectFromHandle<Behavior>(sender), e);
  });
}
PLUVEX_NATIVE(jboolean, Listener_1onEventSwigExplicitListener)(JNIEnv* env, jclass,
                                                                jlong self, jobject,
                                                                jlong source, jobject,
                                                                jlong sender, jobject,
                                                                jlong event, jobject) {
  return WithListenerEvent(env, self, event, [&](Listener& l, const Event& e) {
    return l.Listener::OnEvent(ObjectFromHandle<Component>(source),
                               ObjectFromHandle<Behavior>(sender), e);
  });
}
PLUVEX_NATIVE(jboolean, Listener_1detach)(JNIEnv* env, jclass, jlong self, jobject) {
  Listener* listener = SharedSelf<Listener>(env, self);
  if (listener == nullptr) return JNI_FALSE;
  // Detach can be overridden in Java, so this call may come back up through the director.
  return Guarded(env, jboolean{JNI_FALSE}, [&] { return ToJava(listener->Detach()); });
}
PLUVEX_NATIVE(jboolean, Listener_1detachSwigExplicitListener)(JNIEnv* env, jclass, jlong self,
                                                               jobject) {
  Listener* listener = SharedSelf<Listener>(env, self);
  if (listener == nullptr) return JNI_FALSE;
  return Guarded(env, jboolean{JNI_FALSE}, [&] { return ToJava(listener->Listener::Detach()); });
}

// ---- Action ----

PLUVEX_NATIVE(void, Action_1run)(JNIEnv* env, jclass, jlong self, jobject) {
  Action* action = SharedSelf<Action>(env, self);
  // Virtual call: for a connected director whose Java class overrides run, control goes back to
  // Java from here. Without an action the native returns and does nothing.
  if (action != nullptr) GuardedVoid(env, [&] { action->Run(); });
}
PLUVEX_NATIVE(void, Action_1runSwigExplicitAction)(JNIEnv* env, jclass, jlong self, jobject) {
  Action* action = SharedSelf<Action>(env, self);
  // Runs Action's own Run even on a director, for a Java run that calls super.
  if (action != nullptr) action->Action::Run();
}

// ---- ImageCallback ----

PLUVEX_NATIVE(void, ImageCallback_1call)(JNIEnv* env, jclass, jlong self, jobject, jlong data,
                                          jobject) {
  ImageCallback* callback = SharedSelf<ImageCallback>(env, self);
  if (callback == nullptr) return;
  // Call data is read with PlainReference, while events use SharedReference. The accessor must fit
  // the way the handle was made, so the two cannot be exchanged.
  const ImageCallData* call_data =
      PlainReference<ImageCallData>(env, data, "mauk::tesk::ImageCallData");
  if (call_data == nullptr) return;
  GuardedVoid(env, [&] { callback->Call(*call_data); });
}
PLUVEX_NATIVE(void, ImageCallback_1onError)(JNIEnv* env, jclass, jlong self, jobject,
                                             jstring message) {
  ImageCallback* callback = SharedSelf<ImageCallback>(env, self);
  if (callback == nullptr) return;
  std::string text;
  // The Java text is copied into a local string that lives until OnError returns. If it cannot be
  // read, the callback is not told of an error at all.
  if (!StringArgument(env, message, &text)) return;
  GuardedVoid(env, [&] { callback->OnError(text); });
}
PLUVEX_NATIVE(void, ImageCallback_1onErrorSwigExplicitImageCallback)(JNIEnv* env, jclass,
                                                                      jlong self, jobject,
                                                                      jstring message) {
  ImageCallback* callback = SharedSelf<ImageCallback>(env, self);
  if (callback == nullptr) return;
  std::string text;
  if (!StringArgument(env, message, &text)) return;
  // Statically bound like the other explicit variants, so the director's upcall is bypassed.
  callback->ImageCallback::OnError(text);
}

// ---- Image ----

PLUVEX_NATIVE(jint, Image_1getId)(JNIEnv* env, jclass, jlong self, jobject) {
  Image* image = SharedSelf<Image>(env, self);
  // The id and timestamp getters are not in kImageMethods, so they cannot be overridden in Java
  // and need no exception check after the call. Zero is returned when there is no image.
  return image == nullptr ? 0 : image->GetId();
}
PLUVEX_NATIVE(jlong, Image_1getTimestampMs)(JNIEnv* env, jclass, jlong self, jobject) {
  Image* image = SharedSelf<Image>(env, self);
  return image == nullptr ? 0 : image->GetTimestampMs();
}
PLUVEX_NATIVE(jboolean, Image_1hasTimestampMs)(JNIEnv* env, jclass, jlong self, jobject) {
  Image* image = SharedSelf<Image>(env, self);
  // Lets Java tell an image without a timestamp from one whose timestamp is 0.
  return image == nullptr ? JNI_FALSE : ToJava(image->HasTimestampMs());
}
// Static, so it takes neither a handle nor a proxy and is not tied to one image.
PLUVEX_NATIVE(void, Image_1resetId)(JNIEnv*, jclass) { Image::ResetId(); }
PLUVEX_NATIVE(jstring, Image_1defaultRole)(JNIEnv* env, jclass) {
  return RoleText(env, Image::DefaultRole());
}
PLUVEX_NATIVE(jstring, Image_1getRoleSwigExplicitImage)(JNIEnv* env, jclass, jlong self,
                                                         jobject) {
  Image* image = SharedSelf<Image>(env, self);
  return image == nullptr ? nullptr : RoleText(env, image->Image::GetRole());
}
PLUVEX_NATIVE(jstring, Image_1getRole)(JNIEnv* env, jclass, jlong self, jobject) {
  Image* image = SharedSelf<Image>(env, self);
  if (image == nullptr) return nullptr;
  const char* role = image->GetRole();
  // Same order as in Listener_getRole: a Java getRole that threw must be noticed before a new
  // string is made.
  return env->ExceptionCheck() ? nullptr : RoleText(env, role);
}
PLUVEX_NATIVE(jboolean, Image_1deliverImageTo)(JNIEnv* env, jclass, jlong self, jobject,
                                                jlong callback, jobject) {
  Image* image = SharedSelf<Image>(env, self);
  if (image == nullptr) return JNI_FALSE;
  return Guarded(env, jboolean{JNI_FALSE}, [&] {
    // The callback handle is converted inside the guarded body, so the conversion and the delivery
    // are covered by the same guard.
    return ToJava(image->DeliverImageTo(SharedArgument<ImageCallback>(callback)));
  });
}
