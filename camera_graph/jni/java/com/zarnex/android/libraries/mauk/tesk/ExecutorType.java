package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of ExecutorType. */
public class ExecutorType extends HandleProxy {
  public ExecutorType(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_ExecutorType(cPtr);
  }
}
