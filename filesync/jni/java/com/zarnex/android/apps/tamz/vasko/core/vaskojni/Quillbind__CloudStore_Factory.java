package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__CloudStore_Factory {
  private Quillbind__CloudStore_Factory() {}

  public static native long native_createReal(byte[] a0, Quillbind__PlatformDelegate a1);
  public static native long native_createFake();
}
