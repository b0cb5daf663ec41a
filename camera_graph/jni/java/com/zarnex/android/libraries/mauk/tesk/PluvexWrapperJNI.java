package com.zarnex.android.libraries.mauk.tesk;

/**
 * The natives of libmauk_tesk_component. Every handle is a native address: a holder of a
 * shared pointer for the shared classes, the object itself for IntList, FloatPair,
 * ImageCallData and AllocatedLoopExecutor. The Object parameter after a handle keeps its proxy
 * reachable during the call and is not read.
 */
public final class PluvexWrapperJNI {
  private PluvexWrapperJNI() {}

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
}
