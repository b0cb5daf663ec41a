package com.zarnex.android.apps.tamz.vasko.core.vaskojni;

/** Natives of the binding, registered by the library's load hook. */
public final class Quillbind__HttpRequestContext {
  private Quillbind__HttpRequestContext() {}

  public static native void native_close(long a0);
  public static native String native_getMethod(long a0);
  public static native String native_getUrl(long a0);
  public static native boolean native_isAsync(long a0);
  public static native byte[] native_getRequestHeaders(long a0);
  public static native boolean native_hasRequestBody(long a0);
  public static native void native_addResponseHeader(long a0, String a1, String a2);
  public static native int native_readRequestBody(long a0, byte[] a1, int a2);
  public static native boolean native_writeResponseBody(long a0, byte[] a1, int a2);
  public static native void native_onSuccess(long a0, int a1);
  public static native void native_onError(long a0, int a1, String a2);
}
