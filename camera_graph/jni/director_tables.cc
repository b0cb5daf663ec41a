// The proxy methods of the director classes, in table order, and the 91 callbacks.
#include "camera_graph/jni/director_tables.h"

namespace mauk {
namespace tesk {
namespace jni {
namespace {

// The seven node operations, then the two a listener adds.
#define PLUVEX_NODE_METHODS \
    {"getRole", "()Ljava/lang/String;"}, \
    {"onStarted", "()V"}, \
    {"onStopped", "()V"}, \
    {"onAttachedTo", "(Lcom/zarnex/android/libraries/mauk/tesk/Component;)V"}, \
    {"onDetachedFrom", "(Lcom/zarnex/android/libraries/mauk/tesk/Component;)V"}, \
    {"detach", "()Z"}, \
    {"postImpl", "(Lcom/zarnex/android/libraries/mauk/tesk/ExecutorType;Lcom/zarnex/android/libraries/mauk/tesk/ActionHolder;)V"},
// These two must directly follow the node operations, which makes wantsEvent operation 7 and
// onEvent operation 8 in each listener table. Both macros end with a comma so that further entries
// or the closing brace can follow.
#define PLUVEX_LISTENER_METHODS \
    {"wantsEvent", "(Lcom/zarnex/android/libraries/mauk/tesk/Event;)Z"}, \
    {"onEvent", "(Lcom/zarnex/android/libraries/mauk/tesk/Component;Lcom/zarnex/android/libraries/mauk/tesk/Behavior;Lcom/zarnex/android/libraries/mauk/tesk/Event;)Z"},

// The position of an entry is the operation number that Upcall receives as `k`, so getRole is 0
// and postImpl is 6. Reordering entries here without doing the same in kCallbacks would send an
// operation to the wrong Java method.
constexpr ProxyMethod kNodeMethods[] = {
    PLUVEX_NODE_METHODS
};

// Nine entries: node operations 0 to 6, then 7 and 8. Three further listener tables begin with the
// same nine, so those numbers mean the same operation in all four.
constexpr ProxyMethod kListenerMethods[] = {
    PLUVEX_NODE_METHODS
    PLUVEX_LISTENER_METHODS
};

// Same content as kNodeMethods, but Behavior has callbacks of its own, whose first parameter is a
// Behavior and not a Node.
constexpr ProxyMethod kBehaviorMethods[] = {
    PLUVEX_NODE_METHODS
};

// Thirteen entries. The attach and detach notifications take numbers 7 to 12, in pairs for
// behaviors, components and listeners. Here 7 is onBehaviorAttached, while in a listener table it
// is wantsEvent, so a number above 6 is valid only together with its own table.
constexpr ProxyMethod kComponentMethods[] = {
    PLUVEX_NODE_METHODS
    {"onBehaviorAttached", "(Lcom/zarnex/android/libraries/mauk/tesk/Behavior;)V"},
    {"onBehaviorDetached", "(Lcom/zarnex/android/libraries/mauk/tesk/Behavior;)V"},
    {"onComponentAttached", "(Lcom/zarnex/android/libraries/mauk/tesk/Component;)V"},
    {"onComponentDetached", "(Lcom/zarnex/android/libraries/mauk/tesk/Component;)V"},
    {"onListenerAttached", "(Lcom/zarnex/android/libraries/mauk/tesk/Listener;)V"},
    {"onListenerDetached", "(Lcom/zarnex/android/libraries/mauk/tesk/Listener;)V"},
};

// postWork is operation 7 and has the same descriptor as postImpl, operation 6. Exchanging the two
// would therefore still resolve and only show as calls reaching the wrong method.
constexpr ProxyMethod kExecutorManagerBehaviorMethods[] = {
    PLUVEX_NODE_METHODS
    {"postWork", "(Lcom/zarnex/android/libraries/mauk/tesk/ExecutorType;Lcom/zarnex/android/libraries/mauk/tesk/ActionHolder;)V"},
};

// The only operation is number 0, so the class takes up a single callback.
constexpr ProxyMethod kActionMethods[] = {
    {"run", "()V"},
};

// onImageAvailable comes after the nine listener entries and is operation 9, which gives a count
// of 10.
constexpr ProxyMethod kImageProviderListenerMethods[] = {
    PLUVEX_NODE_METHODS
    PLUVEX_LISTENER_METHODS
    {"onImageAvailable", "(Lcom/zarnex/android/libraries/mauk/tesk/Image;)V"},
};

// call is 0 and onError is 1. onError takes a real Java string here and in its callback too, since
// strings are not passed as handles.
constexpr ProxyMethod kImageCallbackMethods[] = {
    {"call", "(Lcom/zarnex/android/libraries/mauk/tesk/ImageCallData;)V"},
    {"onError", "(Ljava/lang/String;)V"},
};

// This table does not start with the node operations. getRole happens to be 0 here as well, but 1
// is deliverImageTo and not onStarted.
constexpr ProxyMethod kImageMethods[] = {
    {"getRole", "()Ljava/lang/String;"},
    {"deliverImageTo", "(Lcom/zarnex/android/libraries/mauk/tesk/ImageCallback;)Z"},
};

// Nine shared entries and five more make 14, which is exactly kMaxDirectorOperations. One more
// operation needs that constant raised first, because it sizes both the override flags in Director
// and the cached method identifiers in DirectorClass.
constexpr ProxyMethod kBoxTrackingListenerMethods[] = {
    PLUVEX_NODE_METHODS
    PLUVEX_LISTENER_METHODS
    {"onBoxesChanged", "(Lcom/zarnex/android/libraries/mauk/tesk/IntList;Lcom/zarnex/android/libraries/mauk/tesk/IntList;Lcom/zarnex/android/libraries/mauk/tesk/IntList;)V"},
    {"onImageProcessed", "(I)V"},
    {"onFeatureCountAvailable", "(II)V"},
    {"onAverageMotionMagnitudeAvailable", "(IF)V"},
    {"onSceneConditionChanged", "(IZ)V"},
};

// Also outside the node family, with operations 0 to 4. onRegistered and onUnregistered have the
// same descriptor, as do the last three entries, so a wrong order among them would not be caught
// by a lookup.
constexpr ProxyMethod kTrackableBoxMethods[] = {
    {"onRegistered", "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingBehavior;)V"},
    {"onUnregistered", "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingBehavior;)V"},
    {"onTracked", "()V"},
    {"onMoved", "()V"},
    {"onLost", "()V"},
};

// Operations 9 to 12 follow the listener entries. onSceneConditionChanged takes one boolean here,
// whereas the method of that name in the box tracking table also takes an int; the descriptor
// keeps the two signatures apart.
constexpr ProxyMethod kFrameSelectionListenerMethods[] = {
    PLUVEX_NODE_METHODS
    PLUVEX_LISTENER_METHODS
    {"onLastTakenExpired", "()V"},
    {"onExposureConditionChanged", "(Z)V"},
    {"onFocusConditionChanged", "(Z)V"},
    {"onSceneConditionChanged", "(Z)V"},
};

}  // namespace

// One flat table for the twelve classes, laid out class after class in the order of the
// descriptors below, and within a class in the order of its method table. A callback is static:
// its descriptor starts with the proxy, then has J for each wrapped object, while numbers,
// booleans and strings keep their types. So Listener's onEvent, with three object parameters,
// becomes (Listener;JJJ)Z. More than 91 entries would not compile, but fewer would leave null
// names at the end.
const ProxyMethod kCallbacks[kCallbackCount] = {
    {"SwigDirector_Node_getRole",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Node;)Ljava/lang/String;"},
    {"SwigDirector_Node_onStarted",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Node;)V"},
    {"SwigDirector_Node_onStopped",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Node;)V"},
    {"SwigDirector_Node_onAttachedTo",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Node;J)V"},
    {"SwigDirector_Node_onDetachedFrom",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Node;J)V"},
    {"SwigDirector_Node_detach",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Node;)Z"},
    {"SwigDirector_Node_postImpl",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Node;JJ)V"},
    {"SwigDirector_Listener_getRole",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Listener;)Ljava/lang/String;"},
    {"SwigDirector_Listener_onStarted",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Listener;)V"},
    {"SwigDirector_Listener_onStopped",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Listener;)V"},
    {"SwigDirector_Listener_onAttachedTo",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Listener;J)V"},
    {"SwigDirector_Listener_onDetachedFrom",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Listener;J)V"},
    {"SwigDirector_Listener_detach",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Listener;)Z"},
    {"SwigDirector_Listener_postImpl",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Listener;JJ)V"},
    {"SwigDirector_Listener_wantsEvent",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Listener;J)Z"},
    {"SwigDirector_Listener_onEvent",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Listener;JJJ)Z"},
    {"SwigDirector_Behavior_getRole",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Behavior;)Ljava/lang/String;"},
    {"SwigDirector_Behavior_onStarted",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Behavior;)V"},
    {"SwigDirector_Behavior_onStopped",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Behavior;)V"},
    {"SwigDirector_Behavior_onAttachedTo",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Behavior;J)V"},
    {"SwigDirector_Behavior_onDetachedFrom",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Behavior;J)V"},
    {"SwigDirector_Behavior_detach",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Behavior;)Z"},
    {"SwigDirector_Behavior_postImpl",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Behavior;JJ)V"},
    {"SwigDirector_Component_getRole",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;)Ljava/lang/String;"},
    {"SwigDirector_Component_onStarted",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;)V"},
    {"SwigDirector_Component_onStopped",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;)V"},
    {"SwigDirector_Component_onAttachedTo",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;J)V"},
    {"SwigDirector_Component_onDetachedFrom",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;J)V"},
    {"SwigDirector_Component_detach",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;)Z"},
    {"SwigDirector_Component_postImpl",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;JJ)V"},
    {"SwigDirector_Component_onBehaviorAttached",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;J)V"},
    {"SwigDirector_Component_onBehaviorDetached",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;J)V"},
    {"SwigDirector_Component_onComponentAttached",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;J)V"},
    {"SwigDirector_Component_onComponentDetached",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;J)V"},
    {"SwigDirector_Component_onListenerAttached",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;J)V"},
    {"SwigDirector_Component_onListenerDetached",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Component;J)V"},
    {"SwigDirector_ExecutorManagerBehavior_getRole",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ExecutorManagerBehavior;)Ljava/lang/String;"},
    {"SwigDirector_ExecutorManagerBehavior_onStarted",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ExecutorManagerBehavior;)V"},
    {"SwigDirector_ExecutorManagerBehavior_onStopped",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ExecutorManagerBehavior;)V"},
    {"SwigDirector_ExecutorManagerBehavior_onAttachedTo",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ExecutorManagerBehavior;J)V"},
    {"SwigDirector_ExecutorManagerBehavior_onDetachedFrom",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ExecutorManagerBehavior;J)V"},
    {"SwigDirector_ExecutorManagerBehavior_detach",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ExecutorManagerBehavior;)Z"},
    {"SwigDirector_ExecutorManagerBehavior_postImpl",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ExecutorManagerBehavior;JJ)V"},
    {"SwigDirector_ExecutorManagerBehavior_postWork",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ExecutorManagerBehavior;JJ)V"},
    {"SwigDirector_Action_run",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Action;)V"},
    {"SwigDirector_ImageProviderListener_getRole",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageProviderListener;)Ljava/lang/String;"},
    {"SwigDirector_ImageProviderListener_onStarted",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageProviderListener;)V"},
    {"SwigDirector_ImageProviderListener_onStopped",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageProviderListener;)V"},
    {"SwigDirector_ImageProviderListener_onAttachedTo",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageProviderListener;J)V"},
    {"SwigDirector_ImageProviderListener_onDetachedFrom",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageProviderListener;J)V"},
    {"SwigDirector_ImageProviderListener_detach",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageProviderListener;)Z"},
    {"SwigDirector_ImageProviderListener_postImpl",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageProviderListener;JJ)V"},
    {"SwigDirector_ImageProviderListener_wantsEvent",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageProviderListener;J)Z"},
    {"SwigDirector_ImageProviderListener_onEvent",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageProviderListener;JJJ)Z"},
    {"SwigDirector_ImageProviderListener_onImageAvailable",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageProviderListener;J)V"},
    {"SwigDirector_ImageCallback_call",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageCallback;J)V"},
    {"SwigDirector_ImageCallback_onError",
     "(Lcom/zarnex/android/libraries/mauk/tesk/ImageCallback;Ljava/lang/String;)V"},
    {"SwigDirector_Image_getRole",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Image;)Ljava/lang/String;"},
    {"SwigDirector_Image_deliverImageTo",
     "(Lcom/zarnex/android/libraries/mauk/tesk/Image;J)Z"},
    {"SwigDirector_BoxTrackingListener_getRole",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;)Ljava/lang/String;"},
    {"SwigDirector_BoxTrackingListener_onStarted",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;)V"},
    {"SwigDirector_BoxTrackingListener_onStopped",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;)V"},
    {"SwigDirector_BoxTrackingListener_onAttachedTo",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;J)V"},
    {"SwigDirector_BoxTrackingListener_onDetachedFrom",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;J)V"},
    {"SwigDirector_BoxTrackingListener_detach",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;)Z"},
    {"SwigDirector_BoxTrackingListener_postImpl",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;JJ)V"},
    {"SwigDirector_BoxTrackingListener_wantsEvent",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;J)Z"},
    {"SwigDirector_BoxTrackingListener_onEvent",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;JJJ)Z"},
    {"SwigDirector_BoxTrackingListener_onBoxesChanged",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;JJJ)V"},
    {"SwigDirector_BoxTrackingListener_onImageProcessed",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;I)V"},
    {"SwigDirector_BoxTrackingListener_onFeatureCountAvailable",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;II)V"},
    {"SwigDirector_BoxTrackingListener_onAverageMotionMagnitudeAvailable",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;IF)V"},
    {"SwigDirector_BoxTrackingListener_onSceneConditionChanged",
     "(Lcom/zarnex/android/libraries/mauk/tesk/BoxTrackingListener;IZ)V"},
    {"SwigDirector_TrackableBox_onRegistered",
     "(Lcom/zarnex/android/libraries/mauk/tesk/TrackableBox;J)V"},
    {"SwigDirector_TrackableBox_onUnregistered",
     "(Lcom/zarnex/android/libraries/mauk/tesk/TrackableBox;J)V"},
    {"SwigDirector_TrackableBox_onTracked",
     "(Lcom/zarnex/android/libraries/mauk/tesk/TrackableBox;)V"},
    {"SwigDirector_TrackableBox_onMoved",
     "(Lcom/zarnex/android/libraries/mauk/tesk/TrackableBox;)V"},
    {"SwigDirector_TrackableBox_onLost",
     "(Lcom/zarnex/android/libraries/mauk/tesk/TrackableBox;)V"},
    {"SwigDirector_FrameSelectionListener_getRole",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;)Ljava/lang/String;"},
    {"SwigDirector_FrameSelectionListener_onStarted",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;)V"},
    {"SwigDirector_FrameSelectionListener_onStopped",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;)V"},
    {"SwigDirector_FrameSelectionListener_onAttachedTo",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;J)V"},
    {"SwigDirector_FrameSelectionListener_onDetachedFrom",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;J)V"},
    {"SwigDirector_FrameSelectionListener_detach",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;)Z"},
    {"SwigDirector_FrameSelectionListener_postImpl",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;JJ)V"},
    {"SwigDirector_FrameSelectionListener_wantsEvent",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;J)Z"},
    {"SwigDirector_FrameSelectionListener_onEvent",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;JJJ)Z"},
    {"SwigDirector_FrameSelectionListener_onLastTakenExpired",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;)V"},
    {"SwigDirector_FrameSelectionListener_onExposureConditionChanged",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;Z)V"},
    {"SwigDirector_FrameSelectionListener_onFocusConditionChanged",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;Z)V"},
    {"SwigDirector_FrameSelectionListener_onSceneConditionChanged",
     "(Lcom/zarnex/android/libraries/mauk/tesk/FrameSelectionListener;Z)V"},
};

// The values are the proxy class, the first callback, the operation count and the method table.
// The cached class reference and method identifiers start out null and are filled in later, so the
// descriptors cannot be const. Node uses callbacks 0 to 6.
DirectorClass kNodeDirector{"com/zarnex/android/libraries/mauk/tesk/Node", 0, 7, kNodeMethods};
// Starts where Node ends: 0 + 7 = 7. Operation 8, onEvent, is therefore callback 7 + 8 = 15, the
// last one of Listener.
DirectorClass kListenerDirector{"com/zarnex/android/libraries/mauk/tesk/Listener", 7, 9, kListenerMethods};
// Callbacks 16 to 22. Inserting an operation into an earlier class shifts this start and those of
// the classes after it, so the numbers must be changed together with kCallbacks.
DirectorClass kBehaviorDirector{"com/zarnex/android/libraries/mauk/tesk/Behavior", 16, 7, kBehaviorMethods};
// Callbacks 23 to 35. onListenerDetached is operation 12 and so callback 23 + 12 = 35.
DirectorClass kComponentDirector{"com/zarnex/android/libraries/mauk/tesk/Component", 23, 13, kComponentMethods};
// Callbacks 36 to 43; postWork, operation 7, is the last of them.
DirectorClass kExecutorManagerBehaviorDirector{"com/zarnex/android/libraries/mauk/tesk/ExecutorManagerBehavior", 36, 8, kExecutorManagerBehaviorMethods};
// Callback 44 alone. Its start is also the sum of the five counts before it: 7 + 9 + 7 + 13 + 8 =
// 44.
DirectorClass kActionDirector{"com/zarnex/android/libraries/mauk/tesk/Action", 44, 1, kActionMethods};
// Callbacks 45 to 54. The count is written by hand and must equal the length of the method table:
// a larger one would reach past the end of the array and into the callbacks of ImageCallback.
DirectorClass kImageProviderListenerDirector{"com/zarnex/android/libraries/mauk/tesk/ImageProviderListener", 45, 10, kImageProviderListenerMethods};
// Callbacks 55 and 56, for call and onError.
DirectorClass kImageCallbackDirector{"com/zarnex/android/libraries/mauk/tesk/ImageCallback", 55, 2, kImageCallbackMethods};
// Callbacks 57 and 58. An overridden deliverImageTo is operation 1 and is called through 57 + 1 =
// 58.
DirectorClass kImageDirector{"com/zarnex/android/libraries/mauk/tesk/Image", 57, 2, kImageMethods};
// Callbacks 59 to 72, the largest block. onSceneConditionChanged is operation 13 and so callback
// 72.
DirectorClass kBoxTrackingListenerDirector{"com/zarnex/android/libraries/mauk/tesk/BoxTrackingListener", 59, 14, kBoxTrackingListenerMethods};
// Callbacks 73 to 77; onTracked, operation 2, is callback 75.
DirectorClass kTrackableBoxDirector{"com/zarnex/android/libraries/mauk/tesk/TrackableBox", 73, 5, kTrackableBoxMethods};
// Callbacks 78 to 90. 78 + 13 = 91 equals kCallbackCount, so the blocks cover the callback table
// with no gap or overlap; the same sum is a quick check after a change to the tables.
DirectorClass kFrameSelectionListenerDirector{"com/zarnex/android/libraries/mauk/tesk/FrameSelectionListener", 78, 13, kFrameSelectionListenerMethods};

}  // namespace jni
}  // namespace tesk
}  // namespace mauk

#undef PLUVEX_NODE_METHODS
#undef PLUVEX_LISTENER_METHODS
