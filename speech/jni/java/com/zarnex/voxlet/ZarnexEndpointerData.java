package com.zarnex.voxlet;

/**
 * One loaded endpointer model, shareable by any number of {@link ZarnexEndpointer}s. The
 * native model lives until this object and every endpointer made from it are closed.
 */
public final class ZarnexEndpointerData {
  static {
    System.loadLibrary("zarnex_voxlet_jni");
  }

  /** The native data handle; 0 once closed. Read by the endpointer's native creation. */
  long nativeEndpointerData;

  public ZarnexEndpointerData(byte[] endpointerDataBytes, int sampleRate) {
    nativeEndpointerData = nativeNew(endpointerDataBytes, sampleRate);
  }

  /** The bytes of 16-bit audio that one decision consumes. */
  public int getIdealBufferBytes() {
    return nativeIdealBufferBytes(nativeEndpointerData);
  }

  /** The model's identifier, or null when it has none. */
  public String getEndpointerModelId() {
    return nativeGetEndpointerModelId(nativeEndpointerData);
  }

  public void close() {
    nativeClose(nativeEndpointerData);
    nativeEndpointerData = 0;
  }

  static native long nativeNew(byte[] endpointerDataBytes, int sampleRate);

  native void nativeClose(long handle);

  native int nativeIdealBufferBytes(long handle);

  native String nativeGetEndpointerModelId(long handle);
}
