// Natives of the node classes: Node, Behavior, Component, ExecutorManagerBehavior,
// LoopExecutorManagerBehavior and ImageProviderListener. Virtual members dispatch (and so reach
// Java overrides through directors); the SwigExplicit forms call the named class's own code.

#include <jni.h>

#include <memory>
#include <string>

#include "camera_graph/jni/binding_support.h"
#include "camera_graph/jni/director.h"
#include "camera_graph/jni/native_name.h"
#include "camera_graph/jni/wrapped_classes.h"

namespace {

using namespace mauk::tesk;       // NOLINT: the wrapped classes
using namespace mauk::tesk::jni;  // NOLINT: the binding's own helpers
using behaviors::LoopExecutorManagerBehavior;

// Turns calls from the Java wrappers into calls on the framework's node objects. A native that
// works on an object first resolves its handle, and a null there ends the call with null, zero or
// false; checked references follow, and the member then runs, mostly inside a guard that is given
// a fallback value. Handles are read as exactly the type the native names, so a Component handle
// has to be upcast before it goes to a Node native. Arguments travel either as borrowed raw
// pointers or as shared arguments, and returned holders are likewise owning or non-owning.
constexpr char kActionHolderName[] = "mauk::tesk::ActionHolder";

// A role for Java, unless an override left an exception pending.
jstring RoleResult(JNIEnv* env, const char* role) {
  // GetRole may just have run a Java override, and JNI forbids creating a string while an
  // exception is pending. Returning null leaves that exception to surface in the Java caller.
  return env->ExceptionCheck() ? nullptr : RoleText(env, role);
}

// The two references of a post: an executor type and an action holder, checked in order.
template <typename T, typename Body>
void WithPost(JNIEnv* env, jlong self, jlong type, jlong holder, Body&& body) {
  // A lookup that yields null ends the call at once. The next lookup therefore never runs on top
  // of an earlier failure, and body can take plain references without checks of its own.
  T* object = SharedSelf<T>(env, self);
  if (object == nullptr) return;
  const ExecutorType* executor_type = SharedReference<ExecutorType>(env, type, kExecutorTypeName);
  if (executor_type == nullptr) return;
  ActionHolder* action_holder = SharedReference<ActionHolder>(env, holder, kActionHolderName);
  if (action_holder == nullptr) return;
  // The lambda captures these locals by reference, so it has to finish before this function
  // returns. The references are borrowed: nothing here adds a share that would keep the action
  // holder alive after the call.
  GuardedVoid(env, [&] { body(*object, *executor_type, *action_holder); });
}

// PostImpl is reached through the director only: any other object refuses with code 3.
template <typename T, typename Body>
void DirectorPost(JNIEnv* env, jlong self, jlong type, jlong holder, Body&& body) {
  // The caller's body is wrapped in a second lambda so that the director test comes after all
  // three handles are resolved. A bad handle is thus reported as such, before the question of
  // where the object was made comes up.
  WithPost<T>(env, self, type, holder, [&](T& object, const ExecutorType& t, ActionHolder& h) {
    // This is a cross-cast: T need not be related to Director, since the test looks at the
    // object's full runtime type. It finds a Director only when the concrete class derives from
    // both, and gives null otherwise.
    if (dynamic_cast<Director*>(&object) == nullptr) {
      ThrowJavaException(env, kRuntimeException, "postImpl needs an object made from Java");
      // Raising a Java exception does not unwind C++ code; it only takes effect once the native
      // returns to Java. Without this return, body would still run on the refused object.
      return;
    }
    body(object, t, h);
  });
}

// Shared lookup for Behavior and Component handles, by role text. Both branches end in an owning
// holder, so a behavior that is found stays alive for Java even if it is detached meanwhile, until
// Java deletes the holder.
template <typename T>
jlong FindBehaviorOf(JNIEnv* env, jlong self, jstring role, bool direct) {
  T* object = SharedSelf<T>(env, self);
  if (object == nullptr) return 0;
  std::string text;
  // The text is copied into a std::string before the lookup starts. If the copy fails the native
  // returns 0 without searching, so a failed argument is not mistaken for an empty role.
  if (!StringArgument(env, role, &text)) return 0;
  return Guarded(env, jlong{0}, [&] {
    return NewOwningHolder(direct ? object->FindDirectBehavior(text) : object->FindBehavior(text));
  });
}

// Resolves the listener and the event, then leaves the decision to the callable, which gets both
// as references and returns a bool. The event handle is read as a plain Event, so a
// BoxTrackingEvent handle must first pass through its upcast native. JNI_FALSE is also the result
// when either lookup fails.
template <typename T, typename Arg>
jboolean ListenerWants(JNIEnv* env, jlong self, jlong event, Arg&& wants) {
  T* listener = SharedSelf<T>(env, self);
  if (listener == nullptr) return JNI_FALSE;
  const Event* e = SharedReference<Event>(env, event, kEventName);
  if (e == nullptr) return JNI_FALSE;
  return Guarded(env, jboolean{JNI_FALSE}, [&] { return ToJava(wants(*listener, *e)); });
}

// Builds on ListenerWants for the checks on listener and event, and adds the two nodes that only
// onEvent needs. Source and sender are converted after those checks and are passed as borrowed
// pointers; unlike the event they are not required, so a null pointer reaches the listener as
// null.
template <typename T, typename Arg>
jboolean ListenerOnEvent(JNIEnv* env, jlong self, jlong source, jlong sender, jlong event,
                         Arg&& on_event) {
  return ListenerWants<T>(env, self, event, [&](T& listener, const Event& e) {
    return on_event(listener, ObjectFromHandle<Component>(source),
                    ObjectFromHandle<Behavior>(sender), e);
  });
}

}  // namespace

