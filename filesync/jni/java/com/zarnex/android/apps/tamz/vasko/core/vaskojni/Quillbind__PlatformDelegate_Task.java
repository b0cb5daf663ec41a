package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__PlatformDelegate_Task {
  private Quillbind__PlatformDelegate_Task() {}

  public static native void native_run(long a0);
  public static native void native_close(long a0);
}
