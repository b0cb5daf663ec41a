// The twelve director classes. Each derives from its framework class and from Director and
// overrides every operation Java may override (the tables of director_tables.cc, in order).
// Arguments reach Java as the proxies read them: objects of shared classes as new holders
// (non-owning for pointers and references, an owning copy for shared pointers) that the Java
// side deletes, value classes as their address.
#ifndef CAMERA_GRAPH_JNI_DIRECTORS_H_
#define CAMERA_GRAPH_JNI_DIRECTORS_H_

#include <jni.h>

#include <string>
#include <utility>

#include "camera_graph/jni/binding_support.h"
#include "camera_graph/jni/director.h"
#include "camera_graph/jni/director_tables.h"
#include "camera_graph/jni/wrapped_classes.h"

namespace mauk {
namespace tesk {
namespace jni {

// A non-owning holder handle for an object passed by pointer or reference.
template <typename T>
jlong BorrowedArgument(const T* object) {
  return NewNonOwningHolder(const_cast<T*>(object));
}

// Calls a static callback returning a boolean.
inline bool CallBoolean(JNIEnv* env, jmethodID id, jobject self) {
  return env->CallStaticBooleanMethod(ModuleClass(), id, self) != JNI_FALSE;
}
template <typename... A>
bool CallBoolean(JNIEnv* env, jmethodID id, jobject self, A... args) {
  return env->CallStaticBooleanMethod(ModuleClass(), id, self, args...) != JNI_FALSE;
}
template <typename... A>
void CallVoid(JNIEnv* env, jmethodID id, jobject self, A... args) {
  env->CallStaticVoidMethod(ModuleClass(), id, self, args...);
}
// getRole: the returned text is interned so it stays valid for the process.
inline const char* CallRole(JNIEnv* env, jmethodID id, jobject self) {
  auto role = static_cast<jstring>(env->CallStaticObjectMethod(ModuleClass(), id, self));
  if (env->ExceptionCheck()) return nullptr;
  const char* text = InternRole(env, role);
  if (role != nullptr) env->DeleteLocalRef(role);
  return text;
}

// The seven node operations. `kPureNode` marks `Node` itself, whose GetRole and Detach have
// no implementation.
template <typename Base, bool kPureNode = false>
class NodeDirector : public Base, public Director {
 public:
  template <typename... A>
  NodeDirector(JNIEnv* env, DirectorClass* director_class, A&&... args)
      : Base(std::forward<A>(args)...), Director(env, director_class) {}
  ~NodeDirector() override { DisconnectJava(); }

  const char* GetRole() const override {
    return Upcall(
        0, static_cast<const char*>(nullptr),
        [&]() -> const char* {
          if constexpr (kPureNode) {
            ThrowPureVirtual("mauk::tesk::Node::GetRole");
            return nullptr;
          } else {
            return Base::GetRole();
          }
        },
        [&](JNIEnv* env, jobject self, jmethodID id) { return CallRole(env, id, self); });
  }
  void OnStarted() override {
    UpcallVoid(1, [&] { Base::OnStarted(); },
               [&](JNIEnv* env, jobject self, jmethodID id) { CallVoid(env, id, self); });
  }
  void OnStopped() override {
    UpcallVoid(2, [&] { Base::OnStopped(); },
               [&](JNIEnv* env, jobject self, jmethodID id) { CallVoid(env, id, self); });
  }
  void OnAttachedTo(Component* parent) override {
    UpcallVoid(3, [&] { Base::OnAttachedTo(parent); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, BorrowedArgument(parent));
               });
  }
  void OnDetachedFrom(Component* parent) override {
    UpcallVoid(4, [&] { Base::OnDetachedFrom(parent); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, BorrowedArgument(parent));
               });
  }
  bool Detach() override {
    return Upcall(
        5, false,
        [&]() -> bool {
          if constexpr (kPureNode) {
            ThrowPureVirtual("mauk::tesk::Node::Detach");
            return false;
          } else {
            return Base::Detach();
          }
        },
        [&](JNIEnv* env, jobject self, jmethodID id) { return CallBoolean(env, id, self); });
  }
  void PostImpl(const ExecutorType& executor_type, ActionHolder& holder) override {
    UpcallVoid(6, [&] { Base::PostImpl(executor_type, holder); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, BorrowedArgument(&executor_type),
                          BorrowedArgument(&holder));
               });
  }

  // The class's own PostImpl, for the explicit natives.
  void OwnPostImpl(const ExecutorType& executor_type, ActionHolder& holder) {
    Base::PostImpl(executor_type, holder);
  }
};

// Node operations and the two listener operations (7, 8).
template <typename Base>
class ListenerDirector : public NodeDirector<Base> {
 public:
  using NodeDirector<Base>::NodeDirector;

