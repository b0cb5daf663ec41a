package com.zarnex.android.apps.kvo.sigtrail;

import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import nativetest.Expect;
import nativetest.HostProgram;

/**
 * Installs the handler in a child JVM that then receives SIGABRT from kill(1): the child must
 * die of the signal (exit 134) and leave an empty marker. The parent JVM installs nothing, so
 * its own signal handling stays untouched.
 */
public final class KvoNativeCrashHandlerTest {
  /** Child: install, then have the signal sent to this process. */
  public static final class Child {
    public static void main(String[] args) throws Exception {
      boolean installed = new KvoNativeCrashHandler().nativeInstallSignalHandler(args[0]);
      if (!installed) System.exit(2);
      String pid = Long.toString(ProcessHandle.current().pid());
      new ProcessBuilder("kill", "-ABRT", pid).inheritIO().start().waitFor();
      // The signal ends the process; waiting for it has no deadline of its own (a handler
      // that swallowed it would show as the test's timeout).
      while (true) Thread.sleep(1000);
    }
  }

  public static void main(String[] args) throws Exception {
    HostProgram.require("kill", "procps");
    Expect.isTrue(!new KvoNativeCrashHandler().nativeInstallSignalHandler(null), "null path");

    File dir = Files.createTempDirectory("sigtrail").toFile();
    File marker = new File(dir, "native_crash");
    List<String> command = new ArrayList<>();
    command.add(System.getProperty("java.home") + "/bin/java");
    command.add("-Xcheck:jni");
    command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
    command.add("-cp");
    command.add(System.getProperty("java.class.path"));
    command.add(Child.class.getName());
    command.add(marker.getPath());
    Process child = new ProcessBuilder(command).redirectErrorStream(true).start();
    byte[] output = child.getInputStream().readAllBytes();
    child.waitFor();
    Expect.equal(128 + 6, child.exitValue(), "child died of SIGABRT; output: " + new String(output));
    Expect.isTrue(marker.isFile(), "marker written");
    Expect.equal(0L, marker.length(), "marker is empty");
    marker.delete();
    dir.delete();
    System.out.println("KvoNativeCrashHandlerTest: passed");
  }
}
