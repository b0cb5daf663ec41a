package com.kwel.gallery3d.refocus.util;

/** Test stub of the gallery's blur and two-frame bokeh class: its two fields and natives. */
public class KwelRefocus {
  static {
    System.loadLibrary("jni_kwel_newrefocus");
  }

  long mNativeContext;
  long mNativeDstBuffer;

  public native void NimbrelInit(int width, int height, float f2, float f3, float f4, int i5,
      int i6, int i7, int s8, int s9, int unused10, int b11, int b12, int b13, int b14, int b15,
      int b16, int b17, int b18, int s19, int b20, int b21, int[] curveX, int[] curveY,
      int curveLength);

  public native byte[] NimbrelBlurImage(byte[] image, byte[] second, int option, int major,
      int minor, int gain, int focusX, int focusY, int[] levels, int levelCount, int k10, int k11,
      int[] t12, int[] t13, int[] t14, int[] t15, int[] t16, int k17);

  public native void NimbrelDeinit();

  public native void twoFrameBokehInit(int width, int height, int ispTuning, int t3, int t4,
      int t5, int t6, int t7, int t8, int t9, int t10, int t11, int t12, int t13, int t14,
      int t15, int t16, int t17, int[] t18, int[] t19, int[] t20, int[] t21);

  public native byte[] twoFrameDepthInit(byte[] a, byte[] b, byte[] map);

  public native byte[] twoFrameBokeh(byte[] image, byte[] map, int f, int x, int y);

  public native void twoFrameBokehDeinit();
}
