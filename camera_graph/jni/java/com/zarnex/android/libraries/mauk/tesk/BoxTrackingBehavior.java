package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of BoxTrackingBehavior. */
public class BoxTrackingBehavior extends HandleProxy {
  public BoxTrackingBehavior(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_BoxTrackingBehavior(cPtr);
  }
}
