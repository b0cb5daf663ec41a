package com.zarnex.voxlet;

/**
 * One running endpointer over a {@link ZarnexEndpointerData}. Each call takes 16-bit
 * little-endian PCM and makes at most one decision; the result object is the same on every
 * call and is refilled by each decision, so callers copy what they keep.
 */
public final class ZarnexEndpointer {
  static {
    System.loadLibrary("zarnex_voxlet_jni");
  }

  /** The state of the endpointer after its latest decision. */
  public static final class ZarnexEndpointerResult {
    /** Total bytes of audio taken since creation or the last reset. */
    public int bytesConsumed;
    /** Start of the current label run, in milliseconds. */
    public long eventTimestampMs;
    /** The current label: 1 speech, 0 no speech. */
    public int endpointerEvent;
  }

  private long nativeHandle;

  public ZarnexEndpointer(ZarnexEndpointerData endpointerData) {
    nativeHandle = nativeNew(endpointerData);
  }

  public ZarnexEndpointerResult process(byte[] audioBuffer, int startByte, int lengthBytes) {
    return nativeProcess(nativeHandle, audioBuffer, startByte, lengthBytes);
  }

  public void reset() {
    nativeReset(nativeHandle);
  }

  public void close() {
    nativeClose(nativeHandle);
    nativeHandle = 0;
  }

  static native long nativeNew(ZarnexEndpointerData endpointerData);

  native void nativeClose(long handle);

  native ZarnexEndpointerResult nativeProcess(long handle, byte[] audioBuffer, int startByte,
      int lengthBytes);

  native void nativeReset(long handle);
}