// Natives of the form X_member(self) -> result, and X_member(self, Component*).
#define PLUVEX_ROLE(Class, Type)                                                          \
  PLUVEX_NATIVE(jstring, Class##_1getRole)(JNIEnv* env, jclass, jlong self, jobject) {    \
    Type* object = SharedSelf<Type>(env, self);                                          \
    return object == nullptr ? nullptr : RoleResult(env, object->GetRole());              \
  }
// The qualified call switches off virtual dispatch, so no Java override runs and no pending
// exception has to be looked for afterwards. For Behavior this is the only role native here; a
// dispatching read goes through Node_getRole on an upcast handle.
#define PLUVEX_OWN_ROLE(Class, Type)                                                        \
  PLUVEX_NATIVE(jstring, Class##_1getRoleSwigExplicit##Class)(JNIEnv* env, jclass,          \
                                                               jlong self, jobject) {      \
    Type* object = SharedSelf<Type>(env, self);                                            \
    return object == nullptr ? nullptr : RoleText(env, object->Type::GetRole());            \
  }
// The call text is pasted after `object.`, and that decides the dispatch. `OnStarted()` becomes
// object.OnStarted() and follows the virtual table, while `Node::OnStarted()` becomes
// object.Node::OnStarted() and runs Node's own body. The lambda captures nothing, so the call text
// can't refer to the native's other parameters.
#define PLUVEX_VOID(Class, Type, escaped, call)                                       \
  PLUVEX_NATIVE(void, Class##_1##escaped)(JNIEnv* env, jclass, jlong self, jobject) { \
    OnSharedVoid<Type>(env, self, [](Type& object) { object.call; });                 \
  }
// Same pasting as PLUVEX_VOID, with the C++ bool converted to a jboolean. JNI_FALSE is passed as
// the fallback, so a false result alone does not prove that the member ran and said no.
#define PLUVEX_BOOL(Class, Type, escaped, call)                                           \
  PLUVEX_NATIVE(jboolean, Class##_1##escaped)(JNIEnv* env, jclass, jlong self, jobject) { \
    return OnShared<Type>(env, self, jboolean{JNI_FALSE},                                 \
                          [](Type& object) { return ToJava(object.call); });              \
  }
