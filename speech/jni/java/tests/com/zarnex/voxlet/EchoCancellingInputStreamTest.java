package com.zarnex.voxlet;

import nativetest.Expect;

/** The natives of EchoCancellingInputStream, driven as a Java stream would drive them. */
public final class EchoCancellingInputStreamTest {
  private static int passed = 0;

  public static void main(String[] args) {
    creationChecksInOrder();
    processChecksInOrder();
    flushChecks();
    nothingOfferedReturnsMinusOne();
    precomputedAlignment(0);
    precomputedAlignment(4800);
    alignsAndErasesARoom();
    closeTwiceAndUseAfterClose();
    System.out.println("EchoCancellingInputStreamTest: " + passed + " passed, 0 failed");
  }

  private static final byte[] EMPTY_CONFIG = {0};

  // A config with only EchoCancellerConfig field 4, precomputed_alignment.
  private static byte[] precomputed(int samples) {
    return new byte[] {1, 4, (byte) samples, (byte) (samples >> 8), (byte) (samples >> 16),
        (byte) (samples >> 24)};
  }

  private static void expectNewFails(Class<? extends Throwable> type, String message, byte[] config,
      int rate) {
    Throwable thrown = Expect.raises(type, () -> EchoCancellingInputStream.nativeNew(config, rate),
        message);
    Expect.equal(message, thrown.getMessage(), "nativeNew message");
  }

  private static void creationChecksInOrder() {
    Class<IllegalArgumentException> iae = IllegalArgumentException.class;
    expectNewFails(iae, "echoCancellerConfig cannot be null", null, 0);
    expectNewFails(iae, "sampleRate must be positive", EMPTY_CONFIG, 0);
    expectNewFails(iae, "sampleRate must be positive", EMPTY_CONFIG, -16000);
    expectNewFails(iae, "Failed to parse echo canceller config", new byte[] {1, 9}, 16000);
    // Aligner history of 300 s at 16 kHz: the product wraps 32 bits.
    expectNewFails(iae, "Failed to parse echo canceller config",
        new byte[] {1, 1, 1, 2, (byte) 0xe0, (byte) 0x93, 0x04, 0x00}, 16000);
    // fixed_input_output without a precomputed alignment.
    expectNewFails(OutOfMemoryError.class, "Failed to allocate EchoCancellerData",
        new byte[] {1, 5, 1, 0, 0, 0}, 16000);
    EchoCancellingInputStream fine = new EchoCancellingInputStream(EMPTY_CONFIG, 16000);
    Expect.equal(2048, fine.getIdealOutputSize(), "ideal output size");
    fine.close();
    ++passed;
  }

  private interface Call {
    void run(EchoCancellingInputStream stream);
  }

  private static void expectFails(EchoCancellingInputStream stream, Class<? extends Throwable> type,
      String message, Call call) {
    Throwable thrown = Expect.raises(type, () -> call.run(stream), message);
    Expect.equal(message, thrown.getMessage(), "message");
  }

