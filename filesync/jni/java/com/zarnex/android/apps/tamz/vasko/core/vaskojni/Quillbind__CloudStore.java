package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__CloudStore {
  private Quillbind__CloudStore() {}

  public static native void native_close(long a0);
  public static native void native_addItem(long a0, byte[] a1);
}
