package com.zarnex.android.libraries.mauk.tesk;

import static com.zarnex.android.libraries.mauk.tesk.PluvexWrapperJNI.*;

import com.zarnex.android.libraries.mauk.tesk.FrameDelivery.BufferImage;
import com.zarnex.android.libraries.mauk.tesk.FrameDelivery.DeliveringListener;
import com.zarnex.android.libraries.mauk.tesk.FrameDelivery.PixelReader;
import java.nio.ByteBuffer;

/** Java side of the image round-trip benchmark: one component tree and one 640 x 480 frame. */
public final class RoundTripBench {
  static {
    System.loadLibrary("mauk_tesk_component");
  }

  // Kept here so the tree, the listener and the frame stay alive for the whole run.
  private static Component root;
  private static long provider;
  private static long providerAsBehavior;
  private static PixelReader reader;
  private static DeliveringListener listener;
  private static BufferImage frame;
  private static long bareFrames;
  private static long bareSum;

  private RoundTripBench() {}

  /** The baseline native, registered by the benchmark binary: returns the buffer it got. */
  private static native ByteBuffer bareCall(ByteBuffer pixels);

  /** Builds the tree and the frame; returns the frame's size in bytes. */
  public static long setUp() {
    root = new Component();
    provider = new_ImageProviderBehavior();
    providerAsBehavior = ImageProviderBehavior_SWIGSmartPtrUpcast(provider);
    Component_attachBehavior(root.handle(), root, providerAsBehavior, null);
    reader = new PixelReader();
    listener = new DeliveringListener(reader);
    Component_attachListener(root.handle(), root, listener.handle(), listener);
    Node_start(root.handle(), root);
    frame = new BufferImage(640, 480, 4);
    return frame.pixels.capacity();
  }

  /** One frame through the framework to the Java reader. */
  public static void roundTrip() {
    ImageProviderBehavior_push(provider, null, frame.handle(), frame);
  }

  /** The same buffer through one bare native call, read the same way. */
  public static void bareRoundTrip() {
    bareSum += FrameDelivery.readEnds(bareCall(frame.pixels));
    ++bareFrames;
  }

  /** Frames that reached a reader, by either way. */
  public static long frames() {
    return reader.calls + bareFrames;
  }
}
