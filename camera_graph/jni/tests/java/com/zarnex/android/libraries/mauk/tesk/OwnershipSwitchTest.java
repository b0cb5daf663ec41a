package com.zarnex.android.libraries.mauk.tesk;

import java.util.concurrent.atomic.AtomicInteger;
import nativetest.Expect;

/**
 * Ownership switched back and forth from Java while a native thread keeps calling the
 * director back: every callback finds a live reference to the Java object, never one that a
 * switch has just deleted (the JNI checks stop the VM on such a reference).
 */
public final class OwnershipSwitchTest {
  private OwnershipSwitchTest() {}

  static final class CountingAction extends Action {
    final AtomicInteger runs = new AtomicInteger();

    @Override
    public void run() {
      runs.incrementAndGet();
    }
  }

  private static final int SWITCHES = 20000;
  private static final long GUARD_NANOS = 60L * 1000 * 1000 * 1000;

  public static void main(String[] args) throws InterruptedException {
    System.loadLibrary("mauk_tesk_component_twin");

    CountingAction action = new CountingAction();
    long runs = TwinNatives.startNativeRuns(action.handle());
    // The switches overlap the callbacks once the first one has come.
    long deadline = System.nanoTime() + GUARD_NANOS;
    while (action.runs.get() == 0) {
      Expect.isTrue(System.nanoTime() < deadline, "the native thread's first callback");
      Thread.sleep(1);
    }
    for (int i = 0; i < SWITCHES; ++i) {
      action.changeOwnership(i % 2 == 1);  // strong, then weak again
    }
    int made = TwinNatives.stopNativeRuns(runs);
    Expect.isTrue(made > 0, "the native thread made callbacks");
    Expect.equal(made, action.runs.get(), "each callback reached the override");
    action.delete();
    System.out.println("OwnershipSwitchTest passed");
  }
}
