package com.zarnex.garvelo.scanner.pagewarp;

/** One edge line: a point on it and its direction. */
public final class Line {
  public final float pointX;
  public final float pointY;
  public final float dirX;
  public final float dirY;

  public Line(float pointX, float pointY, float dirX, float dirY) {
    this.pointX = pointX;
    this.pointY = pointY;
    this.dirX = dirX;
    this.dirY = dirY;
  }
}
