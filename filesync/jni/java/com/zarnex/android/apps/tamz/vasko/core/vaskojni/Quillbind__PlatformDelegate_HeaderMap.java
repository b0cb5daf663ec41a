package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__PlatformDelegate_HeaderMap {
  private Quillbind__PlatformDelegate_HeaderMap() {}

  public static native void native_close(long a0);
  public static native String native_get(long a0, String a1);
}
