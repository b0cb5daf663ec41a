package com.zarnex.garvelo.scanner.pagewarp;

/** Test copy of the app's enhancement entry. */
public final class ImageEnhancement {
  static {
    System.loadLibrary("pagewarp");
  }

  public enum Method {
    NONE,
    AUTO,
    OPTIMIZE_FOR_COLOR,
    OPTIMIZE_FOR_BW,
    OPTIMIZE_FOR_COLOR_DRAWING
  }

  public native Method enhanceFile(String inPath, String outPath, Method method);
}
