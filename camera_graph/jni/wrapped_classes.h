// The framework classes the Java binding wraps, gathered for the natives.
#ifndef CAMERA_GRAPH_JNI_WRAPPED_CLASSES_H_
#define CAMERA_GRAPH_JNI_WRAPPED_CLASSES_H_

#include "camera_graph/mauk/tesk/behaviors/box_tracking_behavior.h"
#include "camera_graph/mauk/tesk/behaviors/box_tracking_events.h"
#include "camera_graph/mauk/tesk/behaviors/box_tracking_listener.h"
#include "camera_graph/mauk/tesk/behaviors/frame_selection_behavior.h"
#include "camera_graph/mauk/tesk/behaviors/loop_executor_manager_behavior.h"
#include "camera_graph/mauk/tesk/behaviors/trackable_box.h"
#include "camera_graph/mauk/tesk/core/action.h"
#include "camera_graph/mauk/tesk/core/behavior.h"
#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/mauk/tesk/core/event.h"
#include "camera_graph/mauk/tesk/core/executors.h"
#include "camera_graph/mauk/tesk/core/image.h"
#include "camera_graph/mauk/tesk/core/listener.h"
#include "camera_graph/mauk/tesk/core/node.h"

#endif  // CAMERA_GRAPH_JNI_WRAPPED_CLASSES_H_
