package com.zarnex.garvelo.scanner.pagewarp;

/** Pixels handed between Java and the library. */
public final class ImageData {
  public byte[] data;
  public int format;
  public int width;
  public int height;
  public ImageEnhancement.Method enhancementMethod;

  public ImageData(byte[] data, int format, int width, int height,
      ImageEnhancement.Method enhancementMethod) {
    this.data = data;
    this.format = format;
    this.width = width;
    this.height = height;
    this.enhancementMethod = enhancementMethod;
  }
}
