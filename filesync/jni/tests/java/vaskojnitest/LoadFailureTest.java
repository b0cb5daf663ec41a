package vaskojnitest;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import nativetest.Expect;

/**
 * Loads libvasko_native against binding classes that differ from its table: the load must
 * fail with UnsatisfiedLinkError (JNI_OnLoad answers JNI_ERR), no exception stays pending,
 * and the Android log names what failed. Arguments: the log copy, the expected text.
 */
public final class LoadFailureTest {
  public static void main(String[] args) throws Exception {
    Path log = Paths.get(args[0]);
    Files.deleteIfExists(log);
    Expect.raises(UnsatisfiedLinkError.class, () -> System.loadLibrary("vasko_native"),
        "the load fails");
    String logged = new String(Files.readAllBytes(log), StandardCharsets.UTF_8);
    Expect.isTrue(logged.contains("E/Vasko: JNI registration failed: " + args[1]),
        "the failure is logged: " + logged);
    System.out.println("LoadFailureTest: 2 passed, 0 failed");
  }
}
