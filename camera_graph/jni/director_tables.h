// The director classes of the Java binding and the callbacks of PluvexWrapperJNI, numbered
// as swig_module_init resolves them.
#ifndef CAMERA_GRAPH_JNI_DIRECTOR_TABLES_H_
#define CAMERA_GRAPH_JNI_DIRECTOR_TABLES_H_

#include "camera_graph/jni/director.h"

namespace mauk {
namespace tesk {
namespace jni {

// Name and descriptor of each static callback method, by callback number.
extern const ProxyMethod kCallbacks[kCallbackCount];

extern DirectorClass kNodeDirector;
extern DirectorClass kListenerDirector;
extern DirectorClass kBehaviorDirector;
extern DirectorClass kComponentDirector;
extern DirectorClass kExecutorManagerBehaviorDirector;
extern DirectorClass kActionDirector;
extern DirectorClass kImageProviderListenerDirector;
extern DirectorClass kImageCallbackDirector;
extern DirectorClass kImageDirector;
extern DirectorClass kBoxTrackingListenerDirector;
extern DirectorClass kTrackableBoxDirector;
extern DirectorClass kFrameSelectionListenerDirector;

}  // namespace jni
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_JNI_DIRECTOR_TABLES_H_