// Here `call` is a member name without parentheses, because the macro supplies the argument
// itself. Arg fixes how the node handle is read: the Java side must pass a handle of that very
// class, upcast if need be. The pointer is borrowed for the call and is not checked, so a null
// goes on to the member.
#define PLUVEX_WITH_NODE(Class, Type, escaped, Arg, call)                                   \
  PLUVEX_NATIVE(void, Class##_1##escaped)(JNIEnv* env, jclass, jlong self, jobject,         \
                                          jlong node, jobject) {                            \
    Arg* argument = ObjectFromHandle<Arg>(node);                                            \
    OnSharedVoid<Type>(env, self, [&](Type& object) { object.call(argument); });            \
  }

// ---- Node ----

PLUVEX_NATIVE(jint, Node_1getId)(JNIEnv* env, jclass, jlong self, jobject) {
  // The unnamed jobject after a handle is the Java proxy that owns it. As a JNI argument it stays
  // reachable for the whole call, so the garbage collector can't finalize the proxy and delete the
  // holder while the native still uses it. Dropping the parameter on one side only would shift the
  // arguments that follow, since lookup by the short exported name does not check the signature.
  return OnShared<Node>(env, self, jint{0}, [](Node& node) { return node.GetId(); });
}
PLUVEX_ROLE(Node, Node)
PLUVEX_NATIVE(jlong, Node_1getRoot)(JNIEnv* env, jclass, jlong self, jobject) {
  // The holder is non-owning, in contrast to the find natives: it does not keep the root alive.
  // Java may use it only as long as something else owns that node, and deleting the holder leaves
  // the node itself untouched.
  return OnShared<Node>(env, self, jlong{0},
                        [](Node& node) { return NewNonOwningHolder(node.GetRoot()); });
}
PLUVEX_NATIVE(jlong, Node_1getParent)(JNIEnv* env, jclass, jlong self, jobject) {
  return OnShared<Node>(env, self, jlong{0},
                        [](Node& node) { return NewNonOwningHolder(node.GetParent()); });
}
PLUVEX_VOID(Node, Node, start, Start())
PLUVEX_VOID(Node, Node, stop, Stop())
PLUVEX_BOOL(Node, Node, isStarted, IsStarted())
PLUVEX_NATIVE(void, Node_1post)(JNIEnv* env, jclass, jlong self, jobject, jlong type, jobject,
                                jlong action, jobject) {
  // Written out rather than built on WithPost, because post takes an Action and not an
  // ActionHolder. Only the executor type is a checked reference.
  Node* node = SharedSelf<Node>(env, self);
  if (node == nullptr) return;
  const ExecutorType* executor_type = SharedReference<ExecutorType>(env, type, kExecutorTypeName);
  if (executor_type == nullptr) return;
  // The action goes in as a shared argument, so the node can hold on to it until an executor runs
  // it, even if Java has deleted its own holder by then. The executor type is only lent for the
  // call.
  GuardedVoid(env, [&] { node->Post(*executor_type, SharedArgument<Action>(action)); });
}
// The plain forms reach a Java override, and the SwigExplicit forms are what such an override
// needs for its call to super. If super went through the plain form, dispatch would lead straight
// back into the same override and recurse without end.
PLUVEX_VOID(Node, Node, onStarted, OnStarted())
PLUVEX_VOID(Node, Node, onStopped, OnStopped())
PLUVEX_VOID(Node, Node, onStartedSwigExplicitNode, Node::OnStarted())
PLUVEX_VOID(Node, Node, onStoppedSwigExplicitNode, Node::OnStopped())
PLUVEX_WITH_NODE(Node, Node, onAttachedTo, Component, OnAttachedTo)
PLUVEX_WITH_NODE(Node, Node, onDetachedFrom, Component, OnDetachedFrom)
PLUVEX_WITH_NODE(Node, Node, onAttachedToSwigExplicitNode, Component, Node::OnAttachedTo)
PLUVEX_WITH_NODE(Node, Node, onDetachedFromSwigExplicitNode, Component, Node::OnDetachedFrom)
PLUVEX_BOOL(Node, Node, detach, Detach())
PLUVEX_NATIVE(void, Node_1postImpl)(JNIEnv* env, jclass, jlong self, jobject, jlong type,
                                    jobject, jlong holder, jobject) {
  // The unqualified call dispatches, so an object made from Java ends up in its own postImpl if it
  // overrides it.
  DirectorPost<Node>(env, self, type, holder,
                     [](Node& n, const ExecutorType& t, ActionHolder& h) { n.PostImpl(t, h); });
}
PLUVEX_NATIVE(void, Node_1postImplSwigExplicitNode)(JNIEnv* env, jclass, jlong self, jobject,
                                                    jlong type, jobject, jlong holder,
                                                    jobject) {
  // The director test applies to this form too, so a node made in C++ is refused even though
  // Node's own body would be called. The qualifier matters for the nodes that pass: it keeps the
  // call out of their Java override.
  DirectorPost<Node>(env, self, type, holder, [](Node& n, const ExecutorType& t,
                                                 ActionHolder& h) { n.Node::PostImpl(t, h); });
}

