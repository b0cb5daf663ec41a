package com.zarnex.voxlet;

import java.nio.file.Files;
import java.nio.file.Paths;
import nativetest.Expect;

/**
 * The natives of ZarnexHotwordData and ZarnexHotwordRecognizer over the test models: every
 * check and message in order, the one result object, channel selection, detection with its
 * phrase, and speaker enrolment, verification, adaptation, extraction and reloading. The
 * models' networks always fire; the verifier's d-vector is fixed, so an adapted speaker
 * matches itself fully.
 */
public final class ZarnexHotwordTest {
  private static int passed = 0;
  private static String modelDir;

  public static void main(String[] args) throws Exception {
    modelDir = args[0];
    dataCreationChecksInOrder();
    dataQueries();
    recognizerCreationChecks();
    processChecksInOrder();
    channelSelection();
    detectionFillsTheOneResult();
    modelWithoutVerifierHasNoSpeakerResult();
    verifierWithoutSpeakerModels();
    enrolVerifyAdaptAndReload();
    newSpeakerKeepsSlotZero();
    foreignSpeakerModelIsRefused();
    closedHandles();
    dataClosedBeforeItsRecognizer();
    System.out.println("ZarnexHotwordTest: " + passed + " passed, 0 failed");
  }

  private static byte[] model(String name) throws Exception {
    return Files.readAllBytes(Paths.get(modelDir, name));
  }

  private static ZarnexHotwordData data(String name) throws Exception {
    return new ZarnexHotwordData(model(name), 16000, 1, 0, false);
  }

  private static void expectThrows(Class<? extends Throwable> type, String message, Runnable body) {
    Throwable thrown = Expect.raises(type, body, message);
    Expect.equal(message, thrown.getMessage(), "message");
  }

  /** Little-endian 16-bit PCM of `samples` samples of value `value`. */
  private static byte[] steady(int samples, int value) {
    byte[] bytes = new byte[2 * samples];
    for (int i = 0; i < samples; ++i) {
      bytes[2 * i] = (byte) value;
      bytes[2 * i + 1] = (byte) (value >> 8);
    }
    return bytes;
  }

  /** Feeds a quarter second of audio until the phrase fires; the result of that call. */
  private static ZarnexHotwordRecognizer.ZarnexHotwordResult detect(ZarnexHotwordRecognizer r) {
    byte[] audio = steady(4000, 500);
    int offset = 0;
    while (offset < audio.length) {
      ZarnexHotwordRecognizer.ZarnexHotwordResult result =
          r.process(audio, offset, audio.length - offset);
      if (result.hotwordDetected) return result;
      Expect.isTrue(result.bytesConsumed > 0, "each call takes audio");
      offset += result.bytesConsumed;
    }
    throw new AssertionError("the phrase never fired");
  }

  private static void expectDataFails(Class<? extends Throwable> type, String message,
      byte[] bytes, int numChannels, int channelToUse) {
    expectThrows(type, message,
        () -> ZarnexHotwordData.nativeNew(bytes, 16000, numChannels, channelToUse, false));
  }

  private static void dataCreationChecksInOrder() throws Exception {
    Class<IllegalArgumentException> iae = IllegalArgumentException.class;
    byte[] good = model("hotword.bin");
    // Each case also breaks every later check, so the order is visible.
    expectDataFails(iae, "hotwordDataBytes must not be null", null, 0, 5);
    expectDataFails(iae, "numChannels must be positive", good, 0, 5);
    expectDataFails(iae, "numChannels must be positive", good, -1, 0);
    expectDataFails(iae, "channelToUse must be less than numChannels", good, 2, 2);
    expectDataFails(iae, "channelToUse must not be negative", good, 2, -1);
    expectDataFails(iae, "Error parsing hotword data buffer", new byte[0], 1, 0);
    byte[] corrupted = good.clone();
    corrupted[corrupted.length - 5] ^= 1;  // inside the sealed identifier
    expectDataFails(iae, "Error parsing hotword data buffer", corrupted, 1, 0);
    // 160 samples per step x 2 bytes: 6710887 channels would make the ideal size overflow.
    expectDataFails(iae, "numChannels is too large", good, 6710887, 0);
    ZarnexHotwordData largest = new ZarnexHotwordData(good, 16000, 6710886, 0, true);
    Expect.equal(2147483520L, largest.getIdealBufferBytes(), "the largest ideal size");
    largest.close();
    ++passed;
  }

