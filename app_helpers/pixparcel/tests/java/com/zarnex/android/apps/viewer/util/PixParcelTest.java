package com.zarnex.android.apps.viewer.util;

import android.graphics.Bitmap;
import android.os.MemoryFile;
import java.io.File;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.lang.reflect.Field;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import nativetest.Expect;

/**
 * Drives both natives of libpixparcel with stub bitmaps. Descriptors come from a FIFO fed by a
 * writer thread in small chunks, so a fill takes several reads; the log copy of the platform
 * stand-in (PLATFORM_LOG_FILE) shows what the library logged.
 */
public final class PixParcelTest {
  private static final PixParcel parcel = new PixParcel();
  private static Path logFile;
  private static File dir;

  private static byte[] pattern(int n, int seed) {
    byte[] bytes = new byte[n];
    for (int i = 0; i < n; ++i) bytes[i] = (byte) (i * 31 + seed);
    return bytes;
  }

  private static byte[] pixelsOf(Bitmap bitmap) {
    byte[] out = new byte[bitmap.pixels().capacity()];
    bitmap.pixels().duplicate().get(out);
    return out;
  }

  private static List<String> log() throws IOException {
    return Files.exists(logFile) ? Files.readAllLines(logFile) : List.of();
  }

  private static boolean logHas(String line) throws IOException {
    return log().contains(line);
  }

  /** An open descriptor on a FIFO whose writer sends `data` in chunks, then closes. */
  private static final class Feed implements AutoCloseable {
    final FileInputStream stream;
    final int fd;
    final Thread writer;
    final String identity;  // device and inode of the FIFO behind `fd`

    Feed(byte[] data, int chunk) throws Exception {
      File fifo = new File(dir, "fifo" + System.nanoTime());
      Expect.equal(0, new ProcessBuilder("mkfifo", fifo.getPath()).start().waitFor(), "mkfifo");
      writer = new Thread(() -> {
        try (FileOutputStream out = new FileOutputStream(fifo)) {
          for (int off = 0; off < data.length; off += chunk) {
            out.write(data, off, Math.min(chunk, data.length - off));
            out.flush();
            Thread.sleep(1);
          }
        } catch (Exception e) {
          // the reader went away early; nothing to report here
        }
      });
      writer.start();
      stream = new FileInputStream(fifo);
      fifo.delete();
      fd = descriptorOf(stream.getFD());
      identity = identityOf(fd);
      Expect.isTrue(identity != null, "the FIFO has a device and inode");
    }

    /**
     * Whether number `fd` still names this feed's FIFO. Once the native side closed it, any
     * other thread of the JVM may get the same number for something else at once, so the
     * number alone proves nothing: the object behind it is compared by device and inode.
     */
    boolean isOpen() {
      return identity.equals(identityOf(fd));
    }

    /** The native closed the descriptor: keep Java from closing the number a second time. */
    void forget() throws Exception {
      Field field = FileDescriptor.class.getDeclaredField("fd");
      field.setAccessible(true);
      field.setInt(stream.getFD(), -1);
    }