// ---- Behavior ----

PLUVEX_OWN_ROLE(Behavior, Behavior)
PLUVEX_NATIVE(void, Behavior_1fireEvent)(JNIEnv* env, jclass, jlong self, jobject, jlong event,
                                         jobject) {
  // A shared argument lets listeners or queued work keep the event after this native returns,
  // independent of the Java proxy.
  OnSharedVoid<Behavior>(env, self,
                         [&](Behavior& b) { b.FireEvent(SharedArgument<Event>(event)); });
}
PLUVEX_NATIVE(jlong, Behavior_1findDirectBehavior)(JNIEnv* env, jclass, jlong self, jobject,
                                                   jstring role) {
  // The last argument picks the member: true calls FindDirectBehavior, false calls FindBehavior.
  // The handle must be a Behavior handle here; Component has its own pair of natives for the same
  // search.
  return FindBehaviorOf<Behavior>(env, self, role, true);
}
PLUVEX_NATIVE(jlong, Behavior_1findBehavior)(JNIEnv* env, jclass, jlong self, jobject,
                                             jstring role) {
  return FindBehaviorOf<Behavior>(env, self, role, false);
}
// The qualified twin in the next line lets a Java subclass extend detach and still run Behavior's
// own version, whose bool it gets back.
PLUVEX_BOOL(Behavior, Behavior, detach, Detach())
PLUVEX_BOOL(Behavior, Behavior, detachSwigExplicitBehavior, Behavior::Detach())

// ---- Component ----

PLUVEX_ROLE(Component, Component)
PLUVEX_OWN_ROLE(Component, Component)
#define PLUVEX_ATTACH(escaped, Type, Operation)                                             \
  PLUVEX_NATIVE(jboolean, Component_1##escaped)(JNIEnv* env, jclass, jlong self, jobject,   \
                                                jlong node, jobject) {                      \
    return OnShared<Component>(env, self, jboolean{JNI_FALSE}, [&](Component& c) {          \
      return ToJava(c.Operation(SharedArgument<Type>(node)));                               \
    });                                                                                     \
  }
#define PLUVEX_DETACH(escaped, Type, Operation)                                             \
  PLUVEX_NATIVE(jboolean, Component_1##escaped)(JNIEnv* env, jclass, jlong self, jobject,   \
                                                jlong node, jobject) {                      \
    Type* argument = ObjectFromHandle<Type>(node);                                          \
    return OnShared<Component>(env, self, jboolean{JNI_FALSE},                              \
                               [&](Component& c) { return ToJava(c.Operation(argument)); });\
  }
