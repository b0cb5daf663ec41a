package com.kwel.gallery3d.refocus.util;

import camfxtest.EffectRecord;
import camfxtest.EffectRecord.Call;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import nativetest.Expect;

/**
 * The dual-camera refocus wrapper. Run as "plain" (dumps off, power module present) or as
 * "dumps" (the debug property on, the power module absent).
 */
public final class RefocusTest {
  private static final String TAG = "I/jni_focusview: ";
  private static final int SUB_W = 8;
  private static final int SUB_H = 6;
  private static final int SUB = SUB_W * SUB_H * 3 / 2;
  private static final int MAIN_W = 16;
  private static final int MAIN_H = 12;
  private static final int MAIN = MAIN_W * MAIN_H * 3 / 2;

  private static File dcim() {
    return new File(System.getenv("EXTERNAL_STORAGE"), "DCIM");
  }

  private static void emptyDcim() throws IOException {
    File dir = dcim();
    if (dir.exists()) {
      for (File f : dir.listFiles()) {
        Files.delete(f.toPath());
      }
    } else {
      Expect.isTrue(dir.mkdirs(), "make " + dir);
    }
  }

  /** The depth the engine stand-in reports: (main << 8) | sub of the turned, scaled images. */
  private static byte[] expectedDepth(byte[] sub, byte[] main) {
    int n = SUB_W * SUB_H;
    byte[] depth = new byte[2 * n];
    for (int k = 0; k < n; k++) {
      int p = n - 1 - k;  // turned by 180 degrees
      int y = p / SUB_W;
      int x = p % SUB_W;
      depth[2 * k] = sub[p];
      depth[2 * k + 1] = main[(2 * y) * MAIN_W + 2 * x];  // halved by nearest neighbour
    }
    return depth;
  }

