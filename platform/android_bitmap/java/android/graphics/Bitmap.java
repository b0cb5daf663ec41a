package android.graphics;

import java.nio.ByteBuffer;

/**
 * Test stub of the platform's Bitmap for the bitmap-access stand-in: a size, a row stride, a
 * pixel format (the native AndroidBitmapFormat value) and a direct buffer of pixels. Tests can
 * make locking fail and can see how many locks are held.
 */
public final class Bitmap {
  public static final int FORMAT_RGBA_8888 = 1;
  public static final int FORMAT_RGB_565 = 4;
  public static final int FORMAT_A_8 = 8;

  private final int mWidth;
  private final int mHeight;
  private final int mStride;
  private final int mFormat;
  private final ByteBuffer mPixels;
  private int mFailLockWith;  // 0: locking works; else the negative code lockPixels returns
  private int mLockCount;

  public Bitmap(int width, int height, int stride, int format) {
    mWidth = width;
    mHeight = height;
    mStride = stride;
    mFormat = format;
    mPixels = ByteBuffer.allocateDirect(Math.max(0, stride) * Math.max(0, height));
  }

  /** An RGBA_8888 bitmap with rows of exactly width x 4 bytes. */
  public static Bitmap createArgb8888(int width, int height) {
    return new Bitmap(width, height, width * 4, FORMAT_RGBA_8888);
  }

  public int getWidth() {
    return mWidth;
  }

  public int getHeight() {
    return mHeight;
  }

  public ByteBuffer pixels() {
    return mPixels;
  }

  public void failLocking(int code) {
    mFailLockWith = code;
  }

  public int lockCount() {
    return mLockCount;
  }
}
