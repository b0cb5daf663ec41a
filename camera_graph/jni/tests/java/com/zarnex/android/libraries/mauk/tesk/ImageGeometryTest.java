package com.zarnex.android.libraries.mauk.tesk;

import static com.zarnex.android.libraries.mauk.tesk.PluvexWrapperJNI.*;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import nativetest.Expect;

/**
 * Frames pushed from Java into a box-tracking behaviour: a Java Image hands its direct buffer
 * to the native callback, and a buffer whose geometry does not fit is finished as failed
 * instead of being read out of bounds.
 */
public final class ImageGeometryTest {
  private ImageGeometryTest() {}

  /** One frame with the geometry given, over a direct buffer of `capacity` bytes. */
  static final class GeometryImage extends Image {
    final int width;
    final int height;
    final int channels;
    final int pixelStride;
    final int rowStride;
    final ByteBuffer pixels;

    GeometryImage(int width, int height, int channels, int pixelStride, int rowStride,
        int capacity) {
      this.width = width;
      this.height = height;
      this.channels = channels;
      this.pixelStride = pixelStride;
      this.rowStride = rowStride;
      this.pixels = ByteBuffer.allocateDirect(capacity);
    }

    @Override
    public boolean deliverImageTo(ImageCallback callback) {
      long data = new_ImageCallData(width, height, channels, pixelStride, rowStride, pixels);
      ImageCallData proxy = new ImageCallData(data, true);
      callback.call(proxy);
      proxy.delete();
      callback.delete();
      return true;
    }
  }

  static final class ProcessedListener extends BoxTrackingListener {
    final List<Integer> processed = new ArrayList<>();

    @Override
    public void onImageProcessed(int imageId) {
      processed.add(imageId);
    }
  }

  private static final class Case {
    final String what;
    final int[] geometry;  // width, height, channels, pixel stride, row stride, capacity
    final boolean accepted;

    Case(String what, boolean accepted, int... geometry) {
      this.what = what;
      this.accepted = accepted;
      this.geometry = geometry;
    }
  }

  public static void main(String[] args) {
    System.loadLibrary("mauk_tesk_component");
    Component root = new Component();
    long provider = new_ImageProviderBehavior();
    long tracker = new_BoxTrackingBehavior();
    long providerAsBehavior = ImageProviderBehavior_SWIGSmartPtrUpcast(provider);
    long trackerAsBehavior = BoxTrackingBehavior_SWIGSmartPtrUpcast(tracker);
    ProcessedListener listener = new ProcessedListener();
    Expect.isTrue(Component_attachBehavior(root.handle(), root, providerAsBehavior, null),
        "provider attached");
    Expect.isTrue(Component_attachBehavior(root.handle(), root, trackerAsBehavior, null),
        "tracker attached");
    Expect.isTrue(Component_attachListener(root.handle(), root, listener.handle(), listener),
        "listener attached");
    Node_start(root.handle(), root);

    Case[] cases = {
        new Case("exact fit", true, 64, 48, 1, 1, 64, 64 * 48),
        new Case("padded rows, last row unpadded", true, 64, 48, 3, 4, 260, 47 * 260 + 256),
        new Case("one byte short", false, 64, 48, 1, 1, 64, 64 * 48 - 1),
        new Case("last row one pixel short", false, 64, 48, 3, 4, 260, 47 * 260 + 255),
        new Case("two channels", false, 64, 48, 2, 2, 128, 128 * 48),
        new Case("pixel stride below channels", false, 64, 48, 3, 2, 192, 192 * 48),
        new Case("row stride below width", false, 64, 48, 1, 1, 63, 64 * 48),
        new Case("zero width", false, 0, 48, 1, 1, 64, 64 * 48),
        new Case("negative height", false, 64, -1, 1, 1, 64, 64 * 48),
        new Case("huge height overflowing 32 bits", false, 64, 1 << 30, 1, 1, 64, 64 * 48),
    };
    for (Case c : cases) {
      int[] g = c.geometry;
      GeometryImage image = new GeometryImage(g[0], g[1], g[2], g[3], g[4], g[5]);
      int id = Image_getId(image.handle(), image);
      int lastBefore = BoxTrackingBehavior_getLastImageId(tracker, null);
      ImageProviderBehavior_push(provider, null, image.handle(), image);
      Expect.isTrue(!listener.processed.isEmpty()
          && listener.processed.get(listener.processed.size() - 1) == id,
          c.what + ": the image was finished");
      int lastAfter = BoxTrackingBehavior_getLastImageId(tracker, null);
      Expect.equal(c.accepted ? id : lastBefore, lastAfter, c.what + ": stored or refused");
      image.delete();
    }

    Node_stop(root.handle(), root);
    listener.delete();
    delete_Behavior(providerAsBehavior);
    delete_Behavior(trackerAsBehavior);
    delete_ImageProviderBehavior(provider);
    delete_BoxTrackingBehavior(tracker);
    root.delete();
    System.out.println("ImageGeometryTest passed");
  }
}