  private static void dataQueries() throws Exception {
    ZarnexHotwordData plain = data("hotword.bin");
    Expect.isTrue(plain.getHotwordModelId().startsWith("test_model_"), "sealed identifier");
    Expect.equal("test_model_".length() + 22, plain.getHotwordModelId().length(), "id length");
    Expect.isTrue(!plain.isSpeakerVerificationEnabled(), "no verifier");
    Expect.equal(320, plain.getIdealBufferBytes(), "one channel");
    Class<UnsupportedOperationException> uoe = UnsupportedOperationException.class;
    String noVerifier = "ZarnexHotwordData does not contain speaker verification";
    expectThrows(uoe, noVerifier, () -> plain.isSpeakerModelCompatible(null));
    expectThrows(uoe, noVerifier, () -> plain.getMaxNumImpostorAttemptsForVoiceUnlock());
    plain.close();

    ZarnexHotwordData verifier = data("hotword_verifier.bin");
    Expect.isTrue(verifier.isSpeakerVerificationEnabled(), "verifier");
    Expect.equal(3, verifier.getMaxNumImpostorAttemptsForVoiceUnlock(), "impostor attempts");
    expectThrows(IllegalArgumentException.class, "speakerModel must not be null",
        () -> verifier.isSpeakerModelCompatible(null));
    Expect.isTrue(!verifier.isSpeakerModelCompatible(new byte[42]), "zero bytes are no model");
    verifier.close();

    ZarnexHotwordData three = new ZarnexHotwordData(model("hotword.bin"), 16000, 3, 1, false);
    Expect.equal(960, three.getIdealBufferBytes(), "three channels");
    three.close();

    String invalid = "ZarnexHotwordData is not valid";
    Class<NullPointerException> npe = NullPointerException.class;
    expectThrows(npe, invalid, () -> plain.getHotwordModelId());
    expectThrows(npe, invalid, () -> plain.isSpeakerVerificationEnabled());
    expectThrows(npe, invalid, () -> plain.isSpeakerModelCompatible(new byte[1]));
    expectThrows(npe, invalid, () -> plain.getMaxNumImpostorAttemptsForVoiceUnlock());
    expectThrows(npe, invalid, () -> plain.getIdealBufferBytes());
    plain.close();  // closing again does nothing
    ++passed;
  }

  private static void recognizerCreationChecks() throws Exception {
    Class<NullPointerException> npe = NullPointerException.class;
    expectThrows(npe, "hotwordData is null.", () -> ZarnexHotwordRecognizer.nativeNew(null));
    expectThrows(npe, "hotwordData is null.",
        () -> ZarnexHotwordRecognizer.nativeNew(null, new byte[0][]));
    ZarnexHotwordData plain = data("hotword.bin");
    expectThrows(npe, "speakerModelBytes must not be null",
        () -> ZarnexHotwordRecognizer.nativeNew(plain, null));
    expectThrows(UnsupportedOperationException.class,
        "Provided hotwordData does not support speaker verification",
        () -> new ZarnexHotwordRecognizer(plain, new byte[1][]));
    // No speaker models on a model without a verifier is fine.
    new ZarnexHotwordRecognizer(plain, new byte[0][]).close();
    plain.close();
    expectThrows(npe, "Provided hotwordData appears to have been deleted",
        () -> new ZarnexHotwordRecognizer(plain));
    ++passed;
  }

  private static void processChecksInOrder() throws Exception {
    ZarnexHotwordData two = new ZarnexHotwordData(model("hotword.bin"), 16000, 2, 1, false);
    ZarnexHotwordRecognizer r = new ZarnexHotwordRecognizer(two);
    byte[] audio = new byte[8];
    Class<IllegalArgumentException> iae = IllegalArgumentException.class;
    String over = "startByte + lengthBytes is over the end of the audioBuffer";
    Class<ArrayIndexOutOfBoundsException> aioobe = ArrayIndexOutOfBoundsException.class;
    expectThrows(iae, "audio buffer must not be null", () -> r.process(null, 1, 1));
    expectThrows(iae, "startByte is not 2 byte aligned to sample size", () -> r.process(audio, 1, 1));
    expectThrows(iae, "lengthBytes is not a multiple of 2", () -> r.process(audio, 0, 1));
    expectThrows(aioobe, over, () -> r.process(audio, 2, 8));
    expectThrows(aioobe, over, () -> r.process(audio, -2, 6));
    expectThrows(aioobe, over, () -> r.process(audio, 0, -2));
    expectThrows(aioobe, over, () -> r.process(audio, 2, Integer.MAX_VALUE - 1));
    expectThrows(iae,
        "Audio does not contain the correct number of samples given the number of channels",
        () -> r.process(audio, 0, 6));
    r.close();
    two.close();
    ++passed;
  }

