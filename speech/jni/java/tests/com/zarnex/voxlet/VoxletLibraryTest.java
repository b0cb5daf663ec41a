package com.zarnex.voxlet;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.stream.Stream;
import nativetest.Expect;

/**
 * The finished library in one JVM: loading it starts no thread, the first native call loads
 * a model over an engine (kind 1) network, whose layers come from the factories that loading
 * registered, and all six classes then work side by side. Run with the interpreter and the
 * serial collector, so the JVM itself starts no thread while the test counts them.
 */
public final class VoxletLibraryTest {
  private static long threads() throws IOException {
    try (Stream<Path> tasks = Files.list(Paths.get("/proc/self/task"))) {
      return tasks.count();
    }
  }

  private static byte[] model(String dir, String name) throws IOException {
    return Files.readAllBytes(Paths.get(dir, name));
  }

  public static void main(String[] args) throws Exception {
    String dir = args[0];
    long before = threads();
    System.loadLibrary("zarnex_voxlet_jni");
    Expect.equal(before, threads(), "threads after loading the library");

    // The first native call.
    ZarnexHotwordData engine =
        new ZarnexHotwordData(model(dir, "hotword_engine.bin"), 16000, 1, 0, false);
    Expect.isTrue(engine.getHotwordModelId().startsWith("test_model_"), "engine model id");
    Expect.isTrue(!engine.isSpeakerVerificationEnabled(), "no verifier");
    Expect.equal(320, engine.getIdealBufferBytes(), "engine model step");
    engine.close();

    DecimatingInputStream decimator = new DecimatingInputStream(48000, 16000, 480);
    byte[] capture = new byte[960];
    byte[] decimated = new byte[960];
    Expect.isTrue(decimator.process(capture, capture.length, decimated, 0, decimated.length) >= 0,
        "decimator runs");
    decimator.close();

    EchoCancellingInputStream echo = new EchoCancellingInputStream(new byte[] {0}, 16000);
    Expect.isTrue(echo.getIdealOutputSize() > 0, "echo canceller runs");
    echo.close();

    ZarnexEndpointerData endpointerData =
        new ZarnexEndpointerData(model(dir, "endpointer.bin"), 16000);
    ZarnexEndpointer endpointer = new ZarnexEndpointer(endpointerData);
    byte[] audio = new byte[160];
    ZarnexEndpointer.ZarnexEndpointerResult decision = null;
    for (int call = 0; call < 7; ++call) decision = endpointer.process(audio, 0, audio.length);
    Expect.equal(1120, decision.bytesConsumed, "the endpointer's first decision");
    endpointer.close();
    endpointerData.close();

    ZarnexHotwordData hotwordData =
        new ZarnexHotwordData(model(dir, "hotword_verifier.bin"), 16000, 1, 0, false);
    ZarnexHotwordRecognizer recognizer = new ZarnexHotwordRecognizer(hotwordData, new byte[1][]);
    ZarnexHotwordRecognizer.ZarnexHotwordResult result = recognizer.process(audio, 0, audio.length);
    Expect.equal(audio.length, result.bytesConsumed, "the recognizer takes the audio");
    recognizer.close();
    hotwordData.close();
    System.out.println("VoxletLibraryTest: 1 passed, 0 failed");
  }
}
