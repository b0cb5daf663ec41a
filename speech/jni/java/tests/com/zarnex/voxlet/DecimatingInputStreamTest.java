package com.zarnex.voxlet;

import java.io.ByteArrayOutputStream;
import java.util.Arrays;
import nativetest.Expect;

/** The natives of DecimatingInputStream, driven as a Java stream would drive them. */
public final class DecimatingInputStreamTest {
  private static int passed = 0;

  public static void main(String[] args) {
    creationChecksInOrder();
    processChecksInOrder();
    edgeCasesOfTheRatePairs();
    extraSamplesPerMode();
    chunkedStreamsMatchOnePass();
    closeTwiceAndUseAfterClose();
    System.out.println("DecimatingInputStreamTest: " + passed + " passed, 0 failed");
  }

  private static void expectNewFails(Class<? extends Throwable> type, String message,
      int in, int out, int ideal) {
    Throwable thrown = Expect.raises(type, () -> DecimatingInputStream.nativeNew(in, out, ideal),
        message);
    Expect.equal(message, thrown.getMessage(), "nativeNew(" + in + ", " + out + ", " + ideal + ")");
  }

  private static void creationChecksInOrder() {
    Class<IllegalArgumentException> iae = IllegalArgumentException.class;
    // Each case also breaks every later check, so the order is visible.
    expectNewFails(iae, "inputSampleRate must be positive", 0, 0, 0);
    expectNewFails(iae, "inputSampleRate must be positive", -16000, 8000, 64);
    expectNewFails(iae, "outputSampleRate must be positive", 16000, 0, 0);
    expectNewFails(iae, "outputSampleRate must be positive", 16000, -1, 0);
    expectNewFails(iae, "outputSampleRate must be less than inputSampleRate", 16000, 16000, 0);
    expectNewFails(iae, "outputSampleRate must be less than inputSampleRate", 8000, 16000, 64);
    expectNewFails(iae, "idealBufferSize must be greater than 0", 16000, 8000, 0);
    expectNewFails(iae, "idealBufferSize must be at least 6 for 44100 to 16000", 44100, 16000, 5);
    expectNewFails(iae, "idealBufferSize must be at least 6 for 44100 to 16000", 44100, 16000, 1);
    DecimatingInputStream smallest = new DecimatingInputStream(44100, 16000, 6);
    smallest.close();
    ++passed;
  }

  private interface Call {
    void run(DecimatingInputStream stream);
  }

  private static void expectProcessFails(DecimatingInputStream stream,
      Class<? extends Throwable> type, String message, Call call) {
    Throwable thrown = Expect.raises(type, () -> call.run(stream), message);
    Expect.equal(message, thrown.getMessage(), "message");
  }

  private static void processChecksInOrder() {
    DecimatingInputStream s = new DecimatingInputStream(16000, 8000, 64);
    byte[] in = new byte[8];
    byte[] out = new byte[8];
    Class<IllegalArgumentException> iae = IllegalArgumentException.class;
    Class<ArrayIndexOutOfBoundsException> aioobe = ArrayIndexOutOfBoundsException.class;
    expectProcessFails(s, iae, "input buffer can not be null", t -> t.process(null, 3, null, 1, 1));
    expectProcessFails(s, iae, "inputLength is not a multiple of 2", t -> t.process(in, 3, null, 1, 1));
    expectProcessFails(s, aioobe, "inputLength is negative", t -> t.process(in, -2, null, 1, 1));
    expectProcessFails(s, aioobe, "inputLength is greater than the length of the input",
        t -> t.process(in, 10, null, 1, 1));
    expectProcessFails(s, iae, "output buffer can not be null", t -> t.process(in, 8, null, 1, 1));
    expectProcessFails(s, iae, "outputOffset is not a multiple of 2", t -> t.process(in, 8, out, 1, 1));
    expectProcessFails(s, iae, "outputLength is not a multiple of 2", t -> t.process(in, 8, out, 0, 1));
    expectProcessFails(s, aioobe, "outputOffset is negative", t -> t.process(in, 8, out, -2, -2));
    expectProcessFails(s, aioobe, "outputLength is negative", t -> t.process(in, 8, out, 0, -2));
    expectProcessFails(s, aioobe,
        "outputLength + outputOffset is greater than the length of the output",
        t -> t.process(in, 8, out, 2, 8));
    // An offset and length whose sum overflows int is still refused.
    expectProcessFails(s, aioobe,
        "outputLength + outputOffset is greater than the length of the output",
        t -> t.process(in, 8, out, 2, Integer.MAX_VALUE - 1));
    Expect.equal(0, s.process(in, 8, out, 8, 0), "empty output at the end is allowed");
    s.close();
    ++passed;
  }

  private static byte[] constant(int samples, int value) {
    byte[] bytes = new byte[samples * 2];
    for (int i = 0; i < samples; ++i) {
      bytes[2 * i] = (byte) value;
      bytes[2 * i + 1] = (byte) (value >> 8);
    }
    return bytes;
  }

