package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class BoxTrackingListener: subclass it and override its methods. */
public class BoxTrackingListener extends Listener {
  protected BoxTrackingListener(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_BoxTrackingListener(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public BoxTrackingListener() {
    this(PluvexWrapperJNI.new_BoxTrackingListener(), true);
    PluvexWrapperJNI.BoxTrackingListener_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.BoxTrackingListener_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.BoxTrackingListener_change_ownership(this, swigCPtr, take);
  }

  public void onBoxesChanged(IntList a, IntList b, IntList c) {
  }

  public void onImageProcessed(int a) {
  }

  public void onFeatureCountAvailable(int a, int b) {
  }

  public void onAverageMotionMagnitudeAvailable(int a, float b) {
  }

  public void onSceneConditionChanged(int a, boolean b) {
  }
}
