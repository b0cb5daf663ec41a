package android.graphics;

/** Test stub of the platform's PointF. */
public final class PointF {
  public float x;
  public float y;

  public PointF(float x, float y) {
    this.x = x;
    this.y = y;
  }
}
