package com.zarnex.android.libraries.mauk.tesk;

/**
 * The natives of libmauk_tesk_component. Every handle is a native address: a holder of a
 * shared pointer for the shared classes, the object itself for IntList, FloatPair,
 * ImageCallData and AllocatedLoopExecutor. The Object parameter after a handle keeps its proxy
 * reachable during the call and is not read.
 */
public final class PluvexWrapperJNI {
  private PluvexWrapperJNI() {}

  static {
    swig_module_init();
  }

  // ---- IntList ----
  public static final native long new_IntList__SWIG_0();
  public static final native long new_IntList__SWIG_1(long n);
  public static final native long IntList_size(long self, Object selfProxy);
  public static final native long IntList_capacity(long self, Object selfProxy);
  public static final native void IntList_reserve(long self, Object selfProxy, long n);
  public static final native boolean IntList_isEmpty(long self, Object selfProxy);
  public static final native void IntList_clear(long self, Object selfProxy);
  public static final native void IntList_add(long self, Object selfProxy, int x);
  public static final native int IntList_get(long self, Object selfProxy, int i);
  public static final native void IntList_set(long self, Object selfProxy, int i, int x);
  public static final native void delete_IntList(long self);

  // ---- FloatPair ----
  public static final native long new_FloatPair__SWIG_0();
  public static final native long new_FloatPair__SWIG_1(float first, float second);
  public static final native long new_FloatPair__SWIG_2(long other, Object otherProxy);
  public static final native void FloatPair_first_set(long self, Object selfProxy, float v);
  public static final native float FloatPair_first_get(long self, Object selfProxy);
  public static final native void FloatPair_second_set(long self, Object selfProxy, float v);
  public static final native float FloatPair_second_get(long self, Object selfProxy);
  public static final native void delete_FloatPair(long self);

  // ---- ImageCallData ----
  public static final native long new_ImageCallData(int width, int height, int numChannels,
      int pixelStride, int rowStride, java.nio.ByteBuffer buffer);
  public static final native void ImageCallData_width_set(long self, Object selfProxy, int v);
  public static final native int ImageCallData_width_get(long self, Object selfProxy);
  public static final native void ImageCallData_height_set(long self, Object selfProxy, int v);
  public static final native int ImageCallData_height_get(long self, Object selfProxy);
  public static final native void ImageCallData_num_channels_set(
      long self, Object selfProxy, int v);
  public static final native int ImageCallData_num_channels_get(long self, Object selfProxy);
  public static final native void ImageCallData_pixel_stride_set(
      long self, Object selfProxy, int v);
  public static final native int ImageCallData_pixel_stride_get(long self, Object selfProxy);
  public static final native void ImageCallData_row_stride_set(
      long self, Object selfProxy, int v);
  public static final native int ImageCallData_row_stride_get(long self, Object selfProxy);
  public static final native void ImageCallData_buffer_set(
      long self, Object selfProxy, java.nio.ByteBuffer buffer);
  public static final native java.nio.ByteBuffer ImageCallData_buffer_get(
      long self, Object selfProxy);
  public static final native void delete_ImageCallData(long self);

  // ---- AllocatedLoopExecutor ----
  public static final native long new_AllocatedLoopExecutor();
  public static final native long AllocatedLoopExecutor_executor_get(
      long self, Object selfProxy);
  public static final native void delete_AllocatedLoopExecutor(long self);

  // ---- Module level ----
  public static final native java.nio.ByteBuffer toByteBuffer(long env, long address);
  public static final native long fromByteBuffer(long env, java.nio.ByteBuffer buffer);

  // ---- Holders: delete_X and upcasts ----
  public static final native void delete_Node(long self);
  public static final native void delete_Component(long self);
  public static final native void delete_Behavior(long self);
  public static final native void delete_Listener(long self);
  public static final native void delete_Event(long self);
  public static final native void delete_Action(long self);
  public static final native void delete_ActionHolder(long self);
  public static final native void delete_ExecutorType(long self);
  public static final native void delete_Executors(long self);
  public static final native void delete_ExecutorManagerBehavior(long self);
  public static final native void delete_LoopExecutorManagerBehavior(long self);
  public static final native void delete_Image(long self);
  public static final native void delete_ImageCallback(long self);
  public static final native void delete_ImageProviderBehavior(long self);
  public static final native void delete_ImageProviderListener(long self);
  public static final native void delete_BoxTrackingBehavior(long self);
  public static final native void delete_BoxTrackingEvent(long self);
  public static final native void delete_BoxTrackingListener(long self);
  public static final native void delete_ImageProcessedEvent(long self);
  public static final native void delete_TrackableBox(long self);
  public static final native void delete_FrameSelectionBehavior(long self);
  public static final native void delete_FrameSelectionEvent(long self);
  public static final native void delete_FrameSelectionListener(long self);

  public static final native long Component_SWIGSmartPtrUpcast(long holder);
  public static final native long Behavior_SWIGSmartPtrUpcast(long holder);
  public static final native long Listener_SWIGSmartPtrUpcast(long holder);
  public static final native long ExecutorManagerBehavior_SWIGSmartPtrUpcast(long holder);
  public static final native long LoopExecutorManagerBehavior_SWIGSmartPtrUpcast(long holder);
  public static final native long ImageProviderBehavior_SWIGSmartPtrUpcast(long holder);
  public static final native long ImageProviderListener_SWIGSmartPtrUpcast(long holder);
  public static final native long BoxTrackingBehavior_SWIGSmartPtrUpcast(long holder);
  public static final native long BoxTrackingEvent_SWIGSmartPtrUpcast(long holder);
  public static final native long BoxTrackingListener_SWIGSmartPtrUpcast(long holder);
  public static final native long ImageProcessedEvent_SWIGSmartPtrUpcast(long holder);
  public static final native long FrameSelectionBehavior_SWIGSmartPtrUpcast(long holder);
  public static final native long FrameSelectionEvent_SWIGSmartPtrUpcast(long holder);
  public static final native long FrameSelectionListener_SWIGSmartPtrUpcast(long holder);

