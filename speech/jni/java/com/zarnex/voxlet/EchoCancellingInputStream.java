package com.zarnex.voxlet;

/**
 * The Java side of the native echo canceller: holds the native handle and the fields that
 * the native process call writes. Callers keep a reference (playback) and a mixed
 * (microphone) array of little-endian 16-bit PCM; after each call the first
 * {@code referenceInputBufferWritePos} and {@code mixedInputBufferWritePos} bytes of them are
 * the input not yet taken.
 */
public final class EchoCancellingInputStream {
  static {
    System.loadLibrary("zarnex_voxlet_jni");
  }

  int referenceInputBufferWritePos;
  int mixedInputBufferWritePos;
  boolean latched;
  int alignmentIndex;

  long nativeHandle;

  public EchoCancellingInputStream(byte[] echoCancellerConfig, int sampleRate) {
    nativeHandle = nativeNew(echoCancellerConfig, sampleRate);
  }

  /** Output bytes written, or -1 when nothing happened. */
  public int process(byte[] mixedInput, int mixedBytesRead, byte[] referenceInput,
      int referenceBytesRead, byte[] output, int outputByteOffset, int outputSizeBytes) {
    return nativeProcess(nativeHandle, mixedInput, mixedBytesRead, referenceInput,
        referenceBytesRead, output, outputByteOffset, outputSizeBytes);
  }

  public int flush(byte[] output, int outputByteOffset, int outputSizeBytes) {
    return nativeFlush(nativeHandle, output, outputByteOffset, outputSizeBytes);
  }

  public int getIdealOutputSize() {
    return nativeGetIdealOutputSize(nativeHandle);
  }

  public void close() {
    nativeClose(nativeHandle);
    nativeHandle = 0;
  }

  static native long nativeNew(byte[] echoCancellerConfig, int sampleRate);

  native int nativeProcess(long handle, byte[] mixedInput, int mixedBytesRead,
      byte[] referenceInput, int referenceBytesRead, byte[] output, int outputByteOffset,
      int outputSizeBytes);

  native int nativeFlush(long handle, byte[] output, int outputByteOffset, int outputSizeBytes);

  native int nativeGetIdealOutputSize(long handle);

  native void nativeClose(long handle);
}
