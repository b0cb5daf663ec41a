package camfxtest;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.zip.CRC32;

/**
 * Reads what the process's native stand-ins and the Android log recorded: the camera-effect
 * calls (CAMERA_EFFECT_CALL_LOG, shared with the power HAL's PLATFORM_POWER_HAL_LOG) and the
 * log lines (PLATFORM_LOG_FILE). Each test clears both files before the step it checks.
 */
public final class EffectRecord {
  private EffectRecord() {}

  /** One recorded call: its function name and its fields in order. */
  public static final class Call {
    public final String function;
    public final Map<String, String> fields = new LinkedHashMap<>();

    Call(String line) {
      String[] parts = line.split(" ");
      function = parts[0];
      for (int i = 1; i < parts.length; i++) {
        int eq = parts[i].indexOf('=');
        if (eq > 0) {
          fields.put(parts[i].substring(0, eq), parts[i].substring(eq + 1));
        }
      }
    }

    public String get(String key) {
      String v = fields.get(key);
      if (v == null) {
        throw new AssertionError(function + " has no field " + key + ": " + fields);
      }
      return v;
    }

    @Override
    public String toString() {
      return function + " " + fields;
    }
  }

  private static Path path(String variable) {
    String value = System.getenv(variable);
    if (value == null || value.isEmpty()) {
      throw new AssertionError(variable + " is not set");
    }
    return Paths.get(value);
  }

  private static List<String> lines(String variable) {
    try {
      Path p = path(variable);
      return Files.exists(p) ? Files.readAllLines(p, StandardCharsets.UTF_8) : new ArrayList<>();
    } catch (IOException e) {
      throw new AssertionError(e);
    }
  }

  /** Empties the call record and the log copy. */
  public static void clear() {
    try {
      Files.deleteIfExists(path("CAMERA_EFFECT_CALL_LOG"));
      Files.deleteIfExists(path("PLATFORM_LOG_FILE"));
    } catch (IOException e) {
      throw new AssertionError(e);
    }
  }

  /** Every recorded call and power event since the last clear, in order. */
  public static List<Call> calls() {
    List<Call> out = new ArrayList<>();
    for (String line : lines("CAMERA_EFFECT_CALL_LOG")) {
      out.add(new Call(line));
    }
    return out;
  }

  /** The function names of calls(), in order. */
  public static List<String> functions() {
    List<String> out = new ArrayList<>();
    for (Call c : calls()) {
      out.add(c.function);
    }
    return out;
  }

  /** The only recorded call of `function`. */
  public static Call only(String function) {
    Call found = null;
    for (Call c : calls()) {
      if (c.function.equals(function)) {
        if (found != null) {
          throw new AssertionError("more than one " + function + " call: " + calls());
        }
        found = c;
      }
    }
    if (found == null) {
      throw new AssertionError("no " + function + " call: " + calls());
    }
    return found;
  }

  /** The log lines ("I/tag: text") since the last clear. */
  public static List<String> log() {
    return lines("PLATFORM_LOG_FILE");
  }

  public static boolean logged(String line) {
    return log().contains(line);
  }

  public static String crc(byte[] data, int length) {
    CRC32 crc = new CRC32();
    crc.update(data, 0, length);
    return Long.toString(crc.getValue());
  }

  public static String crc(byte[] data) {
    return crc(data, data.length);
  }

  /** An NV21-sized array whose bytes follow a simple pattern. */
  public static byte[] pattern(int length, int step, int start) {
    byte[] b = new byte[length];
    for (int i = 0; i < length; i++) {
      b[i] = (byte) (start + step * i);
    }
    return b;
  }
}
