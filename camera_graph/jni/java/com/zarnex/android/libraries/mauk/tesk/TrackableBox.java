package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class TrackableBox: subclass it and override its methods. */
public class TrackableBox extends DirectorProxy {
  protected TrackableBox(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_TrackableBox(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public TrackableBox() {
    this(PluvexWrapperJNI.new_TrackableBox__SWIG_0(), true);
    PluvexWrapperJNI.TrackableBox_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.TrackableBox_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.TrackableBox_change_ownership(this, swigCPtr, take);
  }

  public void onRegistered(BoxTrackingBehavior a) {
  }

  public void onUnregistered(BoxTrackingBehavior a) {
  }

  public void onTracked() {
  }

  public void onMoved() {
  }

  public void onLost() {
  }
}