  private static void depth(boolean dumps) throws IOException {
    Refocus refocus = new Refocus();
    byte[] sub = EffectRecord.pattern(SUB, 3, 1);
    byte[] main = EffectRecord.pattern(MAIN, 5, 2);
    byte[] otp = EffectRecord.pattern(40, 11, 7);

    Expect.isTrue(refocus.alSDE2Run(null, sub, main, 7, MAIN_W, MAIN_H) == null, "run before init");
    Expect.isTrue(EffectRecord.logged(TAG + "alSDE2 have not been inited!"), "logged");
    Expect.equal(-1, refocus.alSDE2Init(0, 0, SUB_W, SUB_H, otp, 41), "OTP size beyond its array");
    Expect.isTrue(refocus.alSDE2Run(null, sub, main, 7, MAIN_W, MAIN_H) == null, "still closed");
    Expect.isTrue(EffectRecord.functions().isEmpty(), "no engine call yet");

    Expect.equal(0, refocus.alSDE2Init(1, 2, SUB_W, SUB_H, otp, otp.length), "init");
    Call init = EffectRecord.only("kwel_depth_Init");
    String[][] fields = {{"in.image_width", "8"}, {"in.image_height", "6"},
        {"in.disparity_width", "8"}, {"in.disparity_height", "6"}, {"in.work_width", "324"},
        {"in.work_height", "243"}, {"in.reserved", "0,0,0"}, {"in.otp_size", "40"},
        {"in.reserved_end", "0"}, {"mode", "1"}, {"flags", "0"},
        {"otp.crc", EffectRecord.crc(otp)}, {"out.depth_size", "96"}};
    for (String[] f : fields) {
      Expect.equal(f[1], init.get(f[0]), "depth init " + f[0]);
    }
    Expect.equal(-1, refocus.alSDE2Init(0, 0, 4, 4, otp, otp.length), "second init refused");
    Expect.isTrue(EffectRecord.logged(TAG + "[Bokeh] alSDE2Init have already been opened!"),
        "second init logged");

    EffectRecord.clear();
    byte[] depth = refocus.alSDE2Run(null, sub, main, 7, MAIN_W, MAIN_H);
    Expect.bytesEqual(expectedDepth(sub, main), depth, "depth of the first init's size");
    List<EffectRecord.Call> calls = EffectRecord.calls();
    if (dumps) {
      Expect.isTrue(EffectRecord.logged(TAG + "power module not found"), "no power module");
      Expect.equal(Arrays.asList("hw_get_module", "kwel_depth_Run"), EffectRecord.functions(),
          "run without hints");
    } else {
      Expect.equal(Arrays.asList("hw_get_module", "powerHint", "kwel_depth_Run", "powerHint"),
          EffectRecord.functions(), "the hint is held only around the run");
      Expect.equal("power", calls.get(0).get("id"), "power module id");
      Expect.equal("3", calls.get(1).get("hint"), "hint number");
      Expect.equal("state=1", calls.get(1).get("data"), "hint raised");
      Expect.equal("state=0", calls.get(3).get("data"), "hint dropped");
      Expect.isTrue(EffectRecord.logged(TAG + "enablePowerHint"), "enable logged");
      Expect.isTrue(EffectRecord.logged(TAG + "disablePowerHint"), "disable logged");
    }
    Call run = EffectRecord.only("kwel_depth_Run");
    Expect.equal(init.get("engine.out"), run.get("engine"), "run engine");
    Expect.equal("0", run.get("flags"), "run flags");
    Expect.isTrue(EffectRecord.logged(TAG + "[Bokeh] alSDE2Run res = 0"), "run status logged");

    if (dumps) {
      Set<String> names = new TreeSet<>(Arrays.asList(dcim().list()));
      Expect.isTrue(names.remove("otp.bin"), "OTP dumped: " + names);
      Expect.bytesEqual(otp, Files.readAllBytes(new File(dcim(), "otp.bin").toPath()), "OTP dump");
      Expect.equal(6, names.size(), "six images: " + names);
      String stamp = names.iterator().next().substring(0, 14);
      String[][] files = {{"main", "16x12", Integer.toString(MAIN)}, {"sub", "8x6", "72"},
          {"mainScaled", "8x6", "72"}, {"mainRotated", "8x6", "72"}, {"subRotated", "8x6", "72"},
          {"Disparity", "8x6", "96"}};
      for (String[] f : files) {
        String name = stamp + "_" + f[0] + "_" + f[1] + "_vcm_7.yuv";
        Expect.isTrue(names.contains(name), name + " in " + names);
        Expect.equal(Long.parseLong(f[2]), new File(dcim(), name).length(), name + " size");
      }
      Expect.bytesEqual(main, Files.readAllBytes(new File(dcim(), stamp + "_main_16x12_vcm_7.yuv")
          .toPath()), "main dump");
      Expect.bytesEqual(depth, Files.readAllBytes(new File(dcim(),
          stamp + "_Disparity_8x6_vcm_7.yuv").toPath()), "disparity dump");
    } else {
      Expect.equal(0, dcim().list().length, "no dumps while the switch is off");
    }

    EffectRecord.clear();
    Expect.isTrue(refocus.alSDE2Run(null, Arrays.copyOf(sub, SUB - 1), main, 7, MAIN_W, MAIN_H)
        == null, "short sub refused");
    Expect.isTrue(refocus.alSDE2Run(null, sub, main, 7, MAIN_W + 1, MAIN_H) == null,
        "main shorter than its size refused");
    Expect.isTrue(refocus.alSDE2Run(null, sub, null, 7, MAIN_W, MAIN_H) == null, "null main");
    Expect.isTrue(!EffectRecord.functions().contains("kwel_depth_Run"), "refusals run nothing");

    refocus.alSDE2Close();
    Expect.isTrue(EffectRecord.logged(TAG + "alSDE2Closed!"), "closed");
    Expect.equal(init.get("engine.out"), EffectRecord.only("kwel_depth_Close").get("engine"),
        "close engine");
    Expect.isTrue(refocus.alSDE2Run(null, sub, main, 7, MAIN_W, MAIN_H) == null, "run after close");
    refocus.alSDE2Close();  // only logs its name
    Expect.equal(1, EffectRecord.functions().stream().filter("kwel_depth_Close"::equals).count(),
        "second close reaches no engine");

    // An engine that cannot be made leaves the wrapper open without one.
    Expect.equal(-1, refocus.alSDE2Init(0, 0, 0, SUB_H, otp, otp.length), "engine refuses");
    Expect.equal(-1, refocus.alSDE2Init(0, 0, SUB_W, SUB_H, otp, otp.length), "still open");
    Expect.isTrue(refocus.alSDE2Run(null, sub, main, 7, MAIN_W, MAIN_H) == null, "no engine");
    refocus.alSDE2Close();
    Expect.equal(0, refocus.alSDE2Init(0, 0, SUB_W, SUB_H, null, 0), "init without OTP");
    refocus.alSDE2Close();
  }

