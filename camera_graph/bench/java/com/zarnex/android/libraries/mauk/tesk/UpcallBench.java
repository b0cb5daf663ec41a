package com.zarnex.android.libraries.mauk.tesk;

/** Java side of the director upcall benchmark: the objects the native loop calls into. */
public final class UpcallBench {
  static {
    System.loadLibrary("mauk_tesk_component");
  }

  private static long runs;
  // Kept here so the proxies, and with them their native directors, stay alive.
  private static Action overriding;
  private static Action plain;

  private UpcallBench() {}

  /** The baseline: a bare static call that does what the override does. */
  public static void count() {
    ++runs;
  }

  /** The handle of an Action whose run() Java overrides. */
  public static long overridingAction() {
    overriding = new Action() {
      @Override
      public void run() {
        ++runs;
      }
    };
    return overriding.handle();
  }

  /** The handle of an Action subclass that overrides nothing. */
  public static long plainAction() {
    plain = new Action() {};
    return plain.handle();
  }

  public static long runs() {
    return runs;
  }
}
