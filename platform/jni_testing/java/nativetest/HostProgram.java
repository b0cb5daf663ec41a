package nativetest;

import java.io.File;

/**
 * The outside programs a Java test runs (a database shell, a signal sender). A test names
 * each before it needs it, so a machine without one fails at once with the program and the
 * Debian package that brings it, not with a stack trace from deep inside the test.
 */
public final class HostProgram {
  private HostProgram() {}

  /**
   * Returns when {@code name} is an executable on PATH; otherwise prints which program and
   * which package are missing and ends the test with exit status 1.
   */
  public static void require(String name, String debianPackage) {
    String path = System.getenv("PATH");
    if (path != null) {
      for (String directory : path.split(File.pathSeparator)) {
        if (directory.isEmpty()) continue;
        File candidate = new File(directory, name);
        if (candidate.isFile() && candidate.canExecute()) return;
      }
    }
    System.err.println("missing program: " + name + " is not on PATH; it comes with Debian's package "
        + debianPackage + ", which scripts/install-deps installs");
    System.exit(1);
  }
}
