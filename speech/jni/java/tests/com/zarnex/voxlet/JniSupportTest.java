package com.zarnex.voxlet;

import java.lang.ref.WeakReference;
import nativetest.Expect;

/** The exception functions, the throwing class lookup and the null test. */
public final class JniSupportTest {
  private static final Class<?>[] THROWN = {
    OutOfMemoryError.class, NoSuchFieldError.class, NoSuchMethodError.class,
    RuntimeException.class, NullPointerException.class, IllegalArgumentException.class,
    ArrayIndexOutOfBoundsException.class, IllegalStateException.class,
    UnsupportedOperationException.class,
  };

  public static void main(String[] args) {
    int passed = 0;
    for (int kind = 0; kind < THROWN.length; ++kind) {
      final int k = kind;
      Throwable thrown = Expect.raises(Throwable.class,
          () -> JniSupportProbe.throwKind(k, "message " + k), "kind " + k);
      Expect.equal(THROWN[kind], thrown.getClass(), "class of kind " + kind);
      Expect.equal("message " + kind, thrown.getMessage(), "message of kind " + kind);
      ++passed;
    }

    Expect.isTrue(JniSupportProbe.findClass("java/lang/String"), "existing class");
    NoClassDefFoundError missing = Expect.raises(NoClassDefFoundError.class,
        () -> JniSupportProbe.findClass("com/zarnex/voxlet/NoSuchClass"), "missing class");
    Expect.equal("com/zarnex/voxlet/NoSuchClass", missing.getMessage(), "missing class name");
    ++passed;

    Expect.isTrue(JniSupportProbe.isNull(null), "null reference");
    Expect.isTrue(!JniSupportProbe.isNull(new Object()), "live reference");
    ++passed;

    // A weak reference to an object that the collector has reclaimed is null.
    Object target = new Object();
    long weak = JniSupportProbe.newWeak(target);
    WeakReference<Object> observer = new WeakReference<>(target);
    Expect.isTrue(!JniSupportProbe.isNullWeak(weak), "weak reference to a live object");
    target = null;
    for (int i = 0; i < 100 && observer.get() != null; ++i) {
      System.gc();
    }
    Expect.isTrue(observer.get() == null, "collector reclaimed the object");
    Expect.isTrue(JniSupportProbe.isNullWeak(weak), "cleared weak reference");
    JniSupportProbe.deleteWeak(weak);
    ++passed;

    System.out.println("JniSupportTest: " + passed + " passed, 0 failed");
  }
}
