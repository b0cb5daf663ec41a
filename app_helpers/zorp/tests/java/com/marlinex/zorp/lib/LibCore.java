package com.marlinex.zorp.lib;

/** Test copy of the app's class that declares the natives of libzorp. */
public final class LibCore {
  static {
    System.loadLibrary("zorp");
  }

  public native String getUrl(Object context, int code);

  public native String getKeyVal(Object context, int code);

  public native String getFacebookPlacement(Object context, int flag);

  public native byte[] crypt(Object context, byte[] data, int flag);
}