  bool WantsEvent(const Event& event) override {
    return this->Upcall(
        7, false, [&] { return Base::WantsEvent(event); },
        [&](JNIEnv* env, jobject self, jmethodID id) {
          return CallBoolean(env, id, self, BorrowedArgument(&event));
        });
  }
  bool OnEvent(Component* source, Behavior* sender, const Event& event) override {
    return this->Upcall(
        8, false, [&] { return Base::OnEvent(source, sender, event); },
        [&](JNIEnv* env, jobject self, jmethodID id) {
          return CallBoolean(env, id, self, BorrowedArgument(source), BorrowedArgument(sender),
                             BorrowedArgument(&event));
        });
  }
};

using SwigDirector_Node = NodeDirector<Node, true>;
using SwigDirector_Behavior = NodeDirector<Behavior>;
using SwigDirector_Listener = ListenerDirector<Listener>;

class SwigDirector_Component : public NodeDirector<Component> {
 public:
  using NodeDirector<Component>::NodeDirector;

#define PLUVEX_COMPONENT_OP(k, Operation, Type)                                          \
  void Operation(Type* node) override {                                                  \
    UpcallVoid(k, [&] { Component::Operation(node); },                                   \
               [&](JNIEnv* env, jobject self, jmethodID id) {                            \
                 CallVoid(env, id, self, BorrowedArgument(node));                        \
               });                                                                       \
  }
  PLUVEX_COMPONENT_OP(7, OnBehaviorAttached, Behavior)
  PLUVEX_COMPONENT_OP(8, OnBehaviorDetached, Behavior)
  PLUVEX_COMPONENT_OP(9, OnComponentAttached, Component)
  PLUVEX_COMPONENT_OP(10, OnComponentDetached, Component)
  PLUVEX_COMPONENT_OP(11, OnListenerAttached, Listener)
  PLUVEX_COMPONENT_OP(12, OnListenerDetached, Listener)
#undef PLUVEX_COMPONENT_OP
};

class SwigDirector_ExecutorManagerBehavior : public NodeDirector<ExecutorManagerBehavior> {
 public:
  using NodeDirector<ExecutorManagerBehavior>::NodeDirector;

  void PostWork(const ExecutorType& executor_type, const ActionHolder& holder) override {
    UpcallVoid(7, [&] { ExecutorManagerBehavior::PostWork(executor_type, holder); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, BorrowedArgument(&executor_type),
                          BorrowedArgument(&holder));
               });
  }
};

class SwigDirector_ImageProviderListener : public ListenerDirector<ImageProviderListener> {
 public:
  using ListenerDirector<ImageProviderListener>::ListenerDirector;

  void OnImageAvailable(const std::shared_ptr<Image>& image) override {
    UpcallVoid(9,
               [&] {
                 ThrowPureVirtual("mauk::tesk::ImageProviderListener::OnImageAvailable");
               },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, NewOwningHolder(image));
               });
  }
};

class SwigDirector_BoxTrackingListener
    : public ListenerDirector<behaviors::BoxTrackingListener> {
 public:
  using ListenerDirector<behaviors::BoxTrackingListener>::ListenerDirector;
  using Own = behaviors::BoxTrackingListener;

  void OnBoxesChanged(const behaviors::IntList& tracked, const behaviors::IntList& moved,
                      const behaviors::IntList& lost) override {
    UpcallVoid(9, [&] { Own::OnBoxesChanged(tracked, moved, lost); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, ToHandle(&tracked), ToHandle(&moved), ToHandle(&lost));
               });
  }
  void OnImageProcessed(int32_t image_id) override {
    UpcallVoid(10, [&] { Own::OnImageProcessed(image_id); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, jint{image_id});
               });
  }
  void OnFeatureCountAvailable(int32_t image_id, int32_t count) override {
    UpcallVoid(11, [&] { Own::OnFeatureCountAvailable(image_id, count); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, jint{image_id}, jint{count});
               });
  }
  void OnAverageMotionMagnitudeAvailable(int32_t image_id, float magnitude) override {
    UpcallVoid(12, [&] { Own::OnAverageMotionMagnitudeAvailable(image_id, magnitude); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, jint{image_id}, static_cast<jdouble>(magnitude));
               });
  }
  void OnSceneConditionChanged(int32_t image_id, bool stationary) override {
    UpcallVoid(13, [&] { Own::OnSceneConditionChanged(image_id, stationary); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, jint{image_id},
                          static_cast<jint>(stationary ? JNI_TRUE : JNI_FALSE));
               });
  }
};