  // ---- ExecutorType ----
  public static final native long new_ExecutorType__SWIG_0();
  public static final native long new_ExecutorType__SWIG_1(long other, Object otherProxy);
  public static final native boolean ExecutorType_equals(
      long self, Object selfProxy, long other, Object otherProxy);
  public static final native boolean ExecutorType_isSameType(
      long self, Object selfProxy, long other, Object otherProxy);
  public static final native int ExecutorType_getId(long self, Object selfProxy);
  public static final native int ExecutorType_getSubtypeId(long self, Object selfProxy);
  public static final native long ExecutorType_createSubtype(long self, Object selfProxy);

  // ---- Executors ----
  public static final native long new_Executors();
  public static final native long Executors_background();
  public static final native long Executors_disk();
  public static final native long Executors_gui();
  public static final native long Executors_network();
  public static final native long Executors_tracker();

  // ---- Event ----
  public static final native long new_Event();
  public static final native String Event_getRole(long self, Object selfProxy);

  // ---- ActionHolder ----
  public static final native long new_ActionHolder(long action, Object actionProxy);
  public static final native long ActionHolder_getAction(long self, Object selfProxy);

  // ---- Behavior ----
  public static final native String Behavior_getRole(long self, Object selfProxy);

  // ---- ImageProviderBehavior ----
  public static final native long new_ImageProviderBehavior();
  public static final native String ImageProviderBehavior_getRole(long self, Object selfProxy);
  public static final native String ImageProviderBehavior_getStaticRole();
  public static final native long ImageProviderBehavior_findFor(
      long component, Object componentProxy);
  public static final native void ImageProviderBehavior_push(
      long self, Object selfProxy, long image, Object imageProxy);

  // ---- Directors ----
  public static final native void swig_module_init();
  public static final native void Node_director_connect(
      Node self, long handle, boolean owned, boolean weak);
  public static final native void Node_change_ownership(Node self, long handle, boolean take);
  public static final native void Listener_director_connect(
      Listener self, long handle, boolean owned, boolean weak);
  public static final native void Listener_change_ownership(Listener self, long handle, boolean take);
  public static final native void Behavior_director_connect(
      Behavior self, long handle, boolean owned, boolean weak);
  public static final native void Behavior_change_ownership(Behavior self, long handle, boolean take);
  public static final native void Component_director_connect(
      Component self, long handle, boolean owned, boolean weak);
  public static final native void Component_change_ownership(Component self, long handle, boolean take);
  public static final native void ExecutorManagerBehavior_director_connect(
      ExecutorManagerBehavior self, long handle, boolean owned, boolean weak);
  public static final native void ExecutorManagerBehavior_change_ownership(ExecutorManagerBehavior self, long handle, boolean take);
  public static final native void Action_director_connect(
      Action self, long handle, boolean owned, boolean weak);
  public static final native void Action_change_ownership(Action self, long handle, boolean take);
  public static final native void ImageProviderListener_director_connect(
      ImageProviderListener self, long handle, boolean owned, boolean weak);
  public static final native void ImageProviderListener_change_ownership(ImageProviderListener self, long handle, boolean take);
  public static final native void ImageCallback_director_connect(
      ImageCallback self, long handle, boolean owned, boolean weak);
  public static final native void ImageCallback_change_ownership(ImageCallback self, long handle, boolean take);
  public static final native void Image_director_connect(
      Image self, long handle, boolean owned, boolean weak);
  public static final native void Image_change_ownership(Image self, long handle, boolean take);
  public static final native void BoxTrackingListener_director_connect(
      BoxTrackingListener self, long handle, boolean owned, boolean weak);
  public static final native void BoxTrackingListener_change_ownership(BoxTrackingListener self, long handle, boolean take);
  public static final native void TrackableBox_director_connect(
      TrackableBox self, long handle, boolean owned, boolean weak);
  public static final native void TrackableBox_change_ownership(TrackableBox self, long handle, boolean take);
  public static final native void FrameSelectionListener_director_connect(
      FrameSelectionListener self, long handle, boolean owned, boolean weak);
  public static final native void FrameSelectionListener_change_ownership(FrameSelectionListener self, long handle, boolean take);
  public static final native long new_Node();
  public static final native long new_Listener();
  public static final native long new_Behavior();
  public static final native long new_Component();
  public static final native long new_ExecutorManagerBehavior();
  public static final native long new_Action();
  public static final native long new_ImageCallback();
  public static final native long new_BoxTrackingListener();
  public static final native long new_FrameSelectionListener();
  public static final native long new_ImageProviderListener__SWIG_0();
  public static final native long new_ImageProviderListener__SWIG_1(String roles);
  public static final native long new_Image__SWIG_0();
  public static final native long new_Image__SWIG_1(long timestampMs);
  public static final native long new_TrackableBox__SWIG_0();
  public static final native long new_TrackableBox__SWIG_1(
      float x, float y, float sizeX, float sizeY, float rotationZ);

  // ---- Listener ----
  public static final native String Listener_getRole(long self, Object selfProxy);
  public static final native String Listener_getRoleSwigExplicitListener(
      long self, Object selfProxy);
  public static final native boolean Listener_wantsEvent(
      long self, Object selfProxy, long event, Object eventProxy);
  public static final native boolean Listener_wantsEventSwigExplicitListener(
      long self, Object selfProxy, long event, Object eventProxy);
  public static final native boolean Listener_onEvent(long self, Object selfProxy, long source,
      Object sourceProxy, long sender, Object senderProxy, long event, Object eventProxy);
  public static final native boolean Listener_onEventSwigExplicitListener(long self,
      Object selfProxy, long source, Object sourceProxy, long sender, Object senderProxy,
      long event, Object eventProxy);
  public static final native boolean Listener_detach(long self, Object selfProxy);
  public static final native boolean Listener_detachSwigExplicitListener(
      long self, Object selfProxy);

  // ---- Action ----
  public static final native void Action_run(long self, Object selfProxy);
  public static final native void Action_runSwigExplicitAction(long self, Object selfProxy);

  // ---- ImageCallback ----
  public static final native void ImageCallback_call(
      long self, Object selfProxy, long data, Object dataProxy);
  public static final native void ImageCallback_onError(
      long self, Object selfProxy, String message);
  public static final native void ImageCallback_onErrorSwigExplicitImageCallback(
      long self, Object selfProxy, String message);

