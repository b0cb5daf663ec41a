package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__QueryPage {
  private Quillbind__QueryPage() {}

  public static native void native_close(long a0);
  public static native void native_getNextQueryPage(long a0, Quillbind__QueryPage_QueryPageCallback a1);
  public static native void native_setPageSize(long a0, int a1);
  public static native byte[] native_queryResponse(long a0);
}
