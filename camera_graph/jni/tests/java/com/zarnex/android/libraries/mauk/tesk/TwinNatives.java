package com.zarnex.android.libraries.mauk.tesk;

/** The test twin's own natives (see twin_natives.cc). */
final class TwinNatives {
  private TwinNatives() {}

  static native String runOnNativeThread(long action);

  static native String lastLogText();

  static native long startNativeRuns(long action);

  static native int stopNativeRuns(long token);
}