class SwigDirector_FrameSelectionListener
    : public ListenerDirector<behaviors::FrameSelectionListener> {
 public:
  using ListenerDirector<behaviors::FrameSelectionListener>::ListenerDirector;
  using Own = behaviors::FrameSelectionListener;

  void OnLastTakenExpired() override {
    UpcallVoid(9, [&] { Own::OnLastTakenExpired(); },
               [&](JNIEnv* env, jobject self, jmethodID id) { CallVoid(env, id, self); });
  }
#define PLUVEX_CONDITION_OP(k, Operation)                                              \
  void Operation(bool valid) override {                                                \
    UpcallVoid(k, [&] { Own::Operation(valid); },                                      \
               [&](JNIEnv* env, jobject self, jmethodID id) {                          \
                 CallVoid(env, id, self, static_cast<jint>(valid ? JNI_TRUE : JNI_FALSE)); \
               });                                                                     \
  }
  PLUVEX_CONDITION_OP(10, OnExposureConditionChanged)
  PLUVEX_CONDITION_OP(11, OnFocusConditionChanged)
  PLUVEX_CONDITION_OP(12, OnSceneConditionChanged)
#undef PLUVEX_CONDITION_OP
};

class SwigDirector_Action : public Action, public Director {
 public:
  explicit SwigDirector_Action(JNIEnv* env) : Director(env, &kActionDirector) {}
  ~SwigDirector_Action() override { DisconnectJava(); }

  void Run() override {
    UpcallVoid(0, [&] { Action::Run(); },
               [&](JNIEnv* env, jobject self, jmethodID id) { CallVoid(env, id, self); });
  }
};

class SwigDirector_ImageCallback : public ImageCallback, public Director {
 public:
  explicit SwigDirector_ImageCallback(JNIEnv* env) : Director(env, &kImageCallbackDirector) {}
  ~SwigDirector_ImageCallback() override { DisconnectJava(); }

  void Call(const ImageCallData& data) override {
    UpcallVoid(0, [&] { ThrowPureVirtual("mauk::tesk::ImageCallback::Call"); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, ToHandle(&data));
               });
  }
  void OnError(const std::string& message) override {
    UpcallVoid(1, [&] { ImageCallback::OnError(message); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, env->NewStringUTF(message.c_str()));
               });
  }
};

class SwigDirector_Image : public Image, public Director {
 public:
  template <typename... A>
  explicit SwigDirector_Image(JNIEnv* env, A... args)
      : Image(args...), Director(env, &kImageDirector) {}
  ~SwigDirector_Image() override { DisconnectJava(); }

  const char* GetRole() const override {
    return Upcall(
        0, static_cast<const char*>(nullptr), [&] { return Image::GetRole(); },
        [&](JNIEnv* env, jobject self, jmethodID id) { return CallRole(env, id, self); });
  }
  bool DeliverImageTo(const std::shared_ptr<ImageCallback>& callback) override {
    return Upcall(
        1, false,
        [&] {
          ThrowPureVirtual("mauk::tesk::Image::DeliverImageTo");
          return false;
        },
        [&](JNIEnv* env, jobject self, jmethodID id) {
          return CallBoolean(env, id, self, NewOwningHolder(callback));
        });
  }
};

class SwigDirector_TrackableBox : public behaviors::TrackableBox, public Director {
 public:
  template <typename... A>
  explicit SwigDirector_TrackableBox(JNIEnv* env, A... args)
      : TrackableBox(args...), Director(env, &kTrackableBoxDirector) {}
  ~SwigDirector_TrackableBox() override { DisconnectJava(); }

  void OnRegistered(behaviors::BoxTrackingBehavior* behavior) override {
    UpcallVoid(0, [&] { TrackableBox::OnRegistered(behavior); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, BorrowedArgument(behavior));
               });
  }
  void OnUnregistered(behaviors::BoxTrackingBehavior* behavior) override {
    UpcallVoid(1, [&] { TrackableBox::OnUnregistered(behavior); },
               [&](JNIEnv* env, jobject self, jmethodID id) {
                 CallVoid(env, id, self, BorrowedArgument(behavior));
               });
  }
  void OnTracked() override {
    UpcallVoid(2, [&] { TrackableBox::OnTracked(); },
               [&](JNIEnv* env, jobject self, jmethodID id) { CallVoid(env, id, self); });
  }
  void OnMoved() override {
    UpcallVoid(3, [&] { TrackableBox::OnMoved(); },
               [&](JNIEnv* env, jobject self, jmethodID id) { CallVoid(env, id, self); });
  }
  void OnLost() override {
    UpcallVoid(4, [&] { TrackableBox::OnLost(); },
               [&](JNIEnv* env, jobject self, jmethodID id) { CallVoid(env, id, self); });
  }
};

}  // namespace jni
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_JNI_DIRECTORS_H_