    @Override
    public void close() throws IOException {
      stream.close();
      try {
        writer.join();
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
  }

  /** "device:inode" of what descriptor `fd` names now, or null when it is closed. */
  private static String identityOf(int fd) {
    try {
      Path path = Paths.get("/proc/self/fd/" + fd);  // stat follows the link to the object
      return Files.getAttribute(path, "unix:dev") + ":" + Files.getAttribute(path, "unix:ino");
    } catch (IOException e) {
      return null;
    }
  }

  private static int descriptorOf(FileDescriptor descriptor) throws Exception {
    Field field = FileDescriptor.class.getDeclaredField("fd");
    field.setAccessible(true);
    return field.getInt(descriptor);
  }

  private static void readsExactlyTheBitmapSize() throws Exception {
    Bitmap bitmap = Bitmap.createArgb8888(100, 50);
    byte[] data = pattern(20_000 + 100, 1);  // more than needed: the rest stays in the pipe
    try (Feed feed = new Feed(data, 3000)) {
      Expect.isTrue(parcel.readIntoBitmap(bitmap, feed.fd), "fill from descriptor");
      Expect.isTrue(!feed.isOpen(), "descriptor closed after the fill");
      // The next open here or on any other thread may take the freed number at once; only
      // the object behind the number tells whether the FIFO is still open.
      try (FileInputStream reuse = new FileInputStream("/dev/null")) {
        Expect.isTrue(!feed.isOpen(), "closed, although descriptor "
            + descriptorOf(reuse.getFD()) + " was opened since");
      }
      feed.forget();
    }
    Expect.bytesEqual(java.util.Arrays.copyOf(data, 20_000), pixelsOf(bitmap), "pixels");
    Expect.equal(0, bitmap.lockCount(), "unlocked");
    Expect.isTrue(logHas("V/pixparcel: Copied 20000 bytes into bitmap"), "copied line");
    Expect.isTrue(log().stream().anyMatch(l -> l.startsWith("V/extractor: FdReader Extracting 20000 bytes from ")), "extracting line");
  }

  private static void pipeThatEndsEarly() throws Exception {
    Bitmap bitmap = Bitmap.createArgb8888(100, 50);
    byte[] data = pattern(5000, 2);
    try (Feed feed = new Feed(data, 1000)) {
      Expect.isTrue(!parcel.readIntoBitmap(bitmap, feed.fd), "short pipe fails");
      Expect.isTrue(!feed.isOpen(), "descriptor closed after a failed fill");
      Expect.isTrue(logHas("D/extractor: FdWriter extract failed at 15000 on " + feed.fd), "failure line");
      feed.forget();
    }
    byte[] pixels = pixelsOf(bitmap);
    Expect.bytesEqual(data, java.util.Arrays.copyOf(pixels, 5000), "what arrived is kept");
    Expect.equal(0, bitmap.lockCount(), "unlocked after failure");
  }

  private static void lockFailureReadsNothing() throws Exception {
    Bitmap bitmap = Bitmap.createArgb8888(4, 4);
    bitmap.failLocking(-3);
    try (Feed feed = new Feed(pattern(64, 3), 64)) {
      Expect.isTrue(!parcel.readIntoBitmap(bitmap, feed.fd), "lock failure");
      Expect.isTrue(feed.isOpen(), "descriptor stays open when the lock fails");
      byte[] rest = new byte[128];
      int total = 0;
      for (int n; (n = feed.stream.read(rest, total, rest.length - total)) > 0; ) total += n;
      Expect.equal(64, total, "nothing was read");
    }
    Expect.isTrue(logHas("E/pixparcel: AndroidBitmap_lockPixels() failed! error=-3"), "lock line");
  }

  private static void bitmapsThatCannotHoldTheBytes() throws Exception {
    Bitmap[] bitmaps = {
      new Bitmap(10, 10, 20, Bitmap.FORMAT_RGB_565),
      new Bitmap(10, 10, 44, Bitmap.FORMAT_RGBA_8888),  // padded rows
      new Bitmap(10, 10, 10, Bitmap.FORMAT_A_8),
    };
    for (Bitmap bitmap : bitmaps) {
      try (Feed feed = new Feed(pattern(400, 4), 400)) {
        Expect.isTrue(!parcel.readIntoBitmap(bitmap, feed.fd), "refused bitmap");
        Expect.bytesEqual(new byte[bitmap.pixels().capacity()], pixelsOf(bitmap), "untouched");
        Expect.equal(0, bitmap.lockCount(), "unlocked after refusal");
      }
    }
  }

  private static Object unsafe() throws Exception {
    Class<?> type = Class.forName("sun.misc.Unsafe");
    Field field = type.getDeclaredField("theUnsafe");
    field.setAccessible(true);
    return field.get(null);
  }

  private static void copiesFromSharedMemory() throws Exception {
    Object unsafe = unsafe();
    Class<?> type = unsafe.getClass();
    long address = (long) type.getMethod("allocateMemory", long.class).invoke(unsafe, 20_000L);
    byte[] data = pattern(20_000, 5);
    for (int i = 0; i < data.length; ++i) {
      type.getMethod("putByte", long.class, byte.class).invoke(unsafe, address + i, data[i]);
    }
    try {
      Bitmap bitmap = Bitmap.createArgb8888(100, 50);
      Expect.isTrue(parcel.copyIntoBitmap(bitmap, new MemoryFile(address, 20_000), true), "copy");
      Expect.bytesEqual(data, pixelsOf(bitmap), "copied pixels");

      Bitmap small = Bitmap.createArgb8888(100, 50);
      Expect.isTrue(!parcel.copyIntoBitmap(small, new MemoryFile(address, 19_999), true),
          "mapping shorter than the bitmap");
      Expect.bytesEqual(new byte[20_000], pixelsOf(small), "nothing copied");

      Bitmap unlocked = Bitmap.createArgb8888(2, 2);
      unlocked.failLocking(-2);
      int before = log().size();
      Expect.isTrue(!parcel.copyIntoBitmap(unlocked, new MemoryFile(0, 16), true), "address 0");
      Expect.isTrue(!parcel.copyIntoBitmap(unlocked, new MemoryFile(1L << 32, 16), true),
          "address with zero low half");
      Expect.equal(before, log().size(), "no lock was tried");

      Expect.raises(NoSuchFieldError.class,
          () -> parcel.copyIntoBitmap(bitmap, new MemoryFile(address, 20_000), false),
          "an int address field does not exist");
      Expect.isTrue(!parcel.copyIntoBitmap(bitmap, null, true), "null file");
    } finally {
      type.getMethod("freeMemory", long.class).invoke(unsafe, address);
    }
  }

  public static void main(String[] args) throws Exception {
    logFile = Paths.get(System.getenv("PLATFORM_LOG_FILE"));
    Files.deleteIfExists(logFile);
    dir = Files.createTempDirectory("pixparcel").toFile();
    readsExactlyTheBitmapSize();
    pipeThatEndsEarly();
    lockFailureReadsNothing();
    bitmapsThatCannotHoldTheBytes();
    copiesFromSharedMemory();
    dir.delete();
    System.out.println("PixParcelTest: passed");
  }
}