  private static void rotateAndBokeh() {
    Refocus refocus = new Refocus();
    byte[] map = {1, 2, 3, 4, 5, 6};
    Expect.equal(0, refocus.alSDE2Rotate(map, 3, 1, 180), "rotate");
    Expect.bytesEqual(new byte[] {5, 6, 3, 4, 1, 2}, map, "turned in the Java array");
    Expect.equal(-1, refocus.alSDE2Rotate(map, 3, 1, 90), "engine status passes");
    Expect.equal(-1, refocus.alSDE2Rotate(map, 4, 1, 180), "map shorter than its size");
    Expect.bytesEqual(new byte[] {5, 6, 3, 4, 1, 2}, map, "refused map kept");

    byte[] image = EffectRecord.pattern(4 * 4 * 3 / 2, 9, 3);
    byte[] depth = new byte[16];
    depth[15] = 80;
    Expect.isTrue(refocus.alRnBReFocusGen(image, 2, 0, 0) == image, "gen before init");
    Expect.equal(0, refocus.alRnBInit(0, 0, 4, 4, null), "bokeh init");
    Call init = EffectRecord.only("kwel_bokeh_Init");
    Expect.equal("4", init.get("width"), "bokeh p");
    Expect.equal("4", init.get("height"), "bokeh q");
    Expect.equal(0, refocus.alRnBReFocusPreProcess(image, depth), "pre-process");
    Expect.equal(-1, refocus.alRnBReFocusPreProcess(image, new byte[15]), "short depth");
    byte[] before = image.clone();
    EffectRecord.clear();
    byte[] result = refocus.alRnBReFocusGen(image, 2, 0, 0);
    Expect.isTrue(result == image, "the very array comes back");
    Call gen = EffectRecord.only("kwel_bokeh_ReFocusGen");
    Expect.equal(EffectRecord.crc(before), gen.get("image.crc"), "engine saw the image");
    Expect.equal(EffectRecord.crc(image), gen.get("refocused.crc"), "refocused pixels copied back");
    Expect.isTrue(!Arrays.equals(before, image), "pixels changed");
    Expect.isTrue(EffectRecord.logged(TAG + "point = 0,0"), "point logged");
    Expect.isTrue(EffectRecord.logged(TAG + "BlurStrength = 2"), "strength logged");
    byte[] shortImage = new byte[23];
    Expect.isTrue(refocus.alRnBReFocusGen(shortImage, 2, 0, 0) == shortImage, "short image back");
    Expect.equal(1, EffectRecord.functions().size(), "short image reaches no engine");
    Expect.equal(0, refocus.alRnBClose(), "bokeh close");
    Expect.equal(-1, refocus.alRnBClose(), "engine status of a second close");

    byte[] src = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21};
    byte[] dst = new byte[12];
    Expect.isTrue(refocus.NV21Rotate90Degree(dst, src, 4, 2) == dst, "rotate returns dst");
    Expect.bytesEqual(new byte[] {5, 1, 6, 2, 7, 3, 8, 4, 10, 11, 20, 21}, dst, "turned clockwise");
    byte[] small = new byte[11];
    Expect.isTrue(refocus.NV21Rotate90Degree(small, src, 4, 2) == small, "short dst back");
    Expect.bytesEqual(new byte[11], small, "short dst untouched");
  }

  public static void main(String[] args) throws IOException {
    boolean dumps = args.length > 0 && args[0].equals("dumps");
    emptyDcim();
    EffectRecord.clear();
    depth(dumps);
    EffectRecord.clear();
    rotateAndBokeh();
    System.out.println("RefocusTest " + (dumps ? "dumps" : "plain") + ": passed");
  }
}