PLUVEX_ATTACH(attachComponent, Component, AttachComponent)
PLUVEX_ATTACH(attachBehavior, Behavior, AttachBehavior)
PLUVEX_ATTACH(attachListener, Listener, AttachListener)
PLUVEX_DETACH(detachComponent, Component, DetachComponent)
PLUVEX_DETACH(detachBehavior, Behavior, DetachBehavior)
PLUVEX_DETACH(detachListener, Listener, DetachListener)
#undef PLUVEX_ATTACH
#undef PLUVEX_DETACH
PLUVEX_NATIVE(jboolean, Component_1aliasBehavior)(JNIEnv* env, jclass, jlong self, jobject,
                                                  jstring alias, jstring role) {
  Component* component = SharedSelf<Component>(env, self);
  if (component == nullptr) return JNI_FALSE;
  std::string alias_text;
  std::string role_text;
  // The short circuit matters: if the alias can't be copied, the role is not touched, so no second
  // string is read after a failed first one.
  if (!StringArgument(env, alias, &alias_text) || !StringArgument(env, role, &role_text)) {
    return JNI_FALSE;
  }
  // Both parameters are strings, so swapping them would compile unnoticed. The order is the new
  // alias first, then the role, as in the Java signature.
  return Guarded(env, jboolean{JNI_FALSE},
                 [&] { return ToJava(component->AliasBehavior(alias_text, role_text)); });
}
PLUVEX_NATIVE(jlong, Component_1findDirectBehavior)(JNIEnv* env, jclass, jlong self, jobject,
                                                    jstring role) {
  return FindBehaviorOf<Component>(env, self, role, true);
}
PLUVEX_NATIVE(jlong, Component_1findBehavior)(JNIEnv* env, jclass, jlong self, jobject,
                                              jstring role) {
  return FindBehaviorOf<Component>(env, self, role, false);
}
PLUVEX_NATIVE(void, Component_1fireEvent)(JNIEnv* env, jclass, jlong self, jobject,
                                          jlong sender, jobject, jlong event, jobject) {
  // The sender is only borrowed, while the event below is passed as a shared argument. A sender
  // that has to outlive the call needs an owner elsewhere.
  Behavior* behavior = ObjectFromHandle<Behavior>(sender);
  OnSharedVoid<Component>(env, self, [&](Component& c) {
    c.FireEvent(behavior, SharedArgument<Event>(event));
  });
}
// A Component is a Node too, but these natives read the handle as a Component. Java can thus pass
// its Component handle directly, and the SwigExplicit forms can name Component's versions instead
// of Node's.
PLUVEX_VOID(Component, Component, onStarted, OnStarted())
PLUVEX_VOID(Component, Component, onStopped, OnStopped())
PLUVEX_VOID(Component, Component, onStartedSwigExplicitComponent, Component::OnStarted())
PLUVEX_VOID(Component, Component, onStoppedSwigExplicitComponent, Component::OnStopped())
PLUVEX_BOOL(Component, Component, detach, Detach())
PLUVEX_BOOL(Component, Component, detachSwigExplicitComponent, Component::Detach())
PLUVEX_NATIVE(void, Component_1postImpl)(JNIEnv* env, jclass, jlong self, jobject, jlong type,
                                         jobject, jlong holder, jobject) {
  DirectorPost<Component>(env, self, type, holder, [](Component& c, const ExecutorType& t,
                                                      ActionHolder& h) { c.PostImpl(t, h); });
}
PLUVEX_NATIVE(void, Component_1postImplSwigExplicitComponent)(JNIEnv* env, jclass, jlong self,
                                                              jobject, jlong type, jobject,
                                                              jlong holder, jobject) {
  DirectorPost<Component>(env, self, type, holder,
                          [](Component& c, const ExecutorType& t, ActionHolder& h) {
                            // With the qualifier the call starts at Component and skips overrides
                            // in derived classes. Node_postImplSwigExplicitNode would start one
                            // level higher, at Node, so the two are not interchangeable for a Java
                            // subclass of Component.
                            c.Component::PostImpl(t, h);
                          });
}
// The third argument has to agree with the callback's parameter. An ImageProviderListener handle
// given to onListenerAttached, for instance, must be upcast once to a Listener handle, because the
// number itself says nothing about its type.
PLUVEX_WITH_NODE(Component, Component, onBehaviorAttached, Behavior, OnBehaviorAttached)
PLUVEX_WITH_NODE(Component, Component, onBehaviorDetached, Behavior, OnBehaviorDetached)
PLUVEX_WITH_NODE(Component, Component, onComponentAttached, Component, OnComponentAttached)
PLUVEX_WITH_NODE(Component, Component, onComponentDetached, Component, OnComponentDetached)
PLUVEX_WITH_NODE(Component, Component, onListenerAttached, Listener, OnListenerAttached)
PLUVEX_WITH_NODE(Component, Component, onListenerDetached, Listener, OnListenerDetached)
PLUVEX_WITH_NODE(Component, Component, onBehaviorAttachedSwigExplicitComponent, Behavior,
                 Component::OnBehaviorAttached)
