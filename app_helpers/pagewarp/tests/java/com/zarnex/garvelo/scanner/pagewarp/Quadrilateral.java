package com.zarnex.garvelo.scanner.pagewarp;

import android.graphics.PointF;

/**
 * Test copy of the app's quadrilateral: four lists of candidate lines (top, right, bottom,
 * left) and the size of the image they refer to. Its corners are the crossings of the first
 * line of each list, unless a test sets them.
 */
public final class Quadrilateral {
  static {
    System.loadLibrary("pagewarp");
  }

  public final Line[][] sides;
  private final int refWidth;
  private final int refHeight;
  private PointF[] vertices;

  public Quadrilateral(Line[] top, Line[] right, Line[] bottom, Line[] left, int refWidth,
      int refHeight) {
    this.sides = new Line[][] {top, right, bottom, left};
    this.refWidth = refWidth;
    this.refHeight = refHeight;
  }

  public static Quadrilateral withCorners(PointF[] corners, int refWidth, int refHeight) {
    Quadrilateral q = new Quadrilateral(new Line[0], new Line[0], new Line[0], new Line[0],
        refWidth, refHeight);
    q.vertices = corners;
    return q;
  }

  private static PointF cross(Line a, Line b) {
    float e = a.dirX * b.dirY - b.dirX * a.dirY;
    float t = (b.dirX * (a.pointY - b.pointY) - b.dirY * (a.pointX - b.pointX)) / e;
    return new PointF(a.pointX + t * a.dirX, a.pointY + t * a.dirY);
  }

  public PointF[] getVertices() {
    if (vertices != null) return vertices;
    Line top = sides[0][0], right = sides[1][0], bottom = sides[2][0], left = sides[3][0];
    return new PointF[] {cross(top, left), cross(top, right), cross(right, bottom),
        cross(bottom, left)};
  }

  public int getRefWidth() {
    return refWidth;
  }

  public int getRefHeight() {
    return refHeight;
  }

  public native ImageEnhancement.Method rectifyJpeg(String inPath, String outPath,
      ImageEnhancement.Method method, int quality);

  public native ImageData rectifyDownsampledJpeg(String path, int downsample,
      ImageEnhancement.Method method);
}