  private static void channelSelection() throws Exception {
    ZarnexHotwordData three = new ZarnexHotwordData(model("hotword.bin"), 16000, 3, 2, false);
    ZarnexHotwordRecognizer r = new ZarnexHotwordRecognizer(three);
    ZarnexHotwordRecognizer.ZarnexHotwordResult result = r.process(new byte[12], 0, 12);
    Expect.equal(12, result.bytesConsumed, "two frames of three channels");
    Expect.isTrue(result.speechDetected, "speech is always reported");
    // A longer call takes at most one step's worth of frames: 160 frames, 960 bytes.
    result = r.process(new byte[6000], 0, 6000);
    Expect.isTrue(result.bytesConsumed > 0 && result.bytesConsumed <= 960,
        "at most one step of frames, took " + result.bytesConsumed);
    Expect.equal(0, result.bytesConsumed % 6, "whole frames");
    r.close();
    three.close();
    ++passed;
  }

  private static void detectionFillsTheOneResult() throws Exception {
    ZarnexHotwordData data = data("hotword.bin");
    ZarnexHotwordRecognizer r = new ZarnexHotwordRecognizer(data);
    ZarnexHotwordRecognizer.ZarnexHotwordResult small = r.process(new byte[2], 0, 2);
    Expect.equal(1, small.hotwordResults.length, "one phrase");
    ZarnexHotwordRecognizer.ZarnexHotwordResult.HotwordResult phrase = small.hotwordResults[0];
    Expect.isTrue(!phrase.hotwordFired, "no step ran");
    Expect.equal(null, phrase.phrase, "no phrase before a result");
    ZarnexHotwordRecognizer.ZarnexHotwordResult fired = detect(r);
    Expect.isTrue(fired == small, "one result object");
    Expect.isTrue(fired.hotwordResults[0] == phrase, "one phrase object");
    Expect.isTrue(phrase.hotwordFired, "fired");
    Expect.isTrue(phrase.hotwordScore > 0.5f && phrase.hotwordScore <= 1.0f,
        "score " + phrase.hotwordScore);
    Expect.isTrue(phrase.hotwordEndTime >= phrase.hotwordStartTime, "times in order");
    Expect.equal("hey voxlet", phrase.phrase, "phrase");
    String first = phrase.phrase;
    r.reset();
    detect(r);
    Expect.isTrue(phrase.phrase == first, "the phrase string is made once");
    r.setEnrollmentMode(true);
    detect(r);
    r.close();
    data.close();
    ++passed;
  }

  private static void modelWithoutVerifierHasNoSpeakerResult() throws Exception {
    ZarnexHotwordData data = data("hotword.bin");
    ZarnexHotwordRecognizer r = new ZarnexHotwordRecognizer(data);
    Expect.equal(null, detect(r).speakerResult, "no speaker result");
    expectThrows(UnsupportedOperationException.class,
        "Speaker verification is not supported with the given data",
        () -> r.newSpeakerFromProcessedAudio());
    expectThrows(ArrayIndexOutOfBoundsException.class, "Invalid speaker model index",
        () -> r.adaptSpeakerModel(0));
    r.close();
    data.close();
    ++passed;
  }

  private static void verifierWithoutSpeakerModels() throws Exception {
    ZarnexHotwordData data = data("hotword_verifier.bin");
    ZarnexHotwordRecognizer r = new ZarnexHotwordRecognizer(data);
    Expect.equal(null, detect(r).speakerResult, "no scores, no speaker result");
    byte[] speaker = r.newSpeakerFromProcessedAudio();
    Expect.equal(42, speaker.length, "speaker model size");
    Expect.isTrue(data.isSpeakerModelCompatible(speaker), "compatible");
    Expect.equal(null, detect(r).speakerResult, "still none");
    r.close();
    data.close();
    ++passed;
  }

  private static byte[] enrolledSpeaker(ZarnexHotwordData data) {
    ZarnexHotwordRecognizer r = new ZarnexHotwordRecognizer(data, new byte[1][]);
    detect(r);
    byte[] speaker = r.adaptSpeakerModel(0).speakerModel;
    r.close();
    return speaker;
  }