PLUVEX_WITH_NODE(Component, Component, onBehaviorDetachedSwigExplicitComponent, Behavior,
                 Component::OnBehaviorDetached)
PLUVEX_WITH_NODE(Component, Component, onComponentAttachedSwigExplicitComponent, Component,
                 Component::OnComponentAttached)
PLUVEX_WITH_NODE(Component, Component, onComponentDetachedSwigExplicitComponent, Component,
                 Component::OnComponentDetached)
PLUVEX_WITH_NODE(Component, Component, onListenerAttachedSwigExplicitComponent, Listener,
                 Component::OnListenerAttached)
PLUVEX_WITH_NODE(Component, Component, onListenerDetachedSwigExplicitComponent, Listener,
                 Component::OnListenerDetached)

// ---- ExecutorManagerBehavior ----

PLUVEX_ROLE(ExecutorManagerBehavior, ExecutorManagerBehavior)
PLUVEX_NATIVE(jstring, ExecutorManagerBehavior_1getRoleSwigExplicitExecutorManagerBehavior)(
    JNIEnv* env, jclass, jlong self, jobject) {
  // Self is resolved purely as a check, so an unusable handle is refused as in the other role
  // natives. The text itself belongs to the class, not to the object, and equals what
  // getStaticRole returns.
  if (SharedSelf<ExecutorManagerBehavior>(env, self) == nullptr) return nullptr;
  return RoleText(env, ExecutorManagerBehavior::GetStaticRole());
}
PLUVEX_NATIVE(jstring, ExecutorManagerBehavior_1getStaticRole)(JNIEnv* env, jclass) {
  return RoleText(env, ExecutorManagerBehavior::GetStaticRole());
}
PLUVEX_NATIVE(jlong, ExecutorManagerBehavior_1findFor)(JNIEnv* env, jclass, jlong component,
                                                       jobject) {
  // There is no self here: the component is an ordinary argument of a static function. It is
  // borrowed and passed on unchecked, so FindFor is the one to deal with a null. The manager it
  // finds comes back in an owning holder.
  Component* where = ObjectFromHandle<Component>(component);
  return Guarded(env, jlong{0},
                 [&] { return NewOwningHolder(ExecutorManagerBehavior::FindFor(where)); });
}
PLUVEX_NATIVE(void, ExecutorManagerBehavior_1postWork)(JNIEnv* env, jclass, jlong self, jobject,
                                                       jlong type, jobject, jlong holder,
                                                       jobject) {
  // Unlike the postImpl natives this uses WithPost directly, with no director test, so it also
  // works on managers made in C++ such as those of new_LoopExecutorManagerBehavior.
  WithPost<ExecutorManagerBehavior>(
      env, self, type, holder,
      [](ExecutorManagerBehavior& m, const ExecutorType& t, ActionHolder& h) {
        m.PostWork(t, h);
      });
}
PLUVEX_NATIVE(void, ExecutorManagerBehavior_1postWorkSwigExplicitExecutorManagerBehavior)(
    JNIEnv* env, jclass, jlong self, jobject, jlong type, jobject, jlong holder, jobject) {
  WithPost<ExecutorManagerBehavior>(
      env, self, type, holder,
      [](ExecutorManagerBehavior& m, const ExecutorType& t, ActionHolder& h) {
        // Runs the base version even when the object is a derived manager, which is what a Java
        // override of postWork needs for its super call.
        m.ExecutorManagerBehavior::PostWork(t, h);
      });
}

