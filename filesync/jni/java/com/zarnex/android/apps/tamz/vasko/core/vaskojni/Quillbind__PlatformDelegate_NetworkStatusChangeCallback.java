package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__PlatformDelegate_NetworkStatusChangeCallback {
  private Quillbind__PlatformDelegate_NetworkStatusChangeCallback() {}

  public static native void native_close(long a0);
  public static native void native_call(long a0, boolean a1);
}