  private static void processChecksInOrder() {
    EchoCancellingInputStream s = new EchoCancellingInputStream(EMPTY_CONFIG, 16000);
    byte[] a = new byte[8];
    byte[] o = new byte[8];
    Class<IllegalArgumentException> iae = IllegalArgumentException.class;
    Class<ArrayIndexOutOfBoundsException> aioobe = ArrayIndexOutOfBoundsException.class;
    long h = s.nativeHandle;
    expectFails(s, IllegalStateException.class, "EchoCancellingInputStream has been closed",
        x -> x.nativeProcess(0, null, 1, null, 1, null, 1, 1));
    expectFails(s, iae, "mixedInput can not be null", x -> x.nativeProcess(h, null, 1, null, 1, null, 1, 1));
    expectFails(s, iae, "referenceInput cannot be null", x -> x.nativeProcess(h, a, 1, null, 1, null, 1, 1));
    expectFails(s, iae, "mixedBytesRead is not a multiple of 2", x -> x.nativeProcess(h, a, 1, a, 1, null, 1, 1));
    expectFails(s, aioobe, "mixedBytesRead is negative", x -> x.nativeProcess(h, a, -2, a, 1, null, 1, 1));
    expectFails(s, aioobe, "mixedBytesRead is greater than the length of mixedInput",
        x -> x.nativeProcess(h, a, 10, a, 1, null, 1, 1));
    expectFails(s, iae, "referenceBytesRead is not a multiple of 2", x -> x.nativeProcess(h, a, 8, a, 1, null, 1, 1));
    expectFails(s, aioobe, "referenceBytesRead is negative", x -> x.nativeProcess(h, a, 8, a, -2, null, 1, 1));
    expectFails(s, aioobe, "referenceBytesRead is greater than the length of referenceInput",
        x -> x.nativeProcess(h, a, 8, a, 10, null, 1, 1));
    expectFails(s, iae, "output cannot be null", x -> x.nativeProcess(h, a, 8, a, 8, null, 1, 1));
    expectFails(s, iae, "outputByteOffset is not a multiple of 2", x -> x.nativeProcess(h, a, 8, a, 8, o, 1, 1));
    expectFails(s, iae, "outputSizeBytes is not a multiple of 2", x -> x.nativeProcess(h, a, 8, a, 8, o, 0, 1));
    expectFails(s, aioobe, "outputByteOffset is negative", x -> x.nativeProcess(h, a, 8, a, 8, o, -2, 2));
    expectFails(s, aioobe, "outputSizeBytes is negative", x -> x.nativeProcess(h, a, 8, a, 8, o, 0, -2));
    expectFails(s, aioobe, "outputSizeBytes + outputByteOffset is greater than the length of output",
        x -> x.nativeProcess(h, a, 8, a, 8, o, 2, 8));
    // The bound is len > arrayLen - off: exactly the rest of the array is fine.
    Expect.isTrue(s.nativeProcess(h, a, 8, a, 8, o, 2, 6) >= -1, "bounds at the end of the array");
    s.close();
    ++passed;
  }

  private static void flushChecks() {
    EchoCancellingInputStream s = new EchoCancellingInputStream(EMPTY_CONFIG, 16000);
    byte[] o = new byte[8];
    long h = s.nativeHandle;
    expectFails(s, IllegalStateException.class, "EchoCancellingInputStream has been closed",
        x -> x.nativeFlush(0, o, 0, 8));
    expectFails(s, IllegalArgumentException.class, "output cannot be null", x -> x.nativeFlush(h, null, 1, 1));
    expectFails(s, IllegalArgumentException.class, "outputByteOffset is not a multiple of 2",
        x -> x.nativeFlush(h, o, 1, 1));
    expectFails(s, IllegalArgumentException.class, "outputSizeBytes is not a multiple of 2",
        x -> x.nativeFlush(h, o, 0, 1));
    expectFails(s, ArrayIndexOutOfBoundsException.class,
        "outputSizeBytes + outputByteOffset is greater than the length of output", x -> x.nativeFlush(h, o, 4, 6));
    Expect.equal(0, s.flush(o, 0, 8), "flush of a fresh stream");
    s.close();
    ++passed;
  }

  private static void nothingOfferedReturnsMinusOne() {
    EchoCancellingInputStream s = new EchoCancellingInputStream(EMPTY_CONFIG, 16000);
    byte[] a = new byte[8];
    byte[] o = new byte[64];
    Expect.equal(-1, s.process(a, 0, a, 0, o, 0, 64), "nothing offered");
    Expect.isTrue(!s.latched, "not latched");
    s.close();
    ++passed;
  }

  private static byte[] pcm(short[] samples, int from, int count) {
    byte[] bytes = new byte[count * 2];
    for (int i = 0; i < count; ++i) {
      bytes[2 * i] = (byte) samples[from + i];
      bytes[2 * i + 1] = (byte) (samples[from + i] >> 8);
    }
    return bytes;
  }

  private static short[] noise(int count, long seed) {
    java.util.Random random = new java.util.Random(seed);
    short[] x = new short[count];
    for (int i = 0; i < count; ++i) x[i] = (short) (random.nextGaussian() * 3000);
    return x;
  }

