package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of IntList. */
public class IntList extends HandleProxy {
  public IntList(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_IntList(cPtr);
  }
}
