package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__PlatformDelegate_NetworkStatusChangeCallback;
import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__PlatformDelegate_Task;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import nativetest.Expect;

/**
 * The Java platform delegate as the core calls it from "client_executor": tasks reach the
 * looper in order and run there, the executor thread is attached under its name, the
 * network flag and listener, the header map, and the key check. Argument: the log copy.
 */
public final class PlatformDelegateTest {
  static final long WAIT_MS = 20_000;

  static int checkTasksRunOnTheLooperInOrder() throws Exception {
    LooperDelegate delegate = new LooperDelegate();
    long probe = BindingProbe.newDelegate(delegate, "client_executor");
    for (int id = 1; id <= 5; ++id) BindingProbe.schedule(probe, 0, id);
    Expect.isTrue(delegate.awaitRun(5, WAIT_MS), "the looper ran the five tasks");
    Expect.equal(Arrays.asList("ran 1", "ran 2", "ran 3", "ran 4", "ran 5"),
        Arrays.asList(BindingProbe.events(probe)), "tasks ran once each, in order");
    Expect.equal("execute 0 on client_executor", delegate.calls().get(0),
        "execute is called on the executor's thread, attached under its name");
    // A task whose delay never comes is closed unrun at teardown.
    BindingProbe.schedule(probe, 4294967295L, 6);
    List<String> calls = delegate.calls();
    Expect.equal("execute 4294967295 on client_executor", calls.get(calls.size() - 1),
        "the largest delay reaches Java as a positive value");
    Expect.equal(1, delegate.shutdown(), "the delayed task is closed unrun");
    Expect.equal(5, BindingProbe.events(probe).length, "a closed task never runs");
    BindingProbe.closeDelegate(probe);
    return 6;
  }

  /** A delegate that keeps the task handles it is given, for a test to run and close. */
  static final class KeepingDelegate extends RecordingDelegate {
    long task = 0;

    @Override
    public synchronized void execute(long delayMs, long task) {
      this.task = task;
    }
  }

  static int checkRunTwiceAndCloseUnrun() {
    KeepingDelegate delegate = new KeepingDelegate();
    long probe = BindingProbe.newDelegate(delegate, "client_executor");
    BindingProbe.schedule(probe, 0, 7);
    Quillbind__PlatformDelegate_Task.native_run(delegate.task);
    Quillbind__PlatformDelegate_Task.native_run(delegate.task);
    Quillbind__PlatformDelegate_Task.native_close(delegate.task);
    BindingProbe.schedule(probe, 0, 8);
    Quillbind__PlatformDelegate_Task.native_close(delegate.task);
    Expect.equal(Arrays.asList("ran 7", "ran 7"), Arrays.asList(BindingProbe.events(probe)),
        "native_run twice runs twice; a task closed unrun never runs");
    BindingProbe.closeDelegate(probe);
    return 2;
  }

  static int checkNetworkAndHeaders() throws Exception {
    LooperDelegate delegate = new LooperDelegate();
    long probe = BindingProbe.newDelegate(delegate, "client_executor");
    Expect.isTrue(BindingProbe.isOnline(probe), "online");
    delegate.online = false;
    Expect.isTrue(!BindingProbe.isOnline(probe), "the flipped flag is read");
    BindingProbe.listen(probe);
    long listener = delegate.networkListener;
    Expect.isTrue(listener != 0, "the listener handle is given to Java");
    Quillbind__PlatformDelegate_NetworkStatusChangeCallback.native_call(listener, false);
    Quillbind__PlatformDelegate_NetworkStatusChangeCallback.native_call(listener, true);
    Quillbind__PlatformDelegate_NetworkStatusChangeCallback.native_close(listener);
    Expect.equal(Arrays.asList("offline", "online"), Arrays.asList(BindingProbe.events(probe)),
        "native_call reaches the listener with each state");
    delegate.headerNamesToRead = new String[] {"Content-Type", "content-type", "WWW-Authenticate"};
    BindingProbe.notifyInvalidCredential(probe,
        new String[] {"Content-Type", "text/plain", "WWW-Authenticate", "Bearer \u00e9"});
    List<String> calls = delegate.calls();
    Expect.equal("notify Content-Type=text/plain content-type= WWW-Authenticate=Bearer \u00e9",
        calls.get(calls.size() - 1), "native_get matches names exactly");
    Expect.isTrue(calls.contains("isOnline on client_executor"), "isOnline on the executor");
    Expect.isTrue(calls.contains("listen on client_executor"), "listen on the executor");
    delegate.shutdown();
    BindingProbe.closeDelegate(probe);
    return 7;
  }

  static int checkWrongKey(Path log) throws Exception {
    LooperDelegate delegate = new LooperDelegate(RecordingDelegate.JNI_KEY + 1);
    long probe = BindingProbe.newDelegate(delegate, "client_executor");
    BindingProbe.isOnline(probe);
    BindingProbe.schedule(probe, 0, 1);
    Expect.isTrue(delegate.awaitRun(1, WAIT_MS), "the call goes on despite the key");
    delegate.shutdown();
    BindingProbe.closeDelegate(probe);
    long failures = Files.readAllLines(log, StandardCharsets.UTF_8).stream()
        .filter(line -> line.equals("E/Vasko: Failure to communicate over jni.")).count();
    Expect.equal(2L, failures, "each call with the wrong key logs once");
    return 2;
  }

  public static void main(String[] args) throws Exception {
    Path log = Paths.get(args[0]);
    Files.deleteIfExists(log);
    System.loadLibrary("vasko_native_testing");
    int passed = checkTasksRunOnTheLooperInOrder();
    passed += checkRunTwiceAndCloseUnrun();
    passed += checkNetworkAndHeaders();
    passed += checkWrongKey(log);
    System.out.println("PlatformDelegateTest: " + passed + " passed, 0 failed");
  }
}
