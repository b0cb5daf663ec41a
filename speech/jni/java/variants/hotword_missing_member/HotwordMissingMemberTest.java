package com.zarnex.voxlet;

import java.nio.file.Files;
import java.nio.file.Paths;
import nativetest.Expect;

/**
 * Creating a recognizer when one of the classes it reads lacks a field or its no-argument
 * constructor throws that member's error and message, and leaves the data usable.
 * Arguments: the verifier model, the error's class name, the message (with "{semicolon}" and
 * "{array}" standing for the ";" and "[" of JNI signatures).
 */
public final class HotwordMissingMemberTest {
  public static void main(String[] args) throws Exception {
    byte[] model = Files.readAllBytes(Paths.get(args[0]));
    ZarnexHotwordData data = new ZarnexHotwordData(model, 16000, 1, 0, false);
    Throwable error = Expect.raises(Throwable.class,
        () -> ZarnexHotwordRecognizer.nativeNew(data, new byte[1][]), "missing member");
    Expect.equal(args[1], error.getClass().getName(), "error type");
    String message = args[2].replace("{semicolon}", ";").replace("{array}", "[");
    Expect.equal(message, error.getMessage(), "message");
    Expect.isTrue(data.isSpeakerVerificationEnabled(), "the data is still open");
    data.close();
    System.out.println("HotwordMissingMemberTest: 1 passed, 0 failed");
  }
}