  private static void precomputedAlignment(int samples) {
    EchoCancellingInputStream s = new EchoCancellingInputStream(precomputed(samples), 16000);
    short[] mixed = noise(8000, 1);
    byte[] mixedBytes = pcm(mixed, 0, 8000);
    byte[] reference = pcm(noise(8000, 2), 0, 8000);
    byte[] out = new byte[16000];
    int written = s.process(mixedBytes, 16000, reference, 16000, out, 0, 16000);
    Expect.equal(2 * samples, written, "passed-through bytes");
    Expect.isTrue(s.latched, "latched");
    Expect.equal(-samples, s.alignmentIndex, "alignmentIndex");
    Expect.equal(16000, s.referenceInputBufferWritePos, "reference untouched");
    Expect.equal(16000 - 2 * samples, s.mixedInputBufferWritePos, "mixed left");
    byte[] expected = pcm(mixed, 0, samples);
    for (int i = 0; i < 2 * samples; ++i) Expect.equal(expected[i], out[i], "passed-through byte " + i);
    // Then the eraser consumes the reference.
    s.process(mixedBytes, s.mixedInputBufferWritePos, reference, s.referenceInputBufferWritePos, out, 0, 16000);
    Expect.isTrue(s.referenceInputBufferWritePos < 16000, "reference consumed after latching");
    s.close();
    ++passed;
  }

  // A 30 ms echo at half amplitude: the stream latches near 480 samples and erases.
  private static void alignsAndErasesARoom() {
    byte[] config = {1, 1, 1, 7, 1, 0, 0, 0};  // slide_reference_signal
    EchoCancellingInputStream s = new EchoCancellingInputStream(config, 16000);
    int total = 16000 * 5;
    short[] reference = noise(total, 3);
    short[] mixed = new short[total];
    for (int i = 0; i < total; ++i) mixed[i] = (short) (i >= 480 ? reference[i - 480] / 2 : 0);
    byte[] referenceBuffer = new byte[64000];
    byte[] mixedBuffer = new byte[64000];
    byte[] out = new byte[8192];
    int referenceHeld = 0, mixedHeld = 0;
    long outSamples = 0;
    double tailIn = 0, tailOut = 0;
    for (int block = 0; block * 160 < total; ++block) {
      System.arraycopy(pcm(reference, block * 160, 160), 0, referenceBuffer, referenceHeld, 320);
      System.arraycopy(pcm(mixed, block * 160, 160), 0, mixedBuffer, mixedHeld, 320);
      referenceHeld += 320;
      mixedHeld += 320;
      int written = s.process(mixedBuffer, mixedHeld, referenceBuffer, referenceHeld, out, 0, out.length);
      referenceHeld = s.referenceInputBufferWritePos;
      mixedHeld = s.mixedInputBufferWritePos;
      for (int i = 0; i + 1 < Math.max(written, 0); i += 2) {
        long index = outSamples + i / 2;
        if (index > total - 32000 && index < total - 8000) {
          double v = (short) ((out[i] & 0xff) | (out[i + 1] << 8));
          double m = mixed[(int) index];
          tailOut += v * v;
          tailIn += m * m;
        }
      }
      outSamples += Math.max(written, 0) / 2;
    }
    Expect.isTrue(s.latched, "latched");
    Expect.isTrue(tailOut * 100 < tailIn, "echo 20 dB down: " + tailOut + " vs " + tailIn);
    s.close();
    ++passed;
  }

  private static void closeTwiceAndUseAfterClose() {
    EchoCancellingInputStream s = new EchoCancellingInputStream(EMPTY_CONFIG, 16000);
    s.close();
    s.close();
    expectFails(s, IllegalStateException.class, "EchoCancellingInputStream has been closed",
        x -> x.process(new byte[2], 2, new byte[2], 2, new byte[2], 0, 2));
    expectFails(s, IllegalStateException.class, "EchoCancellingInputStream has been closed",
        x -> x.flush(new byte[2], 0, 2));
    expectFails(s, IllegalStateException.class, "EchoCancellingInputStream has been closed",
        x -> x.getIdealOutputSize());
    ++passed;
  }
}
