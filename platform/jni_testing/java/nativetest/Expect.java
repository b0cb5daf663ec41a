package nativetest;

import java.util.Arrays;
import java.util.Objects;

/** Small assertions for the Java tests of the native libraries; each failure throws. */
public final class Expect {
  private Expect() {}

  public static void isTrue(boolean condition, String what) {
    if (!condition) {
      throw new AssertionError("expected true: " + what);
    }
  }

  public static void equal(Object expected, Object actual, String what) {
    if (!Objects.equals(expected, actual)) {
      throw new AssertionError(what + ": expected <" + expected + "> but was <" + actual + ">");
    }
  }

  public static void equal(long expected, long actual, String what) {
    if (expected != actual) {
      throw new AssertionError(what + ": expected <" + expected + "> but was <" + actual + ">");
    }
  }

  public static void bytesEqual(byte[] expected, byte[] actual, String what) {
    if (!Arrays.equals(expected, actual)) {
      throw new AssertionError(what + ": expected " + Arrays.toString(expected) + " but was "
          + Arrays.toString(actual));
    }
  }

  /** Runs the body and requires it to throw the given exception type. */
  public static <T extends Throwable> T raises(Class<T> type, Runnable body, String what) {
    try {
      body.run();
    } catch (Throwable t) {
      if (type.isInstance(t)) {
        return type.cast(t);
      }
      throw new AssertionError(what + ": expected " + type.getName() + " but got " + t, t);
    }
    throw new AssertionError(what + ": expected " + type.getName() + " but nothing was thrown");
  }
}
