package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of the director class Image: subclass it and override its methods. */
public class Image extends DirectorProxy {
  protected Image(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_Image(cPtr);
  }

  /** Attaches the Java object to its new native director, weakly. */
  public Image() {
    this(PluvexWrapperJNI.new_Image__SWIG_0(), true);
    PluvexWrapperJNI.Image_director_connect(this, swigCPtr, true, true);
  }

  /** Connects again; the native side ignores every connect after the first. */
  public void connectAgain(boolean owned, boolean weak) {
    PluvexWrapperJNI.Image_director_connect(this, swigCPtr, owned, weak);
  }

  public void changeOwnership(boolean take) {
    PluvexWrapperJNI.Image_change_ownership(this, swigCPtr, take);
  }

  public String getRole() {
    return getClass() == Image.class ? PluvexWrapperJNI.Image_getRole(swigCPtr, this) : PluvexWrapperJNI.Image_getRoleSwigExplicitImage(swigCPtr, this);
  }

  public boolean deliverImageTo(ImageCallback a) {
    return PluvexWrapperJNI.Image_deliverImageTo(swigCPtr, this, a == null ? 0 : a.handle(), a);
  }
}
