package com.zarnex.android.apps.viewer.util;

import android.graphics.Bitmap;
import android.os.MemoryFile;

/** Test copy of the app's class that declares the natives of libpixparcel. */
public final class PixParcel {
  static {
    System.loadLibrary("pixparcel");
  }

  public native boolean readIntoBitmap(Bitmap bitmap, int fd);

  public native boolean copyIntoBitmap(Bitmap bitmap, MemoryFile file, boolean longAddress);
}
