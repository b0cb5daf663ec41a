package nativetest;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.stream.Stream;

/**
 * Private temporary directories for the Java tests, removed with everything in them when
 * the JVM exits, whether the test passed, failed with an exception or called System.exit.
 */
public final class TempDirectory {
  private TempDirectory() {}

  /** A new empty directory whose name starts with {@code prefix}. */
  public static Path create(String prefix) throws IOException {
    Path directory = Files.createTempDirectory(prefix);
    Runtime.getRuntime().addShutdownHook(new Thread(() -> deleteTree(directory)));
    return directory;
  }

  /** Deletes {@code root} and everything below it; what cannot be deleted is left. */
  public static void deleteTree(Path root) {
    if (!Files.exists(root)) return;
    try (Stream<Path> paths = Files.walk(root)) {
      paths.sorted(Comparator.reverseOrder()).forEach(path -> path.toFile().delete());
    } catch (IOException ignored) {
      // A test's result never depends on its clean-up.
    }
  }
}
