package com.zarnex.voxlet;

/**
 * The Java side of the native decimator: holds the native handle and the field that the
 * native process call writes. Callers feed little-endian 16-bit PCM in an input array whose
 * first {@code inputBufferWritePos} bytes are, after each call, the unconsumed input.
 */
public final class DecimatingInputStream {
  static {
    System.loadLibrary("zarnex_voxlet_jni");
  }

  /** Bytes of unconsumed input at the start of the input array after the last call. */
  int inputBufferWritePos;

  private long nativeHandle;

  public DecimatingInputStream(int inputSampleRate, int outputSampleRate, int idealBufferSize) {
    nativeHandle = nativeNew(inputSampleRate, outputSampleRate, idealBufferSize);
  }

  /** Decimates {@code inputLength} bytes of {@code input}; returns the output bytes written. */
  public int process(byte[] input, int inputLength, byte[] output, int outputOffset,
      int outputLength) {
    return nativeProcess(nativeHandle, input, inputLength, output, outputOffset, outputLength);
  }

  public int getInputBufferWritePos() {
    return inputBufferWritePos;
  }

  public int getExtraSamplesNeededInInput() {
    return nativeGetExtraSamplesNeededInInput(nativeHandle);
  }

  public void close() {
    nativeClose(nativeHandle);
    nativeHandle = 0;
  }

  static native long nativeNew(int inputSampleRate, int outputSampleRate, int idealBufferSize);

  native int nativeProcess(long handle, byte[] input, int inputLength, byte[] output,
      int outputOffset, int outputLength);

  native int nativeGetExtraSamplesNeededInInput(long handle);

  native void nativeClose(long handle);
}
