package com.zarnex.android.libraries.mauk.tesk;

import static com.zarnex.android.libraries.mauk.tesk.PluvexWrapperJNI.*;

import java.lang.management.BufferPoolMXBean;
import java.lang.management.ManagementFactory;
import java.nio.ByteBuffer;
import nativetest.Expect;

/**
 * 10,000 frames, each in a new direct buffer, through the three ways a buffer reaches the
 * byte-buffer bridge: a new ImageCallData per frame, one ImageCallData given a new buffer per
 * frame, and fromByteBuffer. While a frame is in use the bridge answers its very buffer; once
 * Java has dropped the frames, the direct memory the process holds must be back where it
 * started, not 10,000 frames' worth.
 */
public final class BufferMemoryTest {
  private BufferMemoryTest() {}

  private static final int FRAMES = 10_000;
  private static final int FRAME_BYTES = 16 * 1024;
  /** Growth allowed after a run: a few frames still waiting for collection. */
  private static final long ALLOWED_GROWTH = 64L * FRAME_BYTES;

  private static BufferPoolMXBean directPool() {
    for (BufferPoolMXBean pool : ManagementFactory.getPlatformMXBeans(BufferPoolMXBean.class)) {
      if (pool.getName().equals("direct")) return pool;
    }
    throw new AssertionError("no direct buffer pool");
  }

  /**
   * Direct memory in use once garbage collection has freed what it can: the least seen over
   * up to 40 collections, stopping early after three without a fall (bounded, so it cannot
   * hang).
   */
  private static long settledDirectBytes() throws InterruptedException {
    BufferPoolMXBean pool = directPool();
    long least = Long.MAX_VALUE;
    int steady = 0;
    for (int i = 0; i < 40 && steady < 3; ++i) {
      System.gc();
      Thread.sleep(25);
      long used = pool.getMemoryUsed();
      if (used < least) {
        least = used;
        steady = 0;
      } else {
        ++steady;
      }
    }
    return least;
  }

  private interface Run {
    void frame(int i);
  }

  private static void measure(String name, Run run) throws InterruptedException {
    long before = settledDirectBytes();
    for (int i = 0; i < FRAMES; ++i) run.frame(i);
    long after = settledDirectBytes();
    System.out.println(name + ": " + FRAMES + " frames of " + FRAME_BYTES
        + " bytes, direct memory in use before " + before + " bytes, after " + after
        + " bytes (" + directPool().getCount() + " direct buffers)");
    Expect.isTrue(after - before < ALLOWED_GROWTH,
        name + ": direct memory grew by " + (after - before) + " bytes over " + FRAMES
            + " frames");
  }

  private static ByteBuffer frame(int i) {
    ByteBuffer pixels = ByteBuffer.allocateDirect(FRAME_BYTES);
    pixels.put(0, (byte) i);
    return pixels;
  }

  public static void main(String[] args) throws InterruptedException {
    System.loadLibrary("mauk_tesk_component");
    measure("a new ImageCallData per frame", i -> {
      ByteBuffer pixels = frame(i);
      long data = new_ImageCallData(64, 64, 4, 4, 256, pixels);
      if (ImageCallData_buffer_get(data, null) != pixels) {
        Expect.isTrue(false, "frame " + i + ": the very buffer comes back");
      }
      delete_ImageCallData(data);
    });
    long reused = new_ImageCallData(64, 64, 4, 4, 256, frame(0));
    measure("one ImageCallData given a new buffer per frame", i -> {
      ByteBuffer pixels = frame(i);
      ImageCallData_buffer_set(reused, null, pixels);
      ImageCallData_buffer_set(reused, null, pixels);  // the same buffer again keeps it
      if (ImageCallData_buffer_get(reused, null) != pixels) {
        Expect.isTrue(false, "frame " + i + ": the newest buffer comes back");
      }
    });
    delete_ImageCallData(reused);
    measure("fromByteBuffer per frame", i -> {
      ByteBuffer pixels = frame(i);
      long address = fromByteBuffer(0, pixels);
      if (toByteBuffer(0, address) != pixels) {
        Expect.isTrue(false, "frame " + i + ": the buffer by its address");
      }
    });
    System.out.println("BufferMemoryTest passed");
  }
}
