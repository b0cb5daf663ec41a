package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class ImageProviderListener: subclass it and override its methods. */
public class ImageProviderListener extends Listener {
  protected ImageProviderListener(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_ImageProviderListener(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public ImageProviderListener() {
    this(PluvexWrapperJNI.new_ImageProviderListener__SWIG_0(), true);
    PluvexWrapperJNI.ImageProviderListener_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.ImageProviderListener_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.ImageProviderListener_change_ownership(this, swigCPtr, take);
  }

  public void onImageAvailable(Image a) {
  }
}
