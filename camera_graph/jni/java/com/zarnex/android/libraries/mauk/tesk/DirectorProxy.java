package com.zarnex.android.libraries.mauk.tesk;

/** A proxy whose native object is a director that may call back into it. */
public abstract class DirectorProxy extends HandleProxy {
  /** Times the native object told this one it is going away. */
  public int disconnects;

  protected DirectorProxy(long cPtr, boolean cMemoryOwn) {
    super(cPtr, cMemoryOwn);
  }

  /** Called by the native object before it is destroyed. */
  protected void swigDirectorDisconnect() {
    ++disconnects;
    swigCMemOwn = false;
    delete();
  }
}
