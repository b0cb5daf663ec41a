package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__PlatformDelegate;
import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__PlatformDelegate_HeaderMap;
import com.zarnex.android.apps.tamz.vasko.core.vaskojni.Quillbind__PlatformDelegate_Task;
import java.util.ArrayList;
import java.util.List;
import java.util.PriorityQueue;

/**
 * The test app's platform delegate: one client thread (the looper) with a queue ordered by
 * (due time, sequence). execute only enqueues; the looper runs each task with native_run,
 * then frees it with native_close. At teardown the tasks left are closed unrun. Network
 * state is a flag a test flips; the network listener's handle is kept.
 */
public class LooperDelegate implements Quillbind__PlatformDelegate {
  /** Handles a doHttpRequest context. */
  public interface HttpHandler {
    void handle(long context);
  }

  private static final class Entry implements Comparable<Entry> {
    final long due;
    final long sequence;
    final long task;

    Entry(long due, long sequence, long task) {
      this.due = due;
      this.sequence = sequence;
      this.task = task;
    }

    @Override
    public int compareTo(Entry other) {
      if (due != other.due) return Long.compare(due, other.due);
      return Long.compare(sequence, other.sequence);
    }
  }

  private final PriorityQueue<Entry> queue = new PriorityQueue<>();
  private final Thread looper;
  private final int key;
  private long sequence = 0;
  private boolean stopping = false;
  private int tasksRun = 0;

  public volatile boolean online = true;
  public volatile HttpHandler http = context -> {};
  /** Header names notifyInvalidCredentialInBatchResponse reads through native_get. */
  public volatile String[] headerNamesToRead = new String[0];

  public final List<String> calls = new ArrayList<>();
  public volatile long networkListener = 0;

  public LooperDelegate(int key) {
    this.key = key;
    looper = new Thread(this::loop, "client_looper");
    looper.setDaemon(true);  // a failed test must not hang the JVM's exit
    looper.start();
  }

  public LooperDelegate() {
    this(RecordingDelegate.JNI_KEY);
  }

  private synchronized void record(String call) {
    calls.add(call);
  }

  public synchronized List<String> calls() {
    return new ArrayList<>(calls);
  }

  private void loop() {
    while (true) {
      Entry next;
      synchronized (this) {
        while (!stopping && (queue.isEmpty() || queue.peek().due > now())) {
          try {
            if (queue.isEmpty()) {
              wait();
            } else {
              wait(Math.max(1, queue.peek().due - now()));
            }
          } catch (InterruptedException e) {
            return;
          }
        }
        if (stopping) return;
        next = queue.poll();
      }
      Quillbind__PlatformDelegate_Task.native_run(next.task);
      Quillbind__PlatformDelegate_Task.native_close(next.task);
      synchronized (this) {
        tasksRun++;
        notifyAll();
      }
    }
  }

  private static long now() {
    return System.nanoTime() / 1_000_000;
  }

  /** Waits until the looper has run `count` tasks in all; false after `timeoutMs`. */
  public synchronized boolean awaitRun(int count, long timeoutMs) throws InterruptedException {
    long end = now() + timeoutMs;
    while (tasksRun < count) {
      long left = end - now();
      if (left <= 0) return false;
      wait(left);
    }
    return true;
  }

  /** Stops the looper and closes the tasks it did not run; returns how many. */
  public int shutdown() throws InterruptedException {
    synchronized (this) {
      stopping = true;
      notifyAll();
    }
    looper.join();
    int closed = 0;
    synchronized (this) {
      for (Entry entry : queue) {
        Quillbind__PlatformDelegate_Task.native_close(entry.task);
        closed++;
      }
      queue.clear();
    }
    return closed;
  }

  @Override
  public int getJniKey() {
    return key;
  }

  @Override
  public void execute(long delayMs, long task) {
    record("execute " + delayMs + " on " + Thread.currentThread().getName());
    synchronized (this) {
      long due = delayMs > Long.MAX_VALUE / 4 ? Long.MAX_VALUE / 2 : now() + delayMs;
      queue.add(new Entry(due, sequence++, task));
      notifyAll();
    }
  }

  @Override
  public boolean hasVaskoLock() {
    return false;
  }

  @Override
  public boolean isOnline() {
    record("isOnline on " + Thread.currentThread().getName());
    return online;
  }

  @Override
  public void listenForNetworkStatusChange(long callback) {
    record("listen on " + Thread.currentThread().getName());
    networkListener = callback;
  }

  @Override
  public void doHttpRequest(long context) {
    http.handle(context);
  }

  @Override
  public void notifyInvalidCredentialInBatchResponse(long headers) {
    StringBuilder read = new StringBuilder("notify");
    for (String name : headerNamesToRead) {
      read.append(' ').append(name).append('=')
          .append(Quillbind__PlatformDelegate_HeaderMap.native_get(headers, name));
    }
    Quillbind__PlatformDelegate_HeaderMap.native_close(headers);
    record(read.toString());
  }

  @Override
  public void close() {}
}
