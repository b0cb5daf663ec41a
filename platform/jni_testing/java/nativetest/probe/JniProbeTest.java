package nativetest.probe;

import nativetest.Expect;

/** Loads the probe library through the JDK and checks each native. */
public final class JniProbeTest {
  static {
    System.loadLibrary("jni_probe");
  }

  private static native int add(int a, int b);

  private static native byte[] reverse(byte[] in);

  private static native int checkedLength(String s);

  public static void main(String[] args) {
    Expect.equal(5, add(2, 3), "add");
    Expect.equal(Integer.MIN_VALUE, add(Integer.MAX_VALUE, 1), "add wraps like Java");
    Expect.bytesEqual(new byte[] {3, 2, 1}, reverse(new byte[] {1, 2, 3}), "reverse");
    Expect.bytesEqual(new byte[0], reverse(new byte[0]), "reverse empty");
    Expect.isTrue(reverse(null) == null, "reverse null");
    Expect.equal(5, checkedLength("\u00e9t\u00e9"), "modified UTF-8 length");
    NullPointerException e =
        Expect.raises(NullPointerException.class, () -> checkedLength(null), "null text");
    Expect.equal("text is null", e.getMessage(), "exception message");
    System.out.println("JniProbeTest: 8 passed, 0 failed");
  }
}
