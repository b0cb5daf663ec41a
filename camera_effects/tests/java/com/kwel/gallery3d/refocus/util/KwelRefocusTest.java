package com.kwel.gallery3d.refocus.util;

import camfxtest.EffectRecord;
import camfxtest.EffectRecord.Call;
import java.util.Arrays;
import nativetest.Expect;

/** The blur and two-frame bokeh wrapper: what reaches the engines and what comes back. */
public final class KwelRefocusTest {
  private static final String TAG = "jni_kwel_newrefocus: ";
  private static final int W = 4;
  private static final int H = 4;
  private static final int FRAME = W * H * 3 / 2;

  private static final int[] TABLE = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

  private static void nimbrelInit(KwelRefocus r) {
    r.NimbrelInit(W, H, 1.5f, 2.5f, -3.25f, 5, 6, 7, 70000, 9, 10, 11, 12, 13, 14, 15, 16, 17,
        300, 19, 20, 21, new int[] {1, -2, 70000}, new int[] {4, 5, 6}, 3);
  }

  private static byte[] blur(KwelRefocus r, byte[] image, byte[] second, int major, int minor) {
    return r.NimbrelBlurImage(image, second, 1, major, minor, 2, 1, 1, new int[] {3, 4}, 2, 10,
        11, TABLE, new int[] {9}, null, new int[0], TABLE, 17);
  }

  private static void blurEngine() {
    KwelRefocus r = new KwelRefocus();
    byte[] image = EffectRecord.pattern(FRAME, 7, 3);
    byte[] second = EffectRecord.pattern(FRAME, 5, 1);

    Expect.isTrue(blur(r, image, null, 1, 0) == null, "blur before init");
    Expect.isTrue(EffectRecord.logged("E/" + TAG + "not init!,please check!"), "logged");
    r.NimbrelDeinit();
    Expect.isTrue(
        EffectRecord.logged("E/" + TAG + "not init or have deinited already!,please check!"),
        "deinit before init logged");

    EffectRecord.clear();
    nimbrelInit(r);
    Expect.isTrue(r.mNativeContext != 0 && r.mNativeDstBuffer != 0, "context and buffer stored");
    Call init = EffectRecord.only("NimbrelInit");
    String[][] fields = {{"p.width", "4"}, {"p.height", "4"}, {"p.tuning_f0", "1.5"},
        {"p.tuning_f1", "2.5"}, {"p.tuning_f2", "-3.25"}, {"p.tuning_i", "5,6,7"},
        {"p.tuning_s", "4464,9"}, {"p.reserved", "0"}, {"p.tuning_b", "11,12,13,14,15,16,17,44"},
        {"p.tuning_s2", "19"}, {"p.tuning_b2", "20,21"}, {"p.curve_length", "3"},
        {"p.curve_x", "1,-2,4464"}, {"p.curve_y", "4,5,6"}};
    for (String[] f : fields) {
      Expect.equal(f[1], init.get(f[0]), "blur init " + f[0]);
    }

    EffectRecord.clear();
    byte[] out = blur(r, image, second, 1, 0);
    Expect.equal(Arrays.asList("NimbrelCreateWeightMap", "NimbrelBlurImage"),
        EffectRecord.functions(), "version 1.0 makes a weight map first");
    Call call = EffectRecord.only("NimbrelBlurImage");
    Expect.equal("null", call.get("second"), "no second image for version 1.0");
    String[][] blurFields = {{"p.version_major", "1"}, {"p.version_minor", "0"},
        {"p.weight_gain", "2"}, {"p.focus_x", "1"}, {"p.focus_y", "1"}, {"p.level_count", "2"},
        {"p.levels", "3,4"}, {"p.tuning_b", "11"}, {"p.tuning_a", "10"},
        {"p.tables0", "1,2,3,4,5,6,7,8,9,10"}, {"p.tables1", "9,0,0,0,0,0,0,0,0,0"},
        {"p.tables2", "0,0,0,0,0,0,0,0,0,0"}, {"p.tables3", "0,0,0,0,0,0,0,0,0,0"},
        {"p.tables4", "1,2,3,4,5,6,7,8,9,10"}, {"p.tuning_c", "17"}, {"p.option", "1"},
        {"image.crc", EffectRecord.crc(image)}};
    for (String[] f : blurFields) {
      Expect.equal(f[1], call.get(f[0]), "blur image " + f[0]);
    }
    Expect.equal(FRAME, out.length, "result as long as the image");
    Expect.equal(EffectRecord.crc(out), call.get("destination.crc"), "result is the destination");

    EffectRecord.clear();
    byte[] out12 = blur(r, image, second, 1, 2);
    Expect.equal(Arrays.asList("NimbrelBlurImage"), EffectRecord.functions(),
        "version 1.2 makes no weight map");
    Call call12 = EffectRecord.only("NimbrelBlurImage");
    Expect.equal(EffectRecord.crc(second), call12.get("second.crc"), "second image passed");
    Expect.equal(EffectRecord.crc(out12), call12.get("destination.crc"), "1.2 result");

    EffectRecord.clear();
    Expect.isTrue(blur(r, Arrays.copyOf(image, FRAME + 1), null, 1, 0) == null, "long image");
    Expect.isTrue(blur(r, Arrays.copyOf(image, FRAME - 1), null, 1, 0) == null, "short image");
    Expect.isTrue(blur(r, image, new byte[3], 1, 2) == null, "short second image");
    Expect.isTrue(r.NimbrelBlurImage(image, null, 0, 1, 0, 2, 1, 1, new int[] {3}, 2, 0, 0, TABLE,
        TABLE, TABLE, TABLE, TABLE, 0) == null, "level count beyond its array");
    Expect.isTrue(r.twoFrameBokeh(image, new byte[16], 1, 0, 0) == null, "blur context in bokeh");
    Expect.isTrue(EffectRecord.functions().isEmpty(), "refusals reach no engine");

    EffectRecord.clear();
    String context = init.get("context.out");
    r.NimbrelDeinit();
    Expect.equal(context, EffectRecord.only("NimbrelDeinit").get("context"), "deinit context");
    Expect.equal(0L, r.mNativeContext, "context cleared");
    Expect.equal(0L, r.mNativeDstBuffer, "buffer cleared");
    Expect.isTrue(blur(r, image, null, 1, 0) == null, "blur after deinit");
    Expect.isTrue(EffectRecord.logged("E/" + TAG + "not init!,please check!"), "logged");
    r.NimbrelDeinit();
    Expect.isTrue(
        EffectRecord.logged("E/" + TAG + "not init or have deinited already!,please check!"),
        "second deinit logged");
    Expect.equal(1, EffectRecord.calls().size(), "second deinit releases nothing");

    EffectRecord.clear();
    r.NimbrelInit(W, H, 0f, 0f, 0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        new int[] {1}, new int[] {1, 2}, 2);
    Expect.isTrue(!EffectRecord.functions().contains("NimbrelInit"),
        "curve length beyond a curve refused");
    Expect.equal(0L, r.mNativeContext, "nothing stored");
  }

