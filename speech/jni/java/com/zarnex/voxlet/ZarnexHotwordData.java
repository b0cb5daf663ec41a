package com.zarnex.voxlet;

/**
 * One loaded hotword model, shareable by any number of {@link ZarnexHotwordRecognizer}s. The
 * native model lives until this object and every recognizer made from it are closed.
 */
public final class ZarnexHotwordData {
  static {
    System.loadLibrary("zarnex_voxlet_jni");
  }

  /** The native data handle; 0 once closed. Read by the recognizer's native creation. */
  long nativeHotwordData;

  public ZarnexHotwordData(byte[] hotwordDataBytes, int sampleRate, int numChannels,
      int channelToUse, boolean disableGatingStage) {
    nativeHotwordData =
        nativeNew(hotwordDataBytes, sampleRate, numChannels, channelToUse, disableGatingStage);
  }

  public String getHotwordModelId() {
    return nativeGetHotwordModelId(nativeHotwordData);
  }

  public boolean isSpeakerVerificationEnabled() {
    return nativeIsSpeakerVerificationEnabled(nativeHotwordData);
  }

  public boolean isSpeakerModelCompatible(byte[] speakerModel) {
    return nativeIsSpeakerModelCompatible(nativeHotwordData, speakerModel);
  }

  public int getMaxNumImpostorAttemptsForVoiceUnlock() {
    return nativeMaxNumImpostorAttemptsForVoiceUnlock(nativeHotwordData);
  }

  /** The bytes of interleaved audio that advance the recognizer by one step. */
  public int getIdealBufferBytes() {
    return nativeIdealBufferBytes(nativeHotwordData);
  }

  public void close() {
    nativeClose(nativeHotwordData);
    nativeHotwordData = 0;
  }

  static native long nativeNew(byte[] hotwordDataBytes, int sampleRate, int numChannels,
      int channelToUse, boolean disableGatingStage);

  native void nativeClose(long handle);

  native String nativeGetHotwordModelId(long handle);

  native boolean nativeIsSpeakerVerificationEnabled(long handle);

  native boolean nativeIsSpeakerModelCompatible(long handle, byte[] speakerModel);

  native int nativeMaxNumImpostorAttemptsForVoiceUnlock(long handle);

  native int nativeIdealBufferBytes(long handle);
}
