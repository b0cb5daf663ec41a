package com.zarnex.garvelo.scanner.pagewarp;

import android.graphics.PointF;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import javax.imageio.ImageIO;
import nativetest.Expect;

/**
 * Drives the five natives of libpagewarp on photographs rendered here: a text page seen by a
 * pinhole camera (the library's own field of view) lying on a dark table.
 */
public final class PageWarpTest {
  private static final int W = 800;
  private static final int H = 600;
  private static final double PAGE_W = 210;
  private static final double PAGE_H = 297;
  private static final double FOV = 1.01229;

  private static File dir;
  private static final QuadDetector detector = new QuadDetector();
  private static final ImageEnhancement enhancement = new ImageEnhancement();

  /** Camera-space page: centre and the two unit axes along its width and height. */
  private static final double[] CENTRE = {0, 0, 560};
  private static final double[] U = new double[3];
  private static final double[] V = new double[3];

  static {
    double tiltX = 0.4;
    double tiltY = -0.2;
    // Width axis (1,0,0) and height axis (0,1,0) turned about x, then about y.
    double[] u = {1, 0, 0};
    double[] v = {0, Math.cos(tiltX), Math.sin(tiltX)};
    for (int i = 0; i < 2; ++i) {
      double[] a = i == 0 ? u : v;
      double[] out = i == 0 ? U : V;
      out[0] = a[0] * Math.cos(tiltY) + a[2] * Math.sin(tiltY);
      out[1] = a[1];
      out[2] = -a[0] * Math.sin(tiltY) + a[2] * Math.cos(tiltY);
    }
  }

  private static double focal() {
    return Math.hypot(W / 2.0, H / 2.0) / Math.tan(FOV / 2);
  }

  private static PointF project(double a, double b) {
    double x = CENTRE[0] + a * U[0] + b * V[0];
    double y = CENTRE[1] + a * U[1] + b * V[1];
    double z = CENTRE[2] + a * U[2] + b * V[2];
    return new PointF((float) (focal() * x / z + W / 2.0), (float) (focal() * y / z + H / 2.0));
  }

  private static PointF[] trueCorners() {
    return new PointF[] {project(-PAGE_W / 2, -PAGE_H / 2), project(PAGE_W / 2, -PAGE_H / 2),
        project(PAGE_W / 2, PAGE_H / 2), project(-PAGE_W / 2, PAGE_H / 2)};
  }

  private static boolean inkAt(double a, double b) {
    // a, b in page units from the top-left corner: rows of words within a margin.
    if (a < 20 || a > PAGE_W - 20 || b < 25 || b > PAGE_H - 25) return false;
    int row = (int) ((b - 25) / 10);
    if ((b - 25) - row * 10 > 5) return false;
    int word = (int) ((a - 20) / 17);
    return ((a - 20) - word * 17) < 13 - (row * 7 + word * 3) % 5;
  }