// ---- LoopExecutorManagerBehavior ----

PLUVEX_NATIVE(jlong, new_1LoopExecutorManagerBehavior)(JNIEnv* env, jclass) {
  // The new manager's first share lives in the returned holder. Java has to end it with
  // delete_LoopExecutorManagerBehavior; a component that attached the manager meanwhile keeps it
  // alive through its own share.
  return Guarded(env, jlong{0},
                 [] { return NewOwningHolder(std::make_shared<LoopExecutorManagerBehavior>()); });
}
PLUVEX_NATIVE(jstring,
              LoopExecutorManagerBehavior_1getLoopExecutorManagerBehaviorStaticRole)(JNIEnv* env,
                                                                                    jclass) {
  return RoleText(env, LoopExecutorManagerBehavior::GetLoopExecutorManagerBehaviorStaticRole());
}
PLUVEX_NATIVE(jlong, LoopExecutorManagerBehavior_1findLoopExecutorManagerBehaviorFor)(
    JNIEnv* env, jclass, jlong component, jobject) {
  Component* where = ObjectFromHandle<Component>(component);
  return Guarded(env, jlong{0}, [&] {
    // The result is typed as the loop class, so Java can call step, loop, run and stop on it
    // without a downcast, for which there is no native here.
    return NewOwningHolder(LoopExecutorManagerBehavior::FindLoopExecutorManagerBehaviorFor(where));
  });
}
PLUVEX_WITH_NODE(LoopExecutorManagerBehavior, LoopExecutorManagerBehavior, onAttachedTo,
                 Component, OnAttachedTo)
PLUVEX_NATIVE(void, LoopExecutorManagerBehavior_1postWork)(JNIEnv* env, jclass, jlong self,
                                                           jobject, jlong type, jobject,
                                                           jlong holder, jobject) {
  WithPost<LoopExecutorManagerBehavior>(
      env, self, type, holder,
      [](LoopExecutorManagerBehavior& m, const ExecutorType& t, ActionHolder& h) {
        m.PostWork(t, h);
      });
}
// Operation is a whole expression pasted into the lambda, so it may use the locals manager and
// executor_type by name; renaming either breaks the users of the macro. Void members need the
// separate PLUVEX_LOOP_VOID, since a void Result leaves no fallback value to give to Guarded.
#define PLUVEX_LOOP_CONTROL(escaped, Result, Operation)                                     \
  PLUVEX_NATIVE(Result, LoopExecutorManagerBehavior_1##escaped)(                            \
      JNIEnv* env, jclass, jlong self, jobject, jlong type, jobject) {                      \
    LoopExecutorManagerBehavior* manager = SharedSelf<LoopExecutorManagerBehavior>(env, self); \
    if (manager == nullptr) return Result{};                                                \
    const ExecutorType* executor_type =                                                     \
        SharedReference<ExecutorType>(env, type, kExecutorTypeName);                        \
    if (executor_type == nullptr) return Result{};                                          \
    return Guarded(env, Result{}, [&] {                                                     \
      return static_cast<Result>(Operation);                                                \
    });                                                                                     \
  }
