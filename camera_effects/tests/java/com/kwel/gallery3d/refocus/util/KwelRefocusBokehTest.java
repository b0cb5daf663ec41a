package com.kwel.gallery3d.refocus.util;

import camfxtest.EffectRecord;
import camfxtest.EffectRecord.Call;
import java.util.Arrays;
import java.util.List;
import nativetest.Expect;

/** The refocus bokeh wrapper and its super-resolution binding, driven as the gallery does. */
public final class KwelRefocusBokehTest {
  private static final String TAG = "libjni_kwel_refocus_bokeh";
  private static final int W = 16;
  private static final int H = 8;
  private static final int FRAME = W * H * 3 / 2;

  private static void superResolution() {
    KwelRefocusBokeh a = new KwelRefocusBokeh();
    KwelRefocusBokeh b = new KwelRefocusBokeh();
    byte[] frame = new byte[64 * 64 * 3 / 2];
    Expect.equal(-1, a.SrProcess(frame), "process before init");
    Expect.equal(-1, a.SrDeinit(), "deinit before init");
    Expect.isTrue(EffectRecord.logged("I/" + TAG + ": SrProcess, Not SrInit, please check it!"),
        "process before init is logged");

    a.SrInit(10, 10);  // too small: no handle
    Expect.equal(-1, a.SrProcess(frame), "process after a failed init");

    a.SrInit(64, 64);
    Expect.isTrue(EffectRecord.logged("I/" + TAG + ": SrInit success!"), "init logged");
    for (int y = 0; y < 64; y++) {
      for (int x = 0; x < 64; x++) {
        frame[y * 64 + x] = (byte) ((((x / 9) + (y / 7)) % 3) * 100 + (x * y) % 7);
      }
    }
    for (int i = 64 * 64; i < frame.length; i++) {
      frame[i] = (byte) i;
    }
    byte[] original = frame.clone();
    byte[] again = frame.clone();
    // One handle for the process: another object uses it too.
    Expect.equal(0, b.SrProcess(frame), "process");
    Expect.isTrue(!Arrays.equals(original, frame), "the luma is sharpened in the Java array");
    Expect.bytesEqual(Arrays.copyOfRange(original, 64 * 64, original.length),
        Arrays.copyOfRange(frame, 64 * 64, frame.length), "chroma untouched");
    for (int x = 0; x < 64; x++) {
      Expect.equal(original[x], frame[x], "top row kept at " + x);
    }
    Expect.equal(0, a.SrProcess(again), "process again");
    Expect.bytesEqual(frame, again, "deterministic");

    byte[] shortFrame = Arrays.copyOf(original, 64 * 64 * 3 / 2 - 1);
    Expect.equal(-1, a.SrProcess(shortFrame), "short frame refused");
    Expect.bytesEqual(Arrays.copyOf(original, shortFrame.length), shortFrame, "short frame kept");
    Expect.equal(-1, a.SrProcess(null), "null frame refused");

    Expect.equal(0, a.SrDeinit(), "deinit");
    Expect.equal(-1, a.SrDeinit(), "second deinit");
    Expect.equal(-1, b.SrProcess(frame), "process after deinit");
  }