  // ---- Image ----
  public static final native int Image_getId(long self, Object selfProxy);
  public static final native long Image_getTimestampMs(long self, Object selfProxy);
  public static final native boolean Image_hasTimestampMs(long self, Object selfProxy);
  public static final native void Image_resetId();
  public static final native String Image_defaultRole();
  public static final native String Image_getRoleSwigExplicitImage(long self, Object selfProxy);
  public static final native String Image_getRole(long self, Object selfProxy);
  public static final native boolean Image_deliverImageTo(
      long self, Object selfProxy, long callback, Object callbackProxy);

  // ---- Node classes: Node, Behavior, Component, executor managers, image listeners ----
  public static final native int Node_getId(long p0, Object p1);
  public static final native String Node_getRole(long p0, Object p1);
  public static final native long Node_getRoot(long p0, Object p1);
  public static final native long Node_getParent(long p0, Object p1);
  public static final native void Node_start(long p0, Object p1);
  public static final native void Node_stop(long p0, Object p1);
  public static final native boolean Node_isStarted(long p0, Object p1);
  public static final native void Node_post(long p0, Object p1, long p2, Object p3, long p4, Object p5);
  public static final native void Node_onStarted(long p0, Object p1);
  public static final native void Node_onStopped(long p0, Object p1);
  public static final native void Node_onStartedSwigExplicitNode(long p0, Object p1);
  public static final native void Node_onStoppedSwigExplicitNode(long p0, Object p1);
  public static final native void Node_onAttachedTo(long p0, Object p1, long p2, Object p3);
  public static final native void Node_onDetachedFrom(long p0, Object p1, long p2, Object p3);
  public static final native void Node_onAttachedToSwigExplicitNode(long p0, Object p1, long p2, Object p3);
  public static final native void Node_onDetachedFromSwigExplicitNode(long p0, Object p1, long p2, Object p3);
  public static final native boolean Node_detach(long p0, Object p1);
  public static final native void Node_postImpl(long p0, Object p1, long p2, Object p3, long p4, Object p5);
  public static final native void Node_postImplSwigExplicitNode(long p0, Object p1, long p2, Object p3, long p4, Object p5);
  public static final native String Behavior_getRoleSwigExplicitBehavior(long p0, Object p1);
  public static final native void Behavior_fireEvent(long p0, Object p1, long p2, Object p3);
  public static final native long Behavior_findDirectBehavior(long p0, Object p1, String p2);
  public static final native long Behavior_findBehavior(long p0, Object p1, String p2);
  public static final native boolean Behavior_detach(long p0, Object p1);
  public static final native boolean Behavior_detachSwigExplicitBehavior(long p0, Object p1);
  public static final native String Component_getRole(long p0, Object p1);
  public static final native String Component_getRoleSwigExplicitComponent(long p0, Object p1);
  public static final native boolean Component_attachComponent(long p0, Object p1, long p2, Object p3);
  public static final native boolean Component_attachBehavior(long p0, Object p1, long p2, Object p3);
  public static final native boolean Component_attachListener(long p0, Object p1, long p2, Object p3);
  public static final native boolean Component_detachComponent(long p0, Object p1, long p2, Object p3);
  public static final native boolean Component_detachBehavior(long p0, Object p1, long p2, Object p3);
  public static final native boolean Component_detachListener(long p0, Object p1, long p2, Object p3);
  public static final native boolean Component_aliasBehavior(long p0, Object p1, String p2, String p3);
  public static final native long Component_findDirectBehavior(long p0, Object p1, String p2);
  public static final native long Component_findBehavior(long p0, Object p1, String p2);
  public static final native void Component_fireEvent(long p0, Object p1, long p2, Object p3, long p4, Object p5);
  public static final native void Component_onStarted(long p0, Object p1);
  public static final native void Component_onStopped(long p0, Object p1);
  public static final native void Component_onStartedSwigExplicitComponent(long p0, Object p1);
  public static final native void Component_onStoppedSwigExplicitComponent(long p0, Object p1);
  public static final native boolean Component_detach(long p0, Object p1);
  public static final native boolean Component_detachSwigExplicitComponent(long p0, Object p1);
  public static final native void Component_postImpl(long p0, Object p1, long p2, Object p3, long p4, Object p5);
  public static final native void Component_postImplSwigExplicitComponent(long p0, Object p1, long p2, Object p3, long p4, Object p5);
  public static final native void Component_onBehaviorAttached(long p0, Object p1, long p2, Object p3);
  public static final native void Component_onBehaviorDetached(long p0, Object p1, long p2, Object p3);
  public static final native void Component_onComponentAttached(long p0, Object p1, long p2, Object p3);
  public static final native void Component_onComponentDetached(long p0, Object p1, long p2, Object p3);
  public static final native void Component_onListenerAttached(long p0, Object p1, long p2, Object p3);
  public static final native void Component_onListenerDetached(long p0, Object p1, long p2, Object p3);
  public static final native void Component_onBehaviorAttachedSwigExplicitComponent(long p0, Object p1, long p2, Object p3);
  public static final native void Component_onBehaviorDetachedSwigExplicitComponent(long p0, Object p1, long p2, Object p3);
  public static final native void Component_onComponentAttachedSwigExplicitComponent(long p0, Object p1, long p2, Object p3);
  public static final native void Component_onComponentDetachedSwigExplicitComponent(long p0, Object p1, long p2, Object p3);
  public static final native void Component_onListenerAttachedSwigExplicitComponent(long p0, Object p1, long p2, Object p3);
  public static final native void Component_onListenerDetachedSwigExplicitComponent(long p0, Object p1, long p2, Object p3);
  public static final native String ExecutorManagerBehavior_getRole(long p0, Object p1);
  public static final native String ExecutorManagerBehavior_getRoleSwigExplicitExecutorManagerBehavior(long p0, Object p1);
  public static final native String ExecutorManagerBehavior_getStaticRole();
  public static final native long ExecutorManagerBehavior_findFor(long p0, Object p1);
  public static final native void ExecutorManagerBehavior_postWork(long p0, Object p1, long p2, Object p3, long p4, Object p5);
  public static final native void ExecutorManagerBehavior_postWorkSwigExplicitExecutorManagerBehavior(long p0, Object p1, long p2, Object p3, long p4, Object p5);
  public static final native long new_LoopExecutorManagerBehavior();
  public static final native String LoopExecutorManagerBehavior_getLoopExecutorManagerBehaviorStaticRole();
  public static final native long LoopExecutorManagerBehavior_findLoopExecutorManagerBehaviorFor(long p0, Object p1);
  public static final native void LoopExecutorManagerBehavior_onAttachedTo(long p0, Object p1, long p2, Object p3);
  public static final native void LoopExecutorManagerBehavior_postWork(long p0, Object p1, long p2, Object p3, long p4, Object p5);
  public static final native boolean LoopExecutorManagerBehavior_step(long p0, Object p1, long p2, Object p3);
  public static final native void LoopExecutorManagerBehavior_loop(long p0, Object p1, long p2, Object p3);
  public static final native void LoopExecutorManagerBehavior_run(long p0, Object p1, long p2, Object p3);
  public static final native void LoopExecutorManagerBehavior_stop(long p0, Object p1, long p2, Object p3);
  public static final native void ImageProviderListener_onImageAvailable(long p0, Object p1, long p2, Object p3);
  public static final native boolean ImageProviderListener_wantsEvent(long p0, Object p1, long p2, Object p3);
  public static final native boolean ImageProviderListener_wantsEventSwigExplicitImageProviderListener(long p0, Object p1, long p2, Object p3);
  public static final native boolean ImageProviderListener_onEvent(long p0, Object p1, long p2, Object p3, long p4, Object p5, long p6, Object p7);
  public static final native boolean ImageProviderListener_onEventSwigExplicitImageProviderListener(long p0, Object p1, long p2, Object p3, long p4, Object p5, long p6, Object p7);

