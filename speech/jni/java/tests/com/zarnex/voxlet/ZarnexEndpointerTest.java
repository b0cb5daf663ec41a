package com.zarnex.voxlet;

import java.nio.file.Files;
import java.nio.file.Paths;
import nativetest.Expect;

/**
 * The natives of ZarnexEndpointerData and ZarnexEndpointer over the test models: every check
 * and message in order, the one result object, decisions on known audio, reset and close.
 * The model "endpointer.bin" always scores speech, so its machine reports speech from 0 ms.
 */
public final class ZarnexEndpointerTest {
  private static int passed = 0;
  private static String modelDir;

  public static void main(String[] args) throws Exception {
    modelDir = args[0];
    dataCreationAndQueries();
    endpointerCreationChecks();
    processChecksInOrder();
    decisionsOnSteadyAudio();
    resetClearsTheResult();
    closedHandles();
    dataClosedBeforeItsEndpointers();
    System.out.println("ZarnexEndpointerTest: " + passed + " passed, 0 failed");
  }

  private static byte[] model(String name) throws Exception {
    return Files.readAllBytes(Paths.get(modelDir, name));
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

  /**
   * Feeds `samples` samples in calls of at most 80 samples, fewer than one decision needs
   * before the first, so each call takes all it is given. Returns the last result.
   */
  private static ZarnexEndpointer.ZarnexEndpointerResult feed(ZarnexEndpointer e, int samples) {
    byte[] audio = steady(samples, 200);
    ZarnexEndpointer.ZarnexEndpointerResult r = null;
    for (int offset = 0; offset < audio.length; offset += 160) {
      r = e.process(audio, offset, Math.min(160, audio.length - offset));
    }
    return r;
  }

  private static void dataCreationAndQueries() throws Exception {
    expectThrows(IllegalArgumentException.class, "endpointerDataBytes must not be null",
        () -> ZarnexEndpointerData.nativeNew(null, 16000));
    expectThrows(IllegalArgumentException.class, "Error parsing endpointer data buffer",
        () -> ZarnexEndpointerData.nativeNew(new byte[0], 16000));
    byte[] bytes = model("endpointer.bin");
    byte[] corrupted = bytes.clone();
    corrupted[0] ^= 1;  // the record count no longer matches
    expectThrows(IllegalArgumentException.class, "Error parsing endpointer data buffer",
        () -> ZarnexEndpointerData.nativeNew(corrupted, 16000));
    byte[] truncated = java.util.Arrays.copyOf(bytes, bytes.length / 2);
    expectThrows(IllegalArgumentException.class, "Error parsing endpointer data buffer",
        () -> ZarnexEndpointerData.nativeNew(truncated, 16000));

    ZarnexEndpointerData data = new ZarnexEndpointerData(bytes, 16000);
    Expect.equal(320, data.getIdealBufferBytes(), "10 ms at 16 kHz, stacker step 1");
    String id = data.getEndpointerModelId();
    Expect.isTrue(id.startsWith("endpointer_"), "sealed identifier " + id);
    // The 23-byte seal is 22 characters and a NUL, where the text ends.
    Expect.equal("endpointer_".length() + 22, id.length(), "identifier length");
    data.close();

    ZarnexEndpointerData step3 = new ZarnexEndpointerData(model("endpointer_step3.bin"), 16000);
    Expect.equal(960, step3.getIdealBufferBytes(), "10 ms at 16 kHz, stacker step 3");
    step3.close();

    // An identifier that is not valid UTF-8 still becomes a string, with replacements.
    ZarnexEndpointerData plain = new ZarnexEndpointerData(model("endpointer_plain.bin"), 16000);
    Expect.equal("plain id\uFFFD\uFFFD", plain.getEndpointerModelId(), "plain identifier");
    plain.close();

    ZarnexEndpointerData noId = new ZarnexEndpointerData(model("endpointer_noid.bin"), 16000);
    Expect.equal(null, noId.getEndpointerModelId(), "no identifier");
    noId.close();

    Expect.equal(0L, data.nativeEndpointerData, "closed data clears its handle");
    expectThrows(NullPointerException.class, "ZarnexEndpointerData is not valid",
        () -> data.getIdealBufferBytes());
    expectThrows(NullPointerException.class, "ZarnexEndpointerData is not valid",
        () -> data.getEndpointerModelId());
    data.close();  // closing again does nothing
    ++passed;
  }

  private static void endpointerCreationChecks() throws Exception {
    expectThrows(NullPointerException.class, "endpointerData is null.",
        () -> ZarnexEndpointer.nativeNew(null));
    ZarnexEndpointerData data = new ZarnexEndpointerData(model("endpointer.bin"), 16000);
    data.close();
    expectThrows(NullPointerException.class,
        "Provided endpointerData appears to have been deleted",
        () -> new ZarnexEndpointer(data));
    ++passed;
  }

  private static void processChecksInOrder() throws Exception {
    ZarnexEndpointerData data = new ZarnexEndpointerData(model("endpointer.bin"), 16000);
    ZarnexEndpointer e = new ZarnexEndpointer(data);
    byte[] audio = new byte[8];
    Class<IllegalArgumentException> iae = IllegalArgumentException.class;
    Class<ArrayIndexOutOfBoundsException> aioobe = ArrayIndexOutOfBoundsException.class;
    String over = "startByte + lengthBytes is over the end of the audioBuffer";
    // Each case also breaks every later check, so the order is visible.
    expectThrows(iae, "audio buffer must not be null", () -> e.process(null, 1, 1));
    expectThrows(iae, "startByte is not 2 byte aligned to sample size", () -> e.process(audio, 1, 1));
    // A 1 ms buffer at 16 kHz is 32 bytes; 33 is odd and refused before any processing.
    expectThrows(iae, "lengthBytes is not a multiple of 2", () -> e.process(audio, 0, 33));
    expectThrows(aioobe, over, () -> e.process(audio, 2, 8));
    expectThrows(aioobe, over, () -> e.process(audio, 10, 0));
    expectThrows(aioobe, over, () -> e.process(audio, -2, 2));
    expectThrows(aioobe, over, () -> e.process(audio, 0, -2));
    expectThrows(aioobe, over, () -> e.process(audio, 2, Integer.MAX_VALUE - 1));
    ZarnexEndpointer.ZarnexEndpointerResult result = e.process(audio, 8, 0);
    Expect.equal(0, result.bytesConsumed, "nothing consumed yet");
    e.close();
    data.close();
    ++passed;
  }

  private static void decisionsOnSteadyAudio() throws Exception {
    ZarnexEndpointerData data = new ZarnexEndpointerData(model("endpointer.bin"), 16000);
    ZarnexEndpointer e = new ZarnexEndpointer(data);
    // No decision before 400 + 160 samples; smaller calls keep the audio and report nothing
    // (the endpointer's own test shows each such call takes all 80 samples).
    byte[] chunk = steady(80, 200);
    ZarnexEndpointer.ZarnexEndpointerResult first = e.process(chunk, 0, chunk.length);
    for (int call = 2; call <= 6; ++call) {
      ZarnexEndpointer.ZarnexEndpointerResult same = e.process(chunk, 0, chunk.length);
      Expect.isTrue(same == first, "one result object, call " + call);
      Expect.equal(0, same.bytesConsumed, "no decision yet, call " + call);
      Expect.equal(0L, same.eventTimestampMs, "no event yet");
      Expect.equal(0, same.endpointerEvent, "no label yet");
    }
    ZarnexEndpointer.ZarnexEndpointerResult decided = e.process(chunk, 0, chunk.length);
    Expect.isTrue(decided == first, "the seventh call decides on the same object");
    Expect.equal(1120, decided.bytesConsumed, "560 samples");

    // One second in 20 ms calls: the always-speaking model confirms speech starting at 0 ms.
    byte[] audio = steady(16000, 200);
    int offset = 0;
    int speechCalls = 0;
    while (offset < audio.length) {
      int before = decided.bytesConsumed;
      int length = Math.min(640, audio.length - offset);
      ZarnexEndpointer.ZarnexEndpointerResult r = e.process(audio, offset, length);
      Expect.isTrue(r == first, "same object");
      Expect.equal(0L, r.eventTimestampMs % 10, "event times in whole frame steps");
      if (r.endpointerEvent == 1) {
        ++speechCalls;
        Expect.equal(0L, r.eventTimestampMs, "speech from the first frame");
      }
      // Each call decides at most once and takes at most the ring's free space.
      Expect.isTrue(r.bytesConsumed >= before, "total grows");
      offset += r.bytesConsumed - before;
      if (r.bytesConsumed == before) offset += length;  // nothing taken: ring full, no decision
    }
    Expect.isTrue(speechCalls > 0, "speech was reported");
    e.close();
    data.close();
    ++passed;
  }

  private static void resetClearsTheResult() throws Exception {
    ZarnexEndpointerData data = new ZarnexEndpointerData(model("endpointer.bin"), 16000);
    ZarnexEndpointer e = new ZarnexEndpointer(data);
    byte[] audio = steady(4000, 200);
    ZarnexEndpointer.ZarnexEndpointerResult r = null;
    for (int offset = 0; offset < audio.length; offset += 320) {
      r = e.process(audio, offset, 320);
    }
    Expect.isTrue(r.bytesConsumed > 0, "decisions were made");
    e.reset();
    Expect.equal(0, r.bytesConsumed, "reset bytes");
    Expect.equal(0L, r.eventTimestampMs, "reset time");
    Expect.equal(0, r.endpointerEvent, "reset label");
    // After a reset the first decision again needs 560 samples.
    ZarnexEndpointer.ZarnexEndpointerResult again = feed(e, 559);
    Expect.isTrue(again == r, "same object after reset");
    Expect.equal(0, again.bytesConsumed, "559 samples make no decision");
    again = feed(e, 1);
    Expect.equal(1120, again.bytesConsumed, "the 560th sample decides");
    e.close();
    data.close();
    ++passed;
  }

  private static void closedHandles() throws Exception {
    ZarnexEndpointerData data = new ZarnexEndpointerData(model("endpointer.bin"), 16000);
    ZarnexEndpointer e = new ZarnexEndpointer(data);
    e.close();
    e.close();  // closing again does nothing
    byte[] audio = new byte[4];
    expectThrows(IllegalStateException.class, "ZarnexEndpointer has been closed",
        () -> e.process(audio, 0, 4));
    // Even with arguments that would fail later checks, the closed handle is reported first.
    expectThrows(IllegalStateException.class, "ZarnexEndpointer has been closed",
        () -> e.process(null, 1, 1));
    expectThrows(IllegalStateException.class, "ZarnexEndpointer has been closed", () -> e.reset());
    data.close();
    ++passed;
  }

  private static void dataClosedBeforeItsEndpointers() throws Exception {
    ZarnexEndpointerData data = new ZarnexEndpointerData(model("endpointer.bin"), 16000);
    ZarnexEndpointer one = new ZarnexEndpointer(data);
    ZarnexEndpointer two = new ZarnexEndpointer(data);
    data.close();
    // The endpointers keep the model alive (under ASan a freed model would be reported).
    Expect.equal(1120, feed(one, 560).bytesConsumed, "the first endpointer still decides");
    one.close();
    Expect.equal(1120, feed(two, 560).bytesConsumed, "the second still decides");
    two.close();
    ++passed;
  }
}