// With Result as jboolean, Result{} is 0, which equals JNI_FALSE. A refused handle and a Step that
// returned false therefore give the same value.
PLUVEX_LOOP_CONTROL(step, jboolean, ToJava(manager->Step(*executor_type)))
#undef PLUVEX_LOOP_CONTROL
#define PLUVEX_LOOP_VOID(escaped, Operation)                                                \
  PLUVEX_NATIVE(void, LoopExecutorManagerBehavior_1##escaped)(                              \
      JNIEnv* env, jclass, jlong self, jobject, jlong type, jobject) {                      \
    LoopExecutorManagerBehavior* manager = SharedSelf<LoopExecutorManagerBehavior>(env, self); \
    if (manager == nullptr) return;                                                         \
    const ExecutorType* executor_type =                                                     \
        SharedReference<ExecutorType>(env, type, kExecutorTypeName);                        \
    if (executor_type == nullptr) return;                                                   \
    GuardedVoid(env, [&] { manager->Operation(*executor_type); });                          \
  }
PLUVEX_LOOP_VOID(loop, Loop)
PLUVEX_LOOP_VOID(run, Run)
PLUVEX_LOOP_VOID(stop, Stop)
#undef PLUVEX_LOOP_VOID

// ---- ImageProviderListener ----

PLUVEX_NATIVE(void, ImageProviderListener_1onImageAvailable)(JNIEnv* env, jclass, jlong self,
                                                             jobject, jlong image, jobject) {
  // The image is a shared argument, so a listener may keep it beyond the callback without
  // depending on the Java proxy that delivered it.
  OnSharedVoid<ImageProviderListener>(env, self, [&](ImageProviderListener& l) {
    l.OnImageAvailable(SharedArgument<Image>(image));
  });
}
PLUVEX_NATIVE(jboolean, ImageProviderListener_1wantsEvent)(JNIEnv* env, jclass, jlong self,
                                                           jobject, jlong event, jobject) {
  // Dispatches, so a Java override of wantsEvent gives the answer. The event is lent as a const
  // reference for this call only.
  return ListenerWants<ImageProviderListener>(
      env, self, event, [](ImageProviderListener& l, const Event& e) { return l.WantsEvent(e); });
}
PLUVEX_NATIVE(jboolean, ImageProviderListener_1wantsEventSwigExplicitImageProviderListener)(
    JNIEnv* env, jclass, jlong self, jobject, jlong event, jobject) {
  return ListenerWants<ImageProviderListener>(
      env, self, event, [](ImageProviderListener& l, const Event& e) {
        return l.ImageProviderListener::WantsEvent(e);
      });
}
PLUVEX_NATIVE(jboolean, ImageProviderListener_1onEvent)(JNIEnv* env, jclass, jlong self,
                                                        jobject, jlong source, jobject,
                                                        jlong sender, jobject, jlong event,
                                                        jobject) {
  // The order is fixed by the Java signature: source is the component, sender the behavior. Both
  // handles are plain jlongs, so exchanging them would compile and read each as the wrong type.
  return ListenerOnEvent<ImageProviderListener>(
      env, self, source, sender, event,
      [](ImageProviderListener& l, Component* c, Behavior* b, const Event& e) {
        return l.OnEvent(c, b, e);
      });
}
PLUVEX_NATIVE(jboolean, ImageProviderListener_1onEventSwigExplicitImageProviderListener)(
    JNIEnv* env, jclass, jlong self, jobject, jlong source, jobject, jlong sender, jobject,
    jlong event, jobject) {
  return ListenerOnEvent<ImageProviderListener>(
      env, self, source, sender, event,
      [](ImageProviderListener& l, Component* c, Behavior* b, const Event& e) {
        // The qualifier selects ImageProviderListener's own OnEvent. A Java override can so hand
        // on events it does not treat itself, and returning through the plain form would call that
        // override again.
        return l.ImageProviderListener::OnEvent(c, b, e);
      });
}

#undef PLUVEX_ROLE
#undef PLUVEX_OWN_ROLE
#undef PLUVEX_VOID
#undef PLUVEX_BOOL
#undef PLUVEX_WITH_NODE
