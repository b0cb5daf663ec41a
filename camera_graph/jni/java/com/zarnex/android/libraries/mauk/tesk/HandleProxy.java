package com.zarnex.android.libraries.mauk.tesk;

/** A Java proxy of one native object: its handle, given up once by its owner. */
public abstract class HandleProxy {
  protected long swigCPtr;
  protected boolean swigCMemOwn;

  protected HandleProxy(long cPtr, boolean cMemoryOwn) {
    swigCPtr = cPtr;
    swigCMemOwn = cMemoryOwn;
  }

  public long handle() {
    return swigCPtr;
  }

  /** Gives up this proxy's handle (and its share of the object when it owns one). */
  public synchronized void delete() {
    if (swigCPtr != 0 && swigCMemOwn) {
      swigCMemOwn = false;
      deleteHandle(swigCPtr);
    }
    swigCPtr = 0;
  }

  /** The class's delete native. */
  protected abstract void deleteHandle(long cPtr);
}
