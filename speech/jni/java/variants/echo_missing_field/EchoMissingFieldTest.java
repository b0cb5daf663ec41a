package com.zarnex.voxlet;

import nativetest.Expect;

/** nativeNew on a class without one of its four fields throws that field's message. */
public final class EchoMissingFieldTest {
  public static void main(String[] args) {
    NoSuchFieldError error = Expect.raises(NoSuchFieldError.class,
        () -> EchoCancellingInputStream.nativeNew(new byte[] {0}, 16000), "missing field");
    Expect.equal(args[0], error.getMessage(), "message");
    System.out.println("EchoMissingFieldTest: 1 passed, 0 failed");
  }
}
