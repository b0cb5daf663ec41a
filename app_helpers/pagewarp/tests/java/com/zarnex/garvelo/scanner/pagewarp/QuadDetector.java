package com.zarnex.garvelo.scanner.pagewarp;

/** Test copy of the app's page detector entry. */
public final class QuadDetector {
  static {
    System.loadLibrary("pagewarp");
  }

  public native Quadrilateral extractQuadsInFile(String path, int downsample);

  public native Quadrilateral extractQuads(ImageData image);
}
