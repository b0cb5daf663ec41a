// delete_X of every shared class and X_SWIGSmartPtrUpcast of every shared class with a
// wrapped base. Deleting a holder gives up its share only; upcasts share ownership.

#include <jni.h>

#include "camera_graph/jni/binding_support.h"
#include "camera_graph/jni/native_name.h"
#include "camera_graph/jni/wrapped_classes.h"

namespace {

namespace core = mauk::tesk;
namespace behaviors = mauk::tesk::behaviors;
using mauk::tesk::jni::DeleteHolder;
using mauk::tesk::jni::UpcastHolder;

}  // namespace

// Gives Java the two operations it needs on a holder, the native object behind a proxy's jlong
// handle: one native ends it, the other yields a handle typed for a base class. Two macros stamp
// out the exports, and the lists below pair a Java class name with its C++ type. The jlong itself
// carries no type, so that pairing alone decides how a handle is read; a wrong type in a delete
// line would still compile and misread the memory.
#define PLUVEX_DELETE(Class, Type) \
  PLUVEX_NATIVE(void, delete_1##Class)(JNIEnv*, jclass, jlong self) { DeleteHolder<Type>(self); }

// Base has to match the class that the Java proxy extends, because the result is used as a handle
// of that class. A longer climb takes one call per level: a LoopExecutorManagerBehavior handle
// becomes an ExecutorManagerBehavior handle, then a Behavior handle, then a Node handle.
#define PLUVEX_UPCAST(Class, Type, Base)                                            \
  PLUVEX_NATIVE(jlong, Class##_1SWIGSmartPtrUpcast)(JNIEnv*, jclass, jlong holder) { \
    return UpcastHolder<Type, Base>(holder);                                        \
  }

// The first argument is pasted into the exported name, so this line yields Java's delete_Node. A
// class left out of the list still builds, and its delete then fails in Java with
// UnsatisfiedLinkError when it is first called.
PLUVEX_DELETE(Node, core::Node)
PLUVEX_DELETE(Component, core::Component)
PLUVEX_DELETE(Behavior, core::Behavior)
PLUVEX_DELETE(Listener, core::Listener)
PLUVEX_DELETE(Event, core::Event)
PLUVEX_DELETE(Action, core::Action)
PLUVEX_DELETE(ActionHolder, core::ActionHolder)
PLUVEX_DELETE(ExecutorType, core::ExecutorType)
PLUVEX_DELETE(Executors, core::Executors)
PLUVEX_DELETE(ExecutorManagerBehavior, core::ExecutorManagerBehavior)
PLUVEX_DELETE(LoopExecutorManagerBehavior, behaviors::LoopExecutorManagerBehavior)
PLUVEX_DELETE(Image, core::Image)
PLUVEX_DELETE(ImageCallback, core::ImageCallback)
PLUVEX_DELETE(ImageProviderBehavior, core::ImageProviderBehavior)
PLUVEX_DELETE(ImageProviderListener, core::ImageProviderListener)
PLUVEX_DELETE(BoxTrackingBehavior, behaviors::BoxTrackingBehavior)
PLUVEX_DELETE(BoxTrackingEvent, behaviors::BoxTrackingEvent)
PLUVEX_DELETE(BoxTrackingListener, behaviors::BoxTrackingListener)
PLUVEX_DELETE(ImageProcessedEvent, behaviors::ImageProcessedEvent)
PLUVEX_DELETE(TrackableBox, behaviors::TrackableBox)
PLUVEX_DELETE(FrameSelectionBehavior, behaviors::FrameSelectionBehavior)
PLUVEX_DELETE(FrameSelectionEvent, behaviors::FrameSelectionEvent)
PLUVEX_DELETE(FrameSelectionListener, behaviors::FrameSelectionListener)

PLUVEX_UPCAST(Component, core::Component, core::Node)
PLUVEX_UPCAST(Behavior, core::Behavior, core::Node)
PLUVEX_UPCAST(Listener, core::Listener, core::Node)
PLUVEX_UPCAST(ExecutorManagerBehavior, core::ExecutorManagerBehavior, core::Behavior)
PLUVEX_UPCAST(LoopExecutorManagerBehavior, behaviors::LoopExecutorManagerBehavior,
              core::ExecutorManagerBehavior)
PLUVEX_UPCAST(ImageProviderBehavior, core::ImageProviderBehavior, core::Behavior)
PLUVEX_UPCAST(ImageProviderListener, core::ImageProviderListener, core::Listener)
PLUVEX_UPCAST(BoxTrackingBehavior, behaviors::BoxTrackingBehavior, core::Behavior)
PLUVEX_UPCAST(BoxTrackingEvent, behaviors::BoxTrackingEvent, core::Event)
PLUVEX_UPCAST(BoxTrackingListener, behaviors::BoxTrackingListener, core::Listener)
PLUVEX_UPCAST(ImageProcessedEvent, behaviors::ImageProcessedEvent, core::Event)
PLUVEX_UPCAST(FrameSelectionBehavior, behaviors::FrameSelectionBehavior, core::Behavior)
PLUVEX_UPCAST(FrameSelectionEvent, behaviors::FrameSelectionEvent, core::Event)
PLUVEX_UPCAST(FrameSelectionListener, behaviors::FrameSelectionListener, core::Listener)

#undef PLUVEX_DELETE
#undef PLUVEX_UPCAST
