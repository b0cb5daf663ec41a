package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class ImageCallback: subclass it and override its methods. */
public class ImageCallback extends DirectorProxy {
  protected ImageCallback(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_ImageCallback(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public ImageCallback() {
    this(PluvexWrapperJNI.new_ImageCallback(), true);
    PluvexWrapperJNI.ImageCallback_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.ImageCallback_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.ImageCallback_change_ownership(this, swigCPtr, take);
  }

  public void call(ImageCallData a) {
    PluvexWrapperJNI.ImageCallback_call(swigCPtr, this, a == null ? 0 : a.handle(), a);
  }

  public void onError(String a) {
    if (getClass() == ImageCallback.class) {
      PluvexWrapperJNI.ImageCallback_onError(swigCPtr, this, a);
    } else {
      PluvexWrapperJNI.ImageCallback_onErrorSwigExplicitImageCallback(swigCPtr, this, a);
    }
  }
}
