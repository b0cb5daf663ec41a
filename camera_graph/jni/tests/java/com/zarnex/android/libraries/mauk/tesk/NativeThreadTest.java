package com.zarnex.android.libraries.mauk.tesk;

import nativetest.Expect;

/**
 * Upcalls from a native thread that Java never attached: the scope attaches it for the call
 * and detaches it after; an exception thrown there is described, cleared and logged.
 */
public final class NativeThreadTest {
  private NativeThreadTest() {}

  static final class CountingAction extends Action {
    int runs;
    Thread ranOn;

    @Override
    public void run() {
      ++runs;
      ranOn = Thread.currentThread();
    }
  }

  static final class ThrowingAction extends Action {
    @Override
    public void run() {
      throw new IllegalStateException("action failed on a native thread");
    }
  }

  private static final String DETACHED = "before=-2 after=-2";

  public static void main(String[] args) {
    System.loadLibrary("mauk_tesk_component_twin");

    CountingAction counting = new CountingAction();
    Expect.equal(DETACHED, TwinNatives.runOnNativeThread(counting.handle()),
        "the thread starts and ends detached");
    Expect.equal(1, counting.runs, "the override ran once");
    Expect.isTrue(counting.ranOn != Thread.currentThread(), "on the native thread");
    Expect.equal(DETACHED, TwinNatives.runOnNativeThread(counting.handle()), "again");
    Expect.equal(2, counting.runs, "each run attaches anew");
    counting.delete();

    Action plain = new Action();
    Expect.equal(DETACHED, TwinNatives.runOnNativeThread(plain.handle()),
        "no override: nothing attaches for long");
    plain.delete();

    ThrowingAction throwing = new ThrowingAction();
    Expect.equal(DETACHED, TwinNatives.runOnNativeThread(throwing.handle()),
        "detached after the exception");
    Expect.isTrue(TwinNatives.lastLogText().contains(
        "Java exception in a callback on a native thread; described and cleared"),
        "the exception was logged: " + TwinNatives.lastLogText());
    throwing.delete();
    System.out.println("NativeThreadTest passed");
  }
}
