package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of ActionHolder. */
public class ActionHolder extends HandleProxy {
  public ActionHolder(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_ActionHolder(cPtr);
  }
}
