package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of ImageCallData. */
public class ImageCallData extends HandleProxy {
  public ImageCallData(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_ImageCallData(cPtr);
  }
}