  private static void twoInit(KwelRefocus r, int isp) {
    r.twoFrameBokehInit(W, H, isp, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
        new int[] {18, 18, 18, 18, 18, 18, 18, 18, 18}, new int[] {19}, new int[] {20, 20, 20},
        new int[] {21, 22, 23, 24, 25, 26, 27, 28});
  }

  private static void twoFrameEngine() {
    KwelRefocus r = new KwelRefocus();
    twoInit(r, 0);
    Call plain = EffectRecord.only("Twinblur_Init");
    Expect.equal("null", plain.get("params"), "no isp: no block at all");
    Expect.equal("4", plain.get("width"), "width");

    EffectRecord.clear();
    twoInit(r, 1);
    Expect.equal(Arrays.asList("Twinblur_VersionInfo_Get", "Twinblur_Init", "Twinblur_Deinit"),
        EffectRecord.functions(), "a second init releases the first context");
    Call isp = EffectRecord.only("Twinblur_Init");
    String[][] fields = {{"p.head", "17,16,15"}, {"p.curve_a", "18,18,18,18,18,18,18"},
        {"p.curve_b", "19,0,0,0,0,0,0"}, {"p.tuning", "14,13,12,11,10,9,8,7,6,5"},
        {"p.curve_c", "20,20,20"}, {"p.gain", "4"}, {"p.curve_d", "21,22,23,24,25,26,27,28"},
        {"p.tail", "3"}};
    for (String[] f : fields) {
      Expect.equal(f[1], isp.get(f[0]), "two-frame block " + f[0]);
    }

    byte[] a = EffectRecord.pattern(FRAME, 3, 0);
    byte[] b = a.clone();
    b[5] = (byte) (b[5] + 10);
    byte[] map = new byte[W * H];
    EffectRecord.clear();
    byte[] weights = r.twoFrameDepthInit(a, b, map);
    byte[] want = new byte[W * H];
    want[5] = 40;
    Expect.bytesEqual(want, weights, "weight map as the engine wrote it");
    Expect.bytesEqual(want, map, "map array written back");
    Expect.isTrue(EffectRecord.logged("E/" + TAG + "twoFrameDepthInit res = 0"), "status");
    byte[] flat = r.twoFrameDepthInit(a, a.clone(), new byte[W * H]);
    Expect.bytesEqual(new byte[W * H], flat, "map returned also with the engine's status 1");
    Expect.isTrue(EffectRecord.logged("E/" + TAG + "twoFrameDepthInit res = 1"), "status 1");
    Expect.isTrue(r.twoFrameDepthInit(a, b, new byte[W * H - 1]) == null, "short map refused");

    EffectRecord.clear();
    byte[] bokeh = r.twoFrameBokeh(a, weights, 3, 1, 65538);
    Call duo = EffectRecord.only("Duoblur_Process");
    Expect.equal("3", duo.get("p.aperture"), "F");
    Expect.equal("1", duo.get("p.x"), "x");
    Expect.equal("2", duo.get("p.y"), "y narrowed to 16 bits");
    Expect.equal(EffectRecord.crc(bokeh), duo.get("destination.crc"), "result is the destination");
    Expect.isTrue(blur(r, a, null, 1, 0) == null, "two-frame context in blur refused");

    // Two objects in different modes: each context is released by its own library.
    KwelRefocus blurObject = new KwelRefocus();
    nimbrelInit(blurObject);
    twoInit(new KwelRefocus(), 0);  // the library-wide mode is now two-frame
    EffectRecord.clear();
    blurObject.twoFrameBokehDeinit();
    Expect.equal(Arrays.asList("NimbrelDeinit"), EffectRecord.functions(), "own library");
    EffectRecord.clear();
    r.twoFrameBokehDeinit();
    Expect.equal(Arrays.asList("Twinblur_Deinit"), EffectRecord.functions(), "two-frame deinit");
    Expect.isTrue(r.twoFrameBokeh(a, weights, 3, 1, 1) == null, "bokeh after deinit");

    EffectRecord.clear();
    r.twoFrameBokehInit(0, H, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, null, null, null,
        null);
    Expect.isTrue(!EffectRecord.functions().contains("Twinblur_Init"), "empty frame refused");
    Expect.equal(0L, r.mNativeContext, "nothing stored");
  }

  public static void main(String[] args) {
    EffectRecord.clear();
    blurEngine();
    EffectRecord.clear();
    twoFrameEngine();
    System.out.println("KwelRefocusTest: passed");
  }
}
