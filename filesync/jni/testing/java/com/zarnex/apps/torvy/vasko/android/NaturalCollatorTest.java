package com.zarnex.apps.torvy.vasko.android;

import java.nio.charset.StandardCharsets;
import nativetest.Expect;

/** The natural collator's Java up-call, from a Java thread and from native threads. */
public final class NaturalCollatorTest {
  static {
    System.loadLibrary("filesync_natural_collator_test_jni");
  }

  private static native boolean nativeDisableIcu();

  private static native int nativeCompare(byte[] a, byte[] b);

  private static native void nativeStartExecutor(String name);

  private static native int nativeCompareOnExecutor(byte[] a, byte[] b);

  private static native void nativeStopExecutor();

  private static native int nativeCompareOnPlainThread(byte[] a, byte[] b);

  private static native String nativeLogTexts(String tag);

  private static byte[] utf8(String s) {
    return s.getBytes(StandardCharsets.UTF_8);
  }

  private static int compare(String a, String b) {
    return nativeCompare(utf8(a), utf8(b));
  }

  private static boolean threadNamed(String prefix) {
    for (Thread thread : Thread.getAllStackTraces().keySet()) {
      if (thread.getName().startsWith(prefix)) return true;
    }
    return false;
  }

  public static void main(String[] args) {
    int passed = 0;
    Expect.isTrue(nativeDisableIcu(), "ICU settings taken before the first comparison");
    // The second registration replaces the first (reversed, not natural) object.
    new NaturalCollator(true).useAsVaskoCollator();
    new NaturalCollator(false).useAsVaskoCollator();
    passed++;

    Expect.isTrue(compare("File 2", "File 11") < 0, "natural order from a Java thread");
    Expect.equal("Using JavaUpcall collator", nativeLogTexts("vasko.collator"), "selection");
    Expect.isTrue(nativeLogTexts("vasko.android").contains("GetJNIUpcallCollator"), "lookup");
    passed += 3;

    Expect.isTrue(compare("x\ud83d\ude00", "y") < 0, "4-byte sequence");
    Expect.equal("x\ud83d\ude00", NaturalCollator.lastA, "exact UTF-16 of the given bytes");
    Expect.equal("y", NaturalCollator.lastB, "second text");
    passed += 3;

    NaturalCollator.throwOn = "boom";
    Expect.isTrue(compare("boom", "apple") > 0, "a throwing compare falls back to byte order");
    Expect.isTrue(compare("apple", "boom") < 0, "and again, the other way round");
    NaturalCollator.throwOn = null;
    Expect.isTrue(
        nativeLogTexts("vasko.android").contains("NaturalCollator.compare failed; comparing bytes"),
        "the failure is logged");
    passed += 3;

    nativeStartExecutor("collator_exec");
    Expect.isTrue(nativeCompareOnExecutor(utf8("File 2"), utf8("File 11")) < 0, "executor");
    Expect.isTrue(threadNamed("collator_exec"), "attached under the executor's name");
    nativeStopExecutor();
    Expect.isTrue(!threadNamed("collator_exec"), "detached when the executor ended");
    passed += 3;

    Expect.isTrue(nativeCompareOnPlainThread(utf8("File 2"), utf8("File 11")) < 0, "plain");
    Expect.isTrue(!threadNamed("Thread-"), "a plain thread is attached for the call only");
    passed += 2;

    new NaturalCollator(true).useAsVaskoCollator();  // after the first comparison: not used
    Expect.isTrue(compare("File 2", "File 11") < 0, "a late registration changes nothing");
    passed++;
    System.out.println("NaturalCollatorTest: " + passed + " passed, 0 failed");
  }
}
