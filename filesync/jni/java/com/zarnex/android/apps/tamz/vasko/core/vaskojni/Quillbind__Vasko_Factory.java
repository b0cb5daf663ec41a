package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__Vasko_Factory {
  private Quillbind__Vasko_Factory() {}

  public static native long native_create(Quillbind__PlatformDelegate a0);
}
