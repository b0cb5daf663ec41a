package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class FrameSelectionListener: subclass it and override its methods. */
public class FrameSelectionListener extends Listener {
  protected FrameSelectionListener(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_FrameSelectionListener(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public FrameSelectionListener() {
    this(PluvexWrapperJNI.new_FrameSelectionListener(), true);
    PluvexWrapperJNI.FrameSelectionListener_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.FrameSelectionListener_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.FrameSelectionListener_change_ownership(this, swigCPtr, take);
  }

  public void onLastTakenExpired() {
  }

  public void onExposureConditionChanged(boolean a) {
  }

  public void onFocusConditionChanged(boolean a) {
  }

  public void onSceneConditionChanged(boolean a) {
  }
}