  private static void edgeCasesOfTheRatePairs() {
    byte[] out = new byte[4096];
    DecimatingInputStream halving = new DecimatingInputStream(16000, 8000, 64);
    Expect.equal(0, halving.process(constant(14, 1000), 28, out, 0, out.length), "14 samples");
    Expect.equal(28, halving.getInputBufferWritePos(), "14 samples kept");
    Expect.equal(2, halving.process(constant(15, 1000), 30, out, 0, out.length), "15 samples");
    Expect.equal(26, halving.getInputBufferWritePos(), "13 samples kept");
    halving.close();

    DecimatingInputStream threeToTwo = new DecimatingInputStream(24000, 16000, 64);
    Expect.equal(0, threeToTwo.process(constant(30, 5), 60, out, 0, 0), "no output room");
    Expect.equal(60 - 18, threeToTwo.getInputBufferWritePos(), "9 samples taken");
    threeToTwo.close();
    threeToTwo = new DecimatingInputStream(24000, 16000, 64);
    Expect.equal(40, threeToTwo.process(constant(30, 5), 60, out, 0, out.length), "30 samples");
    Expect.equal(0, threeToTwo.getInputBufferWritePos(), "all 30 consumed");
    threeToTwo.close();

    DecimatingInputStream threeToOne = new DecimatingInputStream(48000, 16000, 64);
    Expect.equal(12, threeToOne.process(constant(20, 5), 40, out, 0, out.length), "20 samples");
    Expect.equal(0, threeToOne.getInputBufferWritePos(), "all 20 consumed");
    threeToOne.close();

    // Output lands at the offset; the bytes around it stay.
    byte[] framed = new byte[12];
    Arrays.fill(framed, (byte) 7);
    DecimatingInputStream offset = new DecimatingInputStream(16000, 8000, 64);
    Expect.equal(2, offset.process(constant(15, 0), 30, framed, 4, 2), "offset output");
    Expect.bytesEqual(new byte[] {7, 7, 7, 7, 0, 0, 7, 7, 7, 7, 7, 7}, framed, "offset bytes");
    offset.close();
    ++passed;
  }

  private static void extraSamplesPerMode() {
    int[][] cases = {
      {16000, 8000, 15}, {24000, 16000, 0}, {44100, 16000, 6}, {48000, 16000, 0},
      {96000, 16000, 7}, {22050, 16000, 7},
    };
    for (int[] c : cases) {
      DecimatingInputStream s = new DecimatingInputStream(c[0], c[1], 64);
      Expect.equal(c[2], s.getExtraSamplesNeededInInput(), c[0] + " to " + c[1]);
      s.close();
    }
    ++passed;
  }

  private static byte[] noise(int samples, long seed) {
    byte[] bytes = new byte[samples * 2];
    long state = seed;
    for (int i = 0; i < samples; ++i) {
      state = state * 6364136223846793005L + 1442695040888963407L;
      int value = (int) (state >>> 48) - 32768;
      bytes[2 * i] = (byte) value;
      bytes[2 * i + 1] = (byte) (value >> 8);
    }
    return bytes;
  }

  /** Feeds `audio` in chunks as a stream reader would, draining with the given room. */
  private static byte[] stream(int in, int out, int ideal, byte[] audio, int minChunk,
      int maxChunk, int roomBytes, long seed) {
    DecimatingInputStream s = new DecimatingInputStream(in, out, ideal);
    byte[] buffer = new byte[audio.length + 2];
    byte[] room = new byte[roomBytes];
    ByteArrayOutputStream result = new ByteArrayOutputStream();
    int fed = 0;
    int held = 0;
    long state = seed;
    while (fed < audio.length) {
      state = state * 6364136223846793005L + 1442695040888963407L;
      int span = maxChunk - minChunk + 1;
      int chunk = 2 * (minChunk + (int) ((state >>> 33) % span));
      chunk = Math.min(chunk, audio.length - fed);
      System.arraycopy(audio, fed, buffer, held, chunk);
      fed += chunk;
      held += chunk;
      int written;
      do {
        written = s.process(buffer, held, room, 0, room.length);
        held = s.getInputBufferWritePos();
        result.write(room, 0, written);
      } while (written > 0);
    }
    s.close();
    return result.toByteArray();
  }

  private static void chunkedStreamsMatchOnePass() {
    int[][] pairs = {
      {16000, 8000}, {24000, 16000}, {44100, 16000}, {48000, 16000}, {96000, 16000},
      {22050, 16000}, {32000, 8000}, {16000, 11025},
    };
    byte[] audio = noise(6000, 42);
    for (int[] p : pairs) {
      byte[] whole = stream(p[0], p[1], 4096, audio, 6000, 6000, 1 << 16, 1);
      Expect.isTrue(whole.length > 0, "output of " + p[0] + " to " + p[1]);
      byte[] single = stream(p[0], p[1], 64, audio, 1, 1, 1 << 16, 2);
      byte[] ragged = stream(p[0], p[1], 64, audio, 1, 200, 6, 3);
      int n = Math.min(whole.length, Math.min(single.length, ragged.length));
      Expect.isTrue(whole.length - n <= 64, "outputs keep pace for " + p[0] + " to " + p[1]);
      Expect.bytesEqual(Arrays.copyOf(whole, n), Arrays.copyOf(single, n),
          "1-sample chunks, " + p[0] + " to " + p[1]);
      Expect.bytesEqual(Arrays.copyOf(whole, n), Arrays.copyOf(ragged, n),
          "1-to-200-sample chunks with room 3, " + p[0] + " to " + p[1]);
    }
    ++passed;
  }

  private static void closeTwiceAndUseAfterClose() {
    DecimatingInputStream s = new DecimatingInputStream(16000, 8000, 64);
    s.close();
    s.close();
    expectProcessFails(s, IllegalStateException.class, "DecimatingInputStream has been closed",
        t -> t.process(null, 3, null, 1, 1));
    expectProcessFails(s, IllegalStateException.class, "DecimatingInputStream has been closed",
        t -> t.getExtraSamplesNeededInInput());
    ++passed;
  }
}