  private static void enrolVerifyAdaptAndReload() throws Exception {
    ZarnexHotwordData data = data("hotword_verifier.bin");
    ZarnexHotwordRecognizer r = new ZarnexHotwordRecognizer(data, new byte[2][]);
    ZarnexHotwordRecognizer.ZarnexHotwordResult result = detect(r);
    ZarnexHotwordRecognizer.ZarnexHotwordResult.SpeakerResult speaker = result.speakerResult;
    Expect.isTrue(speaker != null, "speaker result");
    Expect.equal(-1, speaker.bestSpeaker, "untrained slots");
    Expect.equal(2, speaker.speakerScores.length, "two slots");
    Expect.equal(0.69921875f, speaker.threshold, "Q8 threshold");
    Expect.equal(2, speaker.confidenceIntervals.length, "two intervals");

    ZarnexHotwordRecognizer.AdaptSpeakerModelResult adapted = r.adaptSpeakerModel(1);
    Expect.equal(0.5f, adapted.modelScore, "first adaptation");
    Expect.equal(42, adapted.speakerModel.length, "model bytes");
    float second = r.adaptSpeakerModel(1).modelScore;
    Expect.isTrue(Math.abs(second - 2.0f / 3.0f) < 1e-6f, "second adaptation " + second);
    expectThrows(ArrayIndexOutOfBoundsException.class, "Invalid speaker model index",
        () -> r.adaptSpeakerModel(-1));
    expectThrows(ArrayIndexOutOfBoundsException.class, "Invalid speaker model index",
        () -> r.adaptSpeakerModel(2));

    result = detect(r);
    Expect.isTrue(result.speakerResult == speaker, "one speaker result object");
    Expect.equal(1, speaker.bestSpeaker, "slot 1 matches");
    Expect.equal(1.0f, speaker.speakerScores[1], "full match");
    Expect.equal(0.0f, speaker.speakerScores[0], "slot 0 untrained");
    Expect.isTrue(speaker.speakerDetected && speaker.shouldAdapt && speaker.authenticated,
        "flags");
    Expect.isTrue(!speaker.confidenceIntervals[0].fired, "[0.5, 0.75) not fired");
    Expect.isTrue(speaker.confidenceIntervals[1].fired, "[0.75, 1.5) fired");
    Expect.equal(6, speaker.confidenceIntervals[1].label, "label");
    Expect.equal(0.75f, speaker.confidenceIntervals[1].left, "left");
    Expect.equal(1.5f, speaker.confidenceIntervals[1].right, "right");

    // Reloaded by another recognizer, with an untrained slot before it.
    byte[] saved = r.adaptSpeakerModel(1).speakerModel;
    r.close();
    ZarnexHotwordRecognizer other = new ZarnexHotwordRecognizer(data, new byte[][] {null, saved});
    Expect.equal(1, detect(other).speakerResult.bestSpeaker, "verified elsewhere");
    other.close();
    data.close();
    ++passed;
  }

  private static void newSpeakerKeepsSlotZero() throws Exception {
    ZarnexHotwordData data = data("hotword_verifier.bin");
    byte[] saved = enrolledSpeaker(data);
    ZarnexHotwordRecognizer r = new ZarnexHotwordRecognizer(data, new byte[][] {saved});
    Expect.equal(0, detect(r).speakerResult.bestSpeaker, "enrolled speaker");
    byte[] fresh = r.newSpeakerFromProcessedAudio();
    Expect.equal(42, fresh.length, "new model");
    ZarnexHotwordRecognizer.ZarnexHotwordResult result = detect(r);
    Expect.equal(0, result.speakerResult.bestSpeaker, "slot 0 is back");
    Expect.equal(1.0f, result.speakerResult.speakerScores[0], "with its full match");
    r.close();
    data.close();
    ++passed;
  }

  private static void foreignSpeakerModelIsRefused() throws Exception {
    ZarnexHotwordData foreign = data("hotword_foreign.bin");
    byte[] stranger = enrolledSpeaker(foreign);
    foreign.close();
    ZarnexHotwordData data = data("hotword_verifier.bin");
    Expect.isTrue(!data.isSpeakerModelCompatible(stranger), "another verifier's model");
    expectThrows(IllegalArgumentException.class, "Invalid speaker model provided",
        () -> new ZarnexHotwordRecognizer(data, new byte[][] {null, stranger}));
    expectThrows(IllegalArgumentException.class, "Invalid speaker model provided",
        () -> new ZarnexHotwordRecognizer(data, new byte[][] {new byte[3]}));
    data.close();
    ++passed;
  }

  private static void closedHandles() throws Exception {
    ZarnexHotwordData data = data("hotword_verifier.bin");
    ZarnexHotwordRecognizer r = new ZarnexHotwordRecognizer(data);
    r.close();
    r.close();  // closing again does nothing
    r.reset();  // does nothing on a closed recognizer
    String closed = "ZarnexHotwordRecognizer has been closed";
    Class<IllegalStateException> ise = IllegalStateException.class;
    expectThrows(ise, closed, () -> r.process(null, 1, 1));
    expectThrows(ise, closed, () -> r.setEnrollmentMode(true));
    expectThrows(ise, closed, () -> r.adaptSpeakerModel(0));
    expectThrows(ise, "ZarnexHotwordDataState has been closed",
        () -> r.newSpeakerFromProcessedAudio());
    data.close();
    ++passed;
  }

  private static void dataClosedBeforeItsRecognizer() throws Exception {
    ZarnexHotwordData data = data("hotword_verifier.bin");
    ZarnexHotwordRecognizer r = new ZarnexHotwordRecognizer(data, new byte[1][]);
    data.close();
    // The recognizer keeps the model alive (under ASan a freed model would be reported).
    detect(r);
    Expect.equal(42, r.newSpeakerFromProcessedAudio().length, "still usable");
    r.close();
    ++passed;
  }
}