  /** The photograph: each pixel's ray meets the page plane or the table. */
  private static BufferedImage renderPhoto() {
    BufferedImage photo = new BufferedImage(W, H, BufferedImage.TYPE_INT_RGB);
    double f = focal();
    double[] n = {U[1] * V[2] - U[2] * V[1], U[2] * V[0] - U[0] * V[2], U[0] * V[1] - U[1] * V[0]};
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        double[] ray = {x + 0.5 - W / 2.0, y + 0.5 - H / 2.0, f};
        double t = (n[0] * CENTRE[0] + n[1] * CENTRE[1] + n[2] * CENTRE[2])
            / (n[0] * ray[0] + n[1] * ray[1] + n[2] * ray[2]);
        double[] p = {t * ray[0] - CENTRE[0], t * ray[1] - CENTRE[1], t * ray[2] - CENTRE[2]};
        double a = p[0] * U[0] + p[1] * U[1] + p[2] * U[2] + PAGE_W / 2;
        double b = p[0] * V[0] + p[1] * V[1] + p[2] * V[2] + PAGE_H / 2;
        int rgb;
        if (a >= 0 && a < PAGE_W && b >= 0 && b < PAGE_H) {
          rgb = inkAt(a, b) ? 0x5A5A5A : 0xF2F2EE;
        } else {
          int shade = 12 + (x * 7 + y * 13) % 9;
          rgb = (shade << 16) | ((shade + 4) << 8) | (shade + 8);
        }
        photo.setRGB(x, y, rgb);
      }
    }
    return photo;
  }

  private static BufferedImage renderPage() {
    BufferedImage page = new BufferedImage(420, 594, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < 594; ++y) {
      for (int x = 0; x < 420; ++x) {
        page.setRGB(x, y, inkAt(x * 0.5, y * 0.5) ? 0x5A5A5A : 0xF2F2EE);
      }
    }
    return page;
  }

  private static String write(BufferedImage image, String name) throws IOException {
    File file = new File(dir, name);
    Expect.isTrue(ImageIO.write(image, "jpg", file), "ImageIO wrote " + name);
    return file.getPath();
  }

  private static void expectCornersNear(Quadrilateral quad, double scale, double tolerance,
      String what) {
    PointF[] found = quad.getVertices();
    PointF[] truth = trueCorners();
    for (int k = 0; k < 4; ++k) {
      double distance = Math.hypot(found[k].x * scale - truth[k].x, found[k].y * scale - truth[k].y);
      Expect.isTrue(distance < tolerance, what + " corner " + k + " off by " + distance);
    }
  }

  private static void detection(String photo) {
    Quadrilateral full = detector.extractQuadsInFile(photo, 1);
    Expect.equal(W, (long) full.getRefWidth(), "reference width");
    Expect.equal(H, (long) full.getRefHeight(), "reference height");
    for (Line[] side : full.sides) Expect.isTrue(side.length >= 2, "alternatives listed");
    expectCornersNear(full, 1, 8, "full size");

    Quadrilateral half = detector.extractQuadsInFile(photo, 2);
    Expect.equal(W / 2, (long) half.getRefWidth(), "half reference width");
    expectCornersNear(half, 2, 12, "half size");
  }

  private static void nv21(BufferedImage photo) {
    byte[] nv21 = new byte[W * H * 3 / 2];
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) nv21[y * W + x] = (byte) (photo.getRGB(x, y) & 0xff);
    }
    java.util.Arrays.fill(nv21, W * H, nv21.length, (byte) 128);
    Quadrilateral quad = detector.extractQuads(new ImageData(nv21, 17, W, H, null));
    expectCornersNear(quad, 1, 8, "nv21");
    Expect.isTrue(detector.extractQuads(new ImageData(nv21, 8888, W, H, null)) == null,
        "format other than 17");
    // Only the luma plane is read: an array of exactly width x height bytes is enough.
    byte[] luma = java.util.Arrays.copyOf(nv21, W * H);
    expectCornersNear(detector.extractQuads(new ImageData(luma, 17, W, H, null)), 1, 8, "luma only");
    Expect.isTrue(detector.extractQuads(new ImageData(new byte[W * H - 1], 17, W, H, null)) == null,
        "array shorter than the luma plane");
    Expect.isTrue(detector.extractQuads(new ImageData(null, 17, W, H, null)) == null, "no data");
    Expect.isTrue(detector.extractQuads(new ImageData(nv21, 17, -W, H, null)) == null, "bad size");
    Expect.isTrue(detector.extractQuads(null) == null, "null image");
  }

  private static void rectification(String photo) throws IOException {
    Quadrilateral quad = Quadrilateral.withCorners(trueCorners(), W, H);
    String out = new File(dir, "page.jpg").getPath();
    ImageEnhancement.Method none = ImageEnhancement.Method.NONE;
    Expect.isTrue(quad.rectifyJpeg(photo, out, none, 90) == none, "NONE comes back as given");
    BufferedImage page = ImageIO.read(new File(out));
    double ratio = (double) page.getWidth() / page.getHeight();
    Expect.isTrue(Math.abs(ratio - PAGE_W / PAGE_H) < 0.03, "aspect ratio " + ratio);

    ImageData small = quad.rectifyDownsampledJpeg(photo, 4, ImageEnhancement.Method.OPTIMIZE_FOR_COLOR);
    Expect.equal(8888, (long) small.format, "RGBA format");
    Expect.equal(ImageEnhancement.Method.OPTIMIZE_FOR_COLOR, small.enhancementMethod, "method");
    Expect.equal((long) small.width * small.height * 4, small.data.length, "4 bytes a pixel");
    Expect.isTrue(Math.abs(small.width - page.getWidth() / 4.0) <= 2, "quarter width " + small.width);
    Expect.isTrue(Math.abs(small.height - page.getHeight() / 4.0) <= 2, "quarter height");
    for (int i = 3; i < small.data.length; i += 4) {
      if (small.data[i] != (byte) 255) throw new AssertionError("alpha at " + i);
    }

    Expect.isTrue(quad.rectifyJpeg(photo, new File(dir, "no/dir.jpg").getPath(), none, 90) == null,
        "missing output directory");
    Expect.isTrue(quad.rectifyJpeg(new File(dir, "missing.jpg").getPath(), out, none, 90) == null,
        "missing input");
    Expect.isTrue(quad.rectifyJpeg(null, out, none, 90) == null, "null path");
    Expect.isTrue(quad.rectifyJpeg(photo, out, null, 90) == null, "null method");
    Quadrilateral broken = Quadrilateral.withCorners(trueCorners(), 0, H);
    Expect.isTrue(broken.rectifyJpeg(photo, out, none, 90) == null, "zero reference width");
    Quadrilateral collapsed = Quadrilateral.withCorners(new PointF[] {new PointF(5, 5),
        new PointF(5, 5), new PointF(5, 5), new PointF(5, 5)}, W, H);
    collapsed.rectifyDownsampledJpeg(photo, 1, none);  // degenerate corners: no crash
  }

  private static void enhancement(String pageJpeg, String photo) throws IOException {
    String out = new File(dir, "enhanced.jpg").getPath();
    Expect.equal(ImageEnhancement.Method.OPTIMIZE_FOR_BW,
        enhancement.enhanceFile(pageJpeg, out, ImageEnhancement.Method.AUTO), "AUTO on text");
    BufferedImage result = ImageIO.read(new File(out));
    Expect.equal(1L, result.getRaster().getNumBands(), "gray JPEG written");
    Expect.equal(0xFF, (long) (result.getRGB(3, 3) & 0xff), "white background");
    ImageEnhancement.Method none = ImageEnhancement.Method.NONE;
    Expect.isTrue(enhancement.enhanceFile(pageJpeg, out, none) == none, "NONE as given");
    Expect.equal(3L, (long) ImageIO.read(new File(out)).getRaster().getNumBands(), "colour JPEG");
    Expect.isTrue(enhancement.enhanceFile(pageJpeg, new File(dir, "x/y.jpg").getPath(), none) == null,
        "missing output directory");
    Expect.isTrue(enhancement.enhanceFile(photo + ".missing", out, none) == null, "missing input");
    Expect.isTrue(enhancement.enhanceFile(pageJpeg, null, none) == null, "null output");
  }

  private static void fallbacks() throws IOException {
    BufferedImage flat = new BufferedImage(320, 240, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) flat.setRGB(x, y, 0x808080);
    }
    Quadrilateral quad = detector.extractQuadsInFile(write(flat, "flat.jpg"), 1);
    for (Line[] side : quad.sides) Expect.equal(1L, side.length, "one border line a side");
    Expect.equal(320f, quad.sides[1][0].pointX, "right border");
    File corrupt = new File(dir, "corrupt.jpg");
    Files.write(corrupt.toPath(), new byte[] {(byte) 0xFF, (byte) 0xD8, 1, 2, 3});
    Expect.isTrue(detector.extractQuadsInFile(corrupt.getPath(), 1) == null, "corrupt file");
    Expect.isTrue(detector.extractQuadsInFile(null, 1) == null, "null path");
    Expect.isTrue(detector.extractQuadsInFile(corrupt.getPath() + "x", 1) == null, "missing file");
  }

  /** The natives share only read-only state: several threads at once give the same results. */
  private static void concurrentCalls(String photo) throws InterruptedException {
    Quadrilateral quad = Quadrilateral.withCorners(trueCorners(), W, H);
    ImageData expected = quad.rectifyDownsampledJpeg(photo, 2, ImageEnhancement.Method.AUTO);
    PointF[] corners = detector.extractQuadsInFile(photo, 2).getVertices();
    java.util.concurrent.atomic.AtomicBoolean failed = new java.util.concurrent.atomic.AtomicBoolean();
    Thread[] workers = new Thread[4];
    for (int t = 0; t < workers.length; ++t) {
      workers[t] = new Thread(() -> {
        for (int i = 0; i < 3; ++i) {
          ImageData got = quad.rectifyDownsampledJpeg(photo, 2, ImageEnhancement.Method.AUTO);
          PointF[] found = detector.extractQuadsInFile(photo, 2).getVertices();
          if (!java.util.Arrays.equals(expected.data, got.data) || found[2].x != corners[2].x) {
            failed.set(true);
          }
        }
      });
      workers[t].start();
    }
    for (Thread w : workers) w.join();
    Expect.isTrue(!failed.get(), "concurrent calls agree");
  }

  public static void main(String[] args) throws IOException, InterruptedException {
    dir = new File(args[0]);
    dir.mkdirs();
    BufferedImage photoImage = renderPhoto();
    String photo = write(photoImage, "photo.jpg");
    String pageJpeg = write(renderPage(), "text_page.jpg");
    detection(photo);
    nv21(photoImage);
    rectification(photo);
    enhancement(pageJpeg, photo);
    fallbacks();
    concurrentCalls(photo);
    System.out.println("PageWarpTest: passed");
  }
}
