package com.kwel.gallery3d.refocus.util;

/** Test stub of the gallery's refocus bokeh class: its native context and its natives. */
public class KwelRefocusBokeh {
  static {
    System.loadLibrary("jni_kwel_refocus_bokeh");
  }

  long mNativeContext;

  public native int bokehInit(int width, int height);

  public native int bokehClose();

  public native int bokehReFocusPreProcess(byte[] image, byte[] depth);

  public native int bokehReFocusGen(byte[] image, int blurStrength, int x, int y);

  public native void SrInit(int width, int height);

  public native int SrProcess(byte[] image);

  public native int SrDeinit();
}