  // ---- Box tracking: behaviour, events, boxes and listener ----
  public static final native long new_BoxTrackingBehavior();
  public static final native String BoxTrackingBehavior_getRole(long p0, Object p1);
  public static final native String BoxTrackingBehavior_getStaticRole();
  public static final native long BoxTrackingBehavior_findFor(long p0, Object p1);
  public static final native void BoxTrackingBehavior_onAttachedTo(long p0, Object p1, long p2, Object p3);
  public static final native void BoxTrackingBehavior_onStopped(long p0, Object p1);
  public static final native void BoxTrackingBehavior_setDownsampleFactor(long p0, Object p1, float p2);
  public static final native void BoxTrackingBehavior_setNormalizedCoordinates(long p0, Object p1);
  public static final native int BoxTrackingBehavior_register__SWIG_0(long p0, Object p1, long p2, Object p3, boolean p4);
  public static final native int BoxTrackingBehavior_register__SWIG_1(long p0, Object p1, long p2, Object p3);
  public static final native int BoxTrackingBehavior_registerOnImage__SWIG_0(long p0, Object p1, long p2, Object p3, int p4, boolean p5);
  public static final native int BoxTrackingBehavior_registerOnImage__SWIG_1(long p0, Object p1, long p2, Object p3, int p4);
  public static final native void BoxTrackingBehavior_unregister(long p0, Object p1, long p2, Object p3);
  public static final native void BoxTrackingBehavior_unregisterById(long p0, Object p1, int p2);
  public static final native long BoxTrackingBehavior_getBox(long p0, Object p1, int p2);
  public static final native long BoxTrackingBehavior_getBoxOnImage(long p0, Object p1, long p2, Object p3, int p4, int p5);
  public static final native double BoxTrackingBehavior_getGlobalMotionMagnitude(long p0, Object p1);
  public static final native int BoxTrackingBehavior_getGlobalFeatureCount(long p0, Object p1);
  public static final native int BoxTrackingBehavior_getLastImageId(long p0, Object p1);
  public static final native double BoxTrackingBehavior_getFramesProcessedRatio(long p0, Object p1);
  public static final native long new_BoxTrackingEvent();
  public static final native String BoxTrackingEvent_getRole(long p0, Object p1);
  public static final native String BoxTrackingEvent_getStaticRole();
  public static final native void BoxTrackingEvent_tracked_set(long p0, Object p1, long p2, Object p3);
  public static final native long BoxTrackingEvent_tracked_get(long p0, Object p1);
  public static final native void BoxTrackingEvent_moved_set(long p0, Object p1, long p2, Object p3);
  public static final native long BoxTrackingEvent_moved_get(long p0, Object p1);
  public static final native void BoxTrackingEvent_lost_set(long p0, Object p1, long p2, Object p3);
  public static final native long BoxTrackingEvent_lost_get(long p0, Object p1);
  public static final native long new_ImageProcessedEvent(int p0, int p1, int p2);
  public static final native String ImageProcessedEvent_getRole(long p0, Object p1);
  public static final native String ImageProcessedEvent_getStaticRole();
  public static final native void ImageProcessedEvent_id_set(long p0, Object p1, int p2);
  public static final native int ImageProcessedEvent_id_get(long p0, Object p1);
  public static final native void ImageProcessedEvent_width_set(long p0, Object p1, int p2);
  public static final native int ImageProcessedEvent_width_get(long p0, Object p1);
  public static final native void ImageProcessedEvent_height_set(long p0, Object p1, int p2);
  public static final native int ImageProcessedEvent_height_get(long p0, Object p1);
  public static final native void ImageProcessedEvent_feature_count_set(long p0, Object p1, long p2);
  public static final native long ImageProcessedEvent_feature_count_get(long p0, Object p1);
  public static final native void ImageProcessedEvent_average_motion_magnitude_set(long p0, Object p1, long p2);
  public static final native long ImageProcessedEvent_average_motion_magnitude_get(long p0, Object p1);
  public static final native int TrackableBox_getId(long p0, Object p1);
  public static final native int TrackableBox_getImageId(long p0, Object p1);
  public static final native boolean TrackableBox_isRegistered(long p0, Object p1);
  public static final native boolean TrackableBox_isTracked(long p0, Object p1);
  public static final native float TrackableBox_getX(long p0, Object p1);
  public static final native float TrackableBox_getY(long p0, Object p1);
  public static final native float TrackableBox_getSizeX(long p0, Object p1);
  public static final native float TrackableBox_getSizeY(long p0, Object p1);
  public static final native float TrackableBox_getRotationZ(long p0, Object p1);
  public static final native float TrackableBox_getScale(long p0, Object p1);
  public static final native float TrackableBox_getTrackingConfidence(long p0, Object p1);
  public static final native long TrackableBox_getBehavior(long p0, Object p1);
  public static final native void TrackableBox_onRegistered(long p0, Object p1, long p2, Object p3);
  public static final native void TrackableBox_onUnregistered(long p0, Object p1, long p2, Object p3);
  public static final native void TrackableBox_onRegisteredSwigExplicitTrackableBox(long p0, Object p1, long p2, Object p3);
  public static final native void TrackableBox_onUnregisteredSwigExplicitTrackableBox(long p0, Object p1, long p2, Object p3);
  public static final native void TrackableBox_onTracked(long p0, Object p1);
  public static final native void TrackableBox_onMoved(long p0, Object p1);
  public static final native void TrackableBox_onLost(long p0, Object p1);
  public static final native void TrackableBox_onTrackedSwigExplicitTrackableBox(long p0, Object p1);
  public static final native void TrackableBox_onMovedSwigExplicitTrackableBox(long p0, Object p1);
  public static final native void TrackableBox_onLostSwigExplicitTrackableBox(long p0, Object p1);
  public static final native boolean BoxTrackingListener_wantsEvent(long p0, Object p1, long p2, Object p3);
  public static final native boolean BoxTrackingListener_wantsEventSwigExplicitBoxTrackingListener(long p0, Object p1, long p2, Object p3);
  public static final native boolean BoxTrackingListener_onEvent(long p0, Object p1, long p2, Object p3, long p4, Object p5, long p6, Object p7);
  public static final native boolean BoxTrackingListener_onEventSwigExplicitBoxTrackingListener(long p0, Object p1, long p2, Object p3, long p4, Object p5, long p6, Object p7);
  public static final native void BoxTrackingListener_onBoxesChanged(long p0, Object p1, long p2, Object p3, long p4, Object p5, long p6, Object p7);
  public static final native void BoxTrackingListener_onBoxesChangedSwigExplicitBoxTrackingListener(long p0, Object p1, long p2, Object p3, long p4, Object p5, long p6, Object p7);
  public static final native void BoxTrackingListener_onImageProcessed(long p0, Object p1, int p2);
  public static final native void BoxTrackingListener_onImageProcessedSwigExplicitBoxTrackingListener(long p0, Object p1, int p2);
  public static final native void BoxTrackingListener_onFeatureCountAvailable(long p0, Object p1, int p2, int p3);
  public static final native void BoxTrackingListener_onFeatureCountAvailableSwigExplicitBoxTrackingListener(long p0, Object p1, int p2, int p3);
  public static final native void BoxTrackingListener_onAverageMotionMagnitudeAvailable(long p0, Object p1, int p2, float p3);
  public static final native void BoxTrackingListener_onAverageMotionMagnitudeAvailableSwigExplicitBoxTrackingListener(long p0, Object p1, int p2, float p3);
  public static final native void BoxTrackingListener_onSceneConditionChanged(long p0, Object p1, int p2, boolean p3);
  public static final native void BoxTrackingListener_onSceneConditionChangedSwigExplicitBoxTrackingListener(long p0, Object p1, int p2, boolean p3);
  public static final native void BoxTrackingListener_setNormalizedMotionThreshold(long p0, Object p1, float p2);
  public static final native void BoxTrackingListener_setMinStationaryDurationMs(long p0, Object p1, float p2);

