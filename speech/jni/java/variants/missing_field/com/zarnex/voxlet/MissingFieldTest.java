package com.zarnex.voxlet;

import nativetest.Expect;

/** nativeNew on a class without inputBufferWritePos throws the field message. */
public final class MissingFieldTest {
  public static void main(String[] args) {
    for (int i = 0; i < 3; ++i) {
      NoSuchFieldError error = Expect.raises(NoSuchFieldError.class,
          () -> DecimatingInputStream.nativeNew(16000, 8000, 64), "missing field");
      Expect.equal("DecimatingInputStream.inputBufferWritePos with type I", error.getMessage(),
          "message");
    }
    System.out.println("MissingFieldTest: 1 passed, 0 failed");
  }
}
