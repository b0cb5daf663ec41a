package com.zarnex.voxlet;

/** A build of the stream class that lacks the inputBufferWritePos field. */
public final class DecimatingInputStream {
  static {
    System.loadLibrary("zarnex_voxlet_jni");
  }

  static native long nativeNew(int inputSampleRate, int outputSampleRate, int idealBufferSize);
}
