package com.zarnex.android.apps.kvo.sigtrail;

/** Test copy of the app's class that declares the native of libsigtrail. */
public final class KvoNativeCrashHandler {
  static {
    System.loadLibrary("sigtrail");
  }

  public native boolean nativeInstallSignalHandler(String markerPath);
}
