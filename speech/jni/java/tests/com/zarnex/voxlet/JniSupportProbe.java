package com.zarnex.voxlet;

/** Test natives that call the JNI support functions one by one. */
final class JniSupportProbe {
  static {
    System.loadLibrary("voxlet_jni_support_probe");
  }

  private JniSupportProbe() {}

  static native void throwKind(int kind, String message);

  static native boolean findClass(String name);

  static native long newWeak(Object target);

  static native boolean isNullWeak(long weak);

  static native boolean isNull(Object reference);

  static native void deleteWeak(long weak);
}
