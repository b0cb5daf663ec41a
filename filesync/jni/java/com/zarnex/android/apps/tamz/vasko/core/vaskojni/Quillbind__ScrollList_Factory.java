package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__ScrollList_Factory {
  private Quillbind__ScrollList_Factory() {}

  public static native void native_create(long a0, byte[] a1, int a2, int a3, boolean a4, Quillbind__ScrollList_OnCreatedCallback a5, Quillbind__ScrollList_StatusCallback a6, Quillbind__ScrollList_OnResetCallback a7);
}
