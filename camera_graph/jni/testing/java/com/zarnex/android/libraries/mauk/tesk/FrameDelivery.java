package com.zarnex.android.libraries.mauk.tesk;

import static com.zarnex.android.libraries.mauk.tesk.PluvexWrapperJNI.*;

import java.nio.ByteBuffer;

/**
 * The Java half of an image's way through the framework, shared by the tests and the
 * benchmark: an Image over a direct buffer, a listener that asks each available image for
 * its pixels, and the callback that reads them.
 */
public final class FrameDelivery {
  private FrameDelivery() {}

  /** A frame over one direct buffer; each delivery hands the buffer to the callback. */
  public static class BufferImage extends Image {
    public final int width;
    public final int height;
    public final int channels;
    public final ByteBuffer pixels;

    public BufferImage(int width, int height, int channels) {
      this.width = width;
      this.height = height;
      this.channels = channels;
      this.pixels = ByteBuffer.allocateDirect(width * height * channels);
    }

    @Override
    public boolean deliverImageTo(ImageCallback callback) {
      long data = new_ImageCallData(width, height, channels, channels, width * channels,
          pixels);
      ImageCallData proxy = new ImageCallData(data, true);
      try {
        callback.call(proxy);
      } finally {
        proxy.delete();
        callback.delete();
      }
      return true;
    }
  }

  /** Reads what a delivery shows: its geometry, its buffer, and the first and last byte. */
  public static class PixelReader extends ImageCallback {
    public int calls;
    public int width;
    public int height;
    public ByteBuffer buffer;
    public long byteSum;

    @Override
    public void call(ImageCallData data) {
      ++calls;
      width = ImageCallData_width_get(data.handle(), data);
      height = ImageCallData_height_get(data.handle(), data);
      buffer = ImageCallData_buffer_get(data.handle(), data);
      byteSum += readEnds(buffer);
    }
  }

  /** The first and last byte of a buffer: the work both sides of the benchmark do. */
  public static int readEnds(ByteBuffer buffer) {
    return buffer.get(0) + buffer.get(buffer.capacity() - 1);
  }

  /** Asks every image it is given to deliver its pixels to `reader`. */
  public static class DeliveringListener extends ImageProviderListener {
    public final ImageCallback reader;
    public int images;
    public int lastImageId;
    public boolean lastDelivered;

    public DeliveringListener(ImageCallback reader) {
      this.reader = reader;
    }

    /** A listener for the image roles between the commas. */
    public DeliveringListener(ImageCallback reader, String roles) {
      super(new_ImageProviderListener__SWIG_1(roles), true);
      ImageProviderListener_director_connect(this, swigCPtr, true, true);
      this.reader = reader;
    }

    @Override
    public void onImageAvailable(Image image) {
      ++images;
      lastImageId = Image_getId(image.handle(), image);
      lastDelivered = image.deliverImageTo(reader);
      image.delete();
    }
  }
}