  // ---- Frame selection: behaviour, event and listener ----
  public static final native long new_FrameSelectionBehavior__SWIG_0(int p0, int p1);
  public static final native long new_FrameSelectionBehavior__SWIG_1(int p0, int p1, boolean p2);
  public static final native long new_FrameSelectionBehavior__SWIG_2(int p0, int p1, boolean p2, boolean p3);
  public static final native long new_FrameSelectionBehavior__SWIG_3(int p0, int p1, boolean p2, boolean p3, long p4);
  public static final native String FrameSelectionBehavior_getRole(long p0, Object p1);
  public static final native String FrameSelectionBehavior_getStaticRole();
  public static final native long FrameSelectionBehavior_findFor(long p0, Object p1);
  public static final native void FrameSelectionBehavior_onAttachedTo(long p0, Object p1, long p2, Object p3);
  public static final native void FrameSelectionBehavior_setNormalizedMotionThreshold(long p0, Object p1, float p2);
  public static final native void FrameSelectionBehavior_setMinStationaryDurationMs(long p0, Object p1, float p2);
  public static final native void FrameSelectionBehavior_setExpireWithOcclusion(long p0, Object p1, boolean p2);
  public static final native void FrameSelectionBehavior_updateExposureCondition(long p0, Object p1, boolean p2);
  public static final native void FrameSelectionBehavior_updateFocusCondition(long p0, Object p1, boolean p2);
  public static final native void FrameSelectionBehavior_updateSceneCondition(long p0, Object p1);
  public static final native void FrameSelectionBehavior_markFrameTaken(long p0, Object p1);
  public static final native void FrameSelectionBehavior_forceExpireLastTaken(long p0, Object p1);
  public static final native void FrameSelectionBehavior_setIsSceneValid(long p0, Object p1, boolean p2);
  public static final native void FrameSelectionBehavior_setIgnoreFocusCondition(long p0, Object p1, boolean p2, boolean p3);
  public static final native void FrameSelectionBehavior_setTimedSelectionDurationMs(long p0, Object p1, long p2);
  public static final native boolean FrameSelectionBehavior_shouldTakeFrame(long p0, Object p1);
  public static final native boolean FrameSelectionBehavior_isLastTakenExpired(long p0, Object p1);
  public static final native boolean FrameSelectionBehavior_isExposureValid(long p0, Object p1);
  public static final native boolean FrameSelectionBehavior_isFocusValid(long p0, Object p1);
  public static final native boolean FrameSelectionBehavior_isSceneValid(long p0, Object p1);
  public static final native float FrameSelectionBehavior_getGlobalRotation(long p0, Object p1);
  public static final native float FrameSelectionBehavior_getGlobalScale(long p0, Object p1);
  public static final native boolean FrameSelectionBehavior_mapFromLastTaken(long p0, Object p1, long p2, Object p3, long p4, Object p5);
  public static final native boolean FrameSelectionBehavior_mapToLastTaken(long p0, Object p1, long p2, Object p3, long p4, Object p5);
  public static final native void FrameSelectionBehavior_injectClockForTesting(long p0, Object p1, long p2);
  public static final native long new_FrameSelectionEvent__SWIG_0(int p0, boolean p1);
  public static final native long new_FrameSelectionEvent__SWIG_1(int p0);
  public static final native int FrameSelectionEvent_getType(long p0, Object p1);
  public static final native String FrameSelectionEvent_getRole(long p0, Object p1);
  public static final native String FrameSelectionEvent_getStaticRole();
  public static final native boolean FrameSelectionEvent_isConditionValid(long p0, Object p1);
  public static final native void FrameSelectionEvent_setIsConditionValid(long p0, Object p1, boolean p2);
  public static final native boolean FrameSelectionListener_wantsEvent(long p0, Object p1, long p2, Object p3);
  public static final native boolean FrameSelectionListener_wantsEventSwigExplicitFrameSelectionListener(long p0, Object p1, long p2, Object p3);
  public static final native boolean FrameSelectionListener_onEvent(long p0, Object p1, long p2, Object p3, long p4, Object p5, long p6, Object p7);
  public static final native boolean FrameSelectionListener_onEventSwigExplicitFrameSelectionListener(long p0, Object p1, long p2, Object p3, long p4, Object p5, long p6, Object p7);
  public static final native void FrameSelectionListener_onLastTakenExpired(long p0, Object p1);
  public static final native void FrameSelectionListener_onLastTakenExpiredSwigExplicitFrameSelectionListener(long p0, Object p1);
  public static final native void FrameSelectionListener_onExposureConditionChanged(long p0, Object p1, boolean p2);
  public static final native void FrameSelectionListener_onExposureConditionChangedSwigExplicitFrameSelectionListener(long p0, Object p1, boolean p2);
  public static final native void FrameSelectionListener_onFocusConditionChanged(long p0, Object p1, boolean p2);
  public static final native void FrameSelectionListener_onFocusConditionChangedSwigExplicitFrameSelectionListener(long p0, Object p1, boolean p2);
  public static final native void FrameSelectionListener_onSceneConditionChanged(long p0, Object p1, boolean p2);
  public static final native void FrameSelectionListener_onSceneConditionChangedSwigExplicitFrameSelectionListener(long p0, Object p1, boolean p2);

