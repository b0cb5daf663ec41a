package com.zarnex.voxlet;

/**
 * One hotword recognizer over a {@link ZarnexHotwordData}. It takes interleaved 16-bit
 * little-endian PCM of the data's channel count and reports its findings in one result object
 * that every call refills, so callers copy what they keep before the next call.
 */
public final class ZarnexHotwordRecognizer {
  static {
    System.loadLibrary("zarnex_voxlet_jni");
  }

  /** The findings of the latest process call. */
  public static final class ZarnexHotwordResult {
    /** Per phrase of the model. */
    public static final class HotwordResult {
      public boolean hotwordFired;
      public boolean hotwordLowConfidence;
      public float hotwordScore;
      public long hotwordStartTime;
      public long hotwordEndTime;
      public boolean hotwordEndHint;
      public float hotwordPower;
      public float backgroundPower;
      public String phrase;
    }

    /** One confidence band of the verifier's score. */
    public static final class ConfidenceInterval {
      public int label;
      public boolean fired;
      public float left;
      public float right;
    }

    /** The verifier's verdict after a detection. */
    public static final class SpeakerResult {
      public int bestSpeaker;
      public boolean speakerDetected;
      public boolean shouldAdapt;
      public boolean authenticated;
      public float[] speakerScores;
      public ConfidenceInterval[] confidenceIntervals;
      public float threshold;
      public float adaptationThreshold;
      public float authenticationThreshold;
    }

    public int bytesConsumed;
    public boolean speechDetected;
    public boolean hotwordDetected;
    public HotwordResult[] hotwordResults;
    public SpeakerResult speakerResult;
  }

  /** A speaker model adapted by the latest detection, and its score. */
  public static final class AdaptSpeakerModelResult {
    public byte[] speakerModel;
    public float modelScore;
  }

  private long nativeHandle;

  public ZarnexHotwordRecognizer(ZarnexHotwordData hotwordData) {
    nativeHandle = nativeNew(hotwordData);
  }

  public ZarnexHotwordRecognizer(ZarnexHotwordData hotwordData, byte[][] speakerModelBytes) {
    nativeHandle = nativeNew(hotwordData, speakerModelBytes);
  }

  public void setEnrollmentMode(boolean mode) {
    nativeSetEnrollmentMode(nativeHandle, mode);
  }

  public ZarnexHotwordResult process(byte[] audioBuffer, int startByte, int lengthBytes) {
    return nativeProcess(nativeHandle, audioBuffer, startByte, lengthBytes);
  }

  public AdaptSpeakerModelResult adaptSpeakerModel(int speakerIndex) {
    return nativeAdaptSpeakerModel(nativeHandle, speakerIndex);
  }

  public byte[] newSpeakerFromProcessedAudio() {
    return nativeNewSpeakerFromProcessedAudio(nativeHandle);
  }

  public void reset() {
    nativeReset(nativeHandle);
  }

  public void close() {
    nativeClose(nativeHandle);
    nativeHandle = 0;
  }

  static native long nativeNew(ZarnexHotwordData hotwordData);

  static native long nativeNew(ZarnexHotwordData hotwordData, byte[][] speakerModelBytes);

  native void nativeClose(long handle);

  native void nativeSetEnrollmentMode(long handle, boolean mode);

  native ZarnexHotwordResult nativeProcess(long handle, byte[] audioBuffer, int startByte,
      int lengthBytes);

  native AdaptSpeakerModelResult nativeAdaptSpeakerModel(long handle, int speakerIndex);

  native byte[] nativeNewSpeakerFromProcessedAudio(long handle);

  native void nativeReset(long handle);
}
