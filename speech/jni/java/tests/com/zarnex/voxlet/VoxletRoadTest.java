package com.zarnex.voxlet;

import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import nativetest.Expect;

/**
 * The app's whole road in one JVM, on audio made here: a 48 kHz capture of 500 Hz then 2 kHz
 * (half a second each, from 4 s) over a playback echo of seeded noise (30 ms late, half
 * amplitude). Capture and playback each pass a decimator to 16 kHz, then the echo canceller,
 * whose output feeds an energy endpointer and the two-tone hotword recognizer. Speech, its end
 * and the hotword are reported at the times the placement gives; no clock is read.
 */
public final class VoxletRoadTest {
  private static final int CAPTURE_RATE = 48000;
  private static final int TOTAL_MS = 6500;
  private static final int LOW_START_MS = 4000;
  private static final int HIGH_START_MS = 4500;
  private static final int SPEECH_END_MS = 5000;
  private static final int STEP_BYTES = 320;  // one 10 ms frame step at 16 kHz
  private static final int ECHO_DELAY = CAPTURE_RATE * 30 / 1000;

  private static short[] playback() {
    Random random = new Random(7);
    short[] x = new short[CAPTURE_RATE * TOTAL_MS / 1000];
    for (int i = 0; i < x.length; ++i) x[i] = (short) (random.nextGaussian() * 3000);
    return x;
  }

  private static short[] capture(short[] playback, boolean withTones) {
    Random room = new Random(11);
    short[] x = new short[playback.length];
    for (int i = 0; i < x.length; ++i) {
      double t = (double) i / CAPTURE_RATE;
      int ms = (int) ((long) i * 1000 / CAPTURE_RATE);
      double tone = 0;
      if (withTones && ms >= LOW_START_MS && ms < HIGH_START_MS) {
        tone = 8000 * Math.sin(2 * Math.PI * 500 * t);
      } else if (withTones && ms >= HIGH_START_MS && ms < SPEECH_END_MS) {
        tone = 8000 * Math.sin(2 * Math.PI * 2000 * t);
      }
      double echo = i >= ECHO_DELAY ? playback[i - ECHO_DELAY] / 2.0 : 0;
      double noise = room.nextGaussian() * 15;
      x[i] = (short) Math.max(-32768, Math.min(32767, Math.round(tone + echo + noise)));
    }
    return x;
  }

  private static void put(short[] samples, int from, int count, byte[] into, int at) {
    for (int i = 0; i < count; ++i) {
      into[at + 2 * i] = (byte) samples[from + i];
      into[at + 2 * i + 1] = (byte) (samples[from + i] >> 8);
    }
  }

  /** What the endpointer and the recognizer reported over one run of the road. */
  private static final class Reports {
    final List<long[]> labelChanges = new ArrayList<>();  // {label, event time, reported at}
    long hotwordEndMs = -1;
    long hotwordStartMs = -1;
    long hotwordSeenAtMs = -1;  // audio time when the recognizer reported it
    String phrase;
    long cleanedSamples;
  }