  private static void bokeh() {
    KwelRefocusBokeh bokeh = new KwelRefocusBokeh();
    byte[] image = EffectRecord.pattern(FRAME, 7, 1);
    byte[] depth = new byte[W * H];
    Arrays.fill(depth, (byte) 20);
    depth[5] = 100;

    Expect.equal(-1, bokeh.bokehReFocusGen(image, 1, 0, 0), "gen before init");
    Expect.equal(-1, bokeh.bokehClose(), "close before init");
    Expect.isTrue(EffectRecord.functions().isEmpty(), "no engine call before init");

    EffectRecord.clear();
    Expect.equal(0, bokeh.bokehInit(W, H), "init");
    Expect.isTrue(bokeh.mNativeContext != 0, "context stored");
    Call init = EffectRecord.only("kwel_bokeh_Init");
    Expect.equal(Integer.toString(W), init.get("width"), "init width");
    Expect.equal(Integer.toString(H), init.get("height"), "init height");
    Expect.equal("0", init.get("flags"), "init flags");
    String engine = init.get("engine.out");
    Expect.isTrue(EffectRecord.logged("I/" + TAG + ": kwel_bokeh_Init res =   0"), "init result");
    Expect.isTrue(EffectRecord.log().stream().anyMatch(
        l -> l.startsWith("D/" + TAG + ": Version bokeh lib :[kwelbokeh stand-in (session)")),
        "version logged");

    EffectRecord.clear();
    Expect.equal(-2, bokeh.bokehReFocusGen(image, 3, 1, 1), "engine status passes unchanged");

    EffectRecord.clear();
    Expect.equal(0, bokeh.bokehReFocusPreProcess(image, depth), "pre-process");
    Call pre = EffectRecord.only("kwel_bokeh_ReFocusPreProcess");
    Expect.equal(engine, pre.get("engine"), "pre-process engine");
    Expect.equal(EffectRecord.crc(image), pre.get("image.crc"), "pre-process image");
    Expect.equal(EffectRecord.crc(depth), pre.get("depth.crc"), "pre-process depth");

    EffectRecord.clear();
    byte[] before = image.clone();
    Expect.equal(0, bokeh.bokehReFocusGen(image, 5, 2, 3), "gen");
    Call gen = EffectRecord.only("kwel_bokeh_ReFocusGen");
    Expect.equal(engine, gen.get("engine"), "gen engine");
    Expect.equal("5", gen.get("strength"), "gen strength");
    Expect.equal("2", gen.get("x"), "gen x");
    Expect.equal("3", gen.get("y"), "gen y");
    Expect.equal(EffectRecord.crc(image), gen.get("image.crc"), "gen image");
    Expect.bytesEqual(before, image, "the image array is only read");
    List<String> log = EffectRecord.log();
    int point = log.indexOf("I/" + TAG + ": point = 2,3");
    int strength = log.indexOf("I/" + TAG + ": a_dInBlurStrength = 5");
    int result = log.indexOf("I/" + TAG + ": kwel_bokeh_ReFocusGen res = 0");
    Expect.isTrue(point >= 0 && strength > point && result > strength, "gen log order: " + log);

    EffectRecord.clear();
    Expect.equal(-1, bokeh.bokehReFocusGen(Arrays.copyOf(image, FRAME - 1), 5, 0, 0),
        "short image refused");
    Expect.equal(-1, bokeh.bokehReFocusPreProcess(image, new byte[W * H - 1]),
        "short depth refused");
    Expect.equal(-1, bokeh.bokehReFocusPreProcess(null, depth), "null image refused");
    Expect.isTrue(EffectRecord.functions().isEmpty(), "refusals reach no engine");

    EffectRecord.clear();
    Expect.equal(0, bokeh.bokehClose(), "close");
    Expect.equal(engine, EffectRecord.only("kwel_bokeh_Close").get("engine"), "close engine");
    Expect.equal(0L, bokeh.mNativeContext, "context cleared on close");
    Expect.equal(-1, bokeh.bokehClose(), "second close");
    Expect.equal(-1, bokeh.bokehReFocusGen(image, 5, 0, 0), "gen after close");
    Expect.equal(1, EffectRecord.calls().size(), "nothing reaches a closed engine");

    // An init whose engine fails still stores a context, which reaches no engine.
    Expect.equal(-1, bokeh.bokehInit(0, H), "engine refuses an empty frame");
    Expect.equal(-1, bokeh.bokehReFocusGen(image, 5, 0, 0), "gen without an engine");
    // A second init releases the first engine.
    Expect.equal(0, bokeh.bokehInit(W, H), "init");
    EffectRecord.clear();
    Expect.equal(0, bokeh.bokehInit(W, H), "init again");
    Expect.equal(1, EffectRecord.functions().stream().filter("kwel_bokeh_Close"::equals).count(),
        "the replaced engine is closed");
    Expect.equal(0, bokeh.bokehClose(), "close");
  }

  public static void main(String[] args) {
    EffectRecord.clear();
    superResolution();
    EffectRecord.clear();
    bokeh();
    System.out.println("KwelRefocusBokehTest: passed");
  }
}
