package vaskojnitest;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;

/** A small protocol-buffer wire writer for the requests the tests send. */
public final class Wire {
  private final ByteArrayOutputStream out = new ByteArrayOutputStream();

  private void varint(long value) {
    while ((value & ~0x7fL) != 0) {
      out.write((int) ((value & 0x7f) | 0x80));
      value >>>= 7;
    }
    out.write((int) value);
  }

  public Wire number(int field, long value) {
    varint((long) field << 3);
    varint(value);
    return this;
  }

  public Wire bytes(int field, byte[] value) {
    varint(((long) field << 3) | 2);
    varint(value.length);
    out.write(value, 0, value.length);
    return this;
  }

  public Wire text(int field, String value) {
    return bytes(field, value.getBytes(StandardCharsets.UTF_8));
  }

  public Wire message(int field, Wire value) {
    return bytes(field, value.toBytes());
  }

  public byte[] toBytes() {
    return out.toByteArray();
  }
}