  private static Reports run(String dir, boolean withTones, boolean cancel) throws Exception {
    short[] play = playback();
    short[] mic = capture(play, withTones);
    DecimatingInputStream micDecimator = new DecimatingInputStream(CAPTURE_RATE, 16000, 480);
    DecimatingInputStream playDecimator = new DecimatingInputStream(CAPTURE_RATE, 16000, 480);
    byte[] slideReference = {1, 1, 1, 7, 1, 0, 0, 0};
    EchoCancellingInputStream echo = new EchoCancellingInputStream(slideReference, 16000);
    ZarnexEndpointerData endpointerData = new ZarnexEndpointerData(
        Files.readAllBytes(Paths.get(dir, "endpointer_energy.bin")), 16000);
    ZarnexEndpointer endpointer = new ZarnexEndpointer(endpointerData);
    ZarnexHotwordData hotwordData = new ZarnexHotwordData(
        Files.readAllBytes(Paths.get(dir, "hotword_tones.bin")), 16000, 1, 0, false);
    ZarnexHotwordRecognizer recognizer = new ZarnexHotwordRecognizer(hotwordData);

    Reports reports = new Reports();
    byte[] micIn = new byte[8192];
    byte[] playIn = new byte[8192];
    byte[] micOut = new byte[65536];
    byte[] playOut = new byte[65536];
    int micHeld = 0;
    int playHeld = 0;
    byte[] cleaned = new byte[65536];
    int lastLabel = 0;
    byte[] road = new byte[2 * 16000 * (TOTAL_MS / 1000 + 1)];
    int roadBytes = 0;
    int endpointerAt = 0;
    int endpointerTotal = 0;
    final int block = CAPTURE_RATE / 100;  // 10 ms of capture per read
    for (int from = 0; from + block <= mic.length; from += block) {
      put(mic, from, block, micIn, 0);
      put(play, from, block, playIn, 0);
      int micBytes = micDecimator.process(micIn, 2 * block, micOut, micHeld, micOut.length - micHeld);
      int playBytes =
          playDecimator.process(playIn, 2 * block, playOut, playHeld, playOut.length - playHeld);
      Expect.equal(0, micDecimator.getInputBufferWritePos(), "the decimator takes every read");
      micHeld += Math.max(micBytes, 0);
      playHeld += Math.max(playBytes, 0);
      int written;
      if (cancel) {
        written = echo.process(micOut, micHeld, playOut, playHeld, cleaned, 0, cleaned.length);
        micHeld = echo.mixedInputBufferWritePos;
        playHeld = echo.referenceInputBufferWritePos;
      } else {
        System.arraycopy(micOut, 0, cleaned, 0, micHeld);  // the capture as it came
        written = micHeld;
        micHeld = 0;
        playHeld = 0;
      }
      if (written <= 0) continue;
      // The cleaned audio is kept whole, for the endpointer reads it from its own position:
      // its result carries the running total of bytes it took, refreshed at each decision.
      System.arraycopy(cleaned, 0, road, roadBytes, written);
      roadBytes += written;
      while (roadBytes - endpointerAt >= STEP_BYTES) {
        ZarnexEndpointer.ZarnexEndpointerResult d = endpointer.process(road, endpointerAt, STEP_BYTES);
        if (d.bytesConsumed == endpointerTotal) {
          endpointerAt += STEP_BYTES;  // no decision: all of it went in
          continue;
        }
        endpointerTotal = d.bytesConsumed;
        endpointerAt = endpointerTotal;
        Expect.equal(0L, d.eventTimestampMs % 10, "event times in whole frame steps");
        if (d.endpointerEvent != lastLabel) {
          reports.labelChanges.add(new long[] {d.endpointerEvent, d.eventTimestampMs, endpointerAt / 32});
          lastLabel = d.endpointerEvent;
        }
      }
      for (int offset = 0; offset < written; ) {
        ZarnexHotwordRecognizer.ZarnexHotwordResult r = recognizer.process(cleaned, offset, written - offset);
        Expect.isTrue(r.bytesConsumed > 0, "the recognizer takes audio");
        offset += r.bytesConsumed;
        if (r.hotwordDetected && reports.hotwordEndMs < 0) {
          reports.hotwordEndMs = r.hotwordResults[0].hotwordEndTime;
          reports.hotwordStartMs = r.hotwordResults[0].hotwordStartTime;
          reports.phrase = r.hotwordResults[0].phrase;
          reports.hotwordSeenAtMs = (reports.cleanedSamples + offset / 2) / 16;
        }
      }
      reports.cleanedSamples += written / 2;
    }
    Expect.isTrue(echo.latched == cancel, "the echo canceller latched onto the playback");
    recognizer.close();
    hotwordData.close();
    endpointer.close();
    endpointerData.close();
    echo.close();
    playDecimator.close();
    micDecimator.close();
    return reports;
  }

  public static void main(String[] args) throws Exception {
    String dir = args[0];
    // Speech from 4 s to 5 s: the endpointer labels it from its margin (about 200 ms) before
    // the onset and ends it about 400 ms past the last tone, each reported only once the
    // audio that decides it has gone in; the hotword ends on the first 2 kHz frames.
    Reports road = run(dir, true, true);
    Expect.equal(2, road.labelChanges.size(), "one utterance");
    long[] on = road.labelChanges.get(0);
    long[] off = road.labelChanges.get(1);
    Expect.equal(1L, on[0], "speech first");
    Expect.isTrue(on[1] >= LOW_START_MS - 320 && on[1] <= LOW_START_MS - 180,
        "speech labelled from " + on[1] + " ms");
    Expect.isTrue(on[2] >= LOW_START_MS, "speech reported after its onset, at " + on[2] + " ms");
    Expect.equal(0L, off[0], "then its end");
    Expect.isTrue(off[1] >= SPEECH_END_MS + 350 && off[1] <= SPEECH_END_MS + 450,
        "speech ended at " + off[1] + " ms");
    Expect.isTrue(off[2] >= SPEECH_END_MS, "its end reported after the tones, at " + off[2] + " ms");
    Expect.equal("low high", road.phrase, "the phrase");
    Expect.isTrue(road.hotwordEndMs >= HIGH_START_MS && road.hotwordEndMs <= HIGH_START_MS + 60,
        "hotword ends at " + road.hotwordEndMs + " ms");
    Expect.isTrue(road.hotwordStartMs >= LOW_START_MS && road.hotwordStartMs < road.hotwordEndMs,
        "hotword starts at " + road.hotwordStartMs + " ms");
    Expect.equal(0L, road.hotwordEndMs % 10, "hotword end in whole frame steps");
    Expect.isTrue(road.hotwordSeenAtMs >= road.hotwordEndMs, "hotword reported after its end");
    Expect.isTrue(road.cleanedSamples > 16L * (TOTAL_MS - 200), "the cleaned audio covers the capture");

    // The echo alone: cancelled, nothing is heard; passed as it came, the endpointer hears it.
    Reports cancelled = run(dir, false, true);
    Expect.equal(0, cancelled.labelChanges.size(), "no speech in the cancelled echo");
    Expect.equal(-1L, cancelled.hotwordEndMs, "no hotword in the cancelled echo");
    Reports heard = run(dir, false, false);
    Expect.isTrue(heard.labelChanges.size() > 0 && heard.labelChanges.get(0)[0] == 1,
        "the echo itself is speech to the endpointer");
    System.out.println("VoxletRoadTest: 3 passed, 0 failed");
  }
}