  // ---- Director callbacks: the native side calls these for the operations Java overrides.
  // Borrowed objects are valid during the call only; their holders are deleted after it.
  public static String SwigDirector_Node_getRole(Node jself) {
    return jself.getRole();
  }
  public static void SwigDirector_Node_onStarted(Node jself) {
    jself.onStarted();
  }
  public static void SwigDirector_Node_onStopped(Node jself) {
    jself.onStopped();
  }
  public static void SwigDirector_Node_onAttachedTo(Node jself, long a) {
    Component aProxy = a == 0 ? null : new Component(a, true);
    try {
      jself.onAttachedTo(aProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
    }
  }
  public static void SwigDirector_Node_onDetachedFrom(Node jself, long a) {
    Component aProxy = a == 0 ? null : new Component(a, true);
    try {
      jself.onDetachedFrom(aProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
    }
  }
  public static boolean SwigDirector_Node_detach(Node jself) {
    return jself.detach();
  }
  public static void SwigDirector_Node_postImpl(Node jself, long a, long b) {
    ExecutorType aProxy = a == 0 ? null : new ExecutorType(a, true);
    ActionHolder bProxy = b == 0 ? null : new ActionHolder(b, true);
    try {
      jself.postImpl(aProxy, bProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
      if (bProxy != null) {
        bProxy.delete();
      }
    }
  }
  public static String SwigDirector_Listener_getRole(Listener jself) {
    return SwigDirector_Node_getRole(jself);
  }
  public static void SwigDirector_Listener_onStarted(Listener jself) {
    SwigDirector_Node_onStarted(jself);
  }
  public static void SwigDirector_Listener_onStopped(Listener jself) {
    SwigDirector_Node_onStopped(jself);
  }
  public static void SwigDirector_Listener_onAttachedTo(Listener jself, long a) {
    SwigDirector_Node_onAttachedTo(jself, a);
  }
  public static void SwigDirector_Listener_onDetachedFrom(Listener jself, long a) {
    SwigDirector_Node_onDetachedFrom(jself, a);
  }
  public static boolean SwigDirector_Listener_detach(Listener jself) {
    return SwigDirector_Node_detach(jself);
  }
  public static void SwigDirector_Listener_postImpl(Listener jself, long a, long b) {
    SwigDirector_Node_postImpl(jself, a, b);
  }
  public static boolean SwigDirector_Listener_wantsEvent(Listener jself, long a) {
    Event aProxy = a == 0 ? null : new Event(a, true);
    try {
      return jself.wantsEvent(aProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
    }
  }
  public static boolean SwigDirector_Listener_onEvent(Listener jself, long a, long b, long c) {
    Component aProxy = a == 0 ? null : new Component(a, true);
    Behavior bProxy = b == 0 ? null : new Behavior(b, true);
    Event cProxy = c == 0 ? null : new Event(c, true);
    try {
      return jself.onEvent(aProxy, bProxy, cProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
      if (bProxy != null) {
        bProxy.delete();
      }
      if (cProxy != null) {
        cProxy.delete();
      }
    }
  }
  public static String SwigDirector_Behavior_getRole(Behavior jself) {
    return SwigDirector_Node_getRole(jself);
  }
  public static void SwigDirector_Behavior_onStarted(Behavior jself) {
    SwigDirector_Node_onStarted(jself);
  }
  public static void SwigDirector_Behavior_onStopped(Behavior jself) {
    SwigDirector_Node_onStopped(jself);
  }
  public static void SwigDirector_Behavior_onAttachedTo(Behavior jself, long a) {
    SwigDirector_Node_onAttachedTo(jself, a);
  }
  public static void SwigDirector_Behavior_onDetachedFrom(Behavior jself, long a) {
    SwigDirector_Node_onDetachedFrom(jself, a);
  }
  public static boolean SwigDirector_Behavior_detach(Behavior jself) {
    return SwigDirector_Node_detach(jself);
  }
  public static void SwigDirector_Behavior_postImpl(Behavior jself, long a, long b) {
    SwigDirector_Node_postImpl(jself, a, b);
  }
  public static String SwigDirector_Component_getRole(Component jself) {
    return SwigDirector_Node_getRole(jself);
  }
  public static void SwigDirector_Component_onStarted(Component jself) {
    SwigDirector_Node_onStarted(jself);
  }
  public static void SwigDirector_Component_onStopped(Component jself) {
    SwigDirector_Node_onStopped(jself);
  }
  public static void SwigDirector_Component_onAttachedTo(Component jself, long a) {
    SwigDirector_Node_onAttachedTo(jself, a);
  }
  public static void SwigDirector_Component_onDetachedFrom(Component jself, long a) {
    SwigDirector_Node_onDetachedFrom(jself, a);
  }
  public static boolean SwigDirector_Component_detach(Component jself) {
    return SwigDirector_Node_detach(jself);
  }
  public static void SwigDirector_Component_postImpl(Component jself, long a, long b) {
    SwigDirector_Node_postImpl(jself, a, b);
  }
  public static void SwigDirector_Component_onBehaviorAttached(Component jself, long a) {
    Behavior aProxy = a == 0 ? null : new Behavior(a, true);
    try {
      jself.onBehaviorAttached(aProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
    }
  }
  public static void SwigDirector_Component_onBehaviorDetached(Component jself, long a) {
    Behavior aProxy = a == 0 ? null : new Behavior(a, true);
    try {
      jself.onBehaviorDetached(aProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
    }
  }
  public static void SwigDirector_Component_onComponentAttached(Component jself, long a) {
    Component aProxy = a == 0 ? null : new Component(a, true);
    try {
      jself.onComponentAttached(aProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
    }
  }
  public static void SwigDirector_Component_onComponentDetached(Component jself, long a) {
    Component aProxy = a == 0 ? null : new Component(a, true);
    try {
      jself.onComponentDetached(aProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
    }
  }
  public static void SwigDirector_Component_onListenerAttached(Component jself, long a) {
    Listener aProxy = a == 0 ? null : new Listener(a, true);
    try {
      jself.onListenerAttached(aProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
    }
  }
  public static void SwigDirector_Component_onListenerDetached(Component jself, long a) {
    Listener aProxy = a == 0 ? null : new Listener(a, true);
    try {
      jself.onListenerDetached(aProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
    }
  }
  public static String SwigDirector_ExecutorManagerBehavior_getRole(ExecutorManagerBehavior jself) {
    return SwigDirector_Node_getRole(jself);
  }
  public static void SwigDirector_ExecutorManagerBehavior_onStarted(ExecutorManagerBehavior jself) {
    SwigDirector_Node_onStarted(jself);
  }
  public static void SwigDirector_ExecutorManagerBehavior_onStopped(ExecutorManagerBehavior jself) {
    SwigDirector_Node_onStopped(jself);
  }
  public static void SwigDirector_ExecutorManagerBehavior_onAttachedTo(ExecutorManagerBehavior jself, long a) {
    SwigDirector_Node_onAttachedTo(jself, a);
  }
  public static void SwigDirector_ExecutorManagerBehavior_onDetachedFrom(ExecutorManagerBehavior jself, long a) {
    SwigDirector_Node_onDetachedFrom(jself, a);
  }
  public static boolean SwigDirector_ExecutorManagerBehavior_detach(ExecutorManagerBehavior jself) {
    return SwigDirector_Node_detach(jself);
  }
  public static void SwigDirector_ExecutorManagerBehavior_postImpl(ExecutorManagerBehavior jself, long a, long b) {
    SwigDirector_Node_postImpl(jself, a, b);
  }
  public static void SwigDirector_ExecutorManagerBehavior_postWork(ExecutorManagerBehavior jself, long a, long b) {
    ExecutorType aProxy = a == 0 ? null : new ExecutorType(a, true);
    ActionHolder bProxy = b == 0 ? null : new ActionHolder(b, true);
    try {
      jself.postWork(aProxy, bProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
      if (bProxy != null) {
        bProxy.delete();
      }
    }
  }
  public static void SwigDirector_Action_run(Action jself) {
    jself.run();
  }
  public static String SwigDirector_ImageProviderListener_getRole(ImageProviderListener jself) {
    return SwigDirector_Node_getRole(jself);
  }
  public static void SwigDirector_ImageProviderListener_onStarted(ImageProviderListener jself) {
    SwigDirector_Node_onStarted(jself);
  }
  public static void SwigDirector_ImageProviderListener_onStopped(ImageProviderListener jself) {
    SwigDirector_Node_onStopped(jself);
  }
  public static void SwigDirector_ImageProviderListener_onAttachedTo(ImageProviderListener jself, long a) {
    SwigDirector_Node_onAttachedTo(jself, a);
  }
  public static void SwigDirector_ImageProviderListener_onDetachedFrom(ImageProviderListener jself, long a) {
    SwigDirector_Node_onDetachedFrom(jself, a);
  }
  public static boolean SwigDirector_ImageProviderListener_detach(ImageProviderListener jself) {
    return SwigDirector_Node_detach(jself);
  }
  public static void SwigDirector_ImageProviderListener_postImpl(ImageProviderListener jself, long a, long b) {
    SwigDirector_Node_postImpl(jself, a, b);
  }
  public static boolean SwigDirector_ImageProviderListener_wantsEvent(ImageProviderListener jself, long a) {
    return SwigDirector_Listener_wantsEvent(jself, a);
  }
  public static boolean SwigDirector_ImageProviderListener_onEvent(ImageProviderListener jself, long a, long b, long c) {
    return SwigDirector_Listener_onEvent(jself, a, b, c);
  }
  public static void SwigDirector_ImageProviderListener_onImageAvailable(ImageProviderListener jself, long a) {
    jself.onImageAvailable(a == 0 ? null : new Image(a, true));
  }
  public static void SwigDirector_ImageCallback_call(ImageCallback jself, long a) {
    jself.call(new ImageCallData(a, false));
  }
  public static void SwigDirector_ImageCallback_onError(ImageCallback jself, String a) {
    jself.onError(a);
  }
  public static String SwigDirector_Image_getRole(Image jself) {
    return jself.getRole();
  }
  public static boolean SwigDirector_Image_deliverImageTo(Image jself, long a) {
    return jself.deliverImageTo(a == 0 ? null : new ImageCallback(a, true));
  }
  public static String SwigDirector_BoxTrackingListener_getRole(BoxTrackingListener jself) {
    return SwigDirector_Node_getRole(jself);
  }
  public static void SwigDirector_BoxTrackingListener_onStarted(BoxTrackingListener jself) {
    SwigDirector_Node_onStarted(jself);
  }
  public static void SwigDirector_BoxTrackingListener_onStopped(BoxTrackingListener jself) {
    SwigDirector_Node_onStopped(jself);
  }
  public static void SwigDirector_BoxTrackingListener_onAttachedTo(BoxTrackingListener jself, long a) {
    SwigDirector_Node_onAttachedTo(jself, a);
  }
  public static void SwigDirector_BoxTrackingListener_onDetachedFrom(BoxTrackingListener jself, long a) {
    SwigDirector_Node_onDetachedFrom(jself, a);
  }
  public static boolean SwigDirector_BoxTrackingListener_detach(BoxTrackingListener jself) {
    return SwigDirector_Node_detach(jself);
  }
  public static void SwigDirector_BoxTrackingListener_postImpl(BoxTrackingListener jself, long a, long b) {
    SwigDirector_Node_postImpl(jself, a, b);
  }
  public static boolean SwigDirector_BoxTrackingListener_wantsEvent(BoxTrackingListener jself, long a) {
    return SwigDirector_Listener_wantsEvent(jself, a);
  }
  public static boolean SwigDirector_BoxTrackingListener_onEvent(BoxTrackingListener jself, long a, long b, long c) {
    return SwigDirector_Listener_onEvent(jself, a, b, c);
  }
  public static void SwigDirector_BoxTrackingListener_onBoxesChanged(BoxTrackingListener jself, long a, long b, long c) {
    jself.onBoxesChanged(new IntList(a, false), new IntList(b, false), new IntList(c, false));
  }
  public static void SwigDirector_BoxTrackingListener_onImageProcessed(BoxTrackingListener jself, int a) {
    jself.onImageProcessed(a);
  }
  public static void SwigDirector_BoxTrackingListener_onFeatureCountAvailable(BoxTrackingListener jself, int a, int b) {
    jself.onFeatureCountAvailable(a, b);
  }
  public static void SwigDirector_BoxTrackingListener_onAverageMotionMagnitudeAvailable(BoxTrackingListener jself, int a, float b) {
    jself.onAverageMotionMagnitudeAvailable(a, b);
  }
  public static void SwigDirector_BoxTrackingListener_onSceneConditionChanged(BoxTrackingListener jself, int a, boolean b) {
    jself.onSceneConditionChanged(a, b);
  }
  public static void SwigDirector_TrackableBox_onRegistered(TrackableBox jself, long a) {
    BoxTrackingBehavior aProxy = a == 0 ? null : new BoxTrackingBehavior(a, true);
    try {
      jself.onRegistered(aProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
    }
  }
  public static void SwigDirector_TrackableBox_onUnregistered(TrackableBox jself, long a) {
    BoxTrackingBehavior aProxy = a == 0 ? null : new BoxTrackingBehavior(a, true);
    try {
      jself.onUnregistered(aProxy);
    } finally {
      if (aProxy != null) {
        aProxy.delete();
      }
    }
  }
  public static void SwigDirector_TrackableBox_onTracked(TrackableBox jself) {
    jself.onTracked();
  }
  public static void SwigDirector_TrackableBox_onMoved(TrackableBox jself) {
    jself.onMoved();
  }
  public static void SwigDirector_TrackableBox_onLost(TrackableBox jself) {
    jself.onLost();
  }
  public static String SwigDirector_FrameSelectionListener_getRole(FrameSelectionListener jself) {
    return SwigDirector_Node_getRole(jself);
  }
  public static void SwigDirector_FrameSelectionListener_onStarted(FrameSelectionListener jself) {
    SwigDirector_Node_onStarted(jself);
  }
  public static void SwigDirector_FrameSelectionListener_onStopped(FrameSelectionListener jself) {
    SwigDirector_Node_onStopped(jself);
  }
  public static void SwigDirector_FrameSelectionListener_onAttachedTo(FrameSelectionListener jself, long a) {
    SwigDirector_Node_onAttachedTo(jself, a);
  }
  public static void SwigDirector_FrameSelectionListener_onDetachedFrom(FrameSelectionListener jself, long a) {
    SwigDirector_Node_onDetachedFrom(jself, a);
  }
  public static boolean SwigDirector_FrameSelectionListener_detach(FrameSelectionListener jself) {
    return SwigDirector_Node_detach(jself);
  }
  public static void SwigDirector_FrameSelectionListener_postImpl(FrameSelectionListener jself, long a, long b) {
    SwigDirector_Node_postImpl(jself, a, b);
  }
  public static boolean SwigDirector_FrameSelectionListener_wantsEvent(FrameSelectionListener jself, long a) {
    return SwigDirector_Listener_wantsEvent(jself, a);
  }
  public static boolean SwigDirector_FrameSelectionListener_onEvent(FrameSelectionListener jself, long a, long b, long c) {
    return SwigDirector_Listener_onEvent(jself, a, b, c);
  }
  public static void SwigDirector_FrameSelectionListener_onLastTakenExpired(FrameSelectionListener jself) {
    jself.onLastTakenExpired();
  }
  public static void SwigDirector_FrameSelectionListener_onExposureConditionChanged(FrameSelectionListener jself, boolean a) {
    jself.onExposureConditionChanged(a);
  }
  public static void SwigDirector_FrameSelectionListener_onFocusConditionChanged(FrameSelectionListener jself, boolean a) {
    jself.onFocusConditionChanged(a);
  }
  public static void SwigDirector_FrameSelectionListener_onSceneConditionChanged(FrameSelectionListener jself, boolean a) {
    jself.onSceneConditionChanged(a);
  }
}
