package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** A factory whose native takes another type than the library registers. */
public final class Quillbind__Vasko_Factory {
  private Quillbind__Vasko_Factory() {}

  public static native long native_create(Object delegate);
}
