package com.zarnex.android.libraries.mauk.tesk;

/** Java proxy of Event. */
public class Event extends HandleProxy {
  public Event(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  @Override
  protected void deleteHandle(long cPtr) {
    PluvexWrapperJNI.delete_Event(cPtr);
  }
}
