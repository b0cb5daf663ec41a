package com.zarnex.voxlet;

import java.nio.file.Files;
import java.nio.file.Paths;
import nativetest.Expect;

/**
 * Creating an endpointer when the data class lacks its handle field, or the result class one
 * of its fields, throws that field's message and leaves the data usable.
 */
public final class EndpointerMissingFieldTest {
  public static void main(String[] args) throws Exception {
    byte[] model = Files.readAllBytes(Paths.get(args[0]));
    ZarnexEndpointerData data = new ZarnexEndpointerData(model, 16000);
    NoSuchFieldError error = Expect.raises(NoSuchFieldError.class,
        () -> ZarnexEndpointer.nativeNew(data), "missing field");
    Expect.equal(args[1], error.getMessage(), "message");
    Expect.equal(320, data.getIdealBufferBytes(), "the data is still open");
    data.close();
    System.out.println("EndpointerMissingFieldTest: 1 passed, 0 failed");
  }
}
