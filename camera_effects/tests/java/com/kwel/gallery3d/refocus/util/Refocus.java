package com.kwel.gallery3d.refocus.util;

/** Test stub of the gallery's dual-camera refocus class: its natives. */
public class Refocus {
  static {
    System.loadLibrary("jni_focusview");
  }

  public native int alSDE2Init(int a, int b, int subWidth, int subHeight, byte[] otp, int otpSize);

  public native byte[] alSDE2Run(byte[] unused, byte[] sub, byte[] main, int vcm, int mainWidth,
      int mainHeight);

  public native void alSDE2Close();

  public native int alSDE2Rotate(byte[] data, int width, int height, int degrees);

  public native int alRnBInit(int a, int b, int width, int height, byte[] unused);

  public native int alRnBClose();

  public native int alRnBReFocusPreProcess(byte[] image, byte[] depth);

  public native byte[] alRnBReFocusGen(byte[] image, int blurStrength, int x, int y);

  public native byte[] NV21Rotate90Degree(byte[] dst, byte[] src, int width, int height);
}
