package com.kwel.gallery3d.refocus.util;

/** A refocus bokeh class that lacks the native context field. */
public class KwelRefocusBokeh {
  static {
    System.loadLibrary("jni_kwel_refocus_bokeh");
  }

  public native int bokehInit(int width, int height);

  public native int bokehClose();

  public native int bokehReFocusGen(byte[] image, int blurStrength, int x, int y);
}
